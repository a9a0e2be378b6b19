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
      globalThis.buffers = [];
      globalThis.ask = (token) =>
        take(token, (filled) => {
          if (filled) buffers.push(filled);
          got.push(token + "=" + (filled ? String.fromCharCode(...new Uint8Array(filled)) : "null"));
        });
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
  page.run("ask('early')");
  EXPECT_EQ(page.wait_for(1), "early=before the ask");

  page.run("ask('late')");
  answer_arrived("late", file_with("after it!"), 9);
  EXPECT_EQ(page.wait_for(2), "early=before the ask late=after it!");
}

TEST(AnswerTaking, KeepsEachAnswerToItsOwnToken) {
  Page page;
  answer_arrived("first", file_with("one"), 3);
  answer_arrived("second", file_with("two"), 3);
  // A second file for a token already waiting is not taken instead of the first.
  answer_arrived("first", file_with("not"), 3);
  page.run("ask('second'); ask('first')");
  page.wait_for(2);
  // Read side by side, they may end in either order.
  EXPECT_EQ(page.run("got.slice().sort().join(' ')"), "first=one second=two");
}

TEST(AnswerTaking, AnswersOnlyTheWholeAnswerOrNull) {
  Page page;
  // Only the announced bytes are the answer, even of a longer file.
  answer_arrived("longer", file_with("abcdef"), 4);
  page.run("ask('longer')");
  EXPECT_EQ(page.wait_for(1), "longer=abcd");

  // The file ended early.
  answer_arrived("cut", file_with("abc"), 5);
  page.run("ask('cut')");
  EXPECT_EQ(page.wait_for(2), "longer=abcd cut=null");
  // A failed read of the file, as from a descriptor that cannot be read.
  int unreadable[2];
  ASSERT_EQ(pipe(unreadable), 0);
  close(unreadable[1]);
  answer_arrived("failed", unreadable[0], 5);
  page.run("ask('failed')");
  EXPECT_EQ(page.wait_for(3), "longer=abcd cut=null failed=null");
  // A token that is not a string.
  page.run("take(7, (filled) => got.push('seven=' + filled))");
  EXPECT_EQ(page.wait_for(4), "longer=abcd cut=null failed=null seven=null");
  // An empty answer is an empty buffer.
  answer_arrived("empty", file_with(""), 0);
  page.run("ask('empty')");
  EXPECT_EQ(page.wait_for(5), "longer=abcd cut=null failed=null seven=null empty=");
}

// The page never holds the buffer a copier writes into: it gets it filled, a fixed-size buffer of
// the answer's length made for that answer alone, so no script can shrink, detach or hand it away
// while a thread of the extension writes there.
TEST(AnswerTaking, FillsABufferOfItsOwnThatThePageGetsOnlyWhenFilled) {
  Page page;
  std::string large(8 << 20, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i % 26);
  answer_arrived("large", file_with(large), large.size());
  answer_arrived("small", file_with("xyz"), 3);
  page.run("take('large', (filled) => { buffers.push(filled); got.push('large'); }); ask('small')");
  page.wait_for(2);
  EXPECT_EQ(page.run("buffers.map((b) => [b instanceof ArrayBuffer, b.resizable, b.byteLength].join()).sort().join(' ')"),
            "true,false,3 true,false," + std::to_string(large.size()));
  EXPECT_EQ(page.run("const big = buffers.find((b) => b.byteLength > 3); "
                     "new Uint8Array(big)[0] + ',' + new Uint8Array(big)[big.byteLength - 1]"),
            std::to_string('a') + "," + std::to_string('a' + (large.size() - 1) % 26));
}

TEST(AnswerTaking, GivesUpOnAnswersNobodyTakesAndAsksNothingAnswers) {
  set_answer_lifetime(1);
  Page page;
  answer_arrived("once", file_with("xyz"), 3);
  page.run("ask('once')");
  EXPECT_EQ(page.wait_for(1), "once=xyz");
  // Taken already, asked twice at once, unknown, and arrived but dropped before it was asked for.
  page.run("ask('once'); ask('twice'); ask('twice'); ask('unknown')");
  answer_arrived("dropped", file_with("d"), 1);
  EXPECT_EQ(page.wait_for(2), "once=xyz twice=null");
  EXPECT_EQ(page.wait_for(5), "once=xyz twice=null once=null twice=null unknown=null");
  Page::idle_for(std::chrono::milliseconds(300));
  page.run("ask('dropped')");
  answer_arrived("twice", file_with("t"), 1);  // too late: its asker gave up
  EXPECT_EQ(page.wait_for(6), "once=xyz twice=null once=null twice=null unknown=null dropped=null");
  set_answer_lifetime(60);
}

}  // namespace
}  // namespace velmor::answers
