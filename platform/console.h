// The program's standard streams as a terminal sees them.
#pragma once

namespace platform {

// True when standard error is an interactive terminal (not a file or a pipe).
bool StandardErrorIsTerminal();

}  // namespace platform
