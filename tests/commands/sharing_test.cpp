#include "commands/ids_support.hpp"
#include "commands/key_text.hpp"
#include "commands/sharing.hpp"

#include <gtest/gtest.h>

#include "common/encoding.hpp"
#include "e2ee/account_key.hpp"
#include "e2ee/file_key.hpp"
#include "e2ee/identity.hpp"
#include "platform/keyring.hpp"
#include "playback/encrypted_source.hpp"
#include "playback/server_state.hpp"
#include "e2ee/test_data.hpp"
#include "folder_sync/state.hpp"
#include "playback/encrypted_fixture.hpp"
#include "transfer/local_server.hpp"
#include "transfer/offline.hpp"

namespace velmor {
namespace {

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

struct Sharing {
  MemoryKeyring keyring;
  Uuid owner = Uuid::random();
  AccountKey owner_key{random_key(), Uuid::random()};
  Uuid recipient = Uuid::random();
  AccountKey recipient_key{random_key(), Uuid::random()};
  SecretBytes identity = derive_identity_key(recipient, recipient_key);

  Sharing() { EXPECT_TRUE(save_account_key(keyring, owner, owner_key)); }

  struct Track {
    Uuid id = Uuid::random(), file = Uuid::random();
    SecretBytes key = random_key();
  };

  GrantItem item(const Track& t) const {
    return GrantItem{.track_id = t.id.text(),
                     .file_id = t.file.text(),
                     .key_id = owner_key.key_id.text(),
                     .wrapped_file_key = seal_file_key(t.key.span(), owner_key, t.id, t.file).base64(),
                     .recipient_user_id = recipient.text(),
                     .recipient_key_id = recipient_key.key_id.text(),
                     .recipient_public_key = base64_encode(x25519_public_key(identity.span()))};
  }

  Json wrap(const std::vector<GrantItem>& items) {
    auto result = grants_wrap(keyring, owner, items);
    EXPECT_TRUE(result) << (result ? "" : result.error());
    return result ? std::get<Json>(*result) : Json();
  }

  // What the recipient's device does with a row.
  std::expected<SecretBytes, E2eeError> open(const Json& row, const Track& t) const {
    auto envelope = base64_decode(row["wrapped_key"].get<std::string>());
    if (!envelope) return std::unexpected(E2eeError{E2eeError::NoKey});
    return unwrap_grant(*envelope, identity.span(), t.id, t.file, recipient, recipient_key.key_id);
  }
};

TEST(GrantsWrap, RowsOpenForTheRecipientIdentityOnly) {
  Sharing s;
  Sharing::Track t;
  Json rows = s.wrap({s.item(t)});
  ASSERT_EQ(rows.size(), 1u);
  const Json& row = rows[0];
  std::vector<std::string> keys;
  for (const auto& [k, v] : row.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"track_id", "file_id", "recipient_user_id", "recipient_key_id",
                                            "wrapped_key"}));
  std::string wrapped = row["wrapped_key"];
  EXPECT_EQ(wrapped.size(), 124u);
  EXPECT_TRUE(wrapped.ends_with("=") && !wrapped.ends_with("=="));

  auto opened = s.open(row, t);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, t.key);

  // Another user, key or track does not open it.
  Sharing::Track other;
  EXPECT_FALSE(s.open(row, other));
  AccountKey stranger{random_key(), s.recipient_key.key_id};
  SecretBytes stranger_identity = derive_identity_key(s.recipient, stranger);
  auto envelope = base64_decode(wrapped);
  EXPECT_FALSE(unwrap_grant(*envelope, stranger_identity.span(), t.id, t.file, s.recipient, s.recipient_key.key_id));
  EXPECT_FALSE(unwrap_grant(*envelope, s.identity.span(), t.id, t.file, Uuid::random(), s.recipient_key.key_id));
}

TEST(GrantsWrap, EachCallSealsAfreshAndEchoesIdsAsGiven) {
  Sharing s;
  Sharing::Track t;
  GrantItem item = s.item(t);
  item.track_id = upper(item.track_id);
  item.recipient_user_id = "{" + upper(item.recipient_user_id) + "}";
  Json first = s.wrap({item});
  Json second = s.wrap({item});
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(first[0]["track_id"], item.track_id);
  EXPECT_EQ(first[0]["recipient_user_id"], item.recipient_user_id);
  EXPECT_NE(first[0]["wrapped_key"], second[0]["wrapped_key"]);
  // The associated data used the ids' lower-case form.
  EXPECT_EQ(*s.open(first[0], t), t.key);
  EXPECT_EQ(*s.open(second[0], t), t.key);
}

