/*
 * Drives run_worker_cycle one cycle at a time over real files, with time set by the test, and
 * compares what it announces. A file reported through consider_sync_candidate waits in pending
 * until its size has held for two seconds, then becomes ready. Ready files are either announced
 * one by one and counted as in flight, or covered by a single question giving their number and
 * total bytes. Tests also edit the shared record directly to approve, to clear files in flight or
 * to empty the ready set.
 */
#include "folder_sync/worker.hpp"

#include <gtest/gtest.h>

#include "folder_sync/candidates.hpp"
#include "folder_sync/temp_tree.hpp"

namespace velmor {
namespace {

using namespace std::chrono_literals;
using Out = std::vector<std::string>;

// The worker's decisions, cycle by cycle, over real small files and a clock the test moves.
struct Worker {
  // The order of these members matters: record refers into shared, and music is made inside tree.
  // The clock lambda holds this object's address, so a Worker must stay where it was built.
  testing::TempTree tree;
  SyncInstant now = 0s;
  SharedFolderSync shared{[this] { return now; }};
  FolderSyncShared& record = shared.record;
  std::string music = tree.dir("Music");

  Worker() {
    record.user_id = "u";
    record.config.folders = {music};
  }
  // A new or changed file, reported as the watcher would.
  void put(const std::string& name, std::size_t size) { consider_sync_candidate(shared, tree.file("Music/" + name, size)); }
  // Puts a file straight in flight, skipping pending and ready, as if it had been announced
  // already.
  void fly(const std::string& name) { record.in_flight.insert(SyncPath(tree.file("Music/" + name))); }

