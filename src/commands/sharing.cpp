#include "commands/sharing.hpp"

#include "dispatch/dispatch.hpp"

namespace velmor {

CommandResult grants_wrap(Keyring&, const std::string&, const Json&) { return fail(not_available("grants_wrap")); }
CommandResult web_copy_upload(AppHandle&, const Json&) { return fail(not_available("web_copy_upload")); }

}  // namespace velmor
