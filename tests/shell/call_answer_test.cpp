/*
 * Checks how a command's result becomes the answer a page receives: status, content type, body and
 * whether cross-origin headers go with it. JSON and errors travel as JSON text, while raw bytes
 * and files travel as octets. A raw result that reaches kInlineAnswerLimit is parked in RawAnswers
 * and the page gets its address instead.
 */
#include "shell/call_answer.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "shell/raw_answers.hpp"

namespace velmor {
namespace {

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The temporary stream is closed at the end of its statement, so the content is written before the
// file is opened. Removing the path leaves the open descriptor readable and frees the name, which
// depends only on the process id, for the next call.
std::shared_ptr<const FileDescriptor> file_holding(const std::string& content) {
  auto path = std::filesystem::temp_directory_path() / ("velmor-answer-" + std::to_string(::getpid()));
  std::ofstream(path, std::ios::binary) << content;
  auto file = std::make_shared<const FileDescriptor>(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::filesystem::remove(path);
  return file;
}

TEST(CallAnswer, ShapesEachResultAsThePageReadsIt) {
  struct Case {
    const char* what;
    CommandResult result;
    int status;
    std::string type, body;
  };
  Case cases[] = {
      {"json", ok_json(Json{{"a", "\u2028"}}), 200, "application/json", R"({"a":"\u2028"})"},
      {"null", ok_null(), 200, "application/json", "null"},
      {"error", fail("No such track"), 400, "application/json", "\"No such track\""},
      {"bytes", ok_bytes(Bytes{'r', 'a', 'w'}), 200, "application/octet-stream", "raw"},
      {"file", Reply{RawFile{file_holding("in a file"), 9}}, 200, "application/octet-stream", "in a file"},
      // A file that shrank since it was measured answers what it still holds.
      {"shrunk", Reply{RawFile{file_holding("short"), 64}}, 200, "application/octet-stream", "short"},
  };
  // Each result is moved out of its case, so the array cannot be const. No RawAnswers is passed,
  // so raw results have to come back in the body. In the first case the raw string expects a
  // six-character escape for U+2028, not the character itself.
  for (auto& c : cases) {
    CallAnswer answer = answer_of(std::move(c.result), nullptr);
    EXPECT_EQ(answer.status, c.status) << c.what;
    EXPECT_EQ(answer.content_type, c.type) << c.what;
    EXPECT_EQ(text_of(answer.body), c.body) << c.what;
    EXPECT_TRUE(answer.cors) << c.what;
  }
  EXPECT_EQ(refused_call_answer().status, 403);
  EXPECT_FALSE(refused_call_answer().cors);
  EXPECT_EQ(unanswered_call_answer().status, 500);
  EXPECT_EQ(call_cors_headers().at("Access-Control-Allow-Origin"), "app://localhost");
}

TEST(CallAnswer, ParksLargeRawAnswersAndSendsTheirAddress) {
  auto answers = RawAnswers::start("app://localhost");
  ASSERT_TRUE(answers) << answers.error();
  // The limit itself is already too large for an inline answer: one byte less stays inline. The
  // single waiting answer at the end shows that the small one was not parked as well.
  Bytes small(kInlineAnswerLimit - 1, 1), large(kInlineAnswerLimit, 2);
  EXPECT_EQ(answer_of(ok_bytes(small), answers->get()).content_type, "application/octet-stream");
  CallAnswer parked = answer_of(ok_bytes(large), answers->get());
  EXPECT_EQ(parked.content_type, kAnswerAddressType);
  Json address = Json::parse(text_of(parked.body));
  EXPECT_EQ(address.at("size"), kInlineAnswerLimit);
  EXPECT_EQ((*answers)->waiting(), 1u);
}

}  // namespace
}  // namespace velmor
