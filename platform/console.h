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
// they are: no line-end translation, and a console that shows UTF-8.
void UseUtf8StandardStreams();

// True when standard error is an interactive terminal (not a file or a pipe).
bool StandardErrorIsTerminal();

}  // namespace platform
