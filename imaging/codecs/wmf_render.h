// The metafile player behind the WMF reader: libwmf on Linux, the system's
// own GDI on Windows. The reader checks the placeable header and its
// checksum and picks the size before either player sees the bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "imaging/byte_source.h"
#include "imaging/image.h"

namespace imaging::wmf {

// The placeable header's bounding box, in metafile units, and the size in
// pixels that it is drawn at.
struct RenderBox {
    int16_t left = 0, top = 0, right = 0, bottom = 0;
    uint16_t unitsPerInch = 0;  // never 0: the reader refuses such a header
    uint32_t width = 0, height = 0;
};

// The reader's checks before any player sees the bytes: the placeable header,
// its checksum and the METAHEADER after it, and the size the box is drawn at.
// Fills `box` and gives null, or gives the reason for refusing the file.
const char* CheckHeaders(ByteSource source, RenderBox& box);

// The window the picture shows, in logical units: the placeable box, or the
// first META_SETWINDOWORG and META_SETWINDOWEXT of the records, which a
// metafile sets once before it draws. libwmf measures its device space from
// the records' window origin, or from 0 without one.
struct LogicalWindow {
    double left, top, right, bottom;
    double deviceOriginX = 0, deviceOriginY = 0;
};
LogicalWindow WindowOf(ByteSource source, const RenderBox& box);

// Plays the whole file (placeable header first) into a fresh 24-bit picture
// of box.width x box.height on white; false with the reason in the last-error text.
bool Render(ByteSource source, const RenderBox& box, Image& image);

#ifndef _WIN32
// The last-error text when libwmf cannot start for want of its fonts: the
// metafile is not at fault, the machine lacks the fonts libwmf loads first.
inline constexpr char kNoFontsText[] = "WMF: libwmf 找不到任何字体 (需要 fonts-urw-base35)，无法绘制；并非文件损坏";

// True when libwmf's error report says that it could load no font at all.
bool ReportSaysNoFonts(std::string_view errorReport);

// libwmf and libwmflite opened from the given sonames, for a test to play
// with a library that cannot be opened; Render opens only the ones the build
// found, once per process, the first time a metafile comes.
struct Libraries;
struct LibrariesFree {
    void operator()(Libraries* libraries) const;
};
using OpenedLibraries = std::unique_ptr<Libraries, LibrariesFree>;
OpenedLibraries OpenLibraries(const char* wmfSoname, const char* wmfLiteSoname);
// Render with those libraries: refuses, naming the library, if either could
// not be opened or lacks a function.
bool Render(const Libraries& libraries, ByteSource source, const RenderBox& box, Image& image);
#endif

}  // namespace imaging::wmf
