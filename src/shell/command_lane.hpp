// The threads on which page calls are taken in the order they arrive: each call's body is read and
// decoded there, and the synchronous commands run there to completion, so the GTK main loop never
// waits for a file, a folder walk or the keyring. Answers still reach the page through the call's
// responder, which delivers them on the main loop.
//
// Every call is taken in the order it arrived, and a call runs only once the calls before it have
// finished. A call whose lane (the command table's word for it) is `own` runs on a second lane, where
// it keeps its order behind that lane's walks; a walk (`own_walk`) is the one kind of call that later
// calls may pass, so a long folder walk at sign-in holds up nothing but the folder-sync calls after it.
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
  // Instead, a body the command reads as it arrives (a chosen file's form): the lane reads none of it.
  std::shared_ptr<BodyStream> stream;
  std::shared_ptr<Responder> responder;
};

// Hands a decoded call to its handler; false when no handler knows the name.
using CallRoute = std::function<bool(Call)>;

class CommandLane {
 public:
  // Without `lane_of`, every call runs in turn on the main lane.
  explicit CommandLane(CallRoute route, LaneOf lane_of = {});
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
  LaneOf lane_of_;
  // The main lane posts to the second one, so it ends first.
  WorkerPool own_lane_{1, "velmor-folders"};
  WorkerPool main_lane_{1, "velmor-commands"};
};

}  // namespace velmor
