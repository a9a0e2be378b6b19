/*
 * Embeds the word list in the executable and answers lookups both ways, from position to word and
 * from word to position. The first call of either function parses the text into one shared table,
 * which is not changed afterwards.
 */
#include "e2ee/wordlist.hpp"

#include <cstdio>
#include <cstdlib>
#include <unordered_map>

// The list file is assembled into read-only data; the assembler finds it through the include path
// of src/.
extern "C" const char velmor_bip39_english_begin[];
extern "C" const char velmor_bip39_english_end[];
// The end label stands before the final zero byte, so end minus begin is exactly the size of the
// text.
asm(".pushsection .rodata\n"
    ".global velmor_bip39_english_begin\n"
    "velmor_bip39_english_begin:\n"
    ".incbin \"e2ee/data/bip39-english.txt\"\n"
    ".global velmor_bip39_english_end\n"
    "velmor_bip39_english_end:\n"
    ".byte 0\n"
    ".popsection\n");

namespace velmor {
namespace {

// The views point into the embedded text, which lives as long as the program, so no word is
// copied.
struct WordList {
  std::array<std::string_view, kWordListSize> words{};
  std::unordered_map<std::string_view, std::uint16_t> index;

  WordList() {
    std::string_view text(velmor_bip39_english_begin,
                          static_cast<std::size_t>(velmor_bip39_english_end - velmor_bip39_english_begin));
    std::size_t count = 0;
    while (!text.empty()) {
      std::size_t end = text.find('\n');
      // Each line, the last included, needs its newline and at least one character. Testing
      // `count` here keeps the store below inside the array.
      if (end == std::string_view::npos || end == 0 || count == kWordListSize) fail();
      words[count++] = text.substr(0, end);
      text.remove_prefix(end + 1);
    }
    if (count != kWordListSize) fail();
    index.reserve(kWordListSize);
    for (std::size_t i = 0; i < kWordListSize; ++i) index.emplace(words[i], static_cast<std::uint16_t>(i));
    // emplace() ignores a word already present, so a duplicate shows up as a smaller map.
    if (index.size() != kWordListSize) fail();
  }

  [[noreturn]] static void fail() {
    std::fputs("bip39 wordlist must have 2048 words\n", stderr);
    std::abort();
  }
};

const WordList& list() {
  static const WordList instance;  // initialised once, safely under concurrent first use
  return instance;
}

}  // namespace

const std::array<std::string_view, kWordListSize>& bip39_words() { return list().words; }

// Matches the exact bytes, without trimming or changing case.
std::optional<std::uint16_t> bip39_index(std::string_view word) {
  const auto& index = list().index;
  auto it = index.find(word);
  if (it == index.end()) return std::nullopt;
  return it->second;
}

}  // namespace velmor
