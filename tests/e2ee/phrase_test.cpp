/*
 * Covers turning 32 bytes of entropy into 24 words and reading typed text back. Reading works in
 * stages: the text is cut into words, the words are counted, each is looked up in the list, and
 * the checksum comes last, so the first stage that fails decides the message. Reference vectors
 * anchor both directions, and splitting is also tested alone through next_phrase_word.
 */
#include "e2ee/phrase.hpp"

#include <gtest/gtest.h>

#include "e2ee/wordlist.hpp"
#include "test_data.hpp"

namespace velmor {
namespace {

std::string join(const std::array<std::string_view, kPhraseWords>& words, std::string_view sep = " ") {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) out += sep;
    out += words[i];
  }
  return out;
}

// The entropy is a temporary, so the returned views must point at storage that outlives the call.
std::array<std::string_view, kPhraseWords> zeros_phrase() { return entropy_to_mnemonic(Bytes(32, 0)); }

TEST(WordList, IsTheEnglishListInOrder) {
  const auto& words = bip39_words();
  EXPECT_EQ(words.front(), "abandon");
  EXPECT_EQ(words[1], "ability");
  EXPECT_EQ(words.back(), "zoo");
  // The list has 2048 words, one for each 11-bit value, so the last index is 2047.
  EXPECT_EQ(bip39_index("zoo"), 2047);
  EXPECT_EQ(bip39_index("art"), 102);
  // Lookup is exact: a capital letter or a mere prefix finds nothing, so callers must lowercase
  // the word first.
  EXPECT_FALSE(bip39_index("Zoo"));
  EXPECT_FALSE(bip39_index("zo"));
}

// The reference vectors' 24-word English cases, both ways.
TEST(Phrase, MatchesTheBip39Vectors) {
  Json file = test::vector_file("bip39-vectors.json");
  int checked = 0;
  for (const auto& v : file["english"]) {
    std::string entropy = v[0].get<std::string>();
    // 64 hex digits are 32 bytes, the only size that gives 24 words; shorter vectors are passed
    // over.
    if (entropy.size() != 64) continue;
    std::string phrase = v[1].get<std::string>();
    EXPECT_EQ(join(entropy_to_mnemonic(test::hex(entropy))), phrase);
    auto back = phrase_to_entropy(phrase);
    ASSERT_TRUE(back) << phrase;
    EXPECT_EQ(hex_encode(back->span()), entropy);
    ++checked;
  }
  // An exact count keeps the test from passing when the filter above skips everything.
  EXPECT_EQ(checked, 8);
}

// 256 zero bits plus 8 checksum bits make 264, or 24 words of 11 bits. The last word holds 3 zero
// bits and the checksum, the first SHA-256 byte of 32 zero bytes, 0x66, which is 102, the index of
// "art".
TEST(Phrase, ZeroEntropyIsAbandonTwentyThreeTimesThenArt) {
  auto words = zeros_phrase();
  for (std::size_t i = 0; i < 23; ++i) EXPECT_EQ(words[i], "abandon");
  EXPECT_EQ(words[23], "art");
  EXPECT_EQ(*phrase_to_entropy(join(words)), SecretBytes(Bytes(32, 0)));
}

TEST(Phrase, ReadsTheWaysPeopleTypeIt) {
  Bytes entropy = test::hex("8080808080808080808080808080808080808080808080808080808080808080");
  auto words = entropy_to_mnemonic(entropy);
  std::string upper = join(words);
  // toupper is undefined for negative char values, hence the cast to unsigned char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string variants[] = {
      upper,
      join(words, ", "),
      "\n  " + join(words, "\r\n") + "\n",
      "\u201c" + join(words, "\u201d \u201c") + "\u201d",
      join(words, " \u2013 "),
      join(words, "\u00a0\u3000\t"),
      join(words, "\u2026") + ".",
      join(words, "-"),  // hyphenated pairs are two words
  };
  // Each variant must give the same entropy, so case, separators, and runs of separators before,
  // between or after words carry no meaning.
  for (const auto& text : variants) {
    auto back = phrase_to_entropy(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, SecretBytes(entropy)) << text;
  }
}

