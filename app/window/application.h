// What the whole program sets up before its window opens: the start that
// ends with a Chinese message when no display can be reached, the Chinese
// locale and texts, and the style's few departures from its own defaults.
#pragma once

#include <QProxyStyle>

class QApplication;

namespace window {

// The text on standard error when the program cannot reach any display:
// the start-up failure box's caption and text, and the reason.
extern const char kNoDisplayText[];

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
