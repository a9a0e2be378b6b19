/*
 * Turns a command's outcome into the status, content type and body that a page receives. answer_of
 * first tries to park a large raw result and send just its address; what is not parked goes
 * inline, as bytes or as JSON text built by json_answer, which also carries the error messages.
 * The fixed answers for refused, preflight and unanswered calls are built here as well.
 */
#include "shell/call_answer.hpp"

#include "shell/raw_answers.hpp"
#include "shell/shell.hpp"

namespace velmor {
namespace {

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

CallAnswer json_answer(int status, const Json& value) {
  // ASCII-only text, as the pages' script sees it.
  return CallAnswer{.status = status, .content_type = "application/json", .body = bytes_of(json_ascii_text(value))};
}

}  // namespace

const std::map<std::string, std::string>& call_cors_headers() {
  static const std::map<std::string, std::string> headers = {
      {"Access-Control-Allow-Origin", std::string(kAssetOrigin)},
      {"Access-Control-Allow-Methods", "POST, OPTIONS"},
      {"Access-Control-Allow-Headers", "*"},
      {"Cache-Control", "no-store"},
  };
  return headers;
}

CallAnswer answer_of(CommandResult result, RawAnswers* raw_answers) {
  if (result && raw_answers) {
    std::optional<std::string> address;
    if (auto* raw = std::get_if<RawBody>(&*result); raw && raw->bytes.size() >= kInlineAnswerLimit)
      address = raw_answers->publish(std::move(raw->bytes));
    // If this gives no address, the file falls through to the inline read below, whatever its
    // size.
    if (auto* file = std::get_if<RawFile>(&*result); file && file->size >= kInlineAnswerLimit)
      address = raw_answers->publish_file(file->file, file->size);
    if (address)
      return CallAnswer{.status = 200, .content_type = std::string(kAnswerAddressType), .body = bytes_of(*address)};
  }
  // The conditional keeps a failed result from being dereferenced; it passes on to the error
  // branch further down.
  if (auto* file = result ? std::get_if<RawFile>(&*result) : nullptr) {
    // Small, or no loopback answers: the bytes go inline.
    Bytes bytes(static_cast<std::size_t>(file->size));
    auto got = read_at(file->file->get(), bytes, 0);
    if (!got) return json_answer(400, Json(os_error_text(got.error())));
    // The file may hold fewer bytes than its recorded size, so the buffer is cut to what was read
    // and no filler reaches the page.
    bytes.resize(*got);
    return CallAnswer{.status = 200, .content_type = "application/octet-stream", .body = std::move(bytes)};
  }
  if (!result) return json_answer(400, Json(result.error()));
  if (auto* raw = std::get_if<RawBody>(&*result))
    return CallAnswer{.status = 200, .content_type = "application/octet-stream", .body = std::move(raw->bytes)};
  return json_answer(200, std::get<Json>(*result));
}

CallAnswer refused_call_answer() {
  CallAnswer answer = json_answer(403, Json("Calls are accepted only from Velmor's own pages"));
  // json_answer leaves the flag at its default of true, so it has to be cleared here.
  answer.cors = false;
  return answer;
}

CallAnswer preflight_answer() { return CallAnswer{.status = 204, .content_type = "text/plain"}; }

CallAnswer unanswered_call_answer() { return json_answer(500, Json("The command did not answer")); }

}  // namespace velmor
