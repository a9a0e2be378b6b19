// A run killed (SIGKILL) at a random point of a download, a removal, an upload or a folder-sync
// record write: what it leaves on disk still parses, lists only complete files, holds nothing
// readable by others, and the next start's sweep removes every unfinished file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include "app/leftovers.hpp"
#include "commands/downloads.hpp"
#include "commands/upload.hpp"
#include "commands/ids_support.hpp"
#include "common/files.hpp"
#include "e2ee/account_key.hpp"
#include "e2ee/primitives.hpp"
#include "folder_sync/config.hpp"
#include "platform/keyring.hpp"
#include "transfer/local_server.hpp"
#include "transfer/offline.hpp"
#include "transfer/test_app.hpp"

namespace velmor {
namespace {

namespace fs = std::filesystem;
using transfer_test::kUser;
using transfer_test::LocalServer;
using transfer_test::TestApp;

constexpr int kKills = 20;
// At 65536 bytes a piece, one object takes 16 pieces to send.
constexpr std::size_t kObjectSize = 1 << 20;

// Tracks 0 to 3 differ at every position, so bytes from another track's file cannot pass for the
// right ones. Track 1, for example, begins "bip".
std::string object_of(int track) {
  std::string s(kObjectSize, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('a' + (i * 7 + track) % 26);
  return s;
}

// The prefix has 35 characters, so n must be a single digit for the result to be a 36-character
// id.
std::string track_id(int n) { return "3f2504e0-4f89-41d3-9a0c-0305e82c330" + std::to_string(n); }

// Runs `work` (which never ends by itself) in a child process and kills it after `delay`.
void kill_during(const std::function<void()>& work, std::chrono::microseconds delay) {
  // The child gets a copy of memory and only the calling thread. The fake server's threads stay in
  // the parent and answer the child over the socket. What the child changes in memory is lost with
  // it, so only the disk carries over to the checks, as after a real crash.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child must leave by _exit and not return, or it would carry on with the parent's tests and
  // run their destructors a second time.
  if (child == 0) {
    work();
    ::_exit(0);
  }
  std::this_thread::sleep_for(delay);
  ::kill(child, SIGKILL);
  int status = 0;
  // Waiting here also makes sure the child is gone before the caller looks at the files it was
  // writing.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Anything but our kill is the child failing on its own (a sanitizer report, a crash).
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended with status " << status;
}

bool is_unfinished(const std::string& name) { return name.ends_with(".part") || name.ends_with(".tmp"); }

// Every plain file under `dir`: none may be readable or writable by others.
std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> out;
  // With an error code, a folder that does not exist gives an empty list and no exception; a kill
  // may come before the folder is made.
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(dir, ec)) {
    if (!entry.is_regular_file()) continue;
    struct stat st {};
    EXPECT_EQ(::stat(entry.path().c_str(), &st), 0);
    // The mask 077 covers the group's bits as well as those of everyone else.
    EXPECT_EQ(st.st_mode & 077, 0u) << entry.path() << " is open to others";
    out.push_back(entry.path());
  }
  return out;
}

struct CrashFixture : TestApp, ::testing::Test {
  // A killed client must not take the fake server with it.
  CrashFixture() { ::signal(SIGPIPE, SIG_IGN); }
  // The seed differs on each start, so the delay printed in a test's trace is the only record of
  // when the kill came.
  std::mt19937 random{std::random_device{}()};
  std::chrono::microseconds next_delay() {
    // Both ends are included, so the delay is 0 to 150 ms. At 0 the child may have done nothing
    // yet, and the checks must accept that no file exists.
    return std::chrono::microseconds(std::uniform_int_distribution<int>(0, 150000)(random));
  }
};

// Storage: each track's object, sent in pieces so that a kill finds the file half written.
struct ObjectServer {
  LocalServer server;
  // Filled before the server starts and left unchanged after that, because the content provider
  // keeps a reference to an element and uses it after the route handler has returned.
  std::vector<std::string> objects;
  std::string answer = R"({"Key":"tracks/x"})";
  ObjectServer() {
    for (int i = 0; i < 4; ++i) objects.push_back(object_of(i));
    server.routes().Get("/object/([0-3])", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string& body = objects[std::stoi(req.matches[1])];
      res.set_content_provider(body.size(), "application/octet-stream",
                               [&body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 // Each call sends at most 64 KiB from the given offset, and the
                                 // minimum cuts the last piece to what is left.
                                 sink.write(body.data() + offset, std::min<std::size_t>(65536, body.size() - offset));
                                 return true;
                               });
    });
    server.routes().Post("/storage/v1/object/tracks/(.*)", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"Key":"tracks/x"})", "application/json");
    });
    server.start();
  }
};

