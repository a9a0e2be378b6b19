// The threads on which page calls are taken in the order they arrive: each call's body is read and
// decoded there, and the synchronous commands run there to completion, so the GTK main loop never
// waits for a file, a folder walk or the keyring. Answers still reach the page through the call's
// responder, which delivers them on the main loop.
//
// Calls go in one order per lane. Folder sync has a lane of its own: its commands share one record
// and keep their order among themselves, while a long folder walk holds up no other command.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "bridge/call.hpp"
#include "common/worker_pool.hpp"

namespace velmor {

struct IncomingCall {
  std::string name;
  Headers headers;
  // Reads the request body; runs on the lane. Fails with the text to answer.
  std::function<std::expected<Bytes, std::string>()> read_body;
  std::shared_ptr<Responder> responder;
};

// Hands a decoded call to its handler; false when no handler knows the name.
using CallRoute = std::function<bool(Call)>;

class CommandLane {
 public:
  // Calls whose name begins with `own_lane_prefix` take the second lane; an empty prefix, none.
  CommandLane(CallRoute route, std::string own_lane_prefix = {});
  // Finishes the calls already taken, then ends the thread.
  ~CommandLane();
  CommandLane(const CommandLane&) = delete;
  CommandLane& operator=(const CommandLane&) = delete;

  // Queues one call. Every call is answered exactly once: a second answer is dropped, and a call
  // that nobody answered is answered with a failure when the last hold on it goes.
  void submit(IncomingCall call);

 private:
  void run(IncomingCall call);

  CallRoute route_;
  std::string own_lane_prefix_;
  WorkerPool main_lane_{1, "velmor-commands"};
  WorkerPool own_lane_{1, "velmor-folders"};
};

}  // namespace velmor
