// The application as commands see it: its states, events, folders and worker pool. Built by the
// shell in the running program and by hand in tests.
#pragma once

#include <filesystem>
#include <string_view>

#include "bridge/events.hpp"
#include "bridge/prompts.hpp"
#include "common/blocking_pool.hpp"
#include "bridge/states.hpp"

namespace velmor {

class Keyring;

struct AppPaths {
  // Both named by the bundle identifier; created on first use by whoever writes there.
  std::filesystem::path data_dir;
  std::filesystem::path cache_dir;
};

// What the commands answer when the data folder could not be resolved (left empty).
inline constexpr std::string_view kNoDataFolder = "The application's data folder is not known";

struct AppHandle {
  StateRegistry* states = nullptr;
  EventEmitter* events = nullptr;
  BlockingPool* blocking = nullptr;
  Keyring* keyring = nullptr;
  // None in tests that build the handle by hand: every question then counts as refused.
  UserPrompts* prompts = nullptr;
  AppPaths paths;
};

}  // namespace velmor
