/*
 * Runs page calls on two lanes and sees that each gets one answer. submit posts a call to the main
 * lane, which runs it there or passes it to the second lane. run then reads and decodes the body
 * and gives the call to the route, with the responder wrapped in OnceResponder so that the route,
 * the error paths and the destructor compete for a single answer.
 */
#include "shell/command_lane.hpp"

#include <atomic>
#include <exception>
#include <future>

#include "shell/call_parsing.hpp"

namespace velmor {
namespace {

class OnceResponder final : public Responder {
 public:
  explicit OnceResponder(std::shared_ptr<Responder> inner) : inner_(std::move(inner)) {}
  ~OnceResponder() override {
    if (!answered_.exchange(true) && inner_) inner_->respond(fail("The command did not answer"));
  }
  void respond(CommandResult result) override {
    // exchange returns the previous value, so of two threads answering at once only one sees false
    // and passes its result on.
    if (answered_.exchange(true) || !inner_) return;
    inner_->respond(std::move(result));
  }

 private:
  std::shared_ptr<Responder> inner_;
  std::atomic<bool> answered_{false};
};

}  // namespace

CommandLane::CommandLane(CallRoute route, LaneOf lane_of) : route_(std::move(route)), lane_of_(std::move(lane_of)) {}

CommandLane::~CommandLane() = default;

void CommandLane::submit(IncomingCall call) {
  CallLane lane = lane_of_ ? lane_of_(call.name) : CallLane::in_turn;
  // Both closures can hold the shared pointer, while the call itself is moved out once, by the
  // lane that runs it.
  auto shared = std::make_shared<IncomingCall>(std::move(call));
  main_lane_.post([this, lane, shared] {
    if (lane == CallLane::in_turn) return run(std::move(*shared));
    auto finished = std::make_shared<std::promise<void>>();
    auto waited = finished->get_future();
    own_lane_.post([this, shared, finished] {
      run(std::move(*shared));
      finished->set_value();
    });
    // Taken in turn here, it stays behind the second lane's earlier calls and ahead of every later one.
    if (lane == CallLane::own) waited.wait();
  });
}

void CommandLane::run(IncomingCall incoming) {
  auto responder = std::make_shared<OnceResponder>(std::move(incoming.responder));
  // Kept apart because the failure texts below still need the name after the call has moved into
  // the route.
  std::string name = incoming.name;
  try {
    Call call{.name = name, .responder = responder};
    if (incoming.stream) {
      call.body_stream = std::move(incoming.stream);
    } else {
      auto body = incoming.read_body ? incoming.read_body() : Bytes{};
      if (!body) return responder->respond(fail(body.error()));
      auto type = incoming.headers.find("content-type");
      auto payload = call_payload(name, type == incoming.headers.end() ? nullptr : &type->second, std::move(*body));
      if (!payload) return responder->respond(fail(payload.error()));
      call.payload = std::move(*payload);
    }
    // Moved only now, since the content type used for the payload is found inside these headers.
    call.headers = std::move(incoming.headers);
    // If the route had already answered before returning false or throwing, OnceResponder drops
    // the extra failure.
    if (!route_(std::move(call))) responder->respond(fail("Command " + name + " not found"));
  } catch (const std::exception&) {
    // A third-party call threw where it should have returned an error: the page still gets an answer.
    responder->respond(fail("The command " + name + " failed"));
  }
}

}  // namespace velmor