TEST(GrantsWrap, ItemsThatFailTheirChecksAreLeftOut) {
  Sharing s;
  Sharing::Track a, b, c;
  auto with = [&](const Sharing::Track& t, auto change) {
    GrantItem item = s.item(t);
    change(item);
    return item;
  };
  std::string short_key = base64_encode(Bytes(31, 7));
  std::string long_key = base64_encode(Bytes(33, 7));
  std::vector<GrantItem> items = {
      s.item(a),
      with(b, [](GrantItem& i) { i.key_id = Uuid::random().text(); }),
      with(b, [](GrantItem& i) { i.track_id = "not-an-id"; }),
      with(b, [](GrantItem& i) { i.recipient_key_id = "x"; }),
      with(b, [&](GrantItem& i) { i.recipient_public_key = short_key; }),
      with(b, [&](GrantItem& i) { i.recipient_public_key = long_key; }),
      with(b, [](GrantItem& i) { i.recipient_public_key = "not base64"; }),
      with(b, [](GrantItem& i) { i.wrapped_file_key = "@@@@"; }),
      with(b, [&](GrantItem& i) { i.file_id = c.file.text(); }),  // does not open with other ids
      with(b, [](GrantItem& i) { i.recipient_public_key = base64_encode(Bytes(32, 0)); }),  // small order
      s.item(c),
  };
  Json rows = s.wrap(items);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["track_id"], a.id.text());
  EXPECT_EQ(rows[1]["track_id"], c.id.text());
  EXPECT_TRUE(s.wrap({}).empty());
}

// A batch large enough to be sealed on several threads: rows keep the input order, the file key
// opened for a run of one track's items is not carried over to the next track's, and a bad item
// within a run leaves only itself out.
TEST(GrantsWrap, ALargeBatchKeepsOrderAndChecksEveryItem) {
  Sharing s;
  std::vector<Sharing::Track> tracks(90);
  std::vector<GrantItem> items;
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    for (int r = 0; r < 5; ++r) items.push_back(s.item(tracks[t]));
  }
  items[12].recipient_public_key = base64_encode(Bytes(32, 0));
  // Track 40's items all carry track 41's wrapped key: the same wrapped text for two runs.
  for (int r = 0; r < 5; ++r) items[200 + r].wrapped_file_key = items[205].wrapped_file_key;
  Json rows = s.wrap(items);
  ASSERT_EQ(rows.size(), items.size() - 6);
  std::size_t at = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i == 12 || (i >= 200 && i < 205)) continue;
    const std::size_t t = i / 5;
    ASSERT_EQ(rows[at]["track_id"], tracks[t].id.text()) << i;
    EXPECT_EQ(*s.open(rows[at], tracks[t]), tracks[t].key) << i;
    ++at;
  }
}

TEST(GrantsWrap, RefusesABadUserOrAMissingKey) {
  Sharing s;
  auto missing = grants_wrap(s.keyring, Uuid::random(), {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Your encryption key isn't on this computer.");
  s.keyring.set_unavailable("The keyring is locked.");
  auto locked = grants_wrap(s.keyring, s.owner, {});
  ASSERT_FALSE(locked);
  EXPECT_NE(locked.error(), "Your encryption key isn't on this computer.");
}

TEST(GrantItem, EverySevenFieldIsARequiredString) {
  Sharing s;
  Sharing::Track t;
  GrantItem item = s.item(t);
  Json good = {{"trackId", item.track_id},
               {"fileId", item.file_id},
               {"keyId", item.key_id},
               {"wrappedFileKey", item.wrapped_file_key},
               {"recipientUserId", item.recipient_user_id},
               {"recipientKeyId", item.recipient_key_id},
               {"recipientPublicKey", item.recipient_public_key},
               {"extra", 1}};
  EXPECT_TRUE(GrantItem::from_json(good));
  for (const auto& [key, value] : good.items()) {
    if (key == "extra") continue;
    Json missing = good;
    missing.erase(key);
    EXPECT_FALSE(GrantItem::from_json(missing)) << key;
    Json wrong = good;
    wrong[key] = 5;
    EXPECT_FALSE(GrantItem::from_json(wrong)) << key;
  }
}

}  // namespace
}  // namespace velmor

