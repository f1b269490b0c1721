// What the window asks of an X11 window manager beyond what Qt's window flags
// say: Qt's _MOTIF_WM_HINTS always offer resizing (MWM_FUNC_RESIZE and the
// resize handles), even for a window whose size is fixed.
#pragma once

class QWindow;

namespace window {

// The Motif hints of a fixed frame: moving and closing only, a border, a
// title and the window menu. Five 32-bit values: flags, functions,
// decorations, input mode, status.
struct MotifHints {
    unsigned flags, functions, decorations, inputMode, status;
};
MotifHints FixedFrameHints();

// Writes FixedFrameHints on `window`'s native X11 window; does nothing on
// any other platform. Call it after Qt has created the native window and
// before it is mapped, or the manager reads Qt's hints first.
void AskForFixedFrame(QWindow* window);

}  // namespace window
