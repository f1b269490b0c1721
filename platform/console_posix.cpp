/*
 * Hands arguments and output bytes on unchanged, flushing after each write so that text appears at
 * once; stream setup and the key wait do nothing here.
 */
#include "platform/console.h"

#include <unistd.h>

#include <cstdio>

namespace platform {

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void UseUtf8StandardStreams() {}

void WriteStandardOutput(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void WriteStandardError(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

bool StandardErrorIsTerminal() {
    // isatty gives 0 for errors too, so a closed stream counts as no terminal.
    return isatty(STDERR_FILENO) == 1;
}

bool StandardOutputIsTerminal() {
    return isatty(STDOUT_FILENO) == 1;
}

bool AloneOnConsole() {
    return false;
}

void WaitForKeyPress() {}

}  // namespace platform