namespace velmor {
namespace {

using namespace velmor::playback_test;
using namespace velmor::transfer_test;

// The backend's storage: remembers each post and answers with a chosen status.
class FakeStorage {
 public:
  struct Post {
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
  };

  FakeStorage() {
    server_.routes().Post(R"(/storage/v1/object/tracks/(.+))", [this](const httplib::Request& req,
                                                                      httplib::Response& res) {
      std::lock_guard lock(mutex_);
      Post post{req.matches[1], {}, req.body};
      for (const auto& [name, value] : req.headers) post.headers.emplace_back(name, value);
      posts_.push_back(std::move(post));
      res.status = status_;
      res.set_content(status_ < 400 ? "{\"Key\":\"tracks/x\"}" : "{\"error\":\"Duplicate\"}", "application/json");
    });
    server_.start();
  }
  std::string base(const std::string& suffix = "") const { return server_.url(suffix); }
  void answer(int status) { status_ = status; }
  std::vector<Post> posts() {
    std::lock_guard lock(mutex_);
    return posts_;
  }
  static std::string header(const Post& p, const std::string& name) {
    for (const auto& [n, v] : p.headers)
      if (n == name) return v;
    return "";
  }

 private:
  std::mutex mutex_;
  std::vector<Post> posts_;
  int status_ = 200;
  LocalServer server_;
};

struct WebCopy {
  MemoryKeyring keyring;
  StateRegistry states;
  AppHandle app;
  FolderSyncState folder_sync;
  PlaybackServer playback;  // its read-ahead threads alone: the copy is sent to storage, not served
  TempDir dir;
  Uuid user = Uuid::random();
  AccountKey account{random_key(), Uuid::random()};
  FakeStorage storage;

  WebCopy() {
    app.states = &states;
    app.keyring = &keyring;
    app.paths = {dir.path() / "data", dir.path() / "cache"};
    EXPECT_TRUE(save_account_key(keyring, user, account));
  }

  Bytes sealed_key(const EncryptedFixture& f) const {
    auto envelope = seal_file_key(f.file.file_key.span(), account, f.track, f.file.file_id);
    return Bytes(envelope.bytes.begin(), envelope.bytes.end());
  }

  WebCopyArgs args(const EncryptedFixture& f, SourceArg source) const {
    return WebCopyArgs{.user_id = test::written(user),
                       .track_id = test::written(f.track),
                       .source = std::move(source),
                       .encryption = {.file_id = f.file.file_id,
                                      .key_id = account.key_id,
                                      .wrapped_file_key = Base64Bytes{sealed_key(f)}},
                       .path = user.text() + "/web/" + f.track.text() + ".wav",
                       .content_type = "audio/wav",
                       .supabase_url = storage.base(),
                       .anon_key = "anon-key",
                       .access_token = "access-token"};
  }