  // Moves the clock as well as passing the time, so later reports and this cycle agree. Results
  // are flattened to short texts: "file a.mp3 10" is a name and size, "confirm 6 60" a count and
  // total bytes.
  Out cycle(SyncInstant at) {
    now = at;
    Out out;
    for (const auto& a : run_worker_cycle(record, now)) {
      if (a.event == kFileEvent) {
        // The path is checked here because the flattened text carries just the name.
        EXPECT_EQ(a.payload["path"], music + "/" + a.payload["name"].get<std::string>());
        out.push_back("file " + a.payload["name"].get<std::string>() + " " + a.payload["size"].dump());
      } else {
        out.push_back("confirm " + a.payload["count"].dump() + " " + a.payload["bytes"].dump());
      }
    }
    return out;
  }
};

// The clock is set to at, before runs, then one cycle runs and must give exactly expected.
struct Step {
  SyncInstant at;
  std::function<void(Worker&)> before;
  Out expected;
};

struct Scenario {
  const char* name;
  std::vector<Step> steps;
};

// For steps in which just time passes.
void nothing(Worker&) {}

TEST(StabilityWorker, DecisionsCycleByCycle) {
  // These helpers capture by value because the returned functions run long after the helper's
  // arguments are gone.
  auto put = [](std::string name, std::size_t size) { return [=](Worker& w) { w.put(name, size); }; };
  auto puts = [](int n, std::size_t size, std::string prefix = "f") {
    return [=](Worker& w) {
      for (int i = 0; i < n; ++i) w.put(prefix + std::to_string(i) + ".mp3", size);
    };
  };
  // Two seconds count from the last size change: a file last grown at 3s is still waiting at 4s
  // and announced at 5s. Up to five files are announced directly and a sixth brings the question.
  // Files in flight count toward that limit but not in the question, so five in flight plus one
  // ready 4-byte file gives "confirm 1 4". Approval lasts until nothing is pending, ready or in
  // flight; a cycle then clears it, and six new files are asked about again.
  const Scenario scenarios[] = {
      {"stable after two whole seconds of the same size",
       {{0s, put("a.mp3", 10), {}}, {1s, nothing, {}}, {1999ms, nothing, {}}, {2s, nothing, {"file a.mp3 10"}},
        {3s, nothing, {}}}},
      {"a file that keeps growing never becomes ready",
       {{0s, put("a.mp3", 10), {}},
        {1s, [](Worker& w) { w.tree.append("Music/a.mp3", 1); }, {}},
        {2s, [](Worker& w) { w.tree.append("Music/a.mp3", 1); }, {}},
        {3s, [](Worker& w) { w.tree.append("Music/a.mp3", 1); }, {}},
        {4s, nothing, {}},
        {5s, nothing, {"file a.mp3 13"}}}},
      {"a growth seen only by the worker counts from that cycle",
       {{0s, put("a.mp3", 10), {}},
        {1500ms, [](Worker& w) { w.tree.append("Music/a.mp3", 4); }, {}},
        {3s, nothing, {}},
        {3500ms, nothing, {"file a.mp3 14"}}}},
      {"content changed in place without a size change is no change",
       {{0s, put("a.mp3", 10), {}}, {1s, [](Worker& w) { w.tree.file("Music/a.mp3", 10); }, {}},
        {2s, nothing, {"file a.mp3 10"}}}},
      {"zero bytes never stable, until the file grows",
       {{0s, put("z.mp3", 0), {}}, {5s, nothing, {}}, {60s, nothing, {}},
        {61s, [](Worker& w) { w.tree.append("Music/z.mp3", 3); }, {}}, {62s, nothing, {}},
        {63s, nothing, {"file z.mp3 3"}}}},
      {"five new files are announced in path order",
       {{0s, [](Worker& w) { for (auto n : {"e", "b", "d", "a", "c"}) w.put(std::string(n) + ".mp3", 2); }, {}},
        {2s, nothing, {"file a.mp3 2", "file b.mp3 2", "file c.mp3 2", "file d.mp3 2", "file e.mp3 2"}}}},
      {"six ask once; asked again only when the count changes",
       {{0s, puts(6, 10), {}}, {2s, nothing, {"confirm 6 60"}}, {3s, nothing, {}},
        {4s, puts(2, 5, "g"), {}}, {5s, nothing, {}}, {6s, nothing, {"confirm 8 70"}}, {7s, nothing, {}}}},
      {"files in flight count toward the threshold, pending ones do not",
       {{0s, [](Worker& w) { for (auto n : {"1", "2", "3", "4", "5"}) w.fly(std::string(n) + ".mp3"); }, {}},
        {0s, put("new.mp3", 4), {}},
        {1s, puts(9, 1, "later"), {}},
        {2s, nothing, {"confirm 1 4"}}}},
      {"after approval everything is announced until nothing is left",
       {{0s, puts(7, 1), {}}, {2s, nothing, {"confirm 7 7"}},
        {2500ms, [](Worker& w) { w.record.approved = true; w.record.confirm_pending = false; },
         {"file f0.mp3 1", "file f1.mp3 1", "file f2.mp3 1", "file f3.mp3 1", "file f4.mp3 1", "file f5.mp3 1",
          "file f6.mp3 1"}},
        {3s, puts(6, 2, "g"), {}},
        {5s, nothing,
         {"file g0.mp3 2", "file g1.mp3 2", "file g2.mp3 2", "file g3.mp3 2", "file g4.mp3 2", "file g5.mp3 2"}},
        {6s, [](Worker& w) { EXPECT_TRUE(w.record.approved); w.record.in_flight.clear(); }, {}},
        {7s, [](Worker& w) { EXPECT_FALSE(w.record.approved); }, {}},
        {7s, puts(6, 3, "h"), {}},
        {9s, nothing, {"confirm 6 18"}}}},
      {"a question outstanding is withdrawn silently when nothing is ready",
       {{0s, puts(6, 1), {}}, {2s, nothing, {"confirm 6 6"}},
        {3s, [](Worker& w) { w.record.ready.clear(); EXPECT_TRUE(w.record.confirm_pending); }, {}},
        {4s, [](Worker& w) { EXPECT_FALSE(w.record.confirm_pending); }, {}}}},
      {"a file removed or replaced by a link while pending is dropped",
       {{0s, [](Worker& w) { w.put("gone.mp3", 5); w.put("linked.mp3", 5); }, {}},
        {1s,
         [](Worker& w) {
           // The names are freed first because a link cannot be created over an existing file. The
           // link's target has the same 5 bytes, so size alone would not reveal the swap; the file
           // is dropped for being a link. The cycle at 1s has to do this, since the next step
           // looks at pending before its own cycle runs.
           std::filesystem::remove(w.tree.path("Music/gone.mp3"));
           std::filesystem::remove(w.tree.path("Music/linked.mp3"));
           w.tree.link("Music/linked.mp3", w.tree.file("elsewhere.mp3", 5));
         },
         {}},
        {2s, [](Worker& w) { EXPECT_TRUE(w.record.pending.empty()); }, {}},
        {9s, nothing, {}}}},
      {"a clock earlier than the last change waits",
       {{10s, put("a.mp3", 1), {}}, {5s, nothing, {}}, {12s, nothing, {"file a.mp3 1"}}}},
  };
  for (const auto& scenario : scenarios) {
    Worker w;
    int n = 0;
    for (const auto& step : scenario.steps) {
      // Set before the step's action so that files it reports are stamped with this step's time.
      // Otherwise the two files added at 4s would carry 3s and be ready at 5s, one step too early.
      w.now = step.at;
      step.before(w);
      // A mismatch does not stop the scenario, so later steps may fail as a consequence; the
      // lowest step number, counted from 0, is the one to look at.
      EXPECT_EQ(w.cycle(step.at), step.expected) << scenario.name << ", step " << n;
      ++n;
    }
  }
}

TEST(StabilityWorker, AnnouncedFilesAreInFlightAndNamesTravelAsJsonText) {
  Worker w;
  w.put("say \"hi\" \\ now.mp3", 1);
  w.put("песня.flac", 2);
  // Calls the worker directly, as Worker::cycle would discard the payloads this test compares.
  // Both files were reported at 0s, so a single cycle at 2s finds them stable.
  auto out = run_worker_cycle(w.record, 2s);
  ASSERT_EQ(out.size(), 2u);
  // The Latin name comes first because its bytes sort below those of the Cyrillic one. Comparing
  // the whole text also fixes the key order of path, name and size.
  EXPECT_EQ(out[0].payload.dump(), "{\"path\":\"" + w.music + "/say \\\"hi\\\" \\\\ now.mp3\",\"name\":\"say \\\"hi\\\" \\\\ now.mp3\",\"size\":1}");
  EXPECT_EQ(out[1].payload["name"], "песня.flac");
  // Announcing moves a file from ready to in flight within the same cycle, so the next cycle does
  // not announce it again.
  EXPECT_TRUE(w.record.in_flight.contains(SyncPath(w.music + "/песня.flac")));
  EXPECT_TRUE(w.record.ready.empty());
}

}  // namespace
}  // namespace velmor
