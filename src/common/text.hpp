// Small text helpers shared by the commands.
#pragma once

#include <string>
#include <string_view>

namespace velmor {

bool is_valid_utf8(std::string_view bytes);
// Replaces each invalid UTF-8 sequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// Removes Unicode white space (White_Space property) at both ends of valid UTF-8 text.
std::string trim_unicode_space(std::string_view text);

}  // namespace velmor
