// The local copy of the library as the pages read and write it (transfer/library_copy.hpp). The
// calls run in turn on the command lane, so a write never meets another write or a clear.
#pragma once

#include <optional>
#include <string>

#include "bridge/app_handle.hpp"
#include "bridge/call.hpp"
#include "bridge/reply.hpp"
#include "common/ids.hpp"

namespace velmor {

// The entry's bytes, or null when there is none.
CommandResult library_cache_read(const AppPaths& paths, const Uuid& user, const std::string& key);
// Raw body: the entry's new bytes.
CommandResult library_cache_write(const AppPaths& paths, const Call& call, const Uuid& user, const std::string& key);
CommandResult library_cache_remove(const AppPaths& paths, const Uuid& user, const std::string& key);
// With a null user, every user's copy.
CommandResult library_cache_clear(const AppPaths& paths, const std::optional<Uuid>& user);

}  // namespace velmor
