#include "commands/upload.hpp"

#include "dispatch/dispatch.hpp"

namespace velmor {

CommandResult upload_begin(UploadState&, const AppPaths&) { return fail(not_available("upload_begin")); }
CommandResult upload_append(UploadState&, const Call&) { return fail(not_available("upload_append")); }
CommandResult upload_cancel(UploadState&, const std::string&) { return fail(not_available("upload_cancel")); }
CommandResult upload_finish(AppHandle&, UploadState&, const Json&) { return fail(not_available("upload_finish")); }

}  // namespace velmor
