/*
 * Extracts one file from a multipart body while it streams in, without searching the file's bytes
 * for the boundary; the size given up front says where they end. read() drives everything: the
 * first call takes the head, later ones count left_ down, and at zero the ending is checked once.
 * All input comes through pull(), which first hands out what the head's reading took too much of.
 * File bytes are handed out before the ending is checked, so a caller must read until 0 and
 * discard what it got if a later call fails.
 */
#include "transfer/form_file.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/text.hpp"

namespace velmor {
namespace {

constexpr std::string_view kUnreadable = "The chosen file could not be read";
constexpr std::string_view kChanged = "The chosen file changed after it was chosen";
constexpr std::string_view kNotOneFile = "The upload is not a form holding one file";

// RFC 2046's bchars: what a boundary may hold.
bool is_boundary_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos;
}

}  // namespace

std::expected<std::string, std::string> form_boundary(std::string_view content_type) {
  auto semicolon = content_type.find(';');
  // Without a semicolon the first substr takes the whole text, so a bare "multipart/form-data"
  // passes the comparison and is refused by the second test.
  if (ascii_lower(trim_blanks(content_type.substr(0, semicolon))) != "multipart/form-data" || semicolon == std::string_view::npos)
    return std::unexpected(std::string(kNotOneFile));
  std::string_view rest = content_type.substr(semicolon + 1);
  while (!rest.empty()) {
    auto end = rest.find(';');
    std::string_view parameter = trim_blanks(rest.substr(0, end));
    // Moved on before the continue below, so each round uses up one parameter. Splitting at every
    // semicolon cannot cut a valid boundary, as a semicolon is not an allowed character, even in
    // quotes.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    auto equals = parameter.find('=');
    if (equals == std::string_view::npos || ascii_lower(trim_blanks(parameter.substr(0, equals))) != "boundary") continue;
    std::string_view value = trim_blanks(parameter.substr(equals + 1));
    // Quotes are removed only as a pair. A single one stays and fails the character check.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    bool valid = !value.empty() && value.size() <= 70 && value.back() != ' ' &&
                 std::all_of(value.begin(), value.end(), is_boundary_char);
    // The first boundary parameter decides; a later one is not tried in its place.
    if (!valid) break;
    return std::string(value);
  }
  return std::unexpected(std::string(kNotOneFile));
}

FormFileReader::FormFileReader(BodyRead body, std::string boundary, std::uint64_t size)
    : body_(std::move(body)), boundary_(std::move(boundary)), left_(size) {}

std::expected<std::size_t, std::string> FormFileReader::pull(std::span<std::uint8_t> out) {
  if (pending_at_ < pending_.size()) {
    // May return less than asked for even though the body has more; callers loop or accept a short
    // read.
    std::size_t n = std::min(out.size(), pending_.size() - pending_at_);
    std::memcpy(out.data(), pending_.data() + pending_at_, n);
    pending_at_ += n;
    if (pending_at_ == pending_.size()) {
      pending_.clear();
      pending_at_ = 0;
    }
    return n;
  }
  std::ptrdiff_t n = body_(out);
  if (n < 0) return std::unexpected(std::string(kUnreadable));
  return static_cast<std::size_t>(n);
}

std::expected<void, std::string> FormFileReader::read_head() {
  std::string head;
  std::array<std::uint8_t, 4096> piece;
  std::size_t end = std::string::npos;
  while (end == std::string::npos) {
    // Limits memory when the blank line never comes: at most 16384 bytes plus one 4096 byte piece
    // are held. The check after the loop then applies the limit to the head itself.
    if (head.size() > kMaxHead) return std::unexpected(std::string(kNotOneFile));
    auto got = pull(piece);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return std::unexpected(std::string(kNotOneFile));
    // Only the new bytes and the three before them can complete the blank line.
    std::size_t from = head.size() < 3 ? 0 : head.size() - 3;
    head.append(reinterpret_cast<const char*>(piece.data()), *got);
    end = head.find("\r\n\r\n", from);
  }
  if (end > kMaxHead) return std::unexpected(std::string(kNotOneFile));
  // What came after the blank line is the file's first bytes.
  pending_.assign(head.begin() + static_cast<std::ptrdiff_t>(end + 4), head.end());
  // The two extra bytes keep the last line's own line break, so every line in the loop below ends
  // in one and the search for it always succeeds.
  std::string_view lines(head.data(), end + 2);
  std::string delimiter = "--" + boundary_ + "\r\n";
  // The body must begin with the delimiter; text before the first part is refused.
  if (!lines.starts_with(delimiter)) return std::unexpected(std::string(kNotOneFile));
  lines.remove_prefix(delimiter.size());
  bool file_part = false;
  while (!lines.empty()) {
    auto line_end = lines.find("\r\n");
    std::string_view line = lines.substr(0, line_end);
    lines.remove_prefix(line_end + 2);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return std::unexpected(std::string(kNotOneFile));
    if (ascii_lower(trim_blanks(line.substr(0, colon))) != "content-disposition") continue;
    std::string value = ascii_lower(line.substr(colon + 1));
    // A part without a file name is an ordinary form field, not a file.
    file_part = trim_blanks(value).starts_with("form-data") && value.find("filename=") != std::string::npos;
  }
  if (!file_part) return std::unexpected(std::string(kNotOneFile));
  head_read_ = true;
  return {};
}

std::expected<void, std::string> FormFileReader::read_end() {
  const std::string close = "\r\n--" + boundary_ + "--";
  // The close delimiter and the line break the engine ends the body with; one byte more shows
  // anything longer.
  std::string tail;
  std::array<std::uint8_t, 128> piece;
  // For the boundary "ab" the ending is 8 bytes, or 10 with the line break. Reading goes on until
  // the body ends or an 11th byte shows that something follows, as when the file has grown.
  while (tail.size() <= close.size() + 2) {
    auto got = pull(piece);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    tail.append(reinterpret_cast<const char*>(piece.data()), *got);
  }
  bool whole = tail.starts_with(close) && (tail.size() == close.size() || tail.substr(close.size()) == "\r\n");
  if (!whole) return std::unexpected(std::string(kChanged));
  ended_ = true;
  return {};
}

std::expected<std::size_t, std::string> FormFileReader::read(std::span<std::uint8_t> out) {
  if (!head_read_) {
    if (auto head = read_head(); !head) return std::unexpected(head.error());
  }
  // An empty file gets here on its first call, so its ending is checked as well. ended_ keeps
  // further calls from reading the body again.
  if (left_ == 0) {
    if (!ended_) {
      if (auto end = read_end(); !end) return std::unexpected(end.error());
    }
    return 0;
  }
  // Must come before pull(), whose 0 for an empty span would be taken for the end of the body.
  if (out.empty()) return 0;
  // Never asks beyond the file's last byte, so the closing delimiter is left for read_end(). The
  // minimum is taken in 64 bits before the cast, which keeps large sizes exact.
  auto got = pull(out.first(static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), left_))));
  if (!got) return std::unexpected(got.error());
  // The body ended before the announced size: the file is shorter than when it was chosen.
  if (*got == 0) return std::unexpected(std::string(kChanged));
  left_ -= *got;
  return *got;
}

}  // namespace velmor
