// The JSON value every layer passes, and its text forms.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace velmor {

// Objects keep the order in which members were written.
using Json = nlohmann::ordered_json;

// Compact text; invalid UTF-8 in strings becomes U+FFFD instead of throwing.
std::string json_text(const Json& value);
// As json_text, with every non-ASCII character escaped: safe inside script text, where U+2028 and
// U+2029 would end a line.
std::string json_ascii_text(const Json& value);

// "a string", "an array", ...: how argument errors name what they found.
std::string json_kind(const Json& value);

}  // namespace velmor
