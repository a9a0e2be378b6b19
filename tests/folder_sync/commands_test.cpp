/*
 * Calls the folder sync commands by name through a harness, with real files and a record on disk,
 * and checks answers, error texts, the saved record and the state in memory. A typical test writes
 * a record, starts the user, and moves the worker on by calling cycle with a time. Files wait in
 * pending or ready, move to in_flight when announced, and leave it through done, skip, stop or
 * another user's start. Adding, removing, skipping, finishing and forgetting save the config,
 * which is why many checks read the file back.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "folder_sync/harness.hpp"

namespace velmor {
namespace {

using namespace std::chrono_literals;
using testing::FolderSyncHarness;
using testing::read_text;
using testing::write_text;

constexpr const char* kUser = "ab-12";
const std::string kNotRunningText = "Folder sync isn't running for this account";

// The harness is a base class, so its `tree` already exists when `music` is initialised from it.
struct FolderSyncCommands : ::testing::Test, FolderSyncHarness {
  std::string music = tree.dir("Music");

  void start(const std::string& user = kUser) { EXPECT_TRUE(ok("folder_sync_start", {{"userId", user}}).is_null()); }
  // A record on disk before the start, as an earlier run left it.
  void record(Json folders, Json imported = Json::object(), Json tracks = Json::object()) {
    // Has to run before start(), which is what loads the file. The skipped list is left empty;
    // tests that need skipped files put them in through a command or under locked().
    write_text(record_file(kUser),
               Json{{"folders", folders}, {"imported", imported}, {"skipped", Json::object()}, {"tracks", tracks}}.dump());
  }
  // value() throws if the saved text doesn't parse, so a broken save fails the test instead of
  // passing as an empty config.
  Config saved_config() { return parse_config(read_text(record_file(kUser))).value(); }
  // Starts with `music` synced and every file in it announced (in flight).
  void announce_all() {
    // A larger batch makes the first cycle ask a question instead of announcing, as six files do
    // further down. The approval and the second cycle let such a batch through as well.
    record(Json::array({music}));
    start();
    cycle(2s);
    ok("folder_sync_approve", {{"userId", kUser}});
    cycle(3s);
  }
};

TEST_F(FolderSyncCommands, EveryCommandNamingAUserNeedsThatUserRunning) {
  const std::pair<const char*, Json> guarded[] = {
      {"folder_sync_list", {}},
      {"folder_sync_preview", {{"path", "/"}}},
      {"folder_sync_add", {{"path", "/"}, {"importExisting", true}}},
      {"folder_sync_remove", {{"path", "/"}}},
      {"folder_sync_approve", {}},
      {"folder_sync_skip", {{"current", nullptr}}},
      {"folder_sync_done", {{"path", "/x.mp3"}, {"size", 1u}, {"trackId", "t"}}},
      {"folder_sync_forget", {{"paths", Json::array()}}},
      {"folder_sync_imported", {}},
      {"folder_sync_local_files", {}},
  };
  auto expect_refused = [&](const std::string& user, const char* when) {
    for (const auto& [name, args] : guarded) {
      // A copy, so the user id of one round doesn't stay in the table for the next. Commands
      // without arguments are listed with null and get an empty object here.
      Json with_user = args.is_null() ? Json::object() : args;
      with_user["userId"] = user;
      EXPECT_EQ(error(name, with_user), kNotRunningText) << name << " " << when;
    }
  };
  expect_refused(kUser, "before any start");
  start();
  // User ids are compared letter by letter, so "AB-12" is not the running "ab-12".
  expect_refused("AB-12", "with another letter case");
  ok("folder_sync_stop");
  expect_refused(kUser, "after stop");
  EXPECT_FALSE(std::filesystem::exists(record_file(kUser)));  // nothing was written
}

TEST_F(FolderSyncCommands, StartLoadsTheRecordAndOffersWhatArrivedMeanwhile) {
  tree.file("Music/new.mp3", 4);
  tree.file("Music/old.mp3", 4);
  record(Json::array({music}), {{music + "/old.mp3", 4}});
  start();
  EXPECT_EQ(worker_launches, 1);
  EXPECT_EQ(ok("folder_sync_list", {{"userId", kUser}}),
            Json::parse(R"([{"path":")" + music + R"(","name":"Music","exists":true}])"));
  // old.mp3 is on disk too, but the record has it as imported, so the walk made by the start
  // offers new.mp3 alone.
  EXPECT_EQ(cycle(2s), std::vector<std::string>{"new.mp3"});

  // The same user again: the record is reloaded, files on their way are kept, no second worker.
  record(Json::array({music, tree.dir("More")}), {{music + "/old.mp3", 4}});
  start();
  EXPECT_EQ(worker_launches, 1);
  EXPECT_EQ(ok("folder_sync_list", {{"userId", kUser}}).size(), 2u);
  EXPECT_EQ(locked([](FolderSyncShared& r) { return r.in_flight.size(); }), 1u);

  // Another user: everything on its way is dropped and the flags cleared.
  locked([](FolderSyncShared& r) { r.approved = r.confirm_pending = true; });
  start("cd-34");
  EXPECT_EQ(worker_launches, 1);
  locked([](FolderSyncShared& r) {
    EXPECT_TRUE(r.in_flight.empty() && r.pending.empty() && r.ready.empty());
    EXPECT_FALSE(r.approved || r.confirm_pending);
  });
  // cd-34 has no record on disk. That is no error: the user starts with no folders.
  EXPECT_EQ(ok("folder_sync_list", {{"userId", "cd-34"}}), Json::array());
}

TEST_F(FolderSyncCommands, APageTakingUpItsUsersRunningSyncHearsAgainWhatTheDocumentBeforeItWasTold) {
  tree.file("Music/b.mp3", 5);
  tree.file("Music/a.mp3", 4);
  record(Json::array({music}));
  start();
  // b.mp3 was created first, yet a.mp3 is announced first: the order follows the path, not the
  // time of creation.
  EXPECT_EQ(cycle(2s), (std::vector<std::string>{"a.mp3", "b.mp3"}));
  EXPECT_TRUE(events.payloads(kFileEvent).empty());  // the cycle's own announcements are the test's

  start();  // a reload
  auto heard = events.payloads(kFileEvent);
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0], (Json{{"path", music + "/a.mp3"}, {"name", "a.mp3"}, {"size", 4}}));
  EXPECT_EQ(heard[1]["name"], "b.mp3");
  // Still in flight: the upload the page starts from them reports as before.
  EXPECT_TRUE(ok("folder_sync_done", {{"userId", kUser}, {"path", music + "/a.mp3"}, {"size", 4u}, {"trackId", "t-a"}}).is_null());
  EXPECT_EQ(saved_config().imported.at(music + "/a.mp3"), 4u);

  // A question the document before had open is asked of the new one.
  for (int i = 0; i < 6; ++i) tree.file("Music/more-" + std::to_string(i) + ".mp3", 3);
  start();  // finds them
  cycle(3s);
  // Six waiting files raise one question in place of six announcements. It is not repeated at 7s,
  // but the start after that makes the cycle at 8s ask again, since a reloaded page has not seen
  // it.
  EXPECT_EQ(cycle(6s), std::vector<std::string>{"confirm 6"});
  EXPECT_TRUE(cycle(7s).empty());
  start();
  EXPECT_EQ(cycle(8s), std::vector<std::string>{"confirm 6"});
}

// A start (a reload, another user's sign-in) puts a new watcher in place: a file that arrives
// meanwhile is found by the watch or by the walk, never missed by both.
TEST_F(FolderSyncCommands, AFileArrivingWhileFolderSyncStartsAgainIsFound) {
  record(Json::array({music}));
  start();
  // Forty rounds with delays from 0 to 950 microseconds spread the arrival over different moments
  // of the start.
  for (int i = 0; i < 40; ++i) {
    const std::string name = "during-" + std::to_string(i) + ".mp3";
    // Written outside the synced folder and then renamed into it, so the file arrives whole and in
    // a single step.
    const std::string staged = tree.file("staging/" + name, 3);
    std::thread mover([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(50 * (i % 20)));
      std::filesystem::rename(staged, music + "/" + name);
    });
    start();
    // The thread uses `staged`, `name` and `i` by reference, so it must be joined before this
    // round ends.
    mover.join();
    const SyncPath arrived(music + "/" + name);
    bool found = false;
    // Waits up to 2 seconds (200 times 10 ms), because a find by the watch can come after start()
    // has returned. No cycle runs in this test, so a file that was found stays in pending.
    for (int wait = 0; wait < 200 && !found; ++wait) {
      // The record is locked anew for each look and not during the sleep, which leaves room for
      // whoever has to add the file.
      found = locked([&](FolderSyncShared& r) { return r.pending.contains(arrived); });
      if (!found) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(found) << name;
  }
}

TEST_F(FolderSyncCommands, AnInvalidUserFailsAndTheRunningOneKeepsRunning) {
  start();
  // The record's file is chosen by the user id, so an id such as "../x" has to be refused before a
  // path is made from it. The refusal comes before the running user is touched, as the list
  // afterwards shows.
  for (const char* bad : {"", "ab_12", "../x", "ab 12"}) EXPECT_EQ(error("folder_sync_start", {{"userId", bad}}), "Invalid user");
  EXPECT_TRUE(ok("folder_sync_list", {{"userId", kUser}}).is_array());
}

TEST_F(FolderSyncCommands, ADamagedRecordStartsEmptyAndIsKeptAside) {
  // The closing brace is missing, so this doesn't parse. The user's folders could still be
  // recovered by hand, which is why the same bytes must turn up in the .bad file.
  write_text(record_file(kUser), "{\"folders\": [\"/precious\"]");
  start();
  EXPECT_EQ(ok("folder_sync_list", {{"userId", kUser}}), Json::array());
  EXPECT_EQ(read_text(record_file(kUser).string() + ".bad"), "{\"folders\": [\"/precious\"]");
}

TEST_F(FolderSyncCommands, StopDropsEverythingAndMayBeRepeated) {
  tree.file("Music/a.mp3");
  announce_all();
  EXPECT_TRUE(ok("folder_sync_stop").is_null());
  EXPECT_TRUE(ok("folder_sync_stop").is_null());
  // Reading takes no user id, so after a stop it is refused because nothing is in flight, with a
  // different text from the commands that name a user.
  EXPECT_EQ(error("folder_sync_read", {{"path", music + "/a.mp3"}}), "Not a synced file");
  EXPECT_EQ(locked([](FolderSyncShared& r) { return r.user_id.has_value() || !r.in_flight.empty(); }), false);
  EXPECT_EQ(locked([](FolderSyncShared& r) { return r.config; }), Config{});
  EXPECT_EQ(state->watcher, nullptr);
}

TEST_F(FolderSyncCommands, ListShowsNamesAndWhetherEachFolderIsThere) {
  tree.dir("Gone");
  tree.file("File");
  tree.link("Link", music);
  std::filesystem::remove(tree.path("Gone"));
  start();
  // Set in place: a start would walk and watch each of them, "/" included.
  locked([&](FolderSyncShared& r) {
    r.config.folders = {music, tree.path("Gone"), tree.path("File"), tree.path("Link"), "/", music + "/.."};
  });
  auto list = ok("folder_sync_list", {{"userId", kUser}});
  ASSERT_EQ(list.size(), 6u);
  // A plain file at the path doesn't count as an existing folder, while a link to a folder does.
  // "/" and a path ending in ".." have no last component, so the whole path serves as the name.
  const std::tuple<std::string, std::string, bool> expected[] = {
      {music, "Music", true}, {tree.path("Gone"), "Gone", false}, {tree.path("File"), "File", false},
      {tree.path("Link"), "Link", true}, {"/", "/", true}, {music + "/..", music + "/..", true}};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(list[i]["path"], std::get<0>(expected[i]));
    EXPECT_EQ(list[i]["name"], std::get<1>(expected[i]));
    EXPECT_EQ(list[i]["exists"], std::get<2>(expected[i]));
  }
  // The keys keep the order they were written in; sorted by name, "exists" would come first.
  EXPECT_EQ(list[0].begin().key(), "path");
}

TEST_F(FolderSyncCommands, PreviewCountsUnknownAudioFilesAndChangesNothing) {
  start();
  const std::string other = tree.dir("Other");
  tree.file("Other/a.mp3", 10);
  tree.file("Other/b.flac", 5);
  tree.file("Other/known.mp3", 7);
  tree.file("Other/.hidden/c.mp3", 3);
  tree.file("Other/cover.jpg", 100);
  // Makes known.mp3 a file the record already knows, so the preview must leave it out.
  locked([&](FolderSyncShared& r) { r.config.skipped[other + "/known.mp3"] = 7; });
  auto preview = ok("folder_sync_preview", {{"userId", kUser}, {"path", other + "/./"}});
  // Two files with 10 + 5 = 15 bytes: the skipped file, the one in the hidden folder and the
  // picture don't count. The path comes back without the "/./" that was sent.
  EXPECT_EQ(preview.dump(), R"({"path":")" + other + R"(","name":"Other","count":2,"bytes":15})");
  EXPECT_EQ(ok("folder_sync_preview", {{"userId", kUser}, {"path", tree.dir("Empty")}})["count"], 0);
  EXPECT_FALSE(std::filesystem::exists(record_file(kUser)));

  EXPECT_EQ(error("folder_sync_preview", {{"userId", kUser}, {"path", tree.path("nope")}}), "That folder couldn't be opened");
  EXPECT_EQ(error("folder_sync_preview", {{"userId", kUser}, {"path", other + "/a.mp3"}}), "Pick a folder, not a file");
}

TEST_F(FolderSyncCommands, AddingWithoutImportSkipsWhatIsThere) {
  tree.file("Music/a.mp3", 3);
  tree.file("Music/b.mp3", 4);
  tree.file("Music/imported.mp3", 5);
  start();
  // Put in after the start, so the add finds a file that is already imported. It must stay
  // imported and not turn up among the skipped ones below.
  locked([&](FolderSyncShared& r) { r.config.imported[music + "/imported.mp3"] = 5; });
  EXPECT_TRUE(ok("folder_sync_add", {{"userId", kUser}, {"path", music}, {"importExisting", false}}).is_null());
  Config saved = saved_config();
  EXPECT_EQ(saved.folders, std::vector<std::string>{music});
  EXPECT_EQ(saved.skipped, (std::map<std::string, std::uint64_t>{{music + "/a.mp3", 3}, {music + "/b.mp3", 4}}));
  EXPECT_EQ(locked([](FolderSyncShared& r) { return r.pending.size(); }), 0u);
  EXPECT_EQ(cycle(5s), std::vector<std::string>{});
  // The start had no folder to watch; the first one added brings a watcher.
  EXPECT_NE(state->watcher, nullptr);

  EXPECT_EQ(error("folder_sync_add", {{"userId", kUser}, {"path", music + "/"}, {"importExisting", false}}),
            "That folder is already synced");
}

TEST_F(FolderSyncCommands, AddingWithImportOffersEverythingApproved) {
  start();
  EXPECT_TRUE(ok("folder_sync_add", {{"userId", kUser}, {"path", tree.dir("Empty")}, {"importExisting", true}}).is_null());
  // Importing counts as approval even when the folder is empty, so files that arrive in it later
  // are not held back by a question.
  EXPECT_TRUE(locked([](FolderSyncShared& r) { return r.approved; }));

  for (int i = 0; i < 7; ++i) tree.file("Music/" + std::to_string(i) + ".mp3");
  ok("folder_sync_add", {{"userId", kUser}, {"path", music}, {"importExisting", true}});
  EXPECT_EQ(cycle(2s).size(), 7u);  // approved: no question although there are seven
}

TEST_F(FolderSyncCommands, AddingAnOuterFolderAbsorbsTheInnerOnesAndNeighboursStay) {
  const std::string live = tree.dir("Music/Live");
  const std::string studio = tree.dir("Music/Studio");
  const std::string li = tree.dir("Music/Li");
  tree.link("LinkToLive", live);
  // x.mp3 doesn't exist on disk. Its imported entry must still outlive the change of folders
  // checked at the end.
  record(Json::array({live, studio}), {{live + "/x.mp3", 1}});
  start();
  EXPECT_EQ(error("folder_sync_add", {{"userId", kUser}, {"path", tree.path("LinkToLive")}, {"importExisting", false}}),
            "That folder is already synced");
  // "Li" is the beginning of "Live" as text but a folder of its own, so it is added beside it.
  ok("folder_sync_add", {{"userId", kUser}, {"path", li}, {"importExisting", false}});
  EXPECT_EQ(saved_config().folders, (std::vector<std::string>{live, studio, li}));
  // Music contains the three synced folders and takes their place in the list, so no file is
  // covered twice.
  ok("folder_sync_add", {{"userId", kUser}, {"path", music}, {"importExisting", false}});
  EXPECT_EQ(saved_config().folders, (std::vector<std::string>{music}));
  EXPECT_EQ(saved_config().imported.count(live + "/x.mp3"), 1u);
}

TEST_F(FolderSyncCommands, AddingWithoutImportOverAFileInFlightSkipsIt) {
  const std::string inner = tree.dir("Music/Inner");
  tree.file("Music/Inner/flying.mp3", 6);
  record(Json::array({inner}));
  start();
  cycle(2s);
  // The outer folder is added without import, so what lies in it counts as skipped, even a file
  // already announced. It leaves in_flight, and the read below is refused.
  ok("folder_sync_add", {{"userId", kUser}, {"path", music}, {"importExisting", false}});
  EXPECT_EQ(error("folder_sync_read", {{"path", inner + "/flying.mp3"}}), "Not a synced file");
  // The page may still report an upload it had begun. The file is no longer in flight, so the
  // report adds no track and the skipped entry stays.
  ok("folder_sync_done", {{"userId", kUser}, {"path", inner + "/flying.mp3"}, {"size", 6u}, {"trackId", "t"}});
  EXPECT_TRUE(saved_config().tracks.empty());
  EXPECT_EQ(saved_config().skipped.at(inner + "/flying.mp3"), 6u);
}

TEST_F(FolderSyncCommands, RemoveDropsWaitingFilesButNotAnnouncedOnes) {
  tree.file("Music/flying.mp3");
  record(Json::array({music}));
  start();
  cycle(2s);
  tree.file("Music/waiting.mp3");
  tree.file("Music/ready.mp3");
  locked([&](FolderSyncShared& r) {
    // Entered by hand so that the test need not wait for the watcher. If the watcher was faster,
    // emplace leaves its entry as it is.
    r.pending.emplace(SyncPath(music + "/waiting.mp3"), PendingFile{10, 2s});
    r.ready.emplace(SyncPath(music + "/ready.mp3"), 10);
  });
  EXPECT_TRUE(ok("folder_sync_remove", {{"userId", kUser}, {"path", music}}).is_null());
  EXPECT_TRUE(saved_config().folders.empty());
  locked([&](FolderSyncShared& r) {
    EXPECT_TRUE(r.pending.empty() && r.ready.empty());
    // An announced file stays in flight after its folder is removed, so the page can finish the
    // upload it was told about.
    EXPECT_TRUE(r.in_flight.contains(SyncPath(music + "/flying.mp3")));
  });
  // With no folder left there is nothing to watch, so the watcher goes as well.
  EXPECT_EQ(state->watcher, nullptr);
  // A path that is not synced still writes the record and answers null.
  std::filesystem::remove(record_file(kUser));
  EXPECT_TRUE(ok("folder_sync_remove", {{"userId", kUser}, {"path", "/not/synced"}}).is_null());
  EXPECT_TRUE(std::filesystem::exists(record_file(kUser)));
}

TEST_F(FolderSyncCommands, SkipTurnsEverythingWaitingIntoSkippedFilesExceptTheCurrentUpload) {
  for (const char* name : {"current.mp3", "queued.mp3", "deleted.mp3", "ready.mp3", "copying.mp3"}) tree.file(std::string("Music/") + name, 8);
  record(Json::array({music}));
  start();
  locked([&](FolderSyncShared& r) {
    // The start has already walked the folder and may have put these files in pending. Clearing
    // that first lets the test set exactly one state for each file.
    r.pending.clear();
    for (const char* name : {"current.mp3", "queued.mp3", "deleted.mp3"}) r.in_flight.insert(SyncPath(music + "/" + name));
    r.ready.emplace(SyncPath(music + "/ready.mp3"), 8);
    // Recorded with 3 bytes although 8 are on disk. The skipped entry below has 3, so skipping
    // takes the size last seen for a waiting file and doesn't look again.
    r.pending.emplace(SyncPath(music + "/copying.mp3"), PendingFile{3, 0s});
    r.approved = r.confirm_pending = true;
  });
  // A file in flight has no size in the record, so skipping has to look at the disk. This one is
  // gone by then and is recorded with 0.
  std::filesystem::remove(tree.path("Music/deleted.mp3"));
  // The double slash shows that the current upload is matched by components. Matched as text, it
  // would be skipped along with the rest.
  EXPECT_TRUE(ok("folder_sync_skip", {{"userId", kUser}, {"current", music + "//current.mp3"}}).is_null());
  EXPECT_EQ(saved_config().skipped,
            (std::map<std::string, std::uint64_t>{{music + "/copying.mp3", 3},
                                                  {music + "/deleted.mp3", 0},
                                                  {music + "/queued.mp3", 8},
                                                  {music + "/ready.mp3", 8}}));
  locked([&](FolderSyncShared& r) {
    EXPECT_EQ(r.in_flight.size(), 1u);
    EXPECT_TRUE(r.in_flight.contains(SyncPath(music + "/current.mp3")));
    EXPECT_FALSE(r.approved || r.confirm_pending);
  });
  EXPECT_EQ(error("folder_sync_read", {{"path", music + "/queued.mp3"}}), "Not a synced file");
  EXPECT_TRUE(ok("folder_sync_read", {{"path", music + "/current.mp3"}}).is_string());

  // With nothing protected, the current upload is skipped too.
  ok("folder_sync_skip", {{"userId", kUser}, {"current", nullptr}});
  EXPECT_EQ(locked([](FolderSyncShared& r) { return r.in_flight.size(); }), 0u);
}

TEST_F(FolderSyncCommands, ApproveLetsTheWaitingBatchThrough) {
  for (int i = 0; i < 6; ++i) tree.file("Music/" + std::to_string(i) + ".mp3");
  record(Json::array({music}));
  start();
  // The six files stay waiting behind the question; the approval releases them in the next cycle
  // without another start.
  EXPECT_EQ(cycle(2s), std::vector<std::string>{"confirm 6"});
  EXPECT_TRUE(ok("folder_sync_approve", {{"userId", kUser}}).is_null());
  EXPECT_EQ(cycle(3s).size(), 6u);
  EXPECT_FALSE(std::filesystem::exists(record_file(kUser).string() + ".tmp"));
}

// Between the worker's look at a file and the page's read, whoever can write in the synced folder
// may put a link or a pipe in its place: the read sends neither what the link leads to nor waits.
TEST_F(FolderSyncCommands, ReadRefusesALinkOrPipeSwappedInAfterTheFileWasRecorded) {
  for (const char* name : {"Music/linked.mp3", "Music/album/in.mp3", "Music/piped.mp3", "Music/plain.mp3"})
    tree.file(name, 5);
  std::string secret = tree.file("private/in.mp3", 7);
  announce_all();
  // Makes sure that the refusals below come from the swaps and not from files that were never
  // announced.
  ASSERT_EQ(locked([](FolderSyncShared& r) { return r.in_flight.size(); }), 4u);

  std::filesystem::remove(tree.path("Music/linked.mp3"));
  tree.link("Music/linked.mp3", secret);
  // Here the folder above the file becomes a link, while in.mp3 at its end is an ordinary file. A
  // check of the last component alone would send the 7 bytes from private.
  std::filesystem::remove_all(tree.path("Music/album"));
  tree.link("Music/album", tree.path("private"));
  std::filesystem::remove(tree.path("Music/piped.mp3"));
  ASSERT_EQ(::mkfifo(tree.path("Music/piped.mp3").c_str(), 0600), 0);

  EXPECT_EQ(error("folder_sync_read", {{"path", music + "/linked.mp3"}}), "Not a regular file");
  EXPECT_EQ(error("folder_sync_read", {{"path", music + "/album/in.mp3"}}), "Not a regular file");
  // Opening a pipe for reading normally waits until a writer comes. The read runs on its own
  // thread so that such a wait ends in a failure after 5 seconds and doesn't hang the test.
  auto piped = std::async(std::launch::async, [&] { return call("folder_sync_read", {{"path", music + "/piped.mp3"}}); });
  if (piped.wait_for(5s) != std::future_status::ready) {
    // Lets the waiting open go, so the test ends.
    int writer = ::open(tree.path("Music/piped.mp3").c_str(), O_WRONLY | O_NONBLOCK);
    ADD_FAILURE() << "the read waited for a writer of the pipe";
    piped.wait();
    ::close(writer);
  } else {
    auto result = piped.get();
    // A read that succeeds becomes an empty string here and so fails the comparison too.
    EXPECT_EQ(result ? std::string() : result.error(), "Not a regular file");
  }
  // A file left as it was is read as before.
  auto plain = call("folder_sync_read", {{"path", music + "/plain.mp3"}});
  ASSERT_TRUE(plain.has_value()) << plain.error();
  EXPECT_EQ(std::get<RawFile>(*plain).size, 5u);
}

TEST_F(FolderSyncCommands, ReadDoneAndForget) {
  tree.file("Music/a.mp3", 12);
  tree.file("Music/b.mp3", 3);
  tree.file("Music/big.mp3", 1);
  // 500 * 1024 * 1024 is 524,288,000, so the file is one byte over the limit. truncate sets the
  // size without writing the data.
  ASSERT_EQ(::truncate(tree.path("Music/big.mp3").c_str(), 524'288'001), 0);
  announce_all();

  auto bytes = call("folder_sync_read", {{"path", music + "//a.mp3"}});
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(std::get<RawFile>(*bytes).size, 12u);
  EXPECT_EQ(error("folder_sync_read", {{"path", music + "/big.mp3"}}), "over 500 MB");
  EXPECT_EQ(error("folder_sync_read", {{"path", music + "/other.mp3"}}), "Not a synced file");
  std::filesystem::remove(tree.path("Music/b.mp3"));
  EXPECT_EQ(error("folder_sync_read", {{"path", music + "/b.mp3"}}), "No such file or directory (os error 2)");

  // Uploaded: recorded as imported for the track. Reported twice: the second changes nothing.
  ok("folder_sync_done", {{"userId", kUser}, {"path", music + "/a.mp3"}, {"size", 12u}, {"trackId", "t-1"}});
  EXPECT_EQ(saved_config().imported.at(music + "/a.mp3"), 12u);
  EXPECT_EQ(saved_config().tracks.at("t-1"), music + "/a.mp3");
  // The first report took the file out of flight, so this one is ignored: neither the 99 bytes nor
  // t-2 reach the record.
  ok("folder_sync_done", {{"userId", kUser}, {"path", music + "/a.mp3"}, {"size", 99u}, {"trackId", "t-2"}});
  EXPECT_EQ(saved_config().tracks.size(), 1u);
  EXPECT_EQ(error("folder_sync_done", {{"userId", "cd-34"}, {"path", music + "/b.mp3"}, {"size", 1u}, {"trackId", nullptr}}),
            kNotRunningText);

  // Not uploaded: out of flight, recorded nowhere, so it is a candidate again.
  ok("folder_sync_done", {{"userId", kUser}, {"path", music + "/big.mp3"}, {"size", 1u}, {"trackId", nullptr}});
  EXPECT_FALSE(saved_config().skipped.contains(music + "/big.mp3"));
  locked([&](FolderSyncShared& r) { EXPECT_FALSE(r.in_flight.contains(SyncPath(music + "/big.mp3"))); });

  // Forgotten: imported becomes skipped, the track's entries go, and the file is never offered again.
  locked([&](FolderSyncShared& r) { r.config.tracks["t-0"] = music + "/a.mp3"; r.config.tracks["t-9"] = "/never/imported.mp3"; });
  ok("folder_sync_forget", {{"userId", kUser}, {"paths", {music + "/a.mp3", "/never/imported.mp3"}}});
  Config saved = saved_config();
  EXPECT_FALSE(saved.imported.contains(music + "/a.mp3"));
  EXPECT_EQ(saved.skipped.at(music + "/a.mp3"), 12u);
  EXPECT_FALSE(saved.skipped.contains("/never/imported.mp3"));
  EXPECT_TRUE(saved.tracks.empty());
  // The stop clears the config in memory, so the start has to read it back from disk. a.mp3 stays
  // away because its skipped entry was saved.
  ok("folder_sync_stop");
  start();
  // b.mp3 was deleted and a.mp3 is skipped. big.mp3 was reported without a track, so it comes
  // back.
  EXPECT_EQ(cycle(10s), std::vector<std::string>{"big.mp3"});
}

TEST_F(FolderSyncCommands, ImportedAndLocalFiles) {
  tree.file("Music/b.mp3", 5);
  // b.mp3 and B.mp3 are two files here, which needs a file system that tells upper and lower case
  // apart.
  tree.file("Music/B.mp3", 6);
  tree.file("Music/moved.mp3", 1);
  tree.file("Music/resized.mp3", 2);
  tree.link("Music/link.mp3", tree.file("target.mp3", 7));
  record(Json::array({music}),
         {{music + "/b.mp3", 5}, {music + "/B.mp3", 6}, {music + "/moved.mp3", 1}, {music + "/resized.mp3", 2},
          {music + "/link.mp3", 7}, {music + "/untracked.mp3", 1}},
         {{"t-b1", music + "/b.mp3"}, {"t-b2", music + "/b.mp3"}, {"t-B", music + "/B.mp3"},
          {"t-moved", music + "/moved.mp3"}, {"t-resized", music + "/resized.mp3"}, {"t-link", music + "/link.mp3"},
          {"t-lost", music + "/never-imported.mp3"}});
  std::filesystem::rename(tree.path("Music/moved.mp3"), tree.path("moved.mp3"));
  // Now 3 bytes where the record says 2, so the file on disk is no longer the one that was
  // imported.
  tree.file("Music/resized.mp3", 3);
  start();

  auto imported = ok("folder_sync_imported", {{"userId", kUser}});
  std::vector<std::string> order;
  for (const auto& e : imported) order.push_back(e["name"].get<std::string>() + "=" + (e["trackId"].is_null() ? "null" : e["trackId"].get<std::string>()));
  // Sorted by path with capitals first, one row per imported file. Of the two tracks for b.mp3 the
  // last id, t-b2, is shown. Files that have moved or were not there at all are still listed, as
  // this answer comes from the record; t-lost has no imported entry and is missing.
  EXPECT_EQ(order, (std::vector<std::string>{"B.mp3=t-B", "b.mp3=t-b2", "link.mp3=t-link", "moved.mp3=t-moved",
                                             "resized.mp3=t-resized", "untracked.mp3=null"}));
  EXPECT_EQ(imported[0].dump(), R"({"path":")" + music + R"(/B.mp3","name":"B.mp3","size":6,"trackId":"t-B"})");

  // One row per track this time, so b.mp3 appears twice. A track needs an imported entry and a
  // file of the recorded size: moved.mp3 is gone, resized.mp3 differs, t-lost was not imported.
  // The link counts with the 7 bytes of its target.
  EXPECT_EQ(ok("folder_sync_local_files", {{"userId", kUser}}),
            Json::parse(R"([{"trackId":"t-B","size":6},{"trackId":"t-b1","size":5},{"trackId":"t-b2","size":5},)"
                        R"({"trackId":"t-link","size":7}])"));
  tree.file("Music/resized.mp3", 2);  // its recorded size again
  EXPECT_EQ(ok("folder_sync_local_files", {{"userId", kUser}}).size(), 5u);
}

TEST_F(FolderSyncCommands, AFailedWriteFailsTheCommandAndKeepsTheChangeInMemory) {
  start();
  std::filesystem::create_directories(record_file(kUser));  // the rename over it cannot succeed
  EXPECT_EQ(error("folder_sync_add", {{"userId", kUser}, {"path", music}, {"importExisting", false}}),
            "Is a directory (os error 21)");
  // The folder stays in the list although saving failed, so a later save can still put it on disk.
  EXPECT_EQ(ok("folder_sync_list", {{"userId", kUser}}).size(), 1u);
  EXPECT_EQ(state->watcher, nullptr);  // not rebuilt
  std::filesystem::remove(record_file(kUser));
  // Nothing is waiting, but the command saves the whole config, and with it the folder from the
  // failed add.
  ok("folder_sync_skip", {{"userId", kUser}, {"current", nullptr}});
  EXPECT_EQ(saved_config().folders, std::vector<std::string>{music});
}

}  // namespace
}  // namespace velmor
