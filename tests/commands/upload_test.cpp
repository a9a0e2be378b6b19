/*
 * Runs track uploads end to end against a local HTTP server standing for the object storage, then
 * decrypts what arrived and compares it with the input. An upload begins either staged, with the
 * target given only at the finish, or streamed, with size and target announced up front so that
 * the post can run while bytes still come in. The bytes follow as raw slices or, for a streamed
 * upload, as one multipart form read from a stream. The token from the begin ties the calls
 * together, and a finish or a cancel ends its life. The tests share a recording server, a fixture
 * with an in-memory keyring holding one account key, and a checker that inspects the stored
 * object, the answer and the progress events.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstring>
#include <thread>

#include "commands/ids_support.hpp"
#include "commands/upload.hpp"
#include "common/encoding.hpp"
#include "e2ee/account_key.hpp"
#include "e2ee/labels.hpp"
#include "e2ee/primitives.hpp"
#include "e2ee/track_file.hpp"
#include "platform/keyring.hpp"
#include "transfer/local_server.hpp"
#include "transfer/test_app.hpp"

namespace velmor {
namespace {

using transfer_test::LocalServer;
using transfer_test::read_bytes;
using transfer_test::TestApp;
using transfer_test::write_bytes;

using transfer_test::kTrack;
using transfer_test::kUser;

// The object storage as the upload sees it: records each post and answers as told.
struct StorageServer {
  LocalServer server;
  // The handler runs on the server's own threads, so it takes this lock to record a post and to
  // read the status and answer. Tests set those two before the upload starts and take the lock
  // themselves to look at the posts.
  std::mutex mutex;
  std::vector<httplib::Request> posts;
  int status = 200;
  std::string answer = R"({"Key":"tracks/x"})";

  StorageServer() {
    server.routes().Post("/storage/v1/object/tracks/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      posts.push_back(req);
      res.status = status;
      // A redirect needs a target to be followed to. The upload is expected to report the 302 as a
      // failure instead of going there.
      if (status == 302) res.set_header("Location", "/elsewhere");
      res.set_content(answer, "application/json");
    });
    server.start();
  }
};

// Joins a test application with one user's account key. The application holds only a pointer to
// the keyring member, so the two must stay together in one object for the whole test.
struct UploadFixture : TestApp {
  UploadState state;
  MemoryKeyring keyring;
  AccountKey account{random_key(), Uuid::random()};
  UploadFixture() {
    app.keyring = &keyring;
    // The key is stored under kUser alone, so an upload with another valid user id finds no key.
    // One failure case relies on that.
    EXPECT_TRUE(save_account_key(keyring, *Uuid::parse(kUser), account).has_value());
  }

  // Takes the staged way and stops short of the finish. A size of 1000000 gives three slices of
  // 300000 and one of 100000; empty content appends nothing, so the staging file stays as the
  // begin left it.
  std::string stage(const Bytes& content) {
    auto begun = upload_begin(state, app.paths);
    EXPECT_TRUE(begun.has_value());
    std::string token = std::get<Json>(*begun).get<std::string>();
    // Appended in uneven slices, as the pages' last slice is.
    for (std::size_t at = 0; at < content.size(); at += 300000) {
      Bytes slice(content.begin() + static_cast<std::ptrdiff_t>(at),
                  content.begin() + static_cast<std::ptrdiff_t>(std::min(content.size(), at + 300000)));
      auto appended = append(token, std::move(slice));
      EXPECT_TRUE(appended.has_value()) << appended.error();
    }
    return token;
  }
  // Begins a streamed upload with the target of `args`, appends `content` in uneven slices and
  // finishes it: the first failure, or the answer. `args.token` becomes the upload's token.
  CommandResult stream(const Bytes& content, FinishArgs& args, std::size_t slice = 300000) {
    // The size announced here is that of the whole content, so this helper cannot make an upload
    // come up short or run over. Tests for that build their own begin arguments.
    BeginArgs begin{.size = content.size(), .user_id = args.user_id, .track_id = args.track_id,
                    .supabase_url = args.supabase_url, .anon_key = args.anon_key, .access_token = args.access_token};
    auto begun = upload_begin(app, state, begin);
    // The token is left as it was when the begin is refused. A caller that started with an empty
    // one then finishes an unknown upload, which the failure tests count on.
    if (!begun) return begun;
    args.token = std::get<Json>(*begun).get<std::string>();
    for (std::size_t at = 0; at < content.size(); at += slice) {
      Bytes part(content.begin() + static_cast<std::ptrdiff_t>(at),
                 content.begin() + static_cast<std::ptrdiff_t>(std::min(content.size(), at + slice)));
      if (auto appended = append(args.token, std::move(part)); !appended) return appended;
    }
    return upload_finish(app, state, args);
  }
  CommandResult append(const std::string& token, Bytes body) {
    return upload_append(state, Call{.name = "upload_append", .payload = std::move(body), .headers = {{"x-upload-token", token}}});
  }
  // Gives a set of arguments that upload successfully with the fixture's key. Failure tests then
  // spoil a single field, so the error they see can only come from that field.
  FinishArgs finish_args(const std::string& token, const std::string& url) {
    return {.token = token, .user_id = test::late(kUser), .track_id = test::late(kTrack), .supabase_url = url, .anon_key = "anon-key",
            .access_token = "access-token"};
  }
  // Counts through the error-code form of the iterator, which yields an empty range when the
  // directory cannot be opened. A staging directory that does not exist therefore counts as zero
  // files instead of throwing.
  std::size_t staged_files() {
    std::error_code ec;
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(staging_dir(app.paths), ec)) ++n;
    return n;
  }
};

// Fills a buffer with reproducible bytes. The product alone would repeat every 256 bytes; adding
// the block number shifts each block by one, so byte 0 is 0 while byte 256 is 1792 + 1, cut to 1.
// Blocks swapped within a 64 KiB stretch thus show up; the whole sequence repeats after 65536
// bytes.
Bytes pattern(std::size_t size) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
  return out;
}

// Follows two staged uploads side by side, so that what happens to one token can be seen not to
// touch the other's file.
TEST(UploadStaging, BeginAppendAndCancel) {
  UploadFixture t;
  std::string a = t.stage({});
  std::string b = t.stage({});
  EXPECT_NE(a, b);
  EXPECT_TRUE(Uuid::parse(a).has_value());
  auto file_a = staging_dir(t.app.paths) / (a + ".part");
  ASSERT_TRUE(std::filesystem::exists(file_a));
  EXPECT_EQ(std::filesystem::file_size(file_a), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(file_a.c_str(), &st), 0);
  // The mask drops the file type bits. What remains must be read and write for the owner and
  // nothing for anyone else, since the staging file belongs to a private upload.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_TRUE(t.append(a, {1, 2, 3}).has_value());
  ASSERT_TRUE(t.append(a, {4}).has_value());
  EXPECT_EQ(read_bytes(file_a), (Bytes{1, 2, 3, 4}));

  // The table also fixes the order of the checks: a malformed header is refused before the token
  // is looked up, and the token is looked up before the kind of body matters. That is why a JSON
  // body with an unknown token answers with the token's error.
  struct Case {
    const char* what;
    Call call;
    const char* message;
  } cases[] = {
      {"no header", Call{.payload = Bytes{1}}, "Missing upload token"},
      {"non-ASCII header of a known token", Call{.payload = Bytes{1}, .headers = {{"x-upload-token", a + "\xc3\xa9"}}},
       "Missing upload token"},
      {"control character", Call{.payload = Bytes{1}, .headers = {{"x-upload-token", a + "\n"}}}, "Missing upload token"},
      {"unknown token", Call{.payload = Bytes{1}, .headers = {{"x-upload-token", "nope"}}}, "Unknown upload"},
      {"JSON body, unknown token", Call{.payload = Json::object(), .headers = {{"x-upload-token", "nope"}}},
       "Unknown upload"},
      {"JSON body, known token", Call{.payload = Json::object(), .headers = {{"x-upload-token", a}}},
       "Expected raw bytes"},
  };
  for (auto& c : cases) {
    auto result = upload_append(t.state, c.call);
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error(), c.message) << c.what;
  }
  // None of the refused calls may have written to the file, even those that carried the known
  // token.
  EXPECT_EQ(read_bytes(file_a), (Bytes{1, 2, 3, 4}));

  // A staging file removed behind the program's back is not made again.
  std::filesystem::remove(file_a);
  EXPECT_EQ(t.append(a, {5}).error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(file_a));

  auto file_b = staging_dir(t.app.paths) / (b + ".part");
  EXPECT_TRUE(upload_cancel(t.state, b).has_value());
  EXPECT_FALSE(std::filesystem::exists(file_b));
  // Cancelling again, or cancelling a token that was never given out, succeeds, so a caller may
  // cancel without knowing whether the upload still exists.
  EXPECT_TRUE(upload_cancel(t.state, b).has_value());
  EXPECT_TRUE(upload_cancel(t.state, "never-staged").has_value());
  EXPECT_EQ(t.append(b, {1}).error(), "Unknown upload");
}

// What storage received is the answered object: its headers, its size and, opened with the
// answered wrapped key, the plaintext; the progress events end at its size.
void expect_stored(UploadFixture& t, StorageServer& storage, const Json& r, const Bytes& plain, const std::string& track_text) {
  // The size of the encrypted file follows from the plaintext size alone. That is what lets a
  // streamed post state its Content-Length before the content has come in.
  const std::uint64_t total = TrackLayout{.plaintext_size = plain.size()}.file_size();
  std::vector<std::string> keys;
  for (const auto& [key, value] : r.items()) keys.push_back(key);
  // Comparing the keys as a list fixes their order as well as their names; the order is not
  // alphabetical, so the answer has to keep the order of insertion.
  EXPECT_EQ(keys, (std::vector<std::string>{"storage_path", "encryption_version", "key_id", "file_id",
                                            "wrapped_file_key", "chunk_size", "plaintext_size", "encrypted_size"}));
  // The path must carry the ids in their canonical spelling, although callers pass them in upper
  // case, without dashes or in braces. The progress events below keep the caller's own spelling of
  // the track id.
  EXPECT_EQ(r["storage_path"], std::string(kUser) + "/" + kTrack + ".velm");
  EXPECT_EQ(r["encryption_version"], 1);
  EXPECT_EQ(r["key_id"], t.account.key_id.text());
  EXPECT_EQ(r["chunk_size"], 65536);
  EXPECT_EQ(r["plaintext_size"], plain.size());
  EXPECT_EQ(r["encrypted_size"], total);
  // Base64 turns 60 bytes into 60 / 3 * 4 = 80 characters without padding. The 60 bytes are the
  // 32-byte file key and 28 bytes added by the sealing.
  EXPECT_EQ(r["wrapped_file_key"].get<std::string>().size(), 80u);

  httplib::Request post;
  {
    std::lock_guard lock(storage.mutex);
    // Exactly one post is allowed, so a repeated request would fail here. Clearing the list
    // afterwards lets callers reuse one server over many sizes. A failed assertion leaves only
    // this helper, not the calling test.
    ASSERT_EQ(storage.posts.size(), 1u);
    post = storage.posts.back();
    storage.posts.clear();
  }
  EXPECT_EQ(post.path, std::string("/storage/v1/object/tracks/") + kUser + "/" + kTrack + ".velm");
  EXPECT_EQ(post.get_header_value("Authorization"), "Bearer access-token");
  EXPECT_EQ(post.get_header_value("apikey"), "anon-key");
  EXPECT_EQ(post.get_header_value("Content-Type"), "application/octet-stream");
  EXPECT_EQ(post.get_header_value("Content-Length"), std::to_string(total));
  EXPECT_EQ(post.get_header_value("x-upsert"), "false");
  ASSERT_EQ(post.body.size(), total);

  auto file_id = *Uuid::parse(r["file_id"].get<std::string>());
  auto sealed = base64_decode(r["wrapped_file_key"].get<std::string>());
  ASSERT_TRUE(sealed && sealed->size() == 60u);
  // The wrapped key opens only with the same associated data it was sealed with, so this also
  // proves that it is bound to this track, this file id and this account key.
  auto file_key = aead_open(t.account.key.span(), *sealed, file_key_aad(*Uuid::parse(kTrack), file_id, t.account.key_id));
  ASSERT_TRUE(file_key && file_key->size() == 32u);
  auto received = t.dir.path() / "received.velm";
  write_bytes(received, Bytes(post.body.begin(), post.body.end()));
  Bytes back;
  auto header = read_track_file(received, file_key->span(), *Uuid::parse(kTrack), [&](std::span<const std::uint8_t> c) {
    back.insert(back.end(), c.begin(), c.end());
    return true;
  });
  ASSERT_TRUE(header.has_value()) << e2ee_error_message(header.error());
  EXPECT_EQ(header->file_id, file_id);
  EXPECT_TRUE(back == plain);

  auto events = t.events.payloads("upload-progress");
  ASSERT_FALSE(events.empty());
  std::uint64_t previous = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i]["trackId"], track_text);
    EXPECT_EQ(events[i]["total"], total);
    std::uint64_t sent = events[i]["sent"];
    // The last event is exempt because the end is reported however few bytes came since the event
    // before it. An empty file may therefore have just that one event.
    if (i + 1 < events.size()) {
      EXPECT_GT(sent - previous, 262144u);
    }
    previous = sent;
  }
  EXPECT_EQ(events.back()["sent"], total);
  EXPECT_EQ(t.staged_files(), 0u);
}

// Covers the staged way with an empty file and with one of 1000000 bytes, which fills 15 chunks of
// 65536 and part of a sixteenth. The ids are given in unusual spellings on purpose.
TEST(UploadFinish, PostsTheEncryptedFileAndAnswersItsColumns) {
  StorageServer storage;
  for (std::size_t size : {std::size_t{0}, std::size_t{1000000}}) {
    UploadFixture t;
    Bytes plain = pattern(size);
    std::string token = t.stage(plain);
    auto args = t.finish_args(token, storage.server.url("//"));
    args.user_id = test::late("9B2D7C1E55AA4C3B8F001234567890AB");
    args.track_id = test::late("{3F2504E0-4F89-41D3-9A0C-0305E82C3301}");
    auto result = upload_finish(t.app, t.state, args);
    ASSERT_TRUE(result.has_value()) << result.error();
    expect_stored(t, storage, std::get<Json>(*result), plain, "{3F2504E0-4F89-41D3-9A0C-0305E82C3301}");
    // Success spends the token too: finishing a second time must not post the file again.
    EXPECT_EQ(upload_finish(t.app, t.state, args).error(), "Unknown upload");
  }
}

// Sizes at and around the chunk and slice boundaries, in slices that split chunks.
TEST(UploadStream, PostsWhileStagingWhatTheAnsweredSizesSay) {
  StorageServer storage;
  // Slices of 300000 end inside a chunk, as 300000 is four chunks and 37856 bytes. The larger
  // slice is exactly 128 chunks, so the size 8388609 leaves a second slice of a single byte.
  const std::size_t slices[] = {300000, 8388608};
  for (std::size_t size : {0, 1, 65535, 65536, 65537, 300000, 1000000, 8388608, 8388609}) {
    for (std::size_t slice : slices) {
      UploadFixture t;
      Bytes plain = pattern(size);
      auto args = t.finish_args("", storage.server.url("/"));
      args.track_id = test::late("3F2504E0-4F89-41D3-9A0C-0305E82C3301");
      auto result = t.stream(plain, args, slice);
      ASSERT_TRUE(result.has_value()) << size << ": " << result.error();
      SCOPED_TRACE(size);
      expect_stored(t, storage, std::get<Json>(*result), plain, "3F2504E0-4F89-41D3-9A0C-0305E82C3301");
      EXPECT_EQ(upload_finish(t.app, t.state, args).error(), "Unknown upload");
    }
  }
}

// However a streamed upload stops before it is finished, storage keeps nothing and the staging file
// is gone once the upload is cancelled or finished.
TEST(UploadStream, StoresNothingUnlessFinishedWhole) {
  // Each case starts with 600000 of 800000 announced bytes appended, which leaves room for 200000.
  // Every stop has to end in a cancel or a finish, because the staged files are counted right
  // after it.
  struct Case {
    const char* what;
    // Runs after the first two slices of three were appended; answers the failure seen.
    std::function<std::string(UploadFixture&, FinishArgs&)> stop;
    std::string message;
  } cases[] = {
      {"cancelled", [](UploadFixture& t, FinishArgs& a) { return upload_cancel(t.state, a.token).has_value() ? "" : "?"; }, ""},
      {"a slice past the announced size",
       [](UploadFixture& t, FinishArgs& a) {
         // One byte more than the 200000 still expected, the smallest slice that must be refused.
         auto refused = t.append(a.token, pattern(200001));
         upload_cancel(t.state, a.token);
         return refused ? std::string("accepted") : refused.error();
       },
       "The slice goes past the end of the upload"},
      {"a failed append",
       [](UploadFixture& t, FinishArgs& a) {
         // The slice appended next has the right size, so the missing file is the only reason left
         // for the failure.
         std::filesystem::remove(staging_dir(t.app.paths) / (a.token + ".part"));
         auto failed = t.append(a.token, pattern(200000));
         upload_cancel(t.state, a.token);
         return failed ? std::string("accepted") : failed.error();
       },
       "No such file or directory (os error 2)"},
      {"finished with bytes missing",
       [](UploadFixture& t, FinishArgs& a) { return upload_finish(t.app, t.state, a).error(); },
       "This encrypted file is incomplete."},
      {"finished for another track",
       [](UploadFixture& t, FinishArgs& a) {
         // The rest of the bytes is appended first, so the finish fails for the changed target and
         // not for being incomplete.
         a.track_id = test::late("00000000-0000-4000-8000-000000000000");
         t.append(a.token, pattern(200000));
         return upload_finish(t.app, t.state, a).error();
       },
       "Invalid id"},
  };
  for (auto& c : cases) {
    StorageServer storage;
    {
      // The fixture lives in a block of its own so that it is gone before the lock below is taken.
      // The server's handler needs the same mutex, so holding it while the fixture waits for a
      // post could leave both stuck.
      UploadFixture t;
      auto args = t.finish_args("", storage.server.url());
      BeginArgs begin{.size = 800000, .user_id = args.user_id, .track_id = args.track_id,
                      .supabase_url = args.supabase_url, .anon_key = args.anon_key, .access_token = args.access_token};
      auto begun = upload_begin(t.app, t.state, begin);
      ASSERT_TRUE(begun.has_value()) << begun.error();
      args.token = std::get<Json>(*begun).get<std::string>();
      ASSERT_TRUE(t.append(args.token, pattern(300000)).has_value());
      ASSERT_TRUE(t.append(args.token, pattern(300000)).has_value());
      EXPECT_EQ(c.stop(t, args), c.message) << c.what;
      EXPECT_EQ(t.staged_files(), 0u) << c.what;
      EXPECT_EQ(t.append(args.token, pattern(1)).error(), "Unknown upload") << c.what;
    }
    // The fixture's pool waits for the post's end.
    std::lock_guard lock(storage.mutex);
    EXPECT_TRUE(storage.posts.empty()) << c.what;
  }
}

// Runs each case both staged and streamed. The same message must come out whether the begin, an
// append or the finish is the first call to notice the problem.
TEST(UploadFinish, EveryFailureSpendsTheTokenAndLeavesNoFile) {
  StorageServer storage;
  LocalServer closed;
  closed.start();
  // Starting and stopping a server yields an address that was valid a moment ago and where nothing
  // listens any more, which makes the connection fail.
  std::string dead = closed.url();
  closed.stop();

  struct Case {
    const char* what;
    std::function<void(UploadFixture&, FinishArgs&)> setup;
    std::string message;
    bool prefix = false;  // the message only starts so
  } cases[] = {
      {"track id not a UUID", [](UploadFixture&, FinishArgs& a) { a.track_id = test::late("track"); }, "Invalid id"},
      {"user id not a UUID", [](UploadFixture&, FinishArgs& a) { a.user_id = test::late(""); }, "Invalid id"},
      {"no account key", [](UploadFixture&, FinishArgs& a) { a.user_id = test::late("00000000-0000-4000-8000-000000000000"); },
       "Set up encryption before uploading."},
      {"keychain locked", [](UploadFixture& t, FinishArgs&) { t.keyring.set_unavailable("The keyring is locked"); },
       "Couldn't read your key from the system keychain: The keyring is locked"},
      {"plain http to another host", [](UploadFixture&, FinishArgs& a) { a.supabase_url = "http://backend.example.com"; },
       "Invalid backend address"},
      {"token with a line break", [](UploadFixture&, FinishArgs& a) { a.access_token = "t\r\nX-Evil: 1"; },
       "Invalid access token"},
      {"key with a control character", [](UploadFixture&, FinishArgs& a) { a.anon_key = std::string("k\0", 2); },
       "Invalid backend key"},
      {"conflict", [&](UploadFixture&, FinishArgs&) { storage.status = 409; storage.answer = R"({"error":"Duplicate"})"; },
       R"(Upload failed (409). {"error":"Duplicate"})"},
      {"redirect", [&](UploadFixture&, FinishArgs&) { storage.status = 302; storage.answer = ""; }, "Upload failed (302). "},
      {"long error body", [&](UploadFixture&, FinishArgs&) { storage.status = 500; storage.answer = std::string(10000, 'e'); },
       "Upload failed (500). " + std::string(4096, 'e')},
      {"no server", [&](UploadFixture&, FinishArgs& a) { a.supabase_url = dead; }, "Upload failed: ", true},
  };
  for (bool streamed : {false, true})
  for (auto& c : cases) {
    SCOPED_TRACE(streamed ? "streamed" : "staged");
    UploadFixture t;
    // The server is shared by all cases, and some change its answer. Resetting it before the setup
    // keeps a 409 or a 500 from leaking into the next case.
    storage.status = 200;
    storage.answer = "{}";
    auto args = t.finish_args("", storage.server.url());
    c.setup(t, args);
    CommandResult result;
    if (streamed) {
      result = t.stream(pattern(70000), args);
    } else {
      // 70000 bytes fill one chunk and 4464 bytes of a second, so a failure also has to clean up
      // after content of more than one chunk.
      args.token = t.stage(pattern(70000));
      result = upload_finish(t.app, t.state, args);
    }
    ASSERT_FALSE(result.has_value()) << c.what;
    // The text after the prefix depends on how the connection failed, so only the start is
    // compared for a dead server. The other messages must match whole, including the cut of a
    // 10000-byte error body to 4096 bytes.
    if (c.prefix) {
      EXPECT_TRUE(result.error().starts_with(c.message)) << c.what << ": " << result.error();
    } else {
      EXPECT_TRUE(result.error() == c.message) << c.what << ": " << result.error().substr(0, 200);
    }
    EXPECT_EQ(t.staged_files(), 0u) << c.what;
    EXPECT_EQ(upload_finish(t.app, t.state, args).error(), "Unknown upload") << c.what;
  }
}


// A chosen file's form as the engine hands it over: read from memory, and held at `hold_at` bytes
// until released.
class FormBody final : public BodyStream {
 public:
  explicit FormBody(std::string body, std::size_t hold_at = std::string::npos) : body_(std::move(body)), hold_at_(hold_at) {}
  std::ptrdiff_t read(std::span<std::uint8_t> out) override {
    std::unique_lock lock(mutex_);
    // Once the position reaches the hold, the reader sleeps until the release, which the flag
    // remembers: a release that came earlier lets it pass without waiting.
    if (at_ >= hold_at_) {
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
    }
    // Before the hold a read is cut short so as to stop exactly on it: with a hold at 1000, a
    // first read into 4096 bytes gives 1000 and the next one blocks. After the hold this limit
    // falls away, and at the end of the body the result is 0.
    std::size_t n = std::min({out.size(), body_.size() - at_, hold_at_ > at_ ? hold_at_ - at_ : out.size()});
    std::memcpy(out.data(), body_.data() + at_, n);
    at_ += n;
    return static_cast<std::ptrdiff_t>(n);
  }
  // Returns only once a read has reached the hold, and has no time limit. It must not be called
  // for a body that ends before the hold, as it would then wait forever.
  void wait_until_held() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return held_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string body_;
  std::size_t at_ = 0;
  std::size_t hold_at_;
  bool held_ = false;
  bool released_ = false;
};

constexpr const char* kFormType = "multipart/form-data; boundary=----WebKitFormBoundaryq1w2e3";

// In a multipart body the delimiter is the boundary from the content type with two dashes before
// it, and the closing one has two more after it. That is why six dashes stand here against four in
// the header value.
std::string form_around(const Bytes& content) {
  return "------WebKitFormBoundaryq1w2e3\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.wav\"\r\n"
         "Content-Type: audio/wav\r\n\r\n" +
         std::string(content.begin(), content.end()) + "\r\n------WebKitFormBoundaryq1w2e3--\r\n";
}

// Goes through the same call as a slice does, but fills the body stream instead of the payload.
// The content type is a parameter so that a test can send something that is not a form.
CommandResult hand_over(UploadFixture& t, const std::string& token, std::shared_ptr<BodyStream> body,
                        const char* type = kFormType) {
  return upload_append(t.state, Call{.name = "upload_append", .headers = {{"x-upload-token", token}, {"content-type", type}},
                                     .body_stream = std::move(body)});
}

// Takes the size apart from any content, so tests can announce one size and hand over another. A
// refused begin is recorded as a failure and leaves an empty token, since an expectation does not
// stop the helper.
std::string begin_streamed(UploadFixture& t, FinishArgs& args, std::size_t size) {
  BeginArgs begin{.size = size, .user_id = args.user_id, .track_id = args.track_id, .supabase_url = args.supabase_url,
                  .anon_key = args.anon_key, .access_token = args.access_token};
  auto begun = upload_begin(t.app, t.state, begin);
  EXPECT_TRUE(begun.has_value()) << begun.error();
  args.token = begun ? std::get<Json>(*begun).get<std::string>() : "";
  return args.token;
}

// A chosen file handed over whole is read by the post itself: nothing is staged on the disk, the
// call answers at once, and the finish waits for the file.
TEST(UploadChosenFile, PostsTheFileAsThePostReadsIt) {
  StorageServer storage;
  for (std::size_t size : {0, 1, 65536, 65537, 1000000}) {
    SCOPED_TRACE(size);
    UploadFixture t;
    Bytes plain = pattern(size);
    auto args = t.finish_args("", storage.server.url("/"));
    std::string token = begin_streamed(t, args, size);
    // The reader is held after 1000 bytes of the form, and the release comes only after the
    // hand-over has returned. A call that waited for the whole file would never get that far for
    // the larger sizes.
    auto body = std::make_shared<FormBody>(form_around(plain), 1000);
    auto handed = hand_over(t, token, body);
    ASSERT_TRUE(handed.has_value()) << handed.error();
    // For sizes 0 and 1 the whole form is shorter than 1000 bytes, so the hold is never reached
    // and waiting for it would hang.
    if (size > 1000) body->wait_until_held();
    // The staging file exists from the begin on but must still be empty while the file is being
    // read.
    EXPECT_EQ(std::filesystem::file_size(staging_dir(t.app.paths) / (token + ".part")), 0u);
    body->release();
    auto result = upload_finish(t.app, t.state, args);
    ASSERT_TRUE(result.has_value()) << result.error();
    expect_stored(t, storage, std::get<Json>(*result), plain, kTrack);
  }
}

// The post of an empty file has its only chunk at hand before any file is handed over.
TEST(UploadChosenFile, AnEmptyFileHandedOverOnceThePostWaitsIsStored) {
  StorageServer storage;
  UploadFixture t;
  auto args = t.finish_args("", storage.server.url("/"));
  std::string token = begin_streamed(t, args, 0);
  // Gives the post time to start and to wait for a file. The expected result is the same without
  // the pause; only the order of events being tried depends on it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto handed = hand_over(t, token, std::make_shared<FormBody>(form_around({})));
  ASSERT_TRUE(handed.has_value()) << handed.error();
  auto result = upload_finish(t.app, t.state, args);
  ASSERT_TRUE(result.has_value()) << result.error();
  expect_stored(t, storage, std::get<Json>(*result), {}, kTrack);
}

TEST(UploadChosenFile, StoresNothingWhenTheFileOrTheFormIsWrong) {
  // The case functions use this without capturing it, which the language allows because it is a
  // constant known at compile time. A value set at run time would need a capture.
  const std::size_t size = 300000;
  struct Case {
    const char* what;
    // Runs after the upload began; answers the failure of the hand-over or of the finish.
    std::function<std::string(UploadFixture&, FinishArgs&)> run;
    std::string message;
  } cases[] = {
      {"the file shrank",
       [](UploadFixture& t, FinishArgs& a) {
         // A wrong length shows only while the file is read, so the hand-over itself succeeds and
         // the finish carries the error.
         EXPECT_TRUE(hand_over(t, a.token, std::make_shared<FormBody>(form_around(pattern(size - 1)))).has_value());
         return upload_finish(t.app, t.state, a).error();
       },
       "The chosen file changed after it was chosen"},
      {"the file grew",
       [](UploadFixture& t, FinishArgs& a) {
         EXPECT_TRUE(hand_over(t, a.token, std::make_shared<FormBody>(form_around(pattern(size + 70000)))).has_value());
         return upload_finish(t.app, t.state, a).error();
       },
       "The chosen file changed after it was chosen"},
      {"not a form",
       [](UploadFixture& t, FinishArgs& a) {
         auto refused = hand_over(t, a.token, std::make_shared<FormBody>(form_around(pattern(size))), "text/plain");
         // A refused hand-over does not count as the file: the upload still exists, and its finish
         // finds the bytes missing.
         EXPECT_EQ(upload_finish(t.app, t.state, a).error(), "This encrypted file is incomplete.");
         return refused.error();
       },
       "The upload is not a form holding one file"},
      {"handed over twice",
       [](UploadFixture& t, FinishArgs& a) {
         // Holding at 0 stops the first file before its first byte, so it is certainly unfinished
         // when the second one arrives. The release must precede the finish, which waits for the
         // file.
         auto body = std::make_shared<FormBody>(form_around(pattern(size)), 0);
         EXPECT_TRUE(hand_over(t, a.token, body).has_value());
         auto again = hand_over(t, a.token, std::make_shared<FormBody>(form_around(pattern(size))));
         body->release();
         EXPECT_NE(upload_finish(t.app, t.state, a).error(), "");
         return again.error();
       },
       "The upload's file was handed over already"},
      {"slices after the file",
       [](UploadFixture& t, FinishArgs& a) {
         auto body = std::make_shared<FormBody>(form_around(pattern(size)), 0);
         EXPECT_TRUE(hand_over(t, a.token, body).has_value());
         auto slice = t.append(a.token, pattern(10));
         body->release();
         upload_cancel(t.state, a.token);
         return slice.error();
       },
       "The upload's file was handed over whole"},
      {"the file after slices",
       [](UploadFixture& t, FinishArgs& a) {
         // Ten bytes appended as a slice already settle how this upload gets its content, so a
         // whole file is refused with the same message as a second hand-over.
         EXPECT_TRUE(t.append(a.token, pattern(10)).has_value());
         auto refused = hand_over(t, a.token, std::make_shared<FormBody>(form_around(pattern(size))));
         upload_cancel(t.state, a.token);
         return refused.error();
       },
       "The upload's file was handed over already"},
      {"cancelled while it is read",
       [](UploadFixture& t, FinishArgs& a) {
         auto body = std::make_shared<FormBody>(form_around(pattern(size)), 100000);
         EXPECT_TRUE(hand_over(t, a.token, body).has_value());
         body->wait_until_held();
         // The cancel comes while the reader is still blocked and the release only after it, so
         // the cancel must not wait for the reader.
         upload_cancel(t.state, a.token);
         body->release();
         return upload_finish(t.app, t.state, a).error();
       },
       "Unknown upload"},
  };
  for (auto& c : cases) {
    StorageServer storage;
    {
      UploadFixture t;
      auto args = t.finish_args("", storage.server.url());
      begin_streamed(t, args, size);
      EXPECT_EQ(c.run(t, args), c.message) << c.what;
      EXPECT_EQ(t.staged_files(), 0u) << c.what;
    }
    // The fixture's pool waits for the post's end.
    std::lock_guard lock(storage.mutex);
    EXPECT_TRUE(storage.posts.empty()) << c.what;
  }
}

// Events come once more than 256 KiB went and a second passed, and always at the end.
TEST(UploadProgress, EmitsAtMostOnceASecondAndAlwaysTheEnd) {
  TestApp t;
  auto now = std::chrono::steady_clock::time_point{};
  // The clock is a function reading a local variable, so the test moves time by hand and needs no
  // real waiting.
  UploadProgress progress(t.app, kTrack, 3'000'000, [&] { return now; });
  struct Step {
    std::uint64_t bytes;
    int ms;  // the clock moves on this much before
  } steps[] = {{262144, 0}, {1, 0},   {500000, 300}, {500000, 699}, {10, 1},      {300000, 500},
               {1, 500},    {10, 1000}, {1000000, 0}, {437834, 0}};
  for (auto [bytes, ms] : steps) {
    now += std::chrono::milliseconds(ms);
    progress.add(bytes);
  }
  std::vector<std::uint64_t> sent;
  for (const auto& e : t.events.payloads("upload-progress")) sent.push_back(e["sent"]);
  EXPECT_EQ(sent, (std::vector<std::uint64_t>{262145, 1262155, 1562156, 2562166, 3000000}));
}

}  // namespace
}  // namespace velmor
