// The local copy of the library: each user's folder "Library/<user id>" in the data folder holds
// the pages' last good answer of each library read, one file "<key>.json" per read, byte for byte
// as the pages wrote it. The pages hold no key material, so none is ever written here; the folder
// and its files are the owner's only, and the whole folder goes when its user signs out.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bridge/app_handle.hpp"
#include "bridge/reply.hpp"
#include "common/ids.hpp"

namespace velmor {

// One entry stays well below the bridge's largest call body; long lists are written in parts.
inline constexpr std::size_t kMaxCopyEntry = 24u * 1024 * 1024;
// All entries of one user together.
inline constexpr std::uint64_t kMaxCopyTotal = 320ull * 1024 * 1024;
inline constexpr std::size_t kMaxCopyEntries = 4096;

struct CopyError {
  enum Kind : std::uint8_t {
    NoDataFolder,  // the application's data folder is not known
    BadKey,        // the key breaks the key rule
    TooLarge,      // one entry over kMaxCopyEntry
    Full,          // the user's entries would pass kMaxCopyTotal or kMaxCopyEntries
    Io,            // `detail`: the system's text
  };
  Kind kind;
  std::string detail;
};

// Keys: 1 to 100 bytes of lower-case ASCII letters, digits and "-", starting with a letter or a
// digit — so "<key>.json" is always one plain entry of the user's folder.
bool is_copy_key(std::string_view key);

// The user's folder, made owner-only with its parents on every call. Named by the id's lower-case
// text, so every spelling of one id names one folder.
std::expected<std::filesystem::path, CopyError> copy_dir(const AppPaths& paths, const Uuid& user);

// The entry's bytes as a file still open for reading, or none when there is no such entry.
std::expected<std::optional<RawFile>, CopyError> read_copy_entry(const AppPaths& paths, const Uuid& user,
                                                                 std::string_view key);
// Replaces the entry through "<key>.json.tmp", so a reader sees the old or the new bytes.
std::expected<void, CopyError> write_copy_entry(const AppPaths& paths, const Uuid& user, std::string_view key,
                                                std::span<const std::uint8_t> bytes);
// Removes the entry; a missing one is no failure.
std::expected<void, CopyError> remove_copy_entry(const AppPaths& paths, const Uuid& user, std::string_view key);
// Removes the user's whole folder, or with no user every user's.
std::expected<void, CopyError> clear_copy(const AppPaths& paths, const std::optional<Uuid>& user);

// The user's sentence for a failure.
std::string copy_error_text(const CopyError& error);

}  // namespace velmor
