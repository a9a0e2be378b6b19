/*
 * Converts bytes to and from base64, hexadecimal and percent-escaped text. The two base64 encoders
 * share one loop and differ in alphabet and padding. The two base64 decoders share one template,
 * so the secret one makes the same checks and differs in the container it fills. Malformed input
 * gives none, not the part decoded before the fault.
 */
#include "common/encoding.hpp"

#include <array>

namespace velmor {
namespace {

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::span<const std::uint8_t> in, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    std::uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  // One byte left makes two characters and two bytes make three, with the missing low bits as
  // zero: the byte 0x4D gives "TQ", padded to "TQ==".
  std::size_t rest = in.size() - i;
  if (rest == 1) {
    std::uint32_t v = in[i] << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    std::uint32_t v = (in[i] << 16) | (in[i + 1] << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

constexpr std::array<std::int8_t, 256> std_table() {
  std::array<std::int8_t, 256> t{};
  // -1 marks characters outside the alphabet. That includes '=', so padding anywhere but at the
  // very end is refused.
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kStd[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto kStdTable = std_table();

template <class Out>
bool decode_into(std::string_view text, Out& out) {
  if (text.size() % 4 != 0) return false;
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
  std::size_t body = text.size() - pad;
  // "TQ==" has 4 characters and 2 of padding, so 4 / 4 * 3 - 2 = 1 byte. The output gets its exact
  // size at once and does not grow while it is filled.
  std::size_t bytes = text.size() / 4 * 3 - pad;
  out = Out(bytes);
  std::size_t o = 0;
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < body; ++i) {
    int v = kStdTable[static_cast<unsigned char>(text[i])];
    if (v < 0) return false;
    // Bits already written out run off the top of `acc`; at most 12 unread bits are in it at a
    // time.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[o++] = static_cast<std::uint8_t>((acc >> bits) & 0xff);
    }
  }
  // Leftover bits must be zero, or two texts would decode to the same bytes.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return false;
  return o == bytes;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) { return encode(bytes, kStd, true); }
std::string base64url_encode(std::span<const std::uint8_t> bytes) { return encode(bytes, kUrl, false); }

std::optional<Bytes> base64_decode(std::string_view text) {
  Bytes out;
  if (!decode_into(text, out)) return std::nullopt;
  return out;
}

std::optional<SecretBytes> base64_decode_secret(std::string_view text) {
  SecretBytes out;
  if (!decode_into(text, out)) return std::nullopt;
  return out;
}

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::optional<Bytes> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = hex_value(text[2 * i]);
    int lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

std::string percent_encode_path(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  // Unsigned, so that c >> 4 stays within 0 to 15 for bytes above 127. A space (0x20) becomes
  // "%20".
  for (unsigned char c : path) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '+' is copied as it is, not turned into a space.
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must be there: in "%4" the index 0 + 2 reaches the size 2, so it is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi << 4 | lo);
    // Steps over the two digits; the loop's own step passes the '%'.
    i += 2;
  }
  return out;
}

}  // namespace velmor
