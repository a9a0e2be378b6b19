/*
 * Converts 32 bytes of entropy to 24 words and back. Both directions share one bit layout: 256
 * entropy bits and 8 checksum bits, cut into 24 groups of 11, highest bit first. Reading
 * lower-cases the whole text, splits it with next_phrase_word, looks the words up, packs their
 * indexes and compares the checksum last. The words are views, so the lowered text must outlive
 * them.
 */
#include "e2ee/phrase.hpp"

#include <glib.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <vector>

#include "e2ee/wordlist.hpp"

namespace velmor {
namespace {

// Not a separator, so malformed bytes stay part of a word, which then fails the lookup instead of
// being skipped.
constexpr char32_t kReplacement = 0xFFFD;

// One code point from the front of `text`; malformed bytes read as U+FFFD, one byte at a time.
char32_t next_code_point(std::string_view& text) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  // The lead byte's high bits give the sequence length; a stray continuation byte or an invalid
  // lead gives 0.
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || length > text.size()) {
    text.remove_prefix(1);
    return kReplacement;
  }
  // The mask strips the length bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. For E2 80 94 the
  // value goes 0x2, 0x80, 0x2014.
  char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    // Only the lead byte is dropped, so the next byte is read afresh: C3 41 gives U+FFFD and then
    // "A".
    if ((byte(i) & 0xC0) != 0x80) {
      text.remove_prefix(1);
      return kReplacement;
    }
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  // Smallest code point allowed for each length, which rejects overlong forms such as C0 80. The
  // whole sequence is already consumed by then, so it yields a single U+FFFD.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  text.remove_prefix(length);
  if (cp < kMin[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  char buf[6];
  int n = g_unichar_to_utf8(static_cast<gunichar>(cp), buf);
  out.append(buf, static_cast<std::size_t>(n));
}

// Digits are not separators: in "1. word" the "1" counts as a word of its own.
bool is_separator(char32_t c) {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
      c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000)
    return true;
  if ((c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E))
    return true;
  switch (c) {
    case 0x2013:
    case 0x2014:
    case 0x2018:
    case 0x2019:
    case 0x201C:
    case 0x201D:
    case 0x2026:
    case 0xAB:
    case 0xBB:
    case 0xB7:
      return true;
    default:
      return false;
  }
}

bool is_cased(char32_t c) {
  GUnicodeType t = g_unichar_type(static_cast<gunichar>(c));
  return t == G_UNICODE_UPPERCASE_LETTER || t == G_UNICODE_LOWERCASE_LETTER || t == G_UNICODE_TITLECASE_LETTER;
}

bool is_case_ignorable(char32_t c) {
  GUnicodeType t = g_unichar_type(static_cast<gunichar>(c));
  return t == G_UNICODE_NON_SPACING_MARK || t == G_UNICODE_ENCLOSING_MARK || t == G_UNICODE_FORMAT ||
         t == G_UNICODE_MODIFIER_LETTER || t == G_UNICODE_MODIFIER_SYMBOL || c == '\'' || c == 0x2019 || c == 0xB7;
}

// Full lower-casing without a locale: the simple mappings, the one unconditional special mapping
// (U+0130 to "i" with a combining dot) and the final form of capital sigma.
SecretString lower_case(std::string_view text) {
  std::vector<char32_t> cps;
  // A code point takes at least one byte, so the vector never regrows and leaves no stray copy of
  // the phrase in freed memory. The wipe at the end then covers the only buffer.
  cps.reserve(text.size());
  while (!text.empty()) cps.push_back(next_code_point(text));
  SecretString out;
  std::string& s = out.mutable_text();
  s.reserve(cps.size() * 2);
  for (std::size_t i = 0; i < cps.size(); ++i) {
    char32_t c = cps[i];
    if (c == 0x130) {
      s += 'i';
      append_utf8(s, 0x307);
    } else if (c == 0x3A3) {
      // Final sigma: a cased letter before it and none after it, case-ignorable marks aside.
      auto cased_before = [&] {
        for (std::size_t j = i; j-- > 0;)
          if (!is_case_ignorable(cps[j])) return is_cased(cps[j]);
        return false;
      };
      auto cased_after = [&] {
        for (std::size_t j = i + 1; j < cps.size(); ++j)
          if (!is_case_ignorable(cps[j])) return is_cased(cps[j]);
        return false;
      };
      // A sigma ending a word after a letter becomes U+03C2; one standing alone becomes U+03C3.
      bool final_form = cased_before() && !cased_after();
      append_utf8(s, final_form ? 0x3C2 : 0x3C3);
    } else {
      append_utf8(s, g_unichar_tolower(static_cast<gunichar>(c)));
    }
  }
  OPENSSL_cleanse(cps.data(), cps.size() * sizeof(char32_t));
  return out;
}

}  // namespace

