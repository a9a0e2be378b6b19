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

TEST(CommandLane, ASlowCommandIsNotOvertakenByALaterOne) {
  Answers answers;
  std::latch release(1);
  std::atomic<bool> slow_running{false};
  CommandLane lane([&](Call call) {
    if (call.name == "slow") {
      slow_running = true;
      release.wait();
    }
    call.responder->respond(ok_json(call.name));
    return true;
  });
  lane.submit(incoming(answers, "slow"));
  lane.submit(incoming(answers, "fast"));
  lane.submit(incoming(answers, "last"));
  while (!slow_running) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    std::lock_guard lock(answers.mutex);
    EXPECT_TRUE(answers.list.empty());  // the later calls wait their turn
  }
  release.count_down();
  answers.wait_for(3);
  std::lock_guard lock(answers.mutex);
  ASSERT_EQ(answers.list.size(), 3u);
  EXPECT_EQ(answers.list[0].first, "slow");
  EXPECT_EQ(answers.list[1].first, "fast");
  EXPECT_EQ(answers.list[2].first, "last");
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

TEST(CommandLane, ALongFolderSyncCallHoldsUpOnlyItsOwnLane) {
  Answers answers;
  std::latch release(1);
  CommandLane lane(
      [&](Call call) {
        if (call.name == "folder_sync_start") release.wait();
        call.responder->respond(ok_null());
        return true;
      },
      "folder_sync_");
  lane.submit(incoming(answers, "folder_sync_start"));
  lane.submit(incoming(answers, "folder_sync_list"));
  lane.submit(incoming(answers, "debug_log"));
  answers.wait_for(1);
  {
    std::lock_guard lock(answers.mutex);
    EXPECT_EQ(answers.list[0].first, "debug_log");
  }
  release.count_down();
  answers.wait_for(3);
  std::lock_guard lock(answers.mutex);
  EXPECT_EQ(answers.list[1].first, "folder_sync_start");
  EXPECT_EQ(answers.list[2].first, "folder_sync_list");
}

}  // namespace
}  // namespace velmor
