#include "commands/playback.hpp"

#include <gtest/gtest.h>

#include "commands/downloads.hpp"
#include "commands/ids_support.hpp"
#include "common/encoding.hpp"
#include "dispatch/dispatch.hpp"
#include "folder_sync/state.hpp"
#include "e2ee/account_key.hpp"
#include "e2ee/file_key.hpp"
#include "e2ee/identity.hpp"
#include "playback/encrypted_fixture.hpp"
#include "playback/loopback.hpp"
#include "playback/raw_http.hpp"
#include "platform/keyring.hpp"
#include "transfer/offline.hpp"
#include "transfer/local_server.hpp"

namespace velmor {
namespace {

using namespace velmor::playback_test;

TEST(MimeForFormat, Table) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "audio/mpeg"}, {"WAV", "audio/wav"},  {"wave", "audio/wav"},   {"m4a", "audio/mp4"},
      {"MP4", "audio/mp4"},         {"alac", "audio/mp4"}, {"aac", "audio/aac"},    {"AIF", "audio/aiff"},
      {"aiff", "audio/aiff"},       {"Flac", "audio/flac"}, {"ogg", "audio/ogg"},   {"mp3", "audio/mpeg"},
      {"opus", "audio/mpeg"},       {"", "audio/mpeg"},    {" wav", "audio/mpeg"},  {"wav ", "audio/mpeg"},
  };
  for (const auto& [format, mime] : cases) EXPECT_EQ(mime_for_format(format), mime) << format.value_or("null");
}

TEST(FormatOfPath, TakesTheTextAfterTheLastDot) {
  EXPECT_EQ(format_of_path("/music/Song.AIF"), "AIF");
  EXPECT_EQ(format_of_path("/music/a.b.flac"), "flac");
  EXPECT_EQ(format_of_path("/music/noext"), std::nullopt);
  EXPECT_EQ(format_of_path("/music/.hidden"), std::nullopt);
  EXPECT_EQ(format_of_path("/music/trailing."), "");
  EXPECT_EQ(format_of_path("/music/bad.\xff"), std::nullopt);
  EXPECT_EQ(mime_for_format(format_of_path("/music/Song.AIF")), "audio/aiff");
  EXPECT_EQ(mime_for_format(format_of_path("/music/noext")), "audio/mpeg");
}

TEST(OpenArgs, DecodesTheRecordAndNamesTheSourceKinds) {
  const std::string id = Uuid::random().text();
  Json good = {{"userId", id}, {"trackId", id}, {"source", {{"kind", "remote"}, {"url", "https://x"}}}};
  auto args = OpenArgs::from_json(good);
  ASSERT_TRUE(args);
  EXPECT_FALSE(args->format);
  EXPECT_FALSE(args->encryption);
  EXPECT_EQ(std::get<RemoteSourceArg>(args->source.kind).url, "https://x");

  auto error_of = [](Json j) {
    auto r = OpenArgs::from_json(j);
    return r ? std::string("decoded") : r.error();
  };
  const std::string kinds = "expected one of \"local\", \"remote\", \"synced\"";
  Json no_kind = good;
  no_kind["source"].erase("kind");
  EXPECT_EQ(error_of(no_kind), "field \"source\": missing field \"kind\": " + kinds);
  Json other_kind = good;
  other_kind["source"]["kind"] = "cloud";
  EXPECT_EQ(error_of(other_kind), "field \"source\": unknown source kind \"cloud\": " + kinds);
  Json local_without_file = good;
  local_without_file["source"] = {{"kind", "local"}};
  EXPECT_EQ(error_of(local_without_file), "field \"source\": missing field \"file\"");
  Json synced = good;
  synced["source"] = {{"kind", "synced"}, {"ignored", true}};
  EXPECT_EQ(error_of(synced), "decoded");

  Json bad_format = good;
  bad_format["format"] = 3;
  EXPECT_NE(error_of(bad_format), "decoded");
  Json no_track = good;
  no_track.erase("trackId");
  EXPECT_EQ(error_of(no_track), "missing field \"trackId\"");

  Json encrypted = good;
  encrypted["encryption"] = {{"fileId", Uuid::random().text()}, {"keyId", "k"}, {"chunkSize", 65536u}, {"grant", nullptr}};
  args = OpenArgs::from_json(encrypted);
  ASSERT_TRUE(args) << args.error();
  EXPECT_EQ(args->encryption->chunk_size, 65536u);
  EXPECT_FALSE(args->encryption->grant);
  EXPECT_FALSE(args->encryption->wrapped_file_key);
  encrypted["encryption"]["chunkSize"] = 4294967296u;
  EXPECT_NE(error_of(encrypted), "decoded");
  encrypted["encryption"]["chunkSize"] = nullptr;
  encrypted["encryption"]["grant"] = {{"wrappedKey", "x"}};
  EXPECT_EQ(error_of(encrypted), "field \"encryption\": field \"grant\": missing field \"recipientKeyId\"");
  // What does not parse is the whole answer, not put under its field.
  encrypted["encryption"]["grant"] = {{"wrappedKey", "@@"}, {"recipientKeyId", Uuid::random().text()}};
  EXPECT_EQ(error_of(encrypted), "Invalid key grant");
  encrypted["encryption"]["grant"] = nullptr;
  encrypted["encryption"]["wrappedFileKey"] = "abc";
  EXPECT_EQ(error_of(encrypted), "Invalid file key");
  encrypted["encryption"]["wrappedFileKey"] = "AAAA";
  EXPECT_EQ(error_of(encrypted), "Invalid id");  // the key id "k"
}

