// One page call as the shell hands it to the native side.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <variant>

#include "bridge/reply.hpp"

namespace velmor {

// Header names are stored in lower case.
using Headers = std::map<std::string, std::string>;

// The one-shot channel through which a call is answered. Implementations accept the answer from any
// thread and deliver it on the main loop; answers after the first are ignored.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void respond(CommandResult result) = 0;
};

struct Call {
  std::string name;
  // A JSON object for almost every command; raw bytes for upload bodies.
  std::variant<Json, Bytes> payload = Json::object();
  Headers headers;
  std::shared_ptr<Responder> responder;

  const Json* json() const { return std::get_if<Json>(&payload); }
  const Bytes* body() const { return std::get_if<Bytes>(&payload); }
  const std::string* header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? nullptr : &it->second;
  }
};

}  // namespace velmor
