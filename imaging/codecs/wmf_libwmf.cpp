#include "imaging/codecs/wmf_render.h"

#include <libwmf/api.h>
#include <libwmf/gd.h>
#include <libwmf/ipa.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "imaging/codecs/library_functions.h"

namespace imaging::wmf {

// The functions of libwmf (the player with its gd device) and of libwmflite
// (the records) the player calls, opened the first time a metafile is
// played (imaging/codecs/library_functions.h).
#define IMGBATCH_WMF_FUNCTIONS(X) X(wmf_api_create) X(wmf_api_destroy) X(wmf_gd_function)
#define IMGBATCH_WMFLITE_FUNCTIONS(X) X(wmf_mem_open) X(wmf_mem_close) X(wmf_scan) X(wmf_play)

struct WmfFunctions {
    IMGBATCH_WMF_FUNCTIONS(IMGBATCH_FUNCTION_POINTER)
};
struct WmfLiteFunctions {
    IMGBATCH_WMFLITE_FUNCTIONS(IMGBATCH_FUNCTION_POINTER)
};

struct Libraries {
    LibraryTable<WmfFunctions> player;
    LibraryTable<WmfLiteFunctions> lite;
    bool loaded() const { return player.loaded && lite.loaded; }
    const std::string& error() const { return player.loaded ? lite.error : player.error; }
};

OpenedLibraries OpenLibraries(const char* wmfSoname, const char* wmfLiteSoname) {
    OpenedLibraries libraries(
        new Libraries{LibraryTable<WmfFunctions>(wmfSoname), LibraryTable<WmfLiteFunctions>(wmfLiteSoname)});
    {
        LibraryTable<WmfFunctions>& table = libraries->player;
        IMGBATCH_WMF_FUNCTIONS(IMGBATCH_RESOLVE_FUNCTION)
    }
    {
        LibraryTable<WmfLiteFunctions>& table = libraries->lite;
        IMGBATCH_WMFLITE_FUNCTIONS(IMGBATCH_RESOLVE_FUNCTION)
    }
    return libraries;
}

void LibrariesFree::operator()(Libraries* libraries) const { delete libraries; }

namespace {

// Opened once per process, the first time a metafile passes the header checks.
const Libraries& ProcessLibraries() {
    static const OpenedLibraries libraries = OpenLibraries(IMGBATCH_SONAME_LIBWMF_0_2, IMGBATCH_SONAME_LIBWMFLITE_0_2);
    return *libraries;
}

// The gd device strokes an ellipse but leaves it unfilled (its filled arc
// over the full circle draws nothing), so ellipses go to its polygon
// function instead, which fills with the brush and strokes with the pen.
void DrawEllipseAsPolygon(wmfAPI* api, wmfDrawArc_t* arc) {
    auto* device = static_cast<wmfFunctionReference*>(api->function_reference);
    constexpr int kSides = 180;
    wmfD_Coord points[kSides + 1];
    const double centreX = (double(arc->TL.x) + arc->BR.x) / 2, centreY = (double(arc->TL.y) + arc->BR.y) / 2;
    const double radiusX = (double(arc->BR.x) - arc->TL.x) / 2, radiusY = (double(arc->BR.y) - arc->TL.y) / 2;
    for (int i = 0; i < kSides; ++i) {
        const double angle = 2 * 3.14159265358979323846 * i / kSides;
        points[i].x = static_cast<float>(centreX + radiusX * std::cos(angle));
        points[i].y = static_cast<float>(centreY + radiusY * std::sin(angle));
    }
    points[kSides] = points[0];
    wmfPolyLine_t outline;
    outline.dc = arc->dc;
    outline.pt = points;
    outline.count = kSides + 1;
    device->draw_polygon(api, &outline);
}

// libwmf's gd device strokes a pen wider than a pixel by stamping a brush
// of the pen's size at every point of the path, so its time goes with the
// pen's area, and its memory with the brush: a pen of 38250 units on a frame
// of 64 never finishes. A pen (or a region's frame border, or a rounded
// corner, or a font) larger than the picture cannot show more than the
// picture does; each is bounded to the picture's larger side, and strokes to
// kWidestStroke pixels, before the device draws with it. The sizes are the
// player's device units (points here), after the records' own mapping.
constexpr double kWidestStroke = 64;

struct DeviceBounds {
    wmfFunctionReference library{};  // the gd device's own functions
    double stroke = 0;               // the widest pen, border or corner, in device units
    double text = 0;                 // the tallest font
};
// The bounds of the play running on this thread.
thread_local const DeviceBounds* playBounds = nullptr;

double Bounded(double size, double largest) {
    const double magnitude = std::fabs(size);
    return magnitude > largest ? std::copysign(largest, size) : size;
}

const DeviceBounds& BoundPen(wmfDC* dc) {
    const DeviceBounds& bounds = *playBounds;
    if (dc && dc->pen) {
        dc->pen->width = Bounded(dc->pen->width, bounds.stroke);
        dc->pen->height = Bounded(dc->pen->height, bounds.stroke);
    }
    return bounds;
}

void DrawPieBounded(wmfAPI* api, wmfDrawArc_t* arc) { BoundPen(arc->dc).library.draw_pie(api, arc); }
void DrawChordBounded(wmfAPI* api, wmfDrawArc_t* arc) { BoundPen(arc->dc).library.draw_chord(api, arc); }
void DrawArcBounded(wmfAPI* api, wmfDrawArc_t* arc) { BoundPen(arc->dc).library.draw_arc(api, arc); }
void DrawLineBounded(wmfAPI* api, wmfDrawLine_t* line) { BoundPen(line->dc).library.draw_line(api, line); }
void PolyLineBounded(wmfAPI* api, wmfPolyLine_t* line) { BoundPen(line->dc).library.poly_line(api, line); }
void DrawPolygonBounded(wmfAPI* api, wmfPolyLine_t* line) { BoundPen(line->dc).library.draw_polygon(api, line); }
void DrawPolyPolygonBounded(wmfAPI* api, wmfPolyPoly_t* polygons) {
    BoundPen(polygons->dc).library.draw_polypolygon(api, polygons);
}
void DrawRectangleBounded(wmfAPI* api, wmfDrawRectangle_t* rectangle) {
    const DeviceBounds& bounds = BoundPen(rectangle->dc);
    rectangle->width = static_cast<float>(Bounded(rectangle->width, bounds.stroke));
    rectangle->height = static_cast<float>(Bounded(rectangle->height, bounds.stroke));
    bounds.library.draw_rectangle(api, rectangle);
}
void RegionFrameBounded(wmfAPI* api, wmfPolyRectangle_t* region) {
    const DeviceBounds& bounds = BoundPen(region->dc);
    region->width = static_cast<float>(Bounded(region->width, bounds.stroke));
    region->height = static_cast<float>(Bounded(region->height, bounds.stroke));
    bounds.library.region_frame(api, region);
}
// A font taller than the picture is drawn at the picture's height: its
// size and the box the device paints behind the text (opaque background
// mode) shrink together about the text's origin. The gd device fills that
// box pixel by pixel, unclipped.
void DrawTextBounded(wmfAPI* api, wmfDrawText_t* text) {
    const DeviceBounds& bounds = *playBounds;
    const double height = std::fabs(text->font_height);
    if (height > bounds.text) {
        const double shrink = bounds.text / height;
        text->font_height = Bounded(text->font_height, bounds.text);
        for (wmfD_Coord* corner : {&text->bbox.TL, &text->bbox.TR, &text->bbox.BL, &text->bbox.BR}) {
            corner->x = static_cast<float>(text->pt.x + (double(corner->x) - text->pt.x) * shrink);
            corner->y = static_cast<float>(text->pt.y + (double(corner->y) - text->pt.y) * shrink);
        }
    }
    bounds.library.draw_text(api, text);
}

// Puts the bounded drawing functions in front of the device's own.
void InstallBounds(wmfFunctionReference& device, DeviceBounds& bounds) {
    bounds.library = device;
    if (device.draw_pie) device.draw_pie = DrawPieBounded;
    if (device.draw_chord) device.draw_chord = DrawChordBounded;
    if (device.draw_arc) device.draw_arc = DrawArcBounded;
    if (device.draw_line) device.draw_line = DrawLineBounded;
    if (device.poly_line) device.poly_line = PolyLineBounded;
    if (device.draw_polygon) device.draw_polygon = DrawPolygonBounded;
    if (device.draw_polypolygon) device.draw_polypolygon = DrawPolyPolygonBounded;
    if (device.draw_rectangle) device.draw_rectangle = DrawRectangleBounded;
    if (device.region_frame) device.region_frame = RegionFrameBounded;
    if (device.draw_text) device.draw_text = DrawTextBounded;
}

// While it lives, the bounds are the ones of this thread's play.
class PlayBoundsScope {
public:
    explicit PlayBoundsScope(const DeviceBounds& bounds) : previous_(playBounds) { playBounds = &bounds; }
    ~PlayBoundsScope() { playBounds = previous_; }
    PlayBoundsScope(const PlayBoundsScope&) = delete;
    PlayBoundsScope& operator=(const PlayBoundsScope&) = delete;

private:
    const DeviceBounds* previous_;
};

// libwmf writes its error reports to a stream; they go to a scratch file of
// the player's own so that nothing reaches the terminal and a missing font
// set can be told apart from a damaged file.
constexpr char kNoFontReport[] = "failed to load *any* font";

// libwmf's player and its gd device; closed on every path.
class Player {
public:
    explicit Player(const Libraries& libraries)
        : wmf_(libraries.player.functions), lite_(libraries.lite.functions) {}
    ~Player() {
        if (api_) {
            if (opened_) lite_.wmf_mem_close(api_);
            wmf_.wmf_api_destroy(api_);
        }
        if (errorLog_) std::fclose(errorLog_);
    }
    bool Create() {
        wmfAPI_Options options;
        std::memset(&options, 0, sizeof options);
        options.function = wmf_.wmf_gd_function;
        errorLog_ = std::tmpfile();
        unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_NO_DEBUG;
        if (errorLog_) {
            options.error_out = errorLog_;
            flags |= WMF_OPT_LOG_ERROR;
        } else {
            flags |= WMF_OPT_NO_ERROR;
        }
        if (wmf_.wmf_api_create(&api_, flags, &options) != wmf_E_None) {
            // A failed create leaves a partial player that must still be destroyed.
            return false;
        }
        if (!api_ || !api_->function_reference) return false;
        auto* device = static_cast<wmfFunctionReference*>(api_->function_reference);
        if (!device->draw_polygon) return false;
        device->draw_ellipse = DrawEllipseAsPolygon;
        return true;
    }
    bool Open(ByteSource source) {
        // libwmf reads through a non-const pointer but never writes the buffer.
        opened_ = lite_.wmf_mem_open(api_, const_cast<unsigned char*>(source.data), static_cast<long>(source.size)) ==
                  wmf_E_None;
        return opened_;
    }
    wmfAPI* api() { return api_; }
    const WmfLiteFunctions& lite() const { return lite_; }