// One user with an account key, a playback server and the application handle the commands see.
struct Player {
  MemoryKeyring keyring;
  StateRegistry states;
  BlockingPool pool{4};
  AppHandle app;
  std::shared_ptr<PlaybackServer> server;
  Uuid user = Uuid::random();
  AccountKey account{random_key(), Uuid::random()};
  TempDir dir;

  Player() {
    auto started = start_playback_server("app://localhost");
    EXPECT_TRUE(started);
    server = *started;
    states.add(server);
    states.add(folder_sync);
    app.states = &states;
    app.blocking = &pool;
    app.keyring = &keyring;
    app.paths = {dir.path() / "data", dir.path() / "cache"};
    EXPECT_TRUE(save_account_key(keyring, user, account));
  }

  // The track row's encryption record as the pages send it, and as it decodes.
  Json own_json(const EncryptedFixture& f) const {
    return {{"fileId", f.file.file_id.text()},
            {"keyId", account.key_id.text()},
            {"wrappedFileKey", seal_file_key(f.file.file_key.span(), account, f.track, f.file.file_id).base64()}};
  }
  EncryptionInfo own(const EncryptedFixture& f) const { return decoded(own_json(f)); }
  static EncryptionInfo decoded(const Json& record) {
    auto info = EncryptionInfo::from_json(record);
    EXPECT_TRUE(info) << info.error();
    return info ? std::move(*info) : EncryptionInfo{};
  }

  std::shared_ptr<FolderSyncState> folder_sync = std::make_shared<FolderSyncState>();

  std::expected<std::string, std::string> open(const OpenArgs& args) {
    auto r = playback_open(app, *server, *folder_sync, args);
    if (!r) return std::unexpected(r.error());
    return std::get<Json>(*r).get<std::string>();
  }

  OpenArgs remote(const EncryptedFixture& f, std::string url, std::optional<EncryptionInfo> info) const {
    return OpenArgs{.user_id = test::written(user), .track_id = test::written(f.track), .format = "wav",
                    .source = {RemoteSourceArg{std::move(url)}}, .encryption = std::move(info)};
  }
};

// A local object store for encrypted files: every request gets the whole file cut to its range.
class ObjectFile {
 public:
  explicit ObjectFile(const Bytes& bytes) {
    std::string body(bytes.begin(), bytes.end());
    server_.routes().Get("/o", [body](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/octet-stream");
    });
    server_.start();
  }
  std::string url() const { return server_.url("/o?token=t"); }

 private:
  LocalServer server_;
};

std::string token_of(const std::string& url) { return url.substr(url.rfind('/') + 1); }

TEST(PlaybackOpen, AnEncryptedRemoteTrackStreamsItsPlaintext) {
  Player p;
  auto f = make_encrypted(p.dir.path(), patterned(200'000));
  ObjectFile object(f.sealed);
  auto url = p.open(p.remote(f, object.url(), p.own(f)));
  ASSERT_TRUE(url) << url.error();
  std::string prefix = "http://127.0.0.1:" + std::to_string(p.server->port) + "/s/";
  ASSERT_TRUE(url->starts_with(prefix)) << *url;
  EXPECT_EQ(token_of(*url).size(), 32u);

  auto response = raw_get(p.server->port, "/s/" + token_of(*url), {"Range: bytes=70000-"});
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 206);
  EXPECT_EQ(*response->header("Content-Type"), "audio/wav");
  EXPECT_EQ(*response->header("Content-Range"), "bytes 70000-199999/200000");
  EXPECT_EQ(response->body, std::string(f.plaintext.begin() + 70000, f.plaintext.end()));

  // A second opening of the same track is a stream of its own.
  auto again = p.open(p.remote(f, object.url(), p.own(f)));
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *url);
  auto first_entry = p.server->registry->find(token_of(*url));
  auto second_entry = p.server->registry->find(token_of(*again));
  ASSERT_TRUE(first_entry && second_entry);
  EXPECT_NE(first_entry, second_entry);
  EXPECT_FALSE(first_entry->cache.order().empty());
  EXPECT_TRUE(second_entry->cache.order().empty());
}

