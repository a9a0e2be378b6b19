// One page call as the shell hands it to the native side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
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

// A request body read as it arrives rather than whole: a form holding a file the user chose, which
// the engine reads from the disk itself. Read from one thread at a time, any thread.
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  // How many bytes went into `out`; 0 at the end; negative on a failure.
  virtual std::ptrdiff_t read(std::span<std::uint8_t> out) = 0;
};

struct Call {
  std::string name;
  // A JSON object for almost every command; raw bytes for upload bodies.
  std::variant<Json, Bytes> payload = Json::object();
  Headers headers;
  std::shared_ptr<Responder> responder;
  // Instead of bytes, a chosen file's form read as it arrives (the payload then stays empty JSON).
  std::shared_ptr<BodyStream> body_stream;

  const Json* json() const { return std::get_if<Json>(&payload); }
  const Bytes* body() const { return std::get_if<Bytes>(&payload); }
  BodyStream* stream() const { return body_stream.get(); }
  const std::string* header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? nullptr : &it->second;
  }
};

// Where the command lane runs a call; each entry of the command table names its own.
enum class CallLane {
  in_turn,   // the main lane, in arrival order
  own,       // the second lane, and the main lane waits for it
  own_walk,  // the second lane; later calls on the main lane may pass it (folder walks)
};
using LaneOf = std::function<CallLane(std::string_view name)>;

}  // namespace velmor
