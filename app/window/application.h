// What the whole program sets up before its window opens: the start that
// ends with a Chinese message when no display can be reached, the Chinese
// locale and texts, and the style's few departures from its own defaults.
#pragma once

#include <QProxyStyle>
#include <string>
#include <vector>

class QApplication;

namespace window {

// The text on standard error when the program cannot reach any display:
// the start-up failure box's caption and text, and the reason in Chinese and
// in English (a terminal's locale may be either).
extern const char kNoDisplayText[];

// What the command line asks of the window program, read before Qt starts
// (so that --help and --version need no display): the window with the files
// and folders named, the usage or the version on standard output (exit 0),
// or a refusal of a bad option on standard error (exit 2). "--" ends the
// options; "-" alone and anything without a leading "-" is a path.
struct CommandLine {
    enum class Action { kOpenWindow, kHelp, kVersion, kRefuse };
    Action action = Action::kOpenWindow;
    std::vector<std::string> arguments;  // the program's name, then the paths
    std::string error;                   // for kRefuse: the one line that says why
};
CommandLine ReadCommandLine(const std::vector<std::string>& arguments);
extern const char kUsageText[];
extern const char kVersionText[];

// While it lives, Qt's own messages are held back; a fatal one (Qt found no
// display it could use) prints kNoDisplayText and ends the program with exit
// code -1 instead of aborting. Held messages are passed on when it ends.
class StartupGuard {
public:
    StartupGuard();
    ~StartupGuard();
    StartupGuard(const StartupGuard&) = delete;
    StartupGuard& operator=(const StartupGuard&) = delete;
};

// Drop-down lists that drop below their face, and buttons without images.
class ProgramStyle : public QProxyStyle {
public:
    // Over `base` (owned), or over the application's current style when null.
    explicit ProgramStyle(QStyle* base = nullptr);
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
};

// The Chinese locale, Qt's Chinese texts and the few it lacks, the style,
// the font at its fixed size, and settings that are never stored.
void SetUpApplication(QApplication& application);

// The size of Windows' default GUI font at 96 DPI (9 points on a Chinese
// system), in pixels: the layout's pixel positions are measured for it.
inline constexpr int kDefaultGuiFontPixels = 12;

// The application's font: the desktop's face at kDefaultGuiFontPixels.
void UseLayoutFont();

}  // namespace window
