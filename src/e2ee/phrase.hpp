// The recovery phrase: 32 bytes of entropy as 24 words of the BIP-39 English list with its checksum.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "common/secret_bytes.hpp"
#include "e2ee/error.hpp"

namespace velmor {

inline constexpr std::size_t kPhraseWords = 24;

// The 24 words, pointing into the built-in list.
std::array<std::string_view, kPhraseWords> entropy_to_mnemonic(std::span<const std::uint8_t> entropy);

// Reads a phrase as typed: lower-cased, split at white space, punctuation and typographic marks.
// Reports the word count first, then the first unknown word, then a wrong checksum.
std::expected<SecretBytes, E2eeError> phrase_to_entropy(std::string_view phrase);

// The next word of `rest` (valid UTF-8), skipping separators; `rest` moves past it.
std::optional<std::string_view> next_phrase_word(std::string_view& rest);

}  // namespace velmor
