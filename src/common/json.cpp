/*
 * Dumps JSON values on one line, with or without escaping non-ASCII characters, and words a
 * value's type for messages.
 */
#include "common/json.hpp"

namespace velmor {

std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string json_ascii_text(const Json& value) { return value.dump(-1, ' ', true, Json::error_handler_t::replace); }

std::string json_kind(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    // Signed and unsigned integers share one wording; floating-point values get their own, so a
    // message can tell 1 from 1.0.
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "a number";
    case Json::value_t::number_float: return "a floating-point number";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    default: return "an unsupported value";
  }
}

}  // namespace velmor
