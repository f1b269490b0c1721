// Linux only: asking a small program of the desktop's for an answer.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Runs `command` (a program looked up in PATH, and its arguments) without a
// shell and gives the first line it writes; empty when it cannot start,
// fails or writes nothing.
std::string FirstLineOf(const std::vector<std::string>& command);

}  // namespace platform
