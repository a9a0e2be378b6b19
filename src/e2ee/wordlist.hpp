// The BIP-39 English word list (2048 words), carried inside the executable.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmor {

inline constexpr std::size_t kWordListSize = 2048;

// Built on first use; the program stops if the built-in list does not hold 2048 words.
const std::array<std::string_view, kWordListSize>& bip39_words();
std::optional<std::uint16_t> bip39_index(std::string_view word);

}  // namespace velmor
