// Which files folder sync may offer: the folder walk, the two file rules, the one entry through
// which a file becomes a candidate, and the check of a folder the user picks.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "folder_sync/config.hpp"
#include "folder_sync/state.hpp"

namespace velmor {

struct WalkEntry {
  std::string path;
  std::uint64_t size;
};

// Appends the audio files below `folder`, depth first in directory order, with their sizes (0 when
// unreadable, and always 0 without `with_sizes`). Hidden sub-folders are not entered (the folder
// itself is, whatever its name); symbolic links below the folder are never followed and never
// listed. Reports nothing: what cannot be read is left out.
void scan_folder(const std::string& folder, std::vector<WalkEntry>& out, bool with_sizes = true);

// By the last component's extension: mp3, m4a, wav, aac, aif, aiff, flac, in any letter case.
bool is_audio_file(std::string_view path);

// Imported or skipped by exact text; a path that is not UTF-8 counts as known, so it is never offered.
bool is_known_file(const Config& config, std::string_view path);

// The single road into `pending`: an unknown audio file under a synced folder, not ready or in
// flight, that is a regular file itself (a symbolic link is not). The caller holds `shared.mutex`.
void consider_sync_candidate(SharedFolderSync& shared, std::string path);

// Walks `folder` and offers every audio file found. The caller holds `shared.mutex`.
void scan_folder_candidates(SharedFolderSync& shared, const std::string& folder);

// Why a picked folder cannot be synced; the commands word it for the user.
enum class FolderPickError : std::uint8_t {
  CannotOpen,     // missing, unreadable or not resolvable
  NotAFolder,
  AlreadySynced,  // it is a synced folder or lies inside one
};

// The picked folder's canonical path.
std::expected<std::string, FolderPickError> validate_new_folder(const std::vector<std::string>& folders,
                                                                const std::string& picked);

}  // namespace velmor
