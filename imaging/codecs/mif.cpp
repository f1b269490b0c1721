#include "imaging/codecs/mif.h"

#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/codecs/pnm_samples.h"

namespace imaging::mif {

namespace {

// A MIF file is the text "MIF" on its own line, then one "component" line per
// component holding name=value pairs (tlx, tly, sampperx, samppery, width,
// height, prec, sgnd, data), then "end". Each component's samples are an image
// of their own: in the file named by `data`, or, without it, embedded after
// the header one after another. A file's content must never make us open
// another file, so only embedded components are read; those must be netpbm
// images, whose first channel gives the component.
struct Component {
    uint32_t tlx = 0, tly = 0, samplesPerX = 1, samplesPerY = 1, width = 0, height = 0;
    bool external = false;
};

constexpr size_t kMaximumComponents = 4;

bool ParseUnsigned(std::string_view text, uint32_t& value) {
    if (text.empty() || text.size() > 9) return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + uint32_t(c - '0');
    }
    return true;
}

bool ParseComponentLine(std::string_view line, Component& component) {
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        size_t end = at;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
        const std::string_view pair = line.substr(at, end - at);
        at = end;
        if (pair.empty()) continue;
        const size_t equals = pair.find('=');
        if (equals == std::string_view::npos) return false;
        const std::string_view name = pair.substr(0, equals);
        const std::string_view text = pair.substr(equals + 1);
        uint32_t value = 0;
        if (name == "data") {
            component.external = true;
            continue;
        }
        if (!ParseUnsigned(text, value)) return false;
        if (name == "tlx") component.tlx = value;
        else if (name == "tly") component.tly = value;
        else if (name == "sampperx") component.samplesPerX = value;
        else if (name == "samppery") component.samplesPerY = value;
        else if (name == "width") component.width = value;
        else if (name == "height") component.height = value;
        else if (name != "prec" && name != "sgnd") return false;
    }
    return true;
}

// Parses the header; `end` is the first byte after the "end" line.
bool ParseHeader(ByteSource source, std::vector<Component>& components, size_t& end) {
    const std::string_view text(reinterpret_cast<const char*>(source.data), source.size);
    if (text.substr(0, 4) != "MIF\n") return false;
    size_t at = 4;
    while (at < text.size()) {
        size_t lineEnd = text.find('\n', at);
        if (lineEnd == std::string_view::npos) return false;
        std::string_view line = text.substr(at, lineEnd - at);
        at = lineEnd + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        size_t first = 0;
        while (first < line.size() && (line[first] == ' ' || line[first] == '\t')) ++first;
        line.remove_prefix(first);
        if (line.empty() || line[0] == '#') continue;
        if (line == "end") {
            end = at;
            return !components.empty();
        }
        if (line.substr(0, 9) != "component" || (line.size() > 9 && line[9] != ' ' && line[9] != '\t')) {
            return false;
        }
        if (components.size() == kMaximumComponents) return false;
        Component component;
        if (!ParseComponentLine(line.substr(9), component)) return false;
        components.push_back(component);
    }
    return false;
}

bool ReadImage(ByteSource source, Image& image) {
    std::vector<Component> components;
    size_t at = 0;
    if (!ParseHeader(source, components, at)) return image.Fail("MIF: 文件头无效");
    const size_t count = components.size();
    if (count != 1 && count != 3) return image.Fail("MIF: 不支持的分量数");
    const uint32_t width = components[0].width;
    const uint32_t height = components[0].height;
    for (const Component& component : components) {
        if (component.external) return image.Fail("MIF: 不读取外部分量文件");
        if (component.tlx || component.tly || component.samplesPerX != 1 || component.samplesPerY != 1 ||
            component.width != width || component.height != height) {
            return image.Fail("MIF: 不支持的分量布局");
        }
    }
    const int depth = count == 1 ? 8 : 24;
    if (!DimensionsAllowed(width, height, depth)) return image.Fail("MIF: 图像尺寸无效或过大");

    // Every embedded image must be there in full before anything is allocated.
    std::vector<pnm::Header> headers(count);
    size_t probe = at;
    for (size_t c = 0; c < count; ++c) {
        std::string error;
        pnm::Header& header = headers[c];
        if (!pnm::ParseHeader(source, probe, header, error)) return image.Fail("MIF: 分量不是 PNM 图像");
        if (header.width != width || header.height != height) return image.Fail("MIF: 分量尺寸不符");
        if (header.MinimumBytes() > source.size - header.dataOffset) return image.Fail("MIF: 分量数据不完整");
        if (header.Ascii()) {
            // Where an ASCII raster ends is known only once it is read.
            if (c + 1 < count) {
                pnm::SampleReader walk(source, header);
                std::vector<uint8_t> scratch(size_t(width) * header.channels);
                for (uint32_t y = 0; y < height; ++y) {
                    if (!walk.Row(scratch.data(), scratch.size())) return image.Fail("MIF: 分量数据无效");
                }
                probe = walk.offset();
            }
        } else {
            probe = header.dataOffset + static_cast<size_t>(header.BinaryBytes());
        }
        // Embedded images may be separated by white space.
        while (probe < source.size && (source.data[probe] == '\n' || source.data[probe] == ' ' ||
                                       source.data[probe] == '\r' || source.data[probe] == '\t')) {
            ++probe;
        }
    }

    std::vector<uint8_t> samples(size_t(width) * 4);
    if (!image.Create(width, height, depth)) return false;
    if (depth == 8) image.SetGrayPalette();
    for (size_t c = 0; c < count; ++c) {
        const pnm::Header& header = headers[c];
        pnm::SampleReader reader(source, header);
        const uint32_t channels = header.channels;
        for (uint32_t y = 0; y < height; ++y) {
            if (!reader.Row(samples.data(), size_t(width) * channels)) {
                image.FreeBitmap();
                return image.Fail("MIF: 分量数据无效");
            }
            uint8_t* out = image.TopDownRow(y);
            for (uint32_t x = 0; x < width; ++x) {
                uint8_t level = samples[size_t(x) * channels];
                if (header.Bitmap()) level = level ? 0 : 255;  // PBM: 1 is black
                if (depth == 8) out[x] = level;
                else out[3 * x + (2 - c)] = level;  // components red, green, blue; stored blue first
            }
        }
    }
    image.settings.formatCode = IMAGE_FORMAT_PNM;
    return true;
}

}  // namespace

bool Read(ByteSource source, Image& image) {
    // The header's texts and the row buffers are the only allocations that
    // may throw; none of them may leave the codec.
    try {
        return ReadImage(source, image);
    } catch (const std::bad_alloc&) {
        image.FreeBitmap();
        return image.Fail("MIF: 内存不足");
    }
}

}  // namespace imaging::mif
