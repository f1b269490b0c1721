// The program's command line and standard streams.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The program's arguments as UTF-8, the program's name first. On Windows they
// come from the wide command line, since the narrow argv arrives in the ANSI
// code page and loses every character outside it.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Makes standard output and standard error take the program's UTF-8 bytes as
// they are: no line-end translation.
void UseUtf8StandardStreams();

// Writes UTF-8 text to standard output or standard error at once. A file or
// a pipe takes the bytes as they are; a Windows console is given the text as
// UTF-16 (WriteConsoleW), so it shows every character whatever its code page.
void WriteStandardOutput(const std::string& text);
void WriteStandardError(const std::string& text);

// True when standard error / output is an interactive terminal (not a file or a pipe).
bool StandardErrorIsTerminal();
bool StandardOutputIsTerminal();

// True when no other process shares this one's console: the system made the
// console for it (a double-click in Explorer) and closes it when it ends.
// Never on Linux, where a terminal outlives its program.
bool AloneOnConsole();

// Waits until a key (not Shift, Ctrl or Alt alone) is pressed on the console
// of standard input; returns at once when standard input is no console.
void WaitForKeyPress();

}  // namespace platform
