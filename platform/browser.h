// The default web browser's command, for when the desktop's URL opener fails.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The default browser's program and arguments with `address` appended as an
// argument of its own, ready to start without a shell; empty when no default
// browser can be found.
std::vector<std::string> DefaultBrowserCommand(const std::string& address);

// The command of a desktop entry's text (its "Exec" key in the
// "[Desktop Entry]" group), cut at its first file or URL field code, split
// into arguments as the entry's quoting rules say, with `address` appended.
// Empty when the entry has no command.
std::vector<std::string> CommandFromDesktopEntry(const std::string& entryText, const std::string& address);

// Where a desktop entry with this id lies: the first match in the
// applications folders of `dataDirectories` (most important first); empty when none.
std::string FindDesktopEntry(const std::string& desktopId, const std::vector<std::string>& dataDirectories);

}  // namespace platform