std::optional<std::string_view> next_phrase_word(std::string_view& rest) {
  std::size_t start = std::string_view::npos;
  std::string_view cursor = rest;
  while (!cursor.empty()) {
    // Byte offset in `rest` of the character about to be read, so a word can end just before its
    // separator.
    std::size_t at = rest.size() - cursor.size();
    char32_t c = next_code_point(cursor);
    if (is_separator(c)) {
      if (start != std::string_view::npos) {
        // For "  foo, bar" the word starts at 2 and ends at 5; `rest` becomes " bar", with the
        // comma consumed.
        std::string_view word = rest.substr(start, at - start);
        rest = cursor;
        return word;
      }
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start == std::string_view::npos) {
    rest = {};
    return std::nullopt;
  }
  // The text ended inside a word. Emptying `rest` makes the next call return nothing, which ends
  // the caller's loop.
  std::string_view word = rest.substr(start);
  rest = {};
  return word;
}

// `entropy` must hold at least 32 bytes; its size is not checked and anything beyond 32 is
// ignored.
std::array<std::string_view, kPhraseWords> entropy_to_mnemonic(std::span<const std::uint8_t> entropy) {
  std::uint8_t bits[33];
  std::copy(entropy.begin(), entropy.begin() + 32, bits);
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(entropy.data(), 32, digest);
  // The checksum is the first digest byte, filling 24 * 11 = 264 bits.
  bits[32] = digest[0];

  const auto& words = bip39_words();
  std::array<std::string_view, kPhraseWords> out;
  for (std::size_t i = 0; i < kPhraseWords; ++i) {
    unsigned index = 0;
    // Word 1 takes bits 11 to 21: the low five bits of byte 1, then the top six of byte 2. Eleven
    // bits give an index from 0 to 2047.
    for (std::size_t b = 11 * i; b < 11 * i + 11; ++b) index = (index << 1) | ((bits[b / 8] >> (7 - b % 8)) & 1u);
    out[i] = words[index];
  }
  OPENSSL_cleanse(bits, sizeof bits);
  OPENSSL_cleanse(digest, sizeof digest);
  return out;
}

std::expected<SecretBytes, E2eeError> phrase_to_entropy(std::string_view phrase) {
  SecretString lowered = lower_case(phrase);
  std::vector<std::string_view> words;
  std::string_view rest = lowered.view();
  while (auto word = next_phrase_word(rest)) words.push_back(*word);
  if (words.size() != kPhraseWords) return std::unexpected(E2eeError::wrong_word_count(words.size()));

  // Only set bits are written below, so this relies on the buffer starting out as zeros.
  SecretBytes bits(33);
  for (std::size_t i = 0; i < kPhraseWords; ++i) {
    auto index = bip39_index(words[i]);
    if (!index) return std::unexpected(E2eeError::unknown_word(std::string(words[i])));
    for (std::size_t b = 0; b < 11; ++b) {
      if ((*index >> (10 - b)) & 1u) {
        // The first bit of word 1 lands at position 11, which is byte 1 with mask 0x80 >> 3 =
        // 0x10.
        std::size_t at = 11 * i + b;
        bits[at / 8] |= static_cast<std::uint8_t>(0x80u >> (at % 8));
      }
    }
  }
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(bits.data(), 32, digest);
  // The last word carries 3 entropy bits and all 8 checksum bits. With 8 bits, about one wrong
  // phrase in 256 still passes.
  bool checksum_ok = digest[0] == bits[32];
  OPENSSL_cleanse(digest, sizeof digest);
  if (!checksum_ok) return std::unexpected(E2eeError{E2eeError::InvalidPhrase});
  return SecretBytes(bits.span().first(32));
}

}  // namespace velmor
