// What the ipc scheme answers a call, decided without GTK: the status, content type, extra header
// fields and body. The GTK side only hands the result to WebKit on the main loop.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "bridge/reply.hpp"

namespace velmor {

class RawAnswers;

struct CallAnswer {
  int status = 200;
  std::string content_type;
  Bytes body;
  // Without the CORS fields WebKit drops the answer ("Load failed"); a refused caller gets none.
  bool cors = true;
};

// The CORS fields of an answer to our own pages.
const std::map<std::string, std::string>& call_cors_headers();

// A command's result as the page receives it: JSON, raw bytes, or the error message as a JSON string
// with status 400. Raw answers of `kInlineAnswerLimit` or more are parked in `raw_answers` (when
// there is one) and the answer carries their address; a file answered inline is read here, so this
// runs off the main loop.
CallAnswer answer_of(CommandResult result, RawAnswers* raw_answers);

CallAnswer refused_call_answer();
CallAnswer preflight_answer();
// What a call gets whose handler dropped it without an answer.
CallAnswer unanswered_call_answer();

}  // namespace velmor