struct DownloadCrash : CrashFixture {
  ObjectServer storage;
  DownloadsState state;

  void download(int track) {
    // The track number decides the id, the address and the file name together, so check_after_kill
    // can find the expected bytes from a manifest entry alone.
    DownloadArgs args{.user_id = test::id(kUser),
                      .track_id = test::written(track_id(track)),
                      .url = storage.server.url("/object/" + std::to_string(track)),
                      .file = "t" + std::to_string(track) + ".velm",
                      .track = Json{{"id", track_id(track)}},
                      .grant = nullptr};
    // Runs in the child. A failed download ends it with status 3, which kill_during reports
    // because the child did not die by SIGKILL.
    if (!download_track(app, state, args)) ::_exit(3);
  }

  fs::path folder() { return app.paths.data_dir / "Offline" / kUser; }

  // The manifest parses, lists only whole files with their stored bytes; the sweep then leaves
  // exactly the manifest and what it lists.
  void check_after_kill() {
    // Called for the permission checks inside it; the list itself is not needed yet.
    files_in(folder());
    std::size_t listed = 0;
    if (fs::exists(folder() / "manifest.json")) {
      auto text = read_file(folder() / "manifest.json");
      ASSERT_TRUE(text.has_value());
      // With exceptions turned off, broken text gives a discarded value, which the array check
      // below reports together with the text.
      Json list = Json::parse(*text, nullptr, false);
      ASSERT_TRUE(list.is_array()) << *text;
      auto entries = read_manifest(folder());
      // The raw array and the reader must agree on the count; otherwise an entry that
      // read_manifest drops would go unnoticed.
      ASSERT_EQ(entries.size(), list.size()) << *text;
      for (const auto& entry : entries) {
        EXPECT_FALSE(is_unfinished(entry.file)) << entry.file;
        // The last digit of the id is the track number, as track_id wrote it.
        int track = entry.track_id.back() - '0';
        auto bytes = read_file(folder() / entry.file);
        ASSERT_TRUE(bytes.has_value()) << entry.file << " is listed but missing";
        EXPECT_EQ(bytes->size(), entry.size);
        // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 1 MiB.
        EXPECT_TRUE(*bytes == storage.objects[static_cast<std::size_t>(track)]) << entry.file << " is not whole";
      }
      listed = entries.size();
    }
    // Plays the part of the next start. The folder is kept between runs, so the next child begins
    // with what this sweep left.
    remove_leftovers(app.paths);
    std::vector<fs::path> after = files_in(folder());
    for (const auto& path : after) EXPECT_FALSE(is_unfinished(path.filename().string())) << path;
    // The listed files were found above, so an equal count means that nothing else remains: with
    // three tracks listed, four files, the manifest being the fourth.
    EXPECT_EQ(after.size(), listed + (fs::exists(folder() / "manifest.json") ? 1 : 0));
    // The app's own listing must show the same tracks as the manifest does.
    auto answered = downloads_list(app.paths, test::id(kUser));
    ASSERT_TRUE(answered.has_value());
    EXPECT_EQ(std::get<Json>(*answered).size(), listed);
  }
};