TEST(PlaybackOpen, AGrantOpensWithTheRecipientsIdentity) {
  Player p;
  auto f = make_encrypted(p.dir.path(), patterned(5000));
  ObjectFile object(f.sealed);
  SecretBytes identity = derive_identity_key(p.user, p.account);
  auto envelope = wrap_grant(f.file.file_key.span(), x25519_public_key(identity.span()), f.track, f.file.file_id,
                             p.user, p.account.key_id);
  ASSERT_TRUE(envelope);
  EncryptionInfo info = Player::decoded({{"fileId", f.file.file_id.text()},
                                         {"keyId", Uuid::random().text()},  // the owner's key, unknown here
                                         {"wrappedFileKey", "garbage"},
                                         {"grant", {{"wrappedKey", envelope->base64()},
                                                    {"recipientKeyId", p.account.key_id.text()}}}});
  auto url = p.open(p.remote(f, object.url(), info));
  ASSERT_TRUE(url) << url.error();
  auto response = raw_get(p.server->port, "/s/" + token_of(*url));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, std::string(f.plaintext.begin(), f.plaintext.end()));
}

TEST(PlaybackOpen, FileKeyFailuresInTheirOrder) {
  Player p;
  auto f = make_encrypted(p.dir.path(), patterned(100));
  ObjectFile object(f.sealed);
  SecretBytes identity = derive_identity_key(p.user, p.account);
  auto envelope_for = [&](const Uuid& recipient) {
    return wrap_grant(f.file.file_key.span(), x25519_public_key(identity.span()), f.track, f.file.file_id, recipient,
                      p.account.key_id)
        ->base64();
  };
  // From the record as the page sends it: an id or key that does not parse is refused as the call
  // is decoded, in the same order and with the same text.
  const Json own = p.own_json(f);
  auto grant = [](std::string wrapped, std::string key_id) {
    return Json{{"wrappedKey", std::move(wrapped)}, {"recipientKeyId", std::move(key_id)}};
  };
  const std::string older = "This track was encrypted with an older key and can't be played on this computer.";
  const std::string missing = "Your encryption key isn't on this computer.";
  const std::string changed = "This track changed since it was shared. It will play once the owner next opens Velmor.";
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    std::string message;
  };
  const Case cases[] = {
      {"file id", [](Json& e) { e["fileId"] = "nope"; }, "Invalid id"},
      {"grant key id", [&](Json& e) { e["grant"] = grant("x", "nope"); }, "Invalid id"},
      {"stale grant", [&](Json& e) { e["grant"] = grant(envelope_for(p.user), Uuid::random().text()); }, changed},
      {"grant not base64", [&](Json& e) { e["grant"] = grant("@@", p.account.key_id.text()); }, "Invalid key grant"},
      {"grant for another user",
       [&](Json& e) { e["grant"] = grant(envelope_for(Uuid::random()), p.account.key_id.text()); },
       "Your encryption key isn't on this device."},
      {"no wrapped key", [](Json& e) { e.erase("wrappedFileKey"); }, "Couldn't load this track's encryption details."},
      {"wrapped key not base64", [](Json& e) { e["wrappedFileKey"] = "abc"; }, "Invalid file key"},
      {"key id", [](Json& e) { e["keyId"] = "nope"; }, "Invalid id"},
      {"older key, garbage that decodes", [](Json& e) {
         e["keyId"] = Uuid::random().text();
         e["wrappedFileKey"] = "AAAA";
       }, older},
      {"own key does not open", [&](Json& e) {
         AccountKey other{random_key(), p.account.key_id};
         e["wrappedFileKey"] = seal_file_key(f.file.file_key.span(), other, f.track, f.file.file_id).base64();
       }, missing},
  };
  for (const auto& c : cases) {
    Json record = own;
    c.change(record);
    auto info = EncryptionInfo::from_json(record);
    auto r = info ? p.open(p.remote(f, object.url(), *info)) : std::unexpected(info.error());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.message) << c.name;
  }
  // Another user has no key here at all.
  OpenArgs stranger = p.remote(f, object.url(), p.own(f));
  stranger.user_id = test::written(Uuid::random());
  EXPECT_EQ(p.open(stranger).error(), missing);
  EXPECT_EQ(p.server->registry->size(), 0u);
}

