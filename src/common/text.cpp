/*
 * Checks, repairs and trims UTF-8, and handles ASCII case and blanks for protocol text. The UTF-8
 * functions walk the text with decode_at, which gives both the code point and how far to advance,
 * so validity is judged in one place. The ASCII functions work byte by byte and do not decode.
 */
#include "common/text.hpp"

#include <cstdint>
#include <optional>

namespace velmor {
namespace {

// Decodes one code point at `i`; none when the sequence is invalid (overlong, surrogate, too big,
// truncated). `len` is set to the bytes consumed, at least 1.
std::optional<char32_t> decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  auto b = static_cast<unsigned char>(s[i]);
  len = 1;
  if (b < 0x80) return b;
  std::size_t need;
  char32_t cp;
  char32_t min;
  // The lead byte gives the number of continuation bytes, the first payload bits and the smallest
  // code point that needs this length. A stray continuation byte, or 0xf8 and above, matches no
  // pattern.
  if ((b & 0xe0) == 0xc0) { need = 1; cp = b & 0x1f; min = 0x80; }
  else if ((b & 0xf0) == 0xe0) { need = 2; cp = b & 0x0f; min = 0x800; }
  else if ((b & 0xf8) == 0xf0) { need = 3; cp = b & 0x07; min = 0x10000; }
  else return std::nullopt;
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return std::nullopt;
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xc0) != 0x80) {
      // The replacement covers the longest valid prefix, as common decoders do.
      len = k;
      return std::nullopt;
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (c & 0x3f);
  }
  // `min` catches overlong forms: C1 81 yields 0x41, which is below 0x80. `len` is still 1 here,
  // so the caller resumes at the very next byte.
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return std::nullopt;
  len = need + 1;
  return cp;
}

bool is_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0a: case 0x0b: case 0x0c: case 0x0d: case 0x20: case 0x85: case 0xa0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202f: case 0x205f: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200a;
  }
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0, len = 0; i < bytes.size(); i += len) {
    if (!decode_at(bytes, i, len)) return false;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0, len = 0; i < bytes.size(); i += len) {
    if (decode_at(bytes, i, len)) out.append(bytes.substr(i, len));
    else out.append("\xEF\xBF\xBD");
  }
  return out;
}

std::string trim_unicode_space(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end) {
    std::size_t len = 0;
    auto cp = decode_at(text, begin, len);
    // Invalid bytes count as text and stop the trimming.
    if (!cp || !is_space(*cp)) break;
    begin += len;
  }
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80) --start;
    std::size_t len = 0;
    auto cp = decode_at(text, start, len);
    // The code point must end exactly at `end`. With 41 20 80 the step back passes the stray 80
    // and finds the space, whose length of 1 stops short of `end`, so trimming ends and both bytes
    // stay.
    if (!cp || start + len != end || !is_space(*cp)) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

bool ascii_istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  // Still a view into the caller's text, valid only as long as that is.
  return s;
}

}  // namespace velmor