TEST_F(DownloadCrash, KilledWhileDownloading) {
  for (int run = 0; run < kKills; ++run) {
    auto delay = next_delay();
    SCOPED_TRACE("run " + std::to_string(run) + ", killed after " + std::to_string(delay.count()) + " us");
    kill_during(
        [&] {
          // Starting at the run number changes which track comes first. Going round the four
          // tracks also asks again for ones that an earlier run may have stored.
          for (int i = run;; ++i) download(i % 4);
        },
        delay);
    check_after_kill();
  }
}

TEST_F(DownloadCrash, KilledWhileRemoving) {
  for (int run = 0; run < kKills; ++run) {
    auto delay = next_delay();
    SCOPED_TRACE("run " + std::to_string(run) + ", killed after " + std::to_string(delay.count()) + " us");
    kill_during(
        [&] {
          for (int i = run;; ++i) {
            download(i % 4);
            // (i + 2) % 4 is the track downloaded two steps before. In run 0 the first step
            // fetches track 0 and removes track 2, which is not there yet, so removing an absent
            // track has to succeed or the child would exit with 3.
            if (!download_remove(state, app.paths, test::id(kUser), track_id((i + 2) % 4))) ::_exit(3);
          }
        },
        delay);
    check_after_kill();
  }
}

TEST_F(CrashFixture, KilledWhileUploading) {
  ObjectServer storage;
  UploadState state;
  MemoryKeyring keyring;
  app.keyring = &keyring;
  // The key is saved before the first fork, so each child starts with its own copy of the keyring
  // that holds it.
  ASSERT_TRUE(save_account_key(keyring, *Uuid::parse(kUser), AccountKey{random_key(), Uuid::random()}).has_value());
  const std::string audio = object_of(1);
  for (int run = 0; run < kKills; ++run) {
    auto delay = next_delay();
    SCOPED_TRACE("run " + std::to_string(run) + ", killed after " + std::to_string(delay.count()) + " us");
    kill_during(
        [&] {
          for (int i = 0;; ++i) {
            // An upload goes in a fixed order: begin gives a token, the appends add to that
            // token's audio, and finish ends it. Each step has its own exit status, 3, 4 or 5, to
            // show which one failed.
            auto begun = upload_begin(state, app.paths);
            if (!begun) ::_exit(3);
            std::string token = std::get<Json>(*begun).get<std::string>();
            // One object of 1 MiB makes four slices of 262144 bytes; the minimum keeps the last
            // one within the audio.
            for (std::size_t at = 0; at < audio.size(); at += 262144) {
              Bytes slice(audio.begin() + static_cast<std::ptrdiff_t>(at),
                          audio.begin() + static_cast<std::ptrdiff_t>(std::min(audio.size(), at + 262144)));
              if (!upload_append(state, Call{.name = "upload_append", .payload = std::move(slice),
                                             .headers = {{"x-upload-token", token}}}))
                ::_exit(4);
            }
            FinishArgs args{.token = token, .user_id = test::late(kUser), .track_id = test::late(track_id(i % 4)),
                            .supabase_url = storage.server.url(), .anon_key = "anon-key", .access_token = "token"};
            if (!upload_finish(app, state, args)) ::_exit(5);
          }
        },
        delay);
    files_in(app.paths.cache_dir);  // staged audio and its encrypted form are the owner's only
    remove_leftovers(app.paths);
    // An upload cut short is not resumed, so the sweep has to leave no staged file at all.
    EXPECT_TRUE(files_in(staging_dir(app.paths)).empty());
  }
}

