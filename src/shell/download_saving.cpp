#include "shell/download_saving.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/text.hpp"

namespace velmor {
namespace {

// Decodes one UTF-8 sequence of valid text at `at`, answering the code point and its length.
std::pair<char32_t, std::size_t> next_code_point(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  if (lead < 0xE0) return {static_cast<char32_t>(((lead & 0x1F) << 6) | (byte(1) & 0x3F)), 2};
  if (lead < 0xF0) return {static_cast<char32_t>(((lead & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F)), 3};
  return {static_cast<char32_t>(((lead & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F)),
          4};
}

// Characters that are invisible or reorder what the user reads: a name such as
// "song<U+202E>3pm.exe" must not pass for an audio file.
bool is_hidden_character(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF || c == 0xFFFD;
}

// Cuts valid UTF-8 text to at most `limit` bytes without splitting a character.
std::string cut_utf8(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

std::string trim_blanks_and_dots(std::string text, bool leading_dots) {
  std::size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || (leading_dots && text[start] == '.'))) ++start;
  std::size_t end = text.size();
  while (end > start && (text[end - 1] == ' ' || text[end - 1] == '.')) --end;
  return text.substr(start, end - start);
}

// Splits "name.ext" at its last dot; a name without one has no extension.
std::pair<std::string, std::string> split_extension(const std::string& name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

std::string fit(const std::string& stem, const std::string& extension, std::string_view suffix = {}) {
  // A long tail after the last dot is part of the name, not an extension worth keeping whole.
  bool keep = extension.size() <= 32;
  std::string body = keep ? stem : stem + extension;
  std::string ext = keep ? extension : "";
  std::size_t room = kMaxDownloadName - ext.size() - suffix.size();
  return cut_utf8(body, room) + std::string(suffix) + ext;
}

}  // namespace

std::string safe_download_name(std::string_view suggested) {
  std::string text = utf8_lossy(suggested);
  // Only the last component counts, whichever separator the name was written with.
  if (std::size_t slash = text.find_last_of("/\\"); slash != std::string::npos) text.erase(0, slash + 1);

  std::string kept;
  for (std::size_t at = 0; at < text.size();) {
    auto [c, length] = next_code_point(text, at);
    if (!is_hidden_character(c)) kept.append(text, at, length);
    at += length;
  }
  kept = trim_blanks_and_dots(trim_unicode_space(kept), true);
  if (kept.empty()) return "download";
  auto [stem, extension] = split_extension(kept);
  std::string name = trim_blanks_and_dots(fit(stem, extension), false);
  return name.empty() ? "download" : name;
}

std::expected<std::filesystem::path, std::string> reserve_download_file(const std::filesystem::path& folder,
                                                                        std::string_view suggested) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected("Couldn't open the download folder: " + ec.message());

  std::string name = safe_download_name(suggested);
  auto [stem, extension] = split_extension(name);
  for (int n = 0; n <= kMaxDownloadVariants; ++n) {
    std::string candidate = n == 0 ? name : fit(stem, extension, " (" + std::to_string(n) + ")");
    std::filesystem::path path = folder / candidate;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) return std::unexpected("Couldn't save " + candidate + ": " + std::strerror(errno));
  }
  return std::unexpected("Couldn't save " + name + ": too many files of that name");
}

}  // namespace velmor
