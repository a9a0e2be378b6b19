/*
 * Tests the copy of library answers kept on disk, mostly as the pages reach it. call() sends a
 * command through the dispatch table and blocks until the answer arrives, possibly from another
 * thread; write() and read() build on it. A write carries the entry as raw bytes with the user and
 * key in headers, while the other commands take JSON. Entries end up in one folder per user under
 * "Library" in the data folder, where the tests also look at the files themselves. The size limits
 * are tested on write_copy_entry directly, because its error kind is checked there.
 */
#include "commands/library_copy.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "dispatch/dispatch.hpp"
#include "transfer/library_copy.hpp"
#include "transfer/test_app.hpp"

namespace velmor {
namespace {

using transfer_test::kUser;
using transfer_test::read_text;
using transfer_test::TestApp;
using transfer_test::write_text;

constexpr const char* kOther = "0f8fad5b-d9cb-469f-a165-70867728950e";

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Holds the answer until the test's thread collects it. The mutex guards result_, since respond
// may run on another thread than wait.
class Capture final : public Responder {
 public:
  void respond(CommandResult result) override {
    std::lock_guard lock(mutex_);
    result_ = std::move(result);
    done_.notify_all();
  }
  CommandResult wait() {
    std::unique_lock lock(mutex_);
    // The condition is checked before sleeping, so an answer that came before wait is not missed,
    // and a spurious wake-up goes back to waiting.
    done_.wait(lock, [&] { return result_.has_value(); });
    return *result_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::optional<CommandResult> result_;
};

CommandResult call(TestApp& t, std::string name, std::variant<Json, Bytes> payload, Headers headers = {}) {
  // Shared between the call and this function, so it is still alive here after the dispatcher has
  // let go of it.
  auto capture = std::make_shared<Capture>();
  EXPECT_TRUE(dispatch_command(t.app, Call{.name = std::move(name), .payload = std::move(payload),
                                           .headers = std::move(headers), .responder = capture}));
  return capture->wait();
}

CommandResult write(TestApp& t, std::string user, std::string key, std::string_view text) {
  return call(t, "library_cache_write", bytes_of(text), {{"x-user-id", std::move(user)}, {"x-cache-key", std::move(key)}});
}

// The answer of a read: the entry's text, "null" when there is none, or the failure.
std::string read(TestApp& t, std::string user, std::string key) {
  auto answer = call(t, "library_cache_read", Json{{"userId", std::move(user)}, {"key", std::move(key)}});
  if (!answer) return "error: " + answer.error();
  // A missing entry is answered with JSON null, which dumps as "null"; an existing one comes as an
  // open file with its size.
  if (auto* json = std::get_if<Json>(&*answer)) return json->dump();
  const auto& file = std::get<RawFile>(*answer);
  std::string text(file.size, '\0');
  // pread starts at offset 0 wherever the file position stands. A short count would mean the
  // stated size does not match the file.
  EXPECT_EQ(::pread(file.file->get(), text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
  return text;
}

// A key is 1 to 100 lower-case letters, digits and hyphens, and does not begin with a hyphen. It
// becomes a file name, so dots and slashes are out. The last case gives its length, 3, because the
// literal alone would end at the zero byte and leave "a", which is a good key.
TEST(LibraryCopy, KeyRule) {
  struct Case {
    std::string key;
    bool ok;
  } cases[] = {
      {"tracks", true},
      {"tracks-0", true},
      {"playlist-3f2504e0-4f89-41d3-9a0c-0305e82c3301", true},
      {"0", true},
      {std::string(100, 'a'), true},
      {"", false},
      {std::string(101, 'a'), false},
      {"-tracks", false},
      {"Tracks", false},
      {"tracks.json", false},
      {"../tracks", false},
      {"a/b", false},
      {"a b", false},
      {"a_b", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_copy_key(c.key), c.ok) << c.key;
}

TEST(LibraryCopy, KeepsEachUsersEntriesApartAndOwnerOnly) {
  TestApp t;
  ASSERT_TRUE(write(t, kUser, "tracks", R"({"rows":[1]})").has_value());
  ASSERT_TRUE(write(t, kOther, "tracks", R"({"rows":[2]})").has_value());
  // Any spelling of an id names the same copy.
  ASSERT_TRUE(write(t, "{9B2D7C1E-55AA-4C3B-8F00-1234567890AB}", "home", "{}").has_value());

  EXPECT_EQ(read(t, kUser, "tracks"), R"({"rows":[1]})");
  EXPECT_EQ(read(t, kOther, "tracks"), R"({"rows":[2]})");
  EXPECT_EQ(read(t, kUser, "home"), "{}");
  EXPECT_EQ(read(t, kOther, "home"), "null");
  EXPECT_EQ(read(t, kUser, "playlists"), "null");

  // A newer answer replaces the entry whole; nothing is left beside it.
  ASSERT_TRUE(write(t, kUser, "tracks", "[]").has_value());
  EXPECT_EQ(read(t, kUser, "tracks"), "[]");
  // The folder is named by the id in its plain lower-case form, which is how the write with braces
  // and capitals above landed in it too.
  auto dir = t.app.paths.data_dir / "Library" / kUser;
  EXPECT_EQ(read_text(dir / "tracks.json"), "[]");
  EXPECT_FALSE(std::filesystem::exists(dir / "tracks.json.tmp"));

  auto mode = [](const std::filesystem::path& p) {
    struct stat info{};
    EXPECT_EQ(::stat(p.c_str(), &info), 0) << p;
    // Keeps the permission bits and drops the file type that st_mode also holds.
    return info.st_mode & 0777;
  };
  // With 0700 on both folders, other accounts on the computer cannot list user ids or entry names;
  // 0600 keeps the contents to the owner as well.
  EXPECT_EQ(mode(t.app.paths.data_dir / "Library"), 0700u);
  EXPECT_EQ(mode(dir), 0700u);
  EXPECT_EQ(mode(dir / "tracks.json"), 0600u);
}

TEST(LibraryCopy, RemoveAndClear) {
  TestApp t;
  for (const char* key : {"tracks", "home"}) {
    ASSERT_TRUE(write(t, kUser, key, "1").has_value());
    ASSERT_TRUE(write(t, kOther, key, "2").has_value());
  }
  ASSERT_TRUE(call(t, "library_cache_remove", Json{{"userId", kUser}, {"key", "home"}}).has_value());
  // Removing an entry that does not exist is a success, so callers need not check first.
  ASSERT_TRUE(call(t, "library_cache_remove", Json{{"userId", kUser}, {"key", "never-written"}}).has_value());
  EXPECT_EQ(read(t, kUser, "home"), "null");
  EXPECT_EQ(read(t, kUser, "tracks"), "1");

  // Signing out removes that user's copy, and only that one.
  ASSERT_TRUE(call(t, "library_cache_clear", Json{{"userId", kUser}}).has_value());
  EXPECT_EQ(read(t, kUser, "tracks"), "null");
  EXPECT_EQ(read(t, kOther, "tracks"), "2");
  // The read above goes through the command; this looks at the disk, so a copy that was merely
  // hidden would not pass.
  EXPECT_FALSE(std::filesystem::exists(t.app.paths.data_dir / "Library" / kUser / "tracks.json"));

  // With no user, every copy goes; so does a folder that was never made.
  ASSERT_TRUE(call(t, "library_cache_clear", Json{{"userId", nullptr}}).has_value());
  EXPECT_FALSE(std::filesystem::exists(t.app.paths.data_dir / "Library"));
  ASSERT_TRUE(call(t, "library_cache_clear", Json{{"userId", nullptr}}).has_value());
}

TEST(LibraryCopy, RefusesBadArgumentsBeforeTouchingTheDisk) {
  TestApp t;
  struct Case {
    std::string name;
    std::variant<Json, Bytes> payload;
    Headers headers;
    std::string error;
  };
  // Each row has one thing wrong, so its message can come from that check alone. The rows cover
  // absent headers, bad ids, bad keys and a JSON body where raw bytes are due.
  const Case cases[] = {
      {"library_cache_write", bytes_of("{}"), {{"x-cache-key", "tracks"}},
       "Command library_cache_write is missing the required argument \"x-user-id\""},
      {"library_cache_write", bytes_of("{}"), {{"x-user-id", kUser}},
       "Command library_cache_write is missing the required argument \"x-cache-key\""},
      {"library_cache_write", bytes_of("{}"), {{"x-user-id", "../etc"}, {"x-cache-key", "tracks"}}, "Invalid id"},
      {"library_cache_write", bytes_of("{}"), {{"x-user-id", kUser}, {"x-cache-key", "../tracks"}},
       "Invalid library copy key"},
      {"library_cache_write", Json::object(), {{"x-user-id", kUser}, {"x-cache-key", "tracks"}}, "Expected raw bytes"},
      {"library_cache_read", Json{{"userId", kUser}, {"key", "a/b"}}, {}, "Invalid library copy key"},
      {"library_cache_read", Json{{"userId", "nope"}, {"key", "tracks"}}, {}, "Invalid id"},
      {"library_cache_remove", Json{{"userId", kUser}, {"key", ""}}, {}, "Invalid library copy key"},
      {"library_cache_clear", Json{{"userId", "*"}}, {}, "Invalid id"},
  };
  for (const auto& c : cases) {
    auto answer = call(t, c.name, c.payload, c.headers);
    ASSERT_FALSE(answer.has_value()) << c.name;
    EXPECT_EQ(answer.error(), c.error) << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists(t.app.paths.data_dir / "Library" / kUser / "tracks.json"));
  // Where "../etc" would have led if it had been joined to the Library folder as a user id.
  EXPECT_FALSE(std::filesystem::exists(t.app.paths.data_dir / "etc"));

  // Paths that name no data folder must give an error; joined as they are, they would point to a
  // folder relative to the working directory.
  AppPaths none;
  EXPECT_EQ(library_cache_read(none, *Uuid::parse(kUser), "tracks").error(), "The application's data folder is not known");
}

TEST(LibraryCopy, BoundsOneEntryAndTheWhole) {
  TestApp t;
  const Uuid user = *Uuid::parse(kUser);
  // Exactly at the limit, which is allowed; the entry one byte larger is not.
  Bytes largest(kMaxCopyEntry, 'x');
  ASSERT_TRUE(write_copy_entry(t.app.paths, user, "tracks-0", largest).has_value());
  Bytes over(kMaxCopyEntry + 1, 'x');
  auto refused = write_copy_entry(t.app.paths, user, "tracks-1", over);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, CopyError::TooLarge);

  // Fill the user's share, part by part: the next part is refused, a replacement of one is not,
  // and another user still has a share of their own.
  std::size_t parts = kMaxCopyTotal / kMaxCopyEntry;
  for (std::size_t i = 1; i < parts; ++i)
    ASSERT_TRUE(write_copy_entry(t.app.paths, user, "tracks-" + std::to_string(i), largest).has_value()) << i;
  // One byte more than what is left. With limits of 10 and 3, say, three parts take 9 bytes and
  // this asks for 10 - 9 + 1 = 2 where 1 is free. That is never above the limit for one entry, so
  // the refusal comes from the total.
  auto full = write_copy_entry(t.app.paths, user, "home", Bytes(kMaxCopyTotal - parts * kMaxCopyEntry + 1, 'x'));
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(copy_error_text(full.error()), "The library copy on this computer is full");
  // A replacement is measured without the entry it replaces, so a full share can still be updated.
  EXPECT_TRUE(write_copy_entry(t.app.paths, user, "tracks-0", Bytes(10, 'y')).has_value());
  EXPECT_TRUE(write_copy_entry(t.app.paths, *Uuid::parse(kOther), "tracks-0", largest).has_value());
}

TEST(LibraryCopy, ReadsNoLinkPlacedInTheFolder) {
  TestApp t;
  // Makes the user's folder, without which the link below could not be created.
  ASSERT_TRUE(write(t, kUser, "home", "{}").has_value());
  auto dir = t.app.paths.data_dir / "Library" / kUser;
  write_text(t.dir.path() / "elsewhere.json", "secret");
  std::filesystem::create_symlink(t.dir.path() / "elsewhere.json", dir / "tracks.json");
  // rfind at position 0 tests for a prefix. The answer has to be a failure: neither the text of
  // the link's target nor the "null" of a missing entry would pass.
  EXPECT_EQ(read(t, kUser, "tracks").rfind("error: ", 0), 0u);
}

}  // namespace
}  // namespace velmor