TEST_F(CrashFixture, KilledWhileSavingTheFolderSyncRecord) {
  const std::string user = "ab-12";
  // The whole record follows from n, so a number read back from the file is enough to rebuild what
  // it should hold. The entry count n % 200 makes records grow and then shrink: 199 entries at n =
  // 199, none at n = 200.
  auto record_of = [](int n) {
    Config config;
    config.folders = {"/music/" + std::to_string(n)};
    for (int i = 0; i < n % 200; ++i) {
      std::string file = "/music/" + std::to_string(n) + "/" + std::string(40, 'x') + std::to_string(i) + ".flac";
      config.imported[file] = static_cast<std::uint64_t>(i);
      // Ending the key with i keeps it unique although the id before it repeats every ten entries.
      config.tracks[track_id(i % 10) + std::to_string(i)] = file;
    }
    return config;
  };
  const fs::path file = app.paths.data_dir / "folder-sync" / (user + ".json");
  for (int run = 0; run < kKills; ++run) {
    auto delay = next_delay();
    SCOPED_TRACE("run " + std::to_string(run) + ", killed after " + std::to_string(delay.count()) + " us");
    kill_during(
        [&] {
          for (int n = 1;; ++n)
            if (!save_folder_sync_state(app.paths, user, record_of(n))) ::_exit(3);
        },
        delay);
    files_in(app.paths.data_dir);
    // The kill may come before the first save has finished, and then there is no record to check.
    if (fs::exists(file)) {
      auto text = read_file(file);
      ASSERT_TRUE(text.has_value());
      auto parsed = parse_config(*text);
      ASSERT_TRUE(parsed.has_value()) << parsed.error();
      // Skips the 7 characters of "/music/", so "/music/42" gives 42.
      int n = std::stoi(parsed->folders.at(0).substr(7));
      // Each child starts again at n = 1, so the record may come from this run or an earlier one.
      // Either will do, as long as it is exactly one whole record.
      EXPECT_EQ(*parsed, record_of(n)) << "a record written in part";
    }
    remove_leftovers(app.paths);
    for (const auto& path : files_in(app.paths.data_dir)) EXPECT_FALSE(is_unfinished(path.string())) << path;
  }
}

// The sweep on its own: what it removes and what it must leave.
TEST_F(CrashFixture, TheSweepRemovesOnlyWhatAKilledRunLeft) {
  const fs::path offline = app.paths.data_dir / "Offline" / kUser;
  // A second user's folder, whose manifest will not parse.
  const fs::path damaged = app.paths.data_dir / "Offline" / "0b2d7c1e-55aa-4c3b-8f00-1234567890ab";
  const fs::path records = app.paths.data_dir / "folder-sync";
  for (const auto& dir : {offline, damaged, records, staging_dir(app.paths)}) fs::create_directories(dir);
  // An ASSERT inside a lambda leaves only the lambda, so after a failed write the test goes on.
  auto put = [](const fs::path& path, std::string_view text = "x") { ASSERT_TRUE(write_file_atomically(path, text)); };
  put(offline / "manifest.json",
      R"([{"trackId":"a","file":"kept.velm","size":1,"downloadedAt":1,"track":{},"grant":null}])");
  // The manifest lists only kept.velm. The sweep must also remove unlisted.velm, although its name
  // looks finished, and must leave the hidden file alone.
  for (const char* name : {"kept.velm", "unlisted.velm", "kept.0a1b2c3d.part", "manifest.json.tmp", ".hidden"})
    put(offline / name);
  // With a manifest that cannot be read there is no telling which files are listed, so the sweep
  // must keep everything in this folder.
  put(damaged / "manifest.json", "[{");
  put(damaged / "mine.velm");
  put(records / "ab-12.json", "{}");
  put(records / "ab-12.json.tmp");
  // A name ending in ".bad" is not a sign of an unfinished write, so it stays while the ".tmp"
  // beside it goes.
  put(records / "ab-12.json.bad");
  // In the staging folder both endings go, since nothing there outlives the run that made it.
  put(staging_dir(app.paths) / "token.part");
  put(staging_dir(app.paths) / "token.velm");

  remove_leftovers(app.paths);

  // Collects every name in the folder, hidden ones too, so the comparisons below catch a file
  // wrongly kept as well as one wrongly removed.
  auto names = [](const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
  };
  EXPECT_EQ(names(offline), (std::set<std::string>{"manifest.json", "kept.velm", ".hidden"}));
  EXPECT_EQ(names(damaged), (std::set<std::string>{"manifest.json", "mine.velm"}));
  EXPECT_EQ(names(records), (std::set<std::string>{"ab-12.json", "ab-12.json.bad"}));
  EXPECT_TRUE(names(staging_dir(app.paths)).empty());
}

}  // namespace
}  // namespace velmor
