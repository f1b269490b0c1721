/*
 * Finds the desktop entry of the default browser and turns its Exec line into a program and
 * arguments with an address at the end. DefaultBrowserCommand asks the xdg tools for an entry id,
 * looks that id up in the data directories, reads the file and hands its text to
 * CommandFromDesktopEntry. There the value is unescaped, split and stripped of field codes, in
 * that order. A step that finds nothing passes on an empty result, so the caller gets an empty
 * command.
 */
#include "platform/browser.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/process.h"

namespace platform {

namespace {

// The user's own directory comes first because FindDesktopEntry takes the first match. A variable
// set to an empty string counts as unset.
std::vector<std::string> DataDirectories() {
    std::vector<std::string> directories;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (dataHome && *dataHome) directories.emplace_back(dataHome);
    else if (home && *home) directories.push_back(std::string(home) + "/.local/share");
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    std::string list = dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share";
    std::stringstream parts(list);
    for (std::string part; std::getline(parts, part, ':');) {
        // "/a::/b" gives just "/a" and "/b"; an empty part would turn into a search of
        // "/applications" at the root.
        if (!part.empty()) directories.push_back(part);
    }
    return directories;
}

bool IsFieldCodeCut(const std::string& argument) {
    for (const char* code : {"%u", "%U", "%f", "%F"}) {
        if (argument.find(code) != std::string::npos) return true;
    }
    return false;
}

// Splits an Exec value into arguments: blanks separate, double quotes group,
// and inside quotes a backslash escapes '"', '`', '$' and '\'.
std::vector<std::string> SplitExec(const std::string& value) {
    std::vector<std::string> arguments;
    std::string current;
    bool inArgument = false;
    bool quoted = false;
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (quoted) {
            // A backslash that ends the value has nothing to escape and is kept as text.
            if (c == '\\' && i + 1 < value.size()) {
                current += value[++i];
            } else if (c == '"') {
                quoted = false;
            } else {
                current += c;
            }
        } else if (c == ' ' || c == '\t') {
            if (inArgument) arguments.push_back(current);
            current.clear();
            inArgument = false;
        } else if (c == '"') {
            quoted = true;
            // Set at the opening quote, so that "" still yields an empty argument.
            inArgument = true;
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (inArgument) arguments.push_back(current);
    return arguments;
}

// The key file's general escapes (\s, \t, \n, \r, \\) in a value.
std::string UnescapeValue(const std::string& value) {
    std::string text;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 >= value.size()) {
            text += value[i];
            continue;
        }
        switch (value[++i]) {
            case 's': text += ' '; break;
            case 't': text += '\t'; break;
            case 'n': text += '\n'; break;
            case 'r': text += '\r'; break;
            case '\\': text += '\\'; break;
            // An unknown escape keeps its backslash, so \" reaches SplitExec intact.
            default: text += '\\'; text += value[i]; break;
        }
    }
    return text;
}

}  // namespace

std::vector<std::string> CommandFromDesktopEntry(const std::string& entryText, const std::string& address) {
    std::stringstream lines(entryText);
    std::string exec;
    bool inMainGroup = false;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.front() == '[') {
            // Other groups, such as desktop actions, can hold an Exec of their own, which must not
            // be taken.
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup || line.rfind("Exec", 0) != 0) continue;
        size_t equals = 4;
        while (equals < line.size() && line[equals] == ' ') ++equals;
        // Passes over longer keys that merely begin with Exec.
        if (equals >= line.size() || line[equals] != '=') continue;
        exec = line.substr(equals + 1);
        while (!exec.empty() && exec.front() == ' ') exec.erase(exec.begin());
        break;
    }
    std::vector<std::string> command;
    // Unescaping must come before splitting: "\\$" in the file becomes "\$", which SplitExec then
    // reads as a plain $.
    for (std::string& argument : SplitExec(UnescapeValue(exec))) {
        // "browser --new-window %u" gives browser, --new-window and then the address.
        if (IsFieldCodeCut(argument)) break;
        // The other field codes (%i, %c, %k) stand for things this call does not give.
        if (argument.size() == 2 && argument[0] == '%' && argument[1] != '%') continue;
        std::string literal;
        for (size_t i = 0; i < argument.size(); ++i) {
            literal += argument[i];
            // Skips the second sign of a pair, so "100%%" becomes "100%".
            if (argument[i] == '%' && i + 1 < argument.size() && argument[i + 1] == '%') ++i;
        }
        command.push_back(std::move(literal));
    }
    // Checked before the address is added, or the address itself would become the program to run.
    if (command.empty()) return {};
    command.push_back(address);
    return command;
}

std::string FindDesktopEntry(const std::string& desktopId, const std::vector<std::string>& dataDirectories) {
    // An id must be a bare file name, so the lookup stays directly inside each applications
    // folder.
    if (desktopId.empty() || desktopId.find('/') != std::string::npos) return {};
    for (const std::string& directory : dataDirectories) {
        const std::string path = directory + "/applications/" + desktopId;
        struct stat status {};
        // stat follows symbolic links, so a link to a regular file counts, while a directory of
        // that name is passed over.
        if (stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) return path;
    }
    return {};
}

std::vector<std::string> DefaultBrowserCommand(const std::string& address) {
    std::string desktopId = FirstLineOf({"xdg-settings", "get", "default-web-browser"});
    if (desktopId.empty()) desktopId = FirstLineOf({"xdg-mime", "query", "default", "x-scheme-handler/http"});
    const std::string entryPath = FindDesktopEntry(desktopId, DataDirectories());
    if (entryPath.empty()) return {};
    std::ifstream entry(entryPath, std::ios::binary);
    std::stringstream text;
    text << entry.rdbuf();
    return CommandFromDesktopEntry(text.str(), address);
}

}  // namespace platform