    // The first kilobytes of what libwmf reported so far.
    std::string ErrorReport() {
        if (!errorLog_) return {};
        std::fflush(errorLog_);
        std::rewind(errorLog_);
        char buffer[4096];
        const size_t count = std::fread(buffer, 1, sizeof buffer, errorLog_);
        std::fseek(errorLog_, 0, SEEK_END);
        return std::string(buffer, count);
    }

private:
    const WmfFunctions& wmf_;
    const WmfLiteFunctions& lite_;
    wmfAPI* api_ = nullptr;
    bool opened_ = false;
    std::FILE* errorLog_ = nullptr;
};

// The gd device's PNG output, collected in memory. Asking for the gd image
// itself would leave it to the caller, and libwmf exports no way to free it.
int CollectPng(void* context, char* buffer, int length) {
    auto* png = static_cast<std::vector<uint8_t>*>(context);
    if (length <= 0) return 0;
    try {
        png->insert(png->end(), buffer, buffer + length);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return length;
}

}  // namespace

bool Render(ByteSource source, const RenderBox& box, Image& image) {
    return Render(ProcessLibraries(), source, box, image);
}

bool Render(const Libraries& libraries, ByteSource source, const RenderBox& box, Image& image) {
    if (!libraries.loaded()) return image.Fail("WMF: " + libraries.error());
    const uint32_t width = box.width, height = box.height;
    std::vector<uint8_t> png;
    {
        Player player(libraries);
        if (!player.Create()) return image.Fail("WMF: 无法初始化 libwmf");
        if (!player.Open(source)) return image.Fail("WMF: 无法读取图元文件");
        wmfAPI* api = player.api();
        wmfD_Rect bounds;
        if (player.lite().wmf_scan(api, 0, &bounds) != wmf_E_None) {
            if (ReportSaysNoFonts(player.ErrorReport())) return image.Fail(kNoFontsText);
            return image.Fail("WMF: 图元文件损坏或不受支持");
        }
        if (!(bounds.BR.x > bounds.TL.x && bounds.BR.y > bounds.TL.y)) return image.Fail("WMF: 图元文件为空");

        wmf_gd_t* device = WMF_GD_GetData(api);
        if (!(device->flags & WMF_GD_SUPPORTS_PNG)) return image.Fail("WMF: libwmf 无法输出 PNG");
        device->type = wmf_gd_png;
        // With its own buffer the device hands the PNG to the sink instead of keeping it.
        device->flags |= WMF_GD_OUTPUT_MEMORY | WMF_GD_OWN_BUFFER;
        device->sink.context = &png;
        device->sink.function = CollectPng;
        // wmf_scan's box is what the records draw, margins lost; the picture
        // is the window that GDI maps onto it: the placeable box, unless the
        // records set a window of their own. libwmf's device space holds
        // logical units at the placeable header's units per inch, in points.
        const LogicalWindow window = WindowOf(source, box);
        const double scale = 72.0 / box.unitsPerInch;
        wmfD_Rect frame;
        frame.TL.x = static_cast<float>((std::min(window.left, window.right) - window.deviceOriginX) * scale);
        frame.TL.y = static_cast<float>((std::min(window.top, window.bottom) - window.deviceOriginY) * scale);
        frame.BR.x = static_cast<float>((std::max(window.left, window.right) - window.deviceOriginX) * scale);
        frame.BR.y = static_cast<float>((std::max(window.top, window.bottom) - window.deviceOriginY) * scale);
        device->bbox = frame;
        device->width = width;
        device->height = height;
        DeviceBounds deviceBounds;
        const double frameWide = double(frame.BR.x) - frame.TL.x, frameHigh = double(frame.BR.y) - frame.TL.y;
        deviceBounds.text = std::max(frameWide, frameHigh);
        deviceBounds.stroke =
            std::min(deviceBounds.text, kWidestStroke * std::max(frameWide / width, frameHigh / height));
        InstallBounds(*static_cast<wmfFunctionReference*>(api->function_reference), deviceBounds);
        const PlayBoundsScope scope(deviceBounds);
        if (player.lite().wmf_play(api, 0, &frame) != wmf_E_None) {
            if (ReportSaysNoFonts(player.ErrorReport())) return image.Fail(kNoFontsText);
            return image.Fail("WMF: 图元文件无法绘制");
        }
    }
    if (png.empty()) return image.Fail("WMF: 图元文件无法绘制");

    // libpng's simplified interface reports errors by its result, without a long jump through this frame.
    png_image picture;
    std::memset(&picture, 0, sizeof picture);
    picture.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&picture, png.data(), png.size())) {
        return image.Fail("WMF: 绘制结果无法读取");
    }
    picture.format = PNG_FORMAT_BGR;
    if (picture.width != width || picture.height != height) {
        png_image_free(&picture);
        return image.Fail("WMF: 绘制结果尺寸不符");
    }
    if (!image.Create(width, height, 24)) {
        png_image_free(&picture);
        return false;
    }
    // A negative row stride makes libpng store the rows bottom-up from the start of the buffer, as the DIB has them.
    const auto stride = static_cast<png_int_32>(image.RowStride());
    if (!png_image_finish_read(&picture, nullptr, image.Pixels(), -stride, nullptr)) {
        image.FreeBitmap();
        return image.Fail("WMF: 绘制结果无法读取");
    }
    return true;
}


bool ReportSaysNoFonts(std::string_view errorReport) {
    return errorReport.find(kNoFontReport) != std::string_view::npos;
}

}  // namespace imaging::wmf