  std::expected<void, std::string> copy(const WebCopyArgs& a) {
    auto r = web_copy_upload(app, playback, folder_sync, a);
    if (!r) return std::unexpected(r.error());
    EXPECT_TRUE(std::get<Json>(*r).is_null());
    return {};
  }
};

TEST(WebCopyUpload, PostsExactlyThePlaintextOfAnOfflineCopy) {
  WebCopy w;
  auto folder = offline_dir(w.app.paths, w.user);
  ASSERT_TRUE(folder);
  auto f = make_encrypted(*folder, patterned(700'000), "t.velm");
  WebCopyArgs a = w.args(f, SourceArg{LocalSourceArg{"t.velm"}});
  a.supabase_url += "//";  // trailing slashes make no difference
  ASSERT_TRUE(w.copy(a));
  auto posts = w.storage.posts();
  ASSERT_EQ(posts.size(), 1u);
  const auto& post = posts[0];
  EXPECT_EQ(post.path, a.path);
  EXPECT_TRUE(post.body == std::string(f.plaintext.begin(), f.plaintext.end()));
  EXPECT_EQ(FakeStorage::header(post, "Authorization"), "Bearer access-token");
  EXPECT_EQ(FakeStorage::header(post, "apikey"), "anon-key");
  EXPECT_EQ(FakeStorage::header(post, "Content-Type"), "audio/wav");
  EXPECT_EQ(FakeStorage::header(post, "Content-Length"), "700000");
  EXPECT_EQ(FakeStorage::header(post, "x-upsert"), "true");
}

TEST(WebCopyUpload, ARemoteObjectIsDecryptedInBatches) {
  WebCopy w;
  auto f = make_encrypted(w.dir.path(), patterned(2'500'000));
  LocalServer object;
  std::string sealed(f.sealed.begin(), f.sealed.end());
  object.routes().Get("/o", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(sealed, "application/octet-stream");
  });
  object.start();
  ASSERT_TRUE(w.copy(w.args(f, SourceArg{RemoteSourceArg{object.url("/o")}})));
  auto posts = w.storage.posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_TRUE(posts[0].body == std::string(f.plaintext.begin(), f.plaintext.end()));
}

TEST(WebCopyUpload, ASyncedTrackPostsItsOriginalFile) {
  WebCopy w;
  Bytes original = patterned(90'000, 7);
  auto song = w.dir.path() / "song.wav";
  write_bytes(song, original);
  auto f = make_encrypted(w.dir.path(), original);  // what the upload stored
  {
    FolderSyncShared& record = w.folder_sync.shared->record;
    record.user_id = w.user.text();
    record.config.imported[song.string()] = original.size();
    record.config.tracks[f.track.text()] = song.string();
  }
  ASSERT_TRUE(w.copy(w.args(f, SourceArg{SyncedSourceArg{}})));
  auto posts = w.storage.posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_TRUE(posts[0].body == std::string(original.begin(), original.end()));
  EXPECT_EQ(FakeStorage::header(posts[0], "Content-Length"), "90000");

  w.folder_sync.shared->record.user_id.reset();
  EXPECT_EQ(w.copy(w.args(f, SourceArg{SyncedSourceArg{}})).error(),
            "This track's original file has moved or changed.");
}

TEST(WebCopyUpload, ThePathMustBeTheOwnersWebCopyOfThisTrack) {
  WebCopy w;
  auto folder = offline_dir(w.app.paths, w.user);
  auto f = make_encrypted(*folder, patterned(100), "t.velm");
  WebCopyArgs base = w.args(f, SourceArg{LocalSourceArg{"t.velm"}});
  std::string prefix = w.user.text() + "/web/" + f.track.text() + ".";
  std::string upper_prefix = upper(w.user.text()) + "/web/" + upper(f.track.text()) + ".";
  struct Case {
    std::string path;
    bool accepted;
  };
  const Case cases[] = {
      {prefix + "mp3", true},
      {prefix, true},
      {prefix + "mp3/more", true},
      {upper_prefix + "mp3", false},
      {prefix + ".mp3", false},
      {prefix + "mp3..", false},
      {Uuid::random().text() + "/web/" + f.track.text() + ".mp3", false},
      {w.user.text() + "/web/" + Uuid::random().text() + ".mp3", false},
      {w.user.text() + "/" + f.track.text() + ".mp3", false},
      {"../" + prefix + "mp3", false},
  };
  for (const auto& c : cases) {
    WebCopyArgs a = base;
    a.path = c.path;
    auto r = w.copy(a);
    if (c.accepted) EXPECT_TRUE(r) << c.path << ": " << (r ? "" : r.error());
    else EXPECT_EQ(r.error(), "Invalid web copy path") << c.path;
  }
  // Ids passed in upper case still build the prefix in lower case.
  WebCopyArgs shouting = base;
  shouting.user_id = test::written(upper(base.user_id.text));
  shouting.track_id = test::written(upper(base.track_id.text));
  EXPECT_TRUE(w.copy(shouting));
}

TEST(WebCopyUpload, FailuresKeepTheirOwnTexts) {
  WebCopy w;
  auto folder = offline_dir(w.app.paths, w.user);
  auto f = make_encrypted(*folder, patterned(100'000), "t.velm");
  WebCopyArgs a = w.args(f, SourceArg{LocalSourceArg{"t.velm"}});

  w.storage.answer(409);
  EXPECT_EQ(w.copy(a).error(), "Upload failed (409). {\"error\":\"Duplicate\"}");
  w.storage.answer(200);

  WebCopyArgs hidden = a;
  hidden.source = SourceArg{LocalSourceArg{".t.velm"}};
  EXPECT_EQ(w.copy(hidden).error(), "Invalid file name");

  WebCopyArgs other_key = a;
  other_key.encryption.key_id = Uuid::random();
  EXPECT_EQ(w.copy(other_key).error(),
            "This track was encrypted with an older key and can't be played on this computer.");

  WebCopyArgs mismatch = a;
  mismatch.encryption.plaintext_size = 5;
  EXPECT_EQ(w.copy(mismatch).error(), "This encrypted file doesn't match its track.");

  // A chunk that fails while the body is being sent fails the upload.
  Bytes tampered = f.sealed;
  tampered[48 + 65552 + 3] ^= 1;
  write_bytes(f.path, tampered);
  auto damaged = w.copy(a);
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(damaged.error().starts_with("Upload failed: ")) << damaged.error();

  WebCopyArgs foreign = a;
  foreign.supabase_url = "http://storage.example";
  EXPECT_FALSE(w.copy(foreign));
}

TEST(WebCopyArgs, EncryptionIsRequiredAndNotNull) {
  const std::string id = Uuid::random().text();
  Json good = {{"userId", id},        {"trackId", id},        {"source", {{"kind", "synced"}}},
               {"encryption", {{"fileId", id}, {"keyId", "k"}}},
               {"path", "p"},         {"contentType", "audio/wav"}, {"supabaseUrl", "https://x"},
               {"anonKey", "a"},      {"accessToken", "t"}};
  EXPECT_TRUE(WebCopyArgs::from_json(good));
  Json null_encryption = good;
  null_encryption["encryption"] = nullptr;
  EXPECT_FALSE(WebCopyArgs::from_json(null_encryption));
  for (const auto& [key, value] : good.items()) {
    Json missing = good;
    missing.erase(key);
    EXPECT_FALSE(WebCopyArgs::from_json(missing)) << key;
  }
}

}  // namespace
}  // namespace velmor

namespace velmor {
namespace {

// Keys made by an independent implementation: the owner's wrapped file key and a grant envelope
// open through file-key resolution, and grants_wrap's envelopes open for that recipient.
TEST(GrantsCrossImplementation, FrozenKeysOpenAndOurGrantsOpenForTheFixturesRecipient) {
  Json f = test::fixture_file("cross_implementation.json");
  auto id = [&](const char* name) { return *Uuid::parse(f["ids"][name].get<std::string>()); };
  auto account = [&](const char* who) {
    Bytes key = test::hex(f[who]["account_key"].get<std::string>());
    return AccountKey{SecretBytes(key), *Uuid::parse(f[who]["key_id"].get<std::string>())};
  };
  const Uuid owner = id("user"), recipient = id("recipient_user"), track = id("track"), file = id("file");
  const Bytes file_key = test::hex(f["wrapped_file_key"]["file_key"].get<std::string>());
  MemoryKeyring keyring;
  ASSERT_TRUE(save_account_key(keyring, owner, account("owner_identity")));
  ASSERT_TRUE(save_account_key(keyring, recipient, account("recipient_identity")));

  const std::string own_wrapped = f["wrapped_file_key"]["base64"].get<std::string>();
  EncryptionInfo own{.file_id = file, .key_id = id("key"), .wrapped_file_key = Base64Bytes{*base64_decode(own_wrapped)}};
  auto opened = resolve_file_key(keyring, owner, track, own);
  ASSERT_TRUE(opened) << file_key_error_text(opened.error());
  EXPECT_EQ(*opened, SecretBytes(file_key));

  auto as_recipient = [&](std::string envelope) {
    EncryptionInfo shared{.file_id = file, .grant = GrantInfo{*base64_decode(envelope), id("recipient_key")}};
    return resolve_file_key(keyring, recipient, track, shared);
  };
  auto granted = as_recipient(f["grant"]["envelope_base64"].get<std::string>());
  ASSERT_TRUE(granted) << file_key_error_text(granted.error());
  EXPECT_EQ(*granted, SecretBytes(file_key));

  GrantItem item{.track_id = track.text(),
                 .file_id = file.text(),
                 .key_id = id("key").text(),
                 .wrapped_file_key = own_wrapped,
                 .recipient_user_id = recipient.text(),
                 .recipient_key_id = id("recipient_key").text(),
                 .recipient_public_key = f["recipient_identity"]["public_key"].get<std::string>()};
  auto rows = grants_wrap(keyring, owner, {item});
  ASSERT_TRUE(rows) << rows.error();
  const Json& out = std::get<Json>(*rows);
  ASSERT_EQ(out.size(), 1u);
  auto ours = as_recipient(out[0]["wrapped_key"].get<std::string>());
  ASSERT_TRUE(ours) << file_key_error_text(ours.error());
  EXPECT_EQ(*ours, SecretBytes(file_key));
}

}  // namespace
}  // namespace velmor
