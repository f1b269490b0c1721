// Writes the program's artwork as files, from the one drawing in artwork.cpp:
//   imgbatch-icon OUTPUT.png [SIZE]  the icon as a PNG, 64 x 64 or SIZE x SIZE,
//                                 for the desktop's icon theme
//   imgbatch-icon --windows DIR   DIR/imgbatch.ico (64 × 64, 24-bit colour with
//                                 its AND mask) and DIR/toolbar.bmp (the five
//                                 toolbar images side by side, 24-bit, the
//                                 transparent pixels in the mask colour), the
//                                 Win32 window's resources
#include <QColor>
#include <QImage>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/window/artwork.h"
#include "app/window_settings.h"

namespace {

void PutLe16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void PutLe32(std::vector<uint8_t>& out, uint32_t value) {
    PutLe16(out, value & 0xFFFF);
    PutLe16(out, value >> 16);
}

int RowBytes(int width, int bitsPerPixel) {
    return (width * bitsPerPixel + 31) / 32 * 4;
}

void PutInfoHeader(std::vector<uint8_t>& out, int width, int height, int bitsPerPixel, uint32_t imageBytes) {
    PutLe32(out, 40);
    PutLe32(out, static_cast<uint32_t>(width));
    PutLe32(out, static_cast<uint32_t>(height));
    PutLe16(out, 1);
    PutLe16(out, static_cast<uint32_t>(bitsPerPixel));
    PutLe32(out, 0);  // BI_RGB
    PutLe32(out, imageBytes);
    PutLe32(out, 0);
    PutLe32(out, 0);
    PutLe32(out, 0);
    PutLe32(out, 0);
}

// Bottom-up BGR rows padded to four bytes; transparent pixels become `hidden`.
void PutColourRows(std::vector<uint8_t>& out, const QImage& image, QRgb hidden) {
    const int padding = RowBytes(image.width(), 24) - image.width() * 3;
    for (int y = image.height() - 1; y >= 0; --y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            const QRgb shown = qAlpha(pixel) == 0 ? hidden : pixel;
            out.push_back(static_cast<uint8_t>(qBlue(shown)));
            out.push_back(static_cast<uint8_t>(qGreen(shown)));
            out.push_back(static_cast<uint8_t>(qRed(shown)));
        }
        out.insert(out.end(), static_cast<size_t>(padding), 0);
    }
}

// Bottom-up one-bit rows, 1 where the pixel is transparent.
void PutMaskRows(std::vector<uint8_t>& out, const QImage& image) {
    const int rowBytes = RowBytes(image.width(), 1);
    for (int y = image.height() - 1; y >= 0; --y) {
        std::vector<uint8_t> row(static_cast<size_t>(rowBytes), 0);
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) == 0) row[static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
        out.insert(out.end(), row.begin(), row.end());
    }
}

std::vector<uint8_t> IconFile(const QImage& icon) {
    const int size = icon.width();
    const uint32_t imageBytes =
        static_cast<uint32_t>((RowBytes(size, 24) + RowBytes(size, 1)) * size);
    std::vector<uint8_t> out;
    PutLe16(out, 0);
    PutLe16(out, 1);  // an icon
    PutLe16(out, 1);  // one image
    out.push_back(static_cast<uint8_t>(size));
    out.push_back(static_cast<uint8_t>(size));
    out.push_back(0);  // no palette
    out.push_back(0);
    PutLe16(out, 1);   // planes
    PutLe16(out, 24);  // bits per pixel
    PutLe32(out, 40 + imageBytes);
    PutLe32(out, 6 + 16);
    // An icon's header counts the colour and the mask rows together.
    PutInfoHeader(out, size, 2 * size, 24, imageBytes);
    PutColourRows(out, icon, qRgb(0, 0, 0));
    PutMaskRows(out, icon);
    return out;
}

std::vector<uint8_t> BitmapFile(const QImage& strip) {
    const uint32_t imageBytes = static_cast<uint32_t>(RowBytes(strip.width(), 24) * strip.height());
    std::vector<uint8_t> out;
    out.push_back('B');
    out.push_back('M');
    PutLe32(out, 14 + 40 + imageBytes);
    PutLe32(out, 0);
    PutLe32(out, 14 + 40);
    PutInfoHeader(out, strip.width(), strip.height(), 24, imageBytes);
    PutColourRows(out, strip, qRgb(window::kToolbarMaskRed, window::kToolbarMaskGreen, window::kToolbarMaskBlue));
    return out;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

int WriteWindowsArtwork(const std::string& folder) {
    const QRgb mask = qRgb(window::kToolbarMaskRed, window::kToolbarMaskGreen, window::kToolbarMaskBlue);
    const int size = window::kToolbarImageSize;
    QImage strip(size * window::kToolbarImageCount, size, QImage::Format_ARGB32);
    strip.fill(Qt::transparent);
    for (int index = 0; index < window::kToolbarImageCount; ++index) {
        const QImage image = window::ToolbarImage(index);
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const QRgb pixel = image.pixel(x, y);
                // A drawn pixel in the mask colour would turn transparent.
                if (qAlpha(pixel) != 0 && (pixel & 0xFFFFFF) == (mask & 0xFFFFFF)) {
                    std::fprintf(stderr, "imgbatch-icon: toolbar image %d uses the mask colour\n", index);
                    return 1;
                }
                strip.setPixel(index * size + x, y, pixel);
            }
        }
    }
    const bool ok = WriteFile(folder + "/imgbatch.ico", IconFile(window::ProgramIcon())) &&
                    WriteFile(folder + "/toolbar.bmp", BitmapFile(strip));
    if (!ok) std::fprintf(stderr, "imgbatch-icon: cannot write into %s\n", folder.c_str());
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--windows") return WriteWindowsArtwork(argv[2]);
    const int size = argc == 3 ? std::atoi(argv[2]) : window::kProgramIconSize;
    if (argc < 2 || argc > 3 || size < 16 || size > 1024) {
        std::fprintf(stderr, "usage: imgbatch-icon OUTPUT.png [SIZE] | imgbatch-icon --windows FOLDER\n");
        return 2;
    }
    return window::ProgramIcon(size).save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
