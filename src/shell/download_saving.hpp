// Where a download that a page starts is saved: the suggested name reduced to one safe file name,
// in the user's download folder, never over an existing file.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmor {

// The longest file name the common Linux file systems take, in bytes.
inline constexpr std::size_t kMaxDownloadName = 255;
// Names tried as "name (1).ext" up to "name (999).ext" before the save is refused.
inline constexpr int kMaxDownloadVariants = 999;

// The base name of a suggested file name, made safe: no folder part, no control, format or
// direction-changing characters, valid UTF-8, no leading dots (no hidden file, never "." or ".."),
// no surrounding blanks, at most kMaxDownloadName bytes with the extension kept; "download" when
// nothing is left.
std::string safe_download_name(std::string_view suggested);

// Creates a new, empty file readable by the owner only for the safe form of `suggested` in
// `folder` (created when missing), adding " (1)", " (2)"... before the extension while a file of
// that name exists, and answers its path. The file exists before the download writes to it, so two
// downloads of the same name never meet in one file.
std::expected<std::filesystem::path, std::string> reserve_download_file(const std::filesystem::path& folder,
                                                                        std::string_view suggested);

}  // namespace velmor
