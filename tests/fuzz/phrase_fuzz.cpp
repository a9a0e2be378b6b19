// The recovery phrase as typed: a phrase that reads gives entropy whose own 24 words read back to
// the same entropy.
#include <string>

#include "e2ee/phrase.hpp"
#include "fuzz_support.hpp"

using namespace velmor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::as_text(data, size);
  std::string_view rest = text;
  std::size_t words = 0;
  while (auto word = next_phrase_word(rest)) {
    fuzz::require(!word->empty() && word->data() >= text.data() && word->data() + word->size() <= text.data() + text.size(),
                  "a word lies inside the text");
    if (++words > size) fuzz::require(false, "the words end");
  }
  auto entropy = phrase_to_entropy(text);
  if (!entropy) return 0;
  fuzz::require(entropy->size() == 32, "32 bytes");
  std::string again;
  for (auto word : entropy_to_mnemonic(entropy->span())) again += std::string(word) + " ";
  auto reread = phrase_to_entropy(again);
  fuzz::require(reread && *reread == *entropy, "round trip");
  return 0;
}
