// Runs a system tool and captures what it prints.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmor {

// Starts `program` (looked up on PATH) with `args`, no standard input, and waits for it while
// draining both output pipes. Answers standard output as UTF-8 (invalid sequences replaced by
// U+FFFD) trimmed of Unicode white space at both ends; none when the tool could not be started or
// waited for, or printed nothing but white space. The exit status and error output are ignored.
std::optional<std::string> run_capture(const std::string& program, const std::vector<std::string>& args);

}  // namespace velmor
