#include "shell/command_lane.hpp"

#include <atomic>
#include <exception>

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
    if (answered_.exchange(true) || !inner_) return;
    inner_->respond(std::move(result));
  }

 private:
  std::shared_ptr<Responder> inner_;
  std::atomic<bool> answered_{false};
};

}  // namespace

CommandLane::CommandLane(CallRoute route, std::string own_lane_prefix)
    : route_(std::move(route)), own_lane_prefix_(std::move(own_lane_prefix)) {}

CommandLane::~CommandLane() = default;

void CommandLane::submit(IncomingCall call) {
  bool own = !own_lane_prefix_.empty() && call.name.starts_with(own_lane_prefix_);
  auto shared = std::make_shared<IncomingCall>(std::move(call));
  (own ? own_lane_ : main_lane_).post([this, shared] { run(std::move(*shared)); });
}

void CommandLane::run(IncomingCall incoming) {
  auto responder = std::make_shared<OnceResponder>(std::move(incoming.responder));
  std::string name = incoming.name;
  try {
    auto body = incoming.read_body ? incoming.read_body() : Bytes{};
    if (!body) return responder->respond(fail(body.error()));
    auto type = incoming.headers.find("content-type");
    auto payload = call_payload(name, type == incoming.headers.end() ? nullptr : &type->second, std::move(*body));
    if (!payload) return responder->respond(fail(payload.error()));
    Call call{.name = name, .payload = std::move(*payload), .headers = std::move(incoming.headers), .responder = responder};
    if (!route_(std::move(call))) responder->respond(fail("Command " + name + " not found"));
  } catch (const std::exception&) {
    // A third-party call threw where it should have returned an error: the page still gets an answer.
    responder->respond(fail("The command " + name + " failed"));
  }
}

}  // namespace velmor
