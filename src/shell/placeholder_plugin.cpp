/*
 * Answers whatever command reaches it with a failure naming the service and the command, provided
 * the call has a responder.
 */
#include "shell/plugin.hpp"

namespace velmor {

void PlaceholderPlugin::handle(Shell&, std::string_view command, Call call) {
  if (call.responder) {
    call.responder->respond(fail("The " + name_ + " service is not available in this build (" +
                                 std::string(command) + ")"));
  }
}

}  // namespace velmor