TEST(Phrase, ReportsCountThenWordThenChecksum) {
  auto words = zeros_phrase();
  std::string valid = join(words);
  std::string numbered;
  // Digits count as word characters while the dot splits, so "1. abandon" is two words and the
  // whole text has 48.
  for (std::size_t i = 0; i < words.size(); ++i) numbered += std::to_string(i + 1) + ". " + std::string(words[i]) + " ";
  std::string fifth_capitalised;
  for (std::size_t i = 0; i < words.size(); ++i)
    fifth_capitalised += (i == 4 ? "ABANDONN" : std::string(words[i])) + " ";

  // The case with an extra unknown word reports 25 words, which shows that counting comes before
  // lookup. Unknown words are quoted in lowercase by Unicode rules: U+0130 becomes i plus a
  // combining dot, and a capital sigma at the end of a word takes its final form. The last case
  // replaces "art" with a listed word, so only the checksum can fail.
  struct Case {
    std::string phrase;
    std::string message;
  } cases[] = {
      {"", "Your recovery phrase has 24 words \u2014 this has 0."},
      {" ,.;\n\u2014 ", "Your recovery phrase has 24 words \u2014 this has 0."},
      {valid.substr(0, valid.rfind(' ')), "Your recovery phrase has 24 words \u2014 this has 23."},
      {numbered, "Your recovery phrase has 24 words \u2014 this has 48."},
      {valid + " notaword", "Your recovery phrase has 24 words \u2014 this has 25."},
      {fifth_capitalised,
       "\u201c"
       "abandonn"
       "\u201d isn't a recovery phrase word. Check the spelling."},
      {"\u00e1" + valid.substr(1),
       "\u201c"
       "\u00e1bandon"
       "\u201d isn't a recovery phrase word. Check the spelling."},
      {"\u00c1" + valid.substr(1),
       "\u201c"
       "\u00e1bandon"
       "\u201d isn't a recovery phrase word. Check the spelling."},
      {"\u0130" + valid.substr(1),
       "\u201c"
       "i\u0307bandon"
       "\u201d isn't a recovery phrase word. Check the spelling."},
      {"\u039f\u0394\u039f\u03a3 " + valid.substr(valid.find(' ') + 1),
       "\u201c"
       "\u03bf\u03b4\u03bf\u03c2"
       "\u201d isn't a recovery phrase word. Check the spelling."},
      {join(entropy_to_mnemonic(Bytes(32, 0)), " ").replace(valid.rfind(' ') + 1, 3, "abandon"),
       "Those words aren't a valid recovery phrase. Check the order and spelling."},
  };
  for (const auto& c : cases) {
    auto result = phrase_to_entropy(c.phrase);
    ASSERT_FALSE(result) << c.phrase;
    EXPECT_EQ(e2ee_error_message(result.error()), c.message) << c.phrase;
  }
}

TEST(Phrase, SwappedWordsFailTheChecksum) {
  Bytes entropy = test::hex("9e885d952ad362caeb4efe34a8e91bd2a9ad2a59d7c1d5d3a0e9ee4c7a09c1a7");
  auto words = entropy_to_mnemonic(entropy);
  // The swap must change the phrase: the first 11 bits of this entropy are 1268 and the next 11
  // are 535, so the two words differ. With 8 checksum bits, about one swap in 256 would still
  // pass.
  std::swap(words[0], words[1]);
  auto result = phrase_to_entropy(join(words));
  // A swap can keep the checksum by chance; for this phrase it does not.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, E2eeError::InvalidPhrase);
}

TEST(Phrase, SplitsAtEverySeparatorKind) {
  // Each separator between "a" and "b" splits; word characters do not.
  const char* separators[] = {"\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00a0", "\u1680",
                              "\u2000", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000", "!",      "/",
                              ":",      "@",      "[",      "`",      "{",      "_",      "~",      "\u2013", "\u2014",
                              "\u2018", "\u2019", "\u201c", "\u201d", "\u2026", "\u00ab", "\u00bb", "\u00b7"};
  for (const char* sep : separators) {
    std::string text = std::string("a") + sep + "b";
    // next_phrase_word moves this view past each word it returns, so repeated calls walk the text;
    // text must stay alive meanwhile.
    std::string_view rest = text;
    EXPECT_EQ(next_phrase_word(rest), "a") << sep;
    EXPECT_EQ(next_phrase_word(rest), "b") << sep;
    EXPECT_EQ(next_phrase_word(rest), std::nullopt) << sep;
  }
  // A digit, an accented letter, a zero-width space, a Cyrillic capital and a soft hyphen all stay
  // inside the word. The capital comes back unchanged, so the splitter itself does not lowercase.
  for (const char* joined : {"a1b", "a\u00e9b", "a\u200bb", "a\u0410b", "a\u00adb"}) {
    std::string_view rest = joined;
    EXPECT_EQ(next_phrase_word(rest), joined);
    EXPECT_EQ(next_phrase_word(rest), std::nullopt);
  }
}

}  // namespace
}  // namespace velmor
