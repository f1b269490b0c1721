/*
 * Builds the Motif hints for a window that can be moved and closed but not resized, and writes
 * them to its X11 window through Qt's own xcb connection. Without IMGBATCH_HAVE_XCB the writing
 * compiles to nothing.
 */
#include "app/window/frame_hints.h"

#include <QGuiApplication>
#include <QWindow>

#ifdef IMGBATCH_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstdlib>
#endif

namespace window {

namespace {

// From the Motif window manager's <Xm/MwmUtil.h>.
constexpr unsigned kHintsFunctions = 1u << 0, kHintsDecorations = 1u << 1;
constexpr unsigned kFunctionMove = 1u << 2, kFunctionClose = 1u << 5;
constexpr unsigned kDecorationBorder = 1u << 1, kDecorationTitle = 1u << 3, kDecorationMenu = 1u << 4;

}  // namespace

MotifHints FixedFrameHints() {
    // The flags say which of the following fields count. The values come to flags 3, functions 4 +
    // 32 = 36 and decorations 2 + 8 + 16 = 26.
    return {kHintsFunctions | kHintsDecorations, kFunctionMove | kFunctionClose,
            kDecorationBorder | kDecorationTitle | kDecorationMenu, 0, 0};
}

void AskForFixedFrame(QWindow* window) {
#ifdef IMGBATCH_HAVE_XCB
    // On other Qt platforms winId is not an X11 window id.
    if (!window || QGuiApplication::platformName() != QLatin1String("xcb")) return;
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return;
    static const char name[] = "_MOTIF_WM_HINTS";
    // Waits for the server's reply, which the caller must free. The length leaves out the
    // terminating zero.
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr);
    if (!atom) return;
    const MotifHints hints = FixedFrameHints();
    const uint32_t values[5] = {hints.flags, hints.functions, hints.decorations, hints.inputMode, hints.status};
    // Replaces the whole property, including hints Qt has already written.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window->winId()), atom->atom,
                        atom->atom, 32, 5, values);
    xcb_flush(connection);
    std::free(atom);
#else
    (void)window;
#endif
}

}  // namespace window