// Writes a header-only file with the given changes to the writer's header.
Bytes changed_header(const EncryptedFixture& f, const std::function<void(Bytes&)>& change) {
  Bytes header(f.sealed.begin(), f.sealed.begin() + 48);
  change(header);
  return header;
}

void put_be(Bytes& b, std::size_t at, std::uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i, value >>= 8) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
}

TEST(PlaybackOpen, TheHeaderCheckTable) {
  Player p;
  auto f = make_encrypted(p.dir.path(), patterned(70'000));
  const std::string bad = "This encrypted file is damaged or in an unknown format.";
  const std::string mismatch = "This encrypted file doesn't match its track.";
  struct Case {
    const char* name;
    std::function<void(Bytes&)> change;
    std::string message;  // empty: opens
  };
  const Case cases[] = {
      {"as written", [](Bytes&) {}, ""},
      {"47 bytes", [](Bytes& b) { b.resize(47); }, bad},
      {"magic", [](Bytes& b) { b[0] = 'X'; }, bad},
      {"version", [](Bytes& b) { b[4] = 2; }, bad},
      {"reserved 5", [](Bytes& b) { b[5] = 1; }, bad},
      {"reserved 47", [](Bytes& b) { b[47] = 1; }, bad},
      {"chunk 4095", [](Bytes& b) { put_be(b, 8, 4095, 4); }, bad},
      {"chunk 4096", [](Bytes& b) { put_be(b, 8, 4096, 4); }, ""},
      {"chunk 4194304", [](Bytes& b) { put_be(b, 8, 4194304, 4); }, ""},
      {"chunk 4194305", [](Bytes& b) { put_be(b, 8, 4194305, 4); }, bad},
      {"size 2^63", [](Bytes& b) { put_be(b, 12, std::uint64_t{1} << 63, 8); }, bad},
      {"another file id", [](Bytes& b) { b[20] ^= 1; }, mismatch},
  };
  for (const auto& c : cases) {
    write_bytes(f.path, changed_header(f, c.change));
    auto entry = open_encrypted_source(LocalSource{f.path}, f.file.file_key, f.track, f.file.file_id, std::nullopt,
                                       std::nullopt, "audio/wav");
    if (c.message.empty()) {
      EXPECT_TRUE(entry) << c.name << ": " << (entry ? "" : playback_error_text(entry.error()));
    } else {
      ASSERT_FALSE(entry) << c.name;
      EXPECT_EQ(playback_error_text(entry.error()), c.message) << c.name;
    }
  }
}

TEST(PlaybackOpen, RowSizesAreComparedOnlyWhenGiven) {
  Player p;
  auto f = make_encrypted(p.dir.path(), patterned(70'000));
  ObjectFile object(f.sealed);
  EncryptionInfo info = p.own(f);
  info.chunk_size = 32768;
  EXPECT_EQ(p.open(p.remote(f, object.url(), info)).error(), "This encrypted file doesn't match its track.");
  info.chunk_size = 65536;
  info.plaintext_size = 70'001;
  EXPECT_EQ(p.open(p.remote(f, object.url(), info)).error(), "This encrypted file doesn't match its track.");
  info.plaintext_size = 70'000;
  EXPECT_TRUE(p.open(p.remote(f, object.url(), info)));
  info.chunk_size.reset();
  info.plaintext_size.reset();
  EXPECT_TRUE(p.open(p.remote(f, object.url(), info)));
}

TEST(PlaybackOpen, SourceAndIdFailures) {
  Player p;
  auto f = make_encrypted(p.dir.path(), patterned(100));
  OpenArgs plain_remote = p.remote(f, "https://storage.example/o", std::nullopt);
  // The server knows no backend here: no address is the backend's.
  EXPECT_EQ(p.open(plain_remote).error(), "Only the backend's tracks play from an address.");


  OpenArgs synced = plain_remote;
  synced.source = {SyncedSourceArg{}};
  EXPECT_EQ(p.open(synced).error(), "This track's original file has moved or changed.");

  OpenArgs unreachable = p.remote(f, "http://127.0.0.1:1/o", p.own(f));
  auto refused = p.open(unreachable);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Couldn't download the track: ")) << refused.error();
  EXPECT_EQ(p.server->registry->size(), 0u);
}

TEST(PlaybackOpen, ASyncedTrackPlaysItsOriginalFileByItsExtension) {
  Player p;
  Bytes audio = patterned(3000);
  auto song = p.dir.path() / "Song.AIF";
  write_bytes(song, audio);
  std::string track = Uuid::random().text();
  {
    FolderSyncShared& record = p.folder_sync->shared->record;
    record.user_id = p.user.text();
    record.config.imported[song.string()] = audio.size();
    record.config.tracks[track] = song.string();
  }
  OpenArgs args{.user_id = test::written(p.user), .track_id = test::written(track), .format = "mp3",
                .source = {SyncedSourceArg{}}};
  auto url = p.open(args);
  ASSERT_TRUE(url) << url.error();
  auto response = raw_get(p.server->port, "/s/" + token_of(*url), {"Range: bytes=-10"});
  ASSERT_TRUE(response);
  EXPECT_EQ(*response->header("Content-Type"), "audio/aiff");
  EXPECT_EQ(response->body, std::string(audio.end() - 10, audio.end()));

  // The user id is compared as passed; a file that changed size is no longer the track's.
  std::string shouted = args.user_id.text;
  for (char& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  OpenArgs upper = args;
  upper.user_id = test::written(shouted);
  EXPECT_EQ(p.open(upper).error(), "This track's original file has moved or changed.");
  write_bytes(song, patterned(10));
  EXPECT_EQ(p.open(args).error(), "This track's original file has moved or changed.");
}

TEST(PlaybackOpen, OfflineFilesPlainAndEncrypted) {
  Player p;
  auto folder = offline_dir(p.app.paths, p.user);
  ASSERT_TRUE(folder) << offline_error_text(folder.error());
  auto local = [&](std::string file, std::optional<EncryptionInfo> info, std::string user = "") {
    return OpenArgs{.user_id = test::written(user.empty() ? p.user.text() : user), .track_id = test::written(Uuid::random()),
                    .format = "flac", .source = {LocalSourceArg{std::move(file)}}, .encryption = std::move(info)};
  };

  write_bytes(*folder / "empty.flac", {});
  auto empty = p.open(local("empty.flac", std::nullopt));
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(p.server->registry->find(token_of(*empty))->size, 0u);
  auto whole = raw_get(p.server->port, "/s/" + token_of(*empty));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(*whole->header("Content-Type"), "audio/flac");

  EXPECT_EQ(p.open(local("missing.flac", std::nullopt)).error(), "No such file or directory (os error 2)");
  for (const std::string& bad : std::vector<std::string>{"../escape.flac", "a/b.flac", ".hidden", "", std::string(128, 'a')}) {
    EXPECT_EQ(p.open(local(bad, std::nullopt)).error(), "Invalid file name") << bad;
  }
  EXPECT_FALSE(std::filesystem::exists(p.app.paths.data_dir / "Offline" / "escape.flac"));

  // An encrypted offline copy, asked for with the user id in upper case: the same folder.
  auto f = make_encrypted(*folder, patterned(150'000), "copy.velm");
  OpenArgs args = local("copy.velm", p.own(f));
  args.track_id = test::written(f.track);
  std::string shouted_user = args.user_id.text;
  for (char& c : shouted_user) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  args.user_id = test::written(shouted_user);
  auto url = p.open(args);
  ASSERT_TRUE(url) << url.error();
  auto part = raw_get(p.server->port, "/s/" + token_of(*url), {"Range: bytes=100000-100009"});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->body, std::string(f.plaintext.begin() + 100000, f.plaintext.begin() + 100010));
}

TEST(PlaybackOpen, TheDispatcherDecodesArgsOnTheTask) {
  Player p;
  struct Capture final : Responder {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<CommandResult> result;
    void respond(CommandResult r) override {
      std::lock_guard lock(mutex);
      result = std::move(r);
      done.notify_all();
    }
  };
  auto call = [&](Json args) {
    auto capture = std::make_shared<Capture>();
    EXPECT_TRUE(dispatch_command(p.app, Call{.name = "playback_open", .payload = std::move(args), .responder = capture}));
    std::unique_lock lock(capture->mutex);
    capture->done.wait(lock, [&] { return capture->result.has_value(); });
    return *capture->result;
  };
  auto missing = call(Json::object());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("args"), std::string::npos) << missing.error();
  auto plain = call({{"args", {{"userId", p.user.text()}, {"trackId", Uuid::random().text()},
                               {"source", {{"kind", "remote"}, {"url", "https://x"}}}}}});
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), "Only the backend's tracks play from an address.");

  EXPECT_TRUE(dispatch_command(p.app, Call{.name = "playback_clear", .payload = Json::object(), .responder = nullptr}));
}

}  // namespace
}  // namespace velmor
