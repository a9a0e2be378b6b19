// Folder sync's commands through the dispatcher, over a temporary data folder, with the worker's
// clock in the test's hands and the worker thread replaced by a counter.
#pragma once

#include <gtest/gtest.h>

#include <mutex>

#include "bridge/recording_events.hpp"
#include "dispatch/dispatch.hpp"
#include "folder_sync/state.hpp"
#include "folder_sync/temp_tree.hpp"
#include "folder_sync/worker.hpp"

namespace velmor::testing {

class Answer final : public Responder {
 public:
  void respond(CommandResult r) override { result = std::move(r); }
  std::optional<CommandResult> result;
};

struct FolderSyncHarness {
  TempTree tree;
  SyncInstant now{0};
  int worker_launches = 0;
  StateRegistry states;
  RecordingEmitter events;
  AppHandle app;
  std::shared_ptr<FolderSyncState> state;

  FolderSyncHarness() {
    state = std::make_shared<FolderSyncState>([this] { return now; },
                                              [this](EventEmitter*, std::shared_ptr<SharedFolderSync>) {
                                                ++worker_launches;
                                                return std::expected<void, std::error_code>{};
                                              });
    states.add(state);
    app.states = &states;
    app.events = &events;
    app.paths = {tree.path("data"), tree.path("cache")};
  }

  CommandResult call(const std::string& name, Json args = Json::object()) {
    auto answer = std::make_shared<Answer>();
    EXPECT_TRUE(dispatch_command(app, Call{.name = name, .payload = std::move(args), .responder = answer})) << name;
    EXPECT_TRUE(answer->result.has_value()) << name;
    return answer->result.value_or(fail("no answer"));
  }
  Json ok(const std::string& name, Json args = Json::object()) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r.has_value()) << name << ": " << (r ? "" : r.error());
    if (!r) return Json();
    auto* json = std::get_if<Json>(&*r);
    return json ? *json : Json("raw bytes");
  }
  std::string error(const std::string& name, Json args = Json::object()) {
    auto r = call(name, std::move(args));
    EXPECT_FALSE(r.has_value()) << name;
    return r ? std::string() : r.error();
  }

  // The record, under its lock (a watcher may be delivering meanwhile).
  template <class F>
  auto locked(F f) {
    std::lock_guard lock(state->shared->mutex);
    return f(state->shared->record);
  }
  // One worker cycle at `at`; answers the names of the files announced, or "confirm N".
  std::vector<std::string> cycle(SyncInstant at) {
    now = at;
    std::vector<std::string> out;
    for (const auto& a : locked([&](FolderSyncShared& r) { return run_worker_cycle(r, at); })) {
      out.push_back(a.event == kFileEvent ? a.payload["name"].get<std::string>()
                                          : "confirm " + a.payload["count"].dump());
    }
    return out;
  }
  std::filesystem::path record_file(const std::string& user) const {
    return std::filesystem::path(tree.path("data")) / "folder-sync" / (user + ".json");
  }
};

}  // namespace velmor::testing
