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

// ASCII case and blanks for protocol text (header names, tokens, schemes, methods): the same in
// every locale, and bytes outside A-Z and a-z stay as they are.
char ascii_lower(char c);
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);
bool ascii_istarts_with(std::string_view text, std::string_view prefix);
// Without spaces and tabs at either end (HTTP's optional white space).
std::string_view trim_blanks(std::string_view text);

}  // namespace velmor
