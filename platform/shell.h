// Windows only: opening a web address in the user's browser, through the
// shell first and the registered HTML handler second.
#pragma once

#include <string>

struct HKEY__;

namespace platform {

// The shell's "open" on `address`; when the shell reports failure, the
// command registered for ".htm" files. Silent on every failure.
void OpenWebAddress(const std::string& address);

// The shell's "open" on `address`, its window shown normally; true on success.
bool OpenWithShell(const std::string& address);

// The command line of the ".htm" type's "open" verb under `classesRoot`
// (HKEY_CLASSES_ROOT, or a test's stand-in), cut and with `address` appended
// as HtmlCommandLine does; empty when a key or value cannot be read.
std::string RegisteredHtmlCommand(HKEY__* classesRoot, const std::string& address);

// `registered` cut off at the first "%1" between quote marks (they go too),
// else at the first bare "%1" (none: kept whole), then a blank and `address`.
std::string HtmlCommandLine(const std::string& registered, const std::string& address);

// Starts RegisteredHtmlCommand's command line without a command interpreter,
// its window shown normally; false when there is none or it cannot start.
bool OpenWithRegisteredBrowser(HKEY__* classesRoot, const std::string& address);

}  // namespace platform
