/*
 * Looks up a record's keys, after turning a value that is not an object into the first error.
 */
#include "bridge/decode.hpp"

namespace velmor {

Fields::Fields(const Json& object) : object_(object) {
  if (!object.is_object()) error_ = "expected an object, found " + json_kind(object);
}

const Json* Fields::find(std::string_view key) const {
  auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

}  // namespace velmor
