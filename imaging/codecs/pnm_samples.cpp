/*
 * Parses PNM and PAM headers and turns the sample data after them into 8-bit samples, a row at a
 * time. ParseHeader fills a Header, whose byte counts let a caller reject short data before
 * allocating. A SampleReader then starts at the header's dataOffset and moves its own offset
 * forward with each successful row, so rows must be read in order. Text headers and text samples
 * share the same number and separator scanning.
 */
#include "imaging/codecs/pnm_samples.h"

#include <cstring>

namespace imaging::pnm {

namespace {

bool IsSpace(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Skips white space and '#' comments, which run to the end of their line.
void SkipSeparators(ByteSource source, size_t& at) {
    while (at < source.size) {
        if (IsSpace(source.data[at])) {
            ++at;
        } else if (source.data[at] == '#') {
            while (at < source.size && source.data[at] != '\n' && source.data[at] != '\r') ++at;
        } else {
            return;
        }
    }
}

// Skips separators, then reads decimal digits and stops at the first other character without
// consuming it. Fails, leaving value untouched, when there is no digit or the number exceeds 32
// bits. Testing after each digit also keeps the 64-bit result from overflowing.
bool ReadNumber(ByteSource source, size_t& at, uint32_t& value) {
    SkipSeparators(source, at);
    uint64_t result = 0;
    const size_t start = at;
    while (at < source.size && source.data[at] >= '0' && source.data[at] <= '9') {
        result = result * 10 + (source.data[at] - '0');
        if (result > 0xFFFFFFFFu) return false;
        ++at;
    }
    if (at == start) return false;
    value = static_cast<uint32_t>(result);
    return true;
}

// PAM: lines of "KEYWORD value" up to ENDHDR.
bool ParsePamHeader(ByteSource source, size_t at, Header& header, std::string& error) {
    bool haveWidth = false, haveHeight = false, haveDepth = false, haveMaxval = false;
    std::string tupleType;
    for (;;) {
        // A '#' counts as a comment only where a token could start; inside a keyword it is part of
        // the word.
        SkipSeparators(source, at);
        size_t end = at;
        while (end < source.size && !IsSpace(source.data[end])) ++end;
        const std::string keyword(reinterpret_cast<const char*>(source.data + at), end - at);
        at = end;
        // The keyword is empty only when the source has run out.
        if (keyword.empty()) return error = "PAM: 缺少 ENDHDR", false;
        if (keyword == "ENDHDR") {
            // The raster starts after the end of this line.
            while (at < source.size && source.data[at] != '\n') ++at;
            if (at == source.size) return error = "PAM: 文件太短", false;
            header.dataOffset = at + 1;
            break;
        }
        if (keyword == "TUPLTYPE") {
            while (at < source.size && (source.data[at] == ' ' || source.data[at] == '\t')) ++at;
            size_t lineEnd = at;
            while (lineEnd < source.size && source.data[lineEnd] != '\n' && source.data[lineEnd] != '\r') ++lineEnd;
            // The rest of the line is kept whole, as it is text and not a number. A repeated
            // TUPLTYPE replaces the earlier one, as with the other keywords.
            tupleType.assign(reinterpret_cast<const char*>(source.data + at), lineEnd - at);
            at = lineEnd;
            continue;
        }
        uint32_t value = 0;
        if (!ReadNumber(source, at, value)) return error = "PAM: 文件头无效", false;
        if (keyword == "WIDTH") header.width = value, haveWidth = true;
        else if (keyword == "HEIGHT") header.height = value, haveHeight = true;
        else if (keyword == "DEPTH") header.channels = value, haveDepth = true;
        else if (keyword == "MAXVAL") header.maxval = value, haveMaxval = true;
        else return error = "PAM: 未知的关键字", false;
    }
    if (!haveWidth || !haveHeight || !haveDepth || !haveMaxval) return error = "PAM: 文件头不完整", false;
    if (header.channels < 1 || header.channels > 4) return error = "PAM: 不支持的 DEPTH", false;
    header.alpha = header.channels == 2 || header.channels == 4;
    // Two or four channels are accepted only when the tuple type names alpha, so RGB_ALPHA passes
    // while four channels of another meaning, or with no TUPLTYPE, are refused.
    if (header.alpha && tupleType.find("_ALPHA") == std::string::npos) {
        return error = "PAM: 不支持的 TUPLTYPE", false;
    }
    return true;
}

}  // namespace

uint64_t Header::BinaryBytes() const {
    if (Ascii()) return 0;
    // Each packed row is padded to a whole byte: 10 x 3 pixels take 2 * 3 = 6 bytes, not 4.
    if (kind == '4') return (uint64_t(width) + 7) / 8 * height;
    const uint64_t sampleBytes = maxval > 255 ? 2 : 1;
    return uint64_t(width) * height * channels * sampleBytes;
}

uint64_t Header::MinimumBytes() const {
    if (!Ascii()) return BinaryBytes();
    // Four P2 samples need at least 7 bytes, four digits and three separators. The subtraction
    // relies on ParseHeader having refused zero sizes.
    const uint64_t samples = uint64_t(width) * height * channels;
    // P1 digits need no separator; P2 and P3 numbers need one between them.
    return kind == '1' ? samples : samples * 2 - 1;
}

// Parses the header at offset, though dataOffset is counted from the start of the source. On
// success the width, height and maxval are nonzero, which Scale and MinimumBytes depend on.
bool ParseHeader(ByteSource source, size_t offset, Header& header, std::string& error) {
    header = Header{};
    if (source.size < offset + 3 || source.data[offset] != 'P') return error = "PNM: 不是 PNM 文件", false;
    header.kind = static_cast<char>(source.data[offset + 1]);
    if (header.kind < '1' || header.kind > '7') return error = "PNM: 不是 PNM 文件", false;
    size_t at = offset + 2;
    if (!IsSpace(source.data[at])) return error = "PNM: 不是 PNM 文件", false;
    if (header.kind == '7') {
        if (!ParsePamHeader(source, at, header, error)) return false;
    } else {
        header.channels = header.kind == '3' || header.kind == '6' ? 3 : 1;
        if (!ReadNumber(source, at, header.width) || !ReadNumber(source, at, header.height)) {
            return error = "PNM: 文件头无效", false;
        }
        if (!header.Bitmap() && !ReadNumber(source, at, header.maxval)) return error = "PNM: 文件头无效", false;
        // Exactly one white-space character ends the header.
        if (at >= source.size || !IsSpace(source.data[at])) return error = "PNM: 文件头无效", false;
        // No further white space is skipped, because the first raster byte may itself have the
        // value of a space or newline.
        header.dataOffset = at + 1;
    }
    if (header.maxval < 1 || header.maxval > 65535) return error = "PNM: maxval 无效", false;
    if (header.width == 0 || header.height == 0) return error = "PNM: 尺寸无效", false;
    return true;
}

SampleReader::SampleReader(ByteSource source, const Header& header)
    : source_(source), header_(header), offset_(header.dataOffset) {
    // One-byte samples have just 256 values, so their scaling is worked out once here and Row
    // avoids a division per sample.
    for (uint32_t value = 0; value < 256; ++value) table_[value] = Scale(value);
}

// Maps 0..maxval to 0..255, rounding to nearest by adding half the divisor: with maxval 100, 50
// gives (12750 + 50) / 100 = 128. Values above maxval become 255.
uint8_t SampleReader::Scale(uint32_t value) const {
    const uint32_t maxval = header_.maxval;
    if (value >= maxval) return 255;
    return static_cast<uint8_t>((uint64_t(value) * 255 + maxval / 2) / maxval);
}

bool SampleReader::AsciiNumber(uint32_t& value) {
    return ReadNumber(source_, offset_, value);
}

// Writes the next count samples to out, one byte each. Returns false when the data ends early or a
// text sample is malformed; out may then be partly written.
bool SampleReader::Row(uint8_t* out, size_t count) {
    const uint8_t* data = source_.data;
    const size_t size = source_.size;
    switch (header_.kind) {
        case '1':
            for (size_t i = 0; i < count; ++i) {
                SkipSeparators(source_, offset_);
                // One digit is one sample, so "0110" is four of them; ReadNumber would take it as
                // a single number.
                if (offset_ >= size || (data[offset_] != '0' && data[offset_] != '1')) return false;
                out[i] = data[offset_++] - '0';
            }
            return true;
        case '2':
        case '3':
            for (size_t i = 0; i < count; ++i) {
                uint32_t value = 0;
                if (!AsciiNumber(value)) return false;
                out[i] = Scale(value);
            }
            return true;
        case '4': {
            const size_t rowBytes = (count + 7) / 8;
            if (size - offset_ < rowBytes) return false;
            // The leftmost pixel is the highest bit: sample 9 comes from byte 1, bit 6.
            for (size_t i = 0; i < count; ++i) out[i] = (data[offset_ + i / 8] >> (7 - i % 8)) & 1;
            offset_ += rowBytes;
            return true;
        }
        default:
            break;
    }
    if (header_.maxval > 255) {
        // Halving what remains, rather than doubling count, keeps the comparison free of overflow.
        if ((size - offset_) / 2 < count) return false;
        const uint8_t* in = data + offset_;
        if (header_.maxval == 65535) {
            // The common case, with a constant divisor the compiler turns into a multiplication.
            for (size_t i = 0; i < count; ++i) {
                // Two-byte samples are stored high byte first.
                const uint32_t value = uint32_t(in[2 * i]) << 8 | in[2 * i + 1];
                // Same rounding as Scale. The largest sum, 65535 * 255 + 32767 = 16744192, fits in
                // 32 bits.
                out[i] = static_cast<uint8_t>((value * 255u + 32767u) / 65535u);
            }
        } else {
            for (size_t i = 0; i < count; ++i) out[i] = Scale(uint32_t(in[2 * i]) << 8 | in[2 * i + 1]);
        }
        offset_ += 2 * count;
        return true;
    }
    if (size - offset_ < count) return false;
    const uint8_t* in = data + offset_;
    if (header_.maxval == 255) {
        // At maxval 255 scaling changes nothing, so the bytes are copied as they are.
        std::memcpy(out, in, count);
    } else {
        for (size_t i = 0; i < count; ++i) out[i] = table_[in[i]];
    }
    offset_ += count;
    return true;
}

}  // namespace imaging::pnm
