#include "answer_taking.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace velmor::answers {
namespace {

// A page's context with the take function and a helper that records what each call got: the
// bytes as text, or "null".
class Page {
 public:
  Page() : context_(jsc_context_new()) {
    define_take(context_, "take");
    run(R"js(
      globalThis.got = [];
      globalThis.ask = (token, size, buffer = new ArrayBuffer(size)) =>
        take(token, buffer, (filled) =>
          got.push(token + "=" + (filled === buffer ? String.fromCharCode(...new Uint8Array(buffer)) : "null")));
    )js");
  }
  ~Page() { g_object_unref(context_); }

  std::string run(const std::string& script) {
    JSCValue* value = jsc_context_evaluate(context_, script.c_str(), -1);
    char* text = jsc_value_to_string(value);
    std::string out = text ? text : "";
    g_free(text);
    g_object_unref(value);
    if (JSCException* e = jsc_context_get_exception(context_)) ADD_FAILURE() << jsc_exception_get_message(e);
    return out;
  }

  // Runs the main loop until `count` calls got their answers (or a few seconds passed).
  std::string wait_for(int count) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::stoi(run("got.length")) < count && std::chrono::steady_clock::now() < until)
      g_main_context_iteration(nullptr, FALSE);
    return run("got.join(' ')");
  }

  static void idle_for(std::chrono::milliseconds time) {
    auto until = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < until) {
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(1000);
    }
  }

 private:
  JSCContext* context_;
};

int file_with(const std::string& content) {
  int fd = memfd_create("answer", MFD_CLOEXEC);
  EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  return fd;
}

TEST(AnswerTaking, FillsThePagesBufferWhetherTheFileCameBeforeOrAfterTheAsking) {
  Page page;
  answer_arrived("early", file_with("before the ask"), 14);
  page.run("ask('early', 14)");
  EXPECT_EQ(page.wait_for(1), "early=before the ask");

  page.run("ask('late', 9)");
  answer_arrived("late", file_with("after it!"), 9);
  EXPECT_EQ(page.wait_for(2), "early=before the ask late=after it!");
}

TEST(AnswerTaking, KeepsEachAnswerToItsOwnToken) {
  Page page;
  answer_arrived("first", file_with("one"), 3);
  answer_arrived("second", file_with("two"), 3);
  // A second file for a token already waiting is not taken instead of the first.
  answer_arrived("first", file_with("not"), 3);
  page.run("ask('second', 3); ask('first', 3)");
  page.wait_for(2);
  // Read side by side, they may end in either order.
  EXPECT_EQ(page.run("got.slice().sort().join(' ')"), "first=one second=two");
}

TEST(AnswerTaking, AnswersOnlyTheWholeAnswerOrNull) {
  Page page;
  // Only the announced bytes are the answer, even of a longer file.
  answer_arrived("longer", file_with("abcdef"), 4);
  page.run("ask('longer', 4)");
  EXPECT_EQ(page.wait_for(1), "longer=abcd");

  struct Case {
    const char* name;
    const char* content;
    std::uint64_t announced;
    const char* ask;
  };
  const Case cases[] = {
      {"cut", "abc", 5, "ask('cut', 5)"},                         // the file ended early
      {"wrong", "abcde", 5, "ask('wrong', 4)"},                   // a buffer of another size
      {"notbuffer", "abcde", 5, "ask('notbuffer', 5, [1, 2])"},  // not an ArrayBuffer at all
  };
  int count = 1;
  std::string expected = "longer=abcd";
  for (const Case& c : cases) {
    answer_arrived(c.name, file_with(c.content), c.announced);
    page.run(c.ask);
    expected += std::string(" ") + c.name + "=null";
    EXPECT_EQ(page.wait_for(++count), expected) << c.name;
  }
  // A failed read of the file, as from a descriptor that cannot be read.
  int unreadable[2];
  ASSERT_EQ(pipe(unreadable), 0);
  close(unreadable[1]);
  answer_arrived("failed", unreadable[0], 5);
  page.run("ask('failed', 5)");
  EXPECT_EQ(page.wait_for(++count), expected + " failed=null");
}

TEST(AnswerTaking, GivesUpOnAnswersNobodyTakesAndAsksNothingAnswers) {
  set_answer_lifetime(1);
  Page page;
  answer_arrived("once", file_with("xyz"), 3);
  page.run("ask('once', 3)");
  EXPECT_EQ(page.wait_for(1), "once=xyz");
  // Taken already, asked twice at once, unknown, and arrived but dropped before it was asked for.
  page.run("ask('once', 3); ask('twice', 1); ask('twice', 1); ask('unknown', 1)");
  answer_arrived("dropped", file_with("d"), 1);
  EXPECT_EQ(page.wait_for(2), "once=xyz twice=null");
  EXPECT_EQ(page.wait_for(5), "once=xyz twice=null once=null twice=null unknown=null");
  Page::idle_for(std::chrono::milliseconds(300));
  page.run("ask('dropped', 1)");
  answer_arrived("twice", file_with("t"), 1);  // too late: its asker gave up
  EXPECT_EQ(page.wait_for(6), "once=xyz twice=null once=null twice=null unknown=null dropped=null");
  set_answer_lifetime(60);
}

}  // namespace
}  // namespace velmor::answers
