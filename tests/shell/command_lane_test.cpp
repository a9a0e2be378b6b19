#include "shell/command_lane.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace velmor {
namespace {

// Records every answer in the order it came, with the call it belonged to.
struct Answers {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, CommandResult>> list;

  void add(std::string who, CommandResult result) {
    std::lock_guard lock(mutex);
    list.emplace_back(std::move(who), std::move(result));
    changed.notify_all();
  }
  void wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return list.size() >= n; }));
  }
};

class Recorder final : public Responder {
 public:
  Recorder(Answers& answers, std::string who) : answers_(answers), who_(std::move(who)) {}
  void respond(CommandResult result) override { answers_.add(who_, std::move(result)); }

 private:
  Answers& answers_;
  std::string who_;
};

IncomingCall incoming(Answers& answers, std::string name, std::string body = "{}") {
  return IncomingCall{.name = name,
                      .headers = {{"content-type", "application/json"}},
                      .read_body = [body]() -> std::expected<Bytes, std::string> { return Bytes(body.begin(), body.end()); },
                      .responder = std::make_shared<Recorder>(answers, name)};
}

std::vector<std::string> names_of(Answers& answers) {
  std::lock_guard lock(answers.mutex);
  std::vector<std::string> names;
  for (const auto& [who, result] : answers.list) names.push_back(who);
  return names;
}

// The lanes as the program's command table gives them (its own test holds the table to these).
CallLane lane_of(std::string_view name) {
  if (!name.starts_with("folder_sync_")) return CallLane::in_turn;
  for (std::string_view walk : {"folder_sync_start", "folder_sync_add", "folder_sync_preview"}) {
    if (name == walk) return CallLane::own_walk;
  }
  return CallLane::own;
}

// The first call is slow; the table says which calls may answer while it runs, and the whole order.
TEST(CommandLane, KeepsTheOrderOfCallsBehindASlowOne) {
  struct Case {
    std::vector<std::string> calls;
    std::vector<std::string> while_slow;
    std::vector<std::string> order;
  };
  const std::vector<Case> cases = {
      {{"slow", "fast", "last"}, {}, {"slow", "fast", "last"}},
      // A folder-sync call runs on its own lane, yet a later call waits for it...
      {{"folder_sync_stop", "debug_log", "folder_sync_list"}, {}, {"folder_sync_stop", "debug_log", "folder_sync_list"}},
      // ...and a folder-sync call waits for an earlier call of the main lane.
      {{"keys_restore", "folder_sync_list", "debug_log"}, {}, {"keys_restore", "folder_sync_list", "debug_log"}},
      // A folder walk is passed by later calls, except folder sync's own and whatever comes after them.
      {{"folder_sync_start", "debug_log", "folder_sync_list", "device_info"},
       {"debug_log"},
       {"debug_log", "folder_sync_start", "folder_sync_list", "device_info"}},
      {{"folder_sync_add", "folder_sync_preview", "debug_log"}, {"debug_log"},
       {"debug_log", "folder_sync_add", "folder_sync_preview"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.calls.front());
    Answers answers;
    std::latch release(1);
    std::atomic<bool> slow_running{false};
    CommandLane lane(
        [&](Call call) {
          if (call.name == c.calls.front()) {
            slow_running = true;
            release.wait();
          }
          call.responder->respond(ok_json(call.name));
          return true;
        },
        lane_of);
    for (const auto& name : c.calls) lane.submit(incoming(answers, name));
    while (!slow_running) std::this_thread::yield();
    answers.wait_for(c.while_slow.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(names_of(answers), c.while_slow);  // the rest wait their turn
    release.count_down();
    answers.wait_for(c.order.size());
    EXPECT_EQ(names_of(answers), c.order);
  }
}

// A body read as it arrives reaches the command untouched: the lane reads none of it.
TEST(CommandLane, PassesABodyStreamOnUnread) {
  struct Body final : BodyStream {
    std::ptrdiff_t read(std::span<std::uint8_t>) override { return -1; }
  };
  auto body = std::make_shared<Body>();
  Answers answers;
  BodyStream* seen = nullptr;
  bool read_body_called = false;
  {
    CommandLane lane([&](Call call) {
      seen = call.stream();
      call.responder->respond(ok_null());
      return true;
    });
    IncomingCall call = incoming(answers, "upload_append");
    call.read_body = [&]() -> std::expected<Bytes, std::string> {
      read_body_called = true;
      return Bytes{};
    };
    call.stream = body;
    lane.submit(std::move(call));
    answers.wait_for(1);
  }
  EXPECT_EQ(seen, body.get());
  EXPECT_FALSE(read_body_called);
}

TEST(CommandLane, AnswersEveryCallExactlyOnce) {
  Answers answers;
  std::shared_ptr<Responder> kept;
  {
    CommandLane lane([&](Call call) {
      if (call.name == "twice") {
        call.responder->respond(ok_json(1));
        call.responder->respond(ok_json(2));
      } else if (call.name == "never") {
        // Dropped without an answer.
      } else if (call.name == "throws") {
        throw std::runtime_error("inner");
      } else if (call.name == "later") {
        kept = call.responder;  // answered after the lane is gone, as the long commands do
      } else if (call.name == "unknown") {
        return false;
      } else {
        call.responder->respond(ok_json(call.json() ? *call.json() : Json()));
      }
      return true;
    });
    lane.submit(incoming(answers, "twice"));
    lane.submit(incoming(answers, "never"));
    lane.submit(incoming(answers, "throws"));
    lane.submit(incoming(answers, "unknown"));
    lane.submit(incoming(answers, "broken", "{\"a\":"));
    lane.submit(IncomingCall{.name = "big",
                             .read_body = []() -> std::expected<Bytes, std::string> { return std::unexpected("too large"); },
                             .responder = std::make_shared<Recorder>(answers, "big")});
    lane.submit(incoming(answers, "later"));
    lane.submit(incoming(answers, "echo", "{\"x\":1}"));
    answers.wait_for(7);
  }
  ASSERT_TRUE(kept);
  kept->respond(ok_json("late"));
  kept->respond(ok_json("again"));
  kept.reset();

  std::lock_guard lock(answers.mutex);
  std::map<std::string, std::vector<CommandResult>> by_call;
  for (auto& [who, result] : answers.list) by_call[who].push_back(result);
  EXPECT_EQ(by_call.size(), 8u);
  for (auto& [who, results] : by_call) EXPECT_EQ(results.size(), 1u) << who;
  EXPECT_EQ(std::get<Json>(*by_call["twice"][0]), Json(1));
  EXPECT_EQ(by_call["never"][0].error(), "The command did not answer");
  EXPECT_EQ(by_call["throws"][0].error(), "The command throws failed");
  EXPECT_EQ(by_call["unknown"][0].error(), "Command unknown not found");
  EXPECT_EQ(by_call["broken"][0].error(), "The arguments of broken are not valid JSON");
  EXPECT_EQ(by_call["big"][0].error(), "too large");
  EXPECT_EQ(std::get<Json>(*by_call["later"][0]), Json("late"));
  EXPECT_EQ(std::get<Json>(*by_call["echo"][0]), Json({{"x", 1}}));
}

}  // namespace
}  // namespace velmor
