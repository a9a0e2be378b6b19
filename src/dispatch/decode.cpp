/*
 * Words the kind of a JSON value for error messages and looks up members of an argument object.
 * Fields records an error at construction when given anything but an object, and its lookups then
 * find nothing.
 */
#include "dispatch/decode.hpp"

namespace velmor {

std::string json_kind(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "a number";
    case Json::value_t::number_float: return "a floating-point number";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    default: return "an unsupported value";
  }
}

Fields::Fields(const Json& object) : object_(object) {
  if (!object.is_object()) error_ = "expected an object, found " + json_kind(object);
}

// A missing key gives a null pointer, while a key that holds JSON null gives a pointer to that
// null value, so the two stay distinct.
const Json* Fields::find(std::string_view key) const {
  auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

}  // namespace velmor
