// An application handle over a private folder, with events recorded.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "bridge/app_handle.hpp"
#include "bridge/recording_events.hpp"
#include "transfer/temp_dir.hpp"

namespace velmor::transfer_test {

// The ids the transfer tests use for their user and track.
inline constexpr const char* kUser = "9b2d7c1e-55aa-4c3b-8f00-1234567890ab";
inline constexpr const char* kTrack = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

using velmor::testing::RecordingEmitter;

struct TestApp {
  TempDir dir;
  StateRegistry states;
  RecordingEmitter events;
  BlockingPool pool{4};
  AppHandle app;

  TestApp() {
    app.states = &states;
    app.events = &events;
    app.blocking = &pool;
    app.paths = {dir.path() / "data", dir.path() / "cache"};
  }
};

}  // namespace velmor::transfer_test
