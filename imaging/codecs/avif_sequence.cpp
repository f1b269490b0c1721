#include "imaging/codecs/avif_sequence.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "imaging/codecs/heif_boxes.h"
#include "imaging/codecs/heif_container.h"

namespace imaging::avif_sequence {

namespace {

using heif_container::Box;
using heif_container::FindBox;
using heif_container::NextBox;

constexpr uint32_t Fourcc(const char (&name)[5]) {
    return uint32_t(uint8_t(name[0])) << 24 | uint32_t(uint8_t(name[1])) << 16 | uint32_t(uint8_t(name[2])) << 8 |
           uint32_t(uint8_t(name[3]));
}

constexpr char kAlphaType[] = "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha";

// A box among the children of `parent` (from `skip` bytes into its payload).
bool ChildOf(ByteSource source, const Box& parent, size_t skip, uint32_t type, Box& found) {
    return parent.end - parent.begin >= skip && FindBox(source, parent.begin + skip, parent.end, type, found);
}

// One trak box, as far as choosing the tracks and finding their first samples needs it.
struct Track {
    uint32_t id = 0;
    uint32_t auxiliaryFor = 0;             // tref auxl: the track this one is an auxiliary image of
    std::vector<uint32_t> premultipliedBy;  // tref prem: the alpha tracks this one's colour is multiplied with
    Box stsd, stsz, stsc, chunkOffsets;
    bool wideOffsets = false;  // co64, not stco
    bool hasSamples = false;   // the tables are there, with at least one chunk
};

Track TrackOf(ByteSource source, const Box& trak) {
    Track track;
    Box tkhd, tref, mdia, minf, stbl;
    if (ChildOf(source, trak, 0, Fourcc("tkhd"), tkhd) && tkhd.end - tkhd.begin >= 4) {
        ByteReader header(ByteSource{source.data, tkhd.end}, tkhd.begin);
        const uint8_t version = header.U8();
        header.Skip(3 + (version == 1 ? 16 : 8));  // flags, creation and modification times
        const uint32_t id = header.U32Be();
        if (header.ok()) track.id = id;
    }
    if (ChildOf(source, trak, 0, Fourcc("tref"), tref)) {
        ByteReader references(source, tref.begin);
        Box reference;
        while (NextBox(references, tref.end, reference)) {
            ByteReader ids(ByteSource{source.data, reference.end}, reference.begin);
            for (uint32_t id = ids.U32Be(); ids.ok(); id = ids.U32Be()) {
                if (reference.type == Fourcc("auxl") && track.auxiliaryFor == 0) track.auxiliaryFor = id;
                if (reference.type == Fourcc("prem")) track.premultipliedBy.push_back(id);
            }
        }
    }
    if (!ChildOf(source, trak, 0, Fourcc("mdia"), mdia) || !ChildOf(source, mdia, 0, Fourcc("minf"), minf) ||
        !ChildOf(source, minf, 0, Fourcc("stbl"), stbl) || !ChildOf(source, stbl, 0, Fourcc("stsd"), track.stsd) ||
        !ChildOf(source, stbl, 0, Fourcc("stsz"), track.stsz) || !ChildOf(source, stbl, 0, Fourcc("stsc"), track.stsc)) {
        return track;
    }
    if (ChildOf(source, stbl, 0, Fourcc("stco"), track.chunkOffsets)) {
        track.wideOffsets = false;
    } else if (ChildOf(source, stbl, 0, Fourcc("co64"), track.chunkOffsets)) {
        track.wideOffsets = true;
    } else {
        return track;
    }
    ByteReader chunks(ByteSource{source.data, track.chunkOffsets.end}, track.chunkOffsets.begin + 4);
    track.hasSamples = track.chunkOffsets.end - track.chunkOffsets.begin >= 8 && chunks.U32Be() > 0;
    return track;
}

// The sample entries of the track's stsd box, in order.
std::vector<Box> SampleEntriesOf(ByteSource source, const Track& track) {
    std::vector<Box> entries;
    if (track.stsd.end - track.stsd.begin < 8) return entries;
    ByteReader reader(source, track.stsd.begin + 8);  // version, flags and the entry count
    Box entry;
    while (NextBox(reader, track.stsd.end, entry)) entries.push_back(entry);
    return entries;
}

bool HasAv1Entry(ByteSource source, const Track& track) {
    const std::vector<Box> entries = SampleEntriesOf(source, track);
    return std::any_of(entries.begin(), entries.end(), [](const Box& e) { return e.type == Fourcc("av01"); });
}

// An av01 sample entry: a visual sample entry's 78 bytes of fields, then
// boxes (av1C; colr; auxi, which names an auxiliary track's kind).
constexpr size_t kVisualEntryFields = 78;

struct Frame {
    size_t begin = 0, end = 0;  // the first sample
    uint16_t width = 0, height = 0;
    Box av1C;
    std::vector<Box> colours;  // its colr boxes
    bool alphaKind = true;     // no auxi box, or one that says alpha
};

// The first sample of `track` and its sample entry. False when the tables
// are damaged: a count that passes its box, a chunk without samples, sizes
// that run out, or any sample of the track outside the file. The walk costs
// the tables' own entries, whatever counts they declare.
bool FirstFrameOf(ByteSource source, const Track& track, Frame& frame) {
    ByteReader sizes(ByteSource{source.data, track.stsz.end}, track.stsz.begin + 4);
    const uint32_t commonSize = sizes.U32Be(), sampleCount = sizes.U32Be();
    const size_t sizeTable = sizes.offset();
    if (!sizes.ok() || sampleCount == 0 || (commonSize == 0 && sizes.remaining() / 4 < sampleCount)) return false;
    ByteReader chunks(ByteSource{source.data, track.chunkOffsets.end}, track.chunkOffsets.begin + 4);
    const uint32_t chunkCount = chunks.U32Be();
    const size_t chunkTable = chunks.offset(), offsetSize = track.wideOffsets ? 8 : 4;
    if (!chunks.ok() || chunkCount == 0 || chunks.remaining() / offsetSize < chunkCount) return false;
    ByteReader runs(ByteSource{source.data, track.stsc.end}, track.stsc.begin + 4);
    const uint32_t runCount = runs.U32Be();
    const size_t runTable = runs.offset();
    if (!runs.ok() || runCount == 0 || runs.remaining() / 12 < runCount) return false;

    auto u32At = [&](size_t at) {
        ByteReader field(source, at);
        return field.U32Be();
    };
    auto chunkOffset = [&](uint32_t chunk) {  // 1-based
        ByteReader field(source, chunkTable + size_t(chunk - 1) * offsetSize);
        return track.wideOffsets ? uint64_t(field.U32Be()) << 32 | field.U32Be() : uint64_t(field.U32Be());
    };
    uint64_t samplesLeft = sampleCount;
    size_t nextSize = 0;  // the first entry of the size table not yet summed
    uint32_t description = 0;
    for (uint32_t run = 0; run < runCount && samplesLeft > 0; ++run) {
        const size_t at = runTable + size_t(run) * 12;
        const uint32_t firstChunk = u32At(at), perChunk = u32At(at + 4);
        const uint64_t nextRun = run + 1 < runCount ? u32At(at + 12) : uint64_t(chunkCount) + 1;
        if ((run == 0 && firstChunk != 1) || firstChunk == 0 || nextRun <= firstChunk || perChunk == 0) return false;
        if (run == 0) description = u32At(at + 8);
        for (uint64_t chunk = firstChunk; chunk < nextRun && chunk <= chunkCount && samplesLeft > 0; ++chunk) {
            const uint64_t offset = chunkOffset(uint32_t(chunk));
            const uint64_t count = std::min<uint64_t>(perChunk, samplesLeft);
            uint64_t bytes = 0;
            if (commonSize != 0) {
                bytes = count * commonSize;
            } else {
                for (uint64_t n = 0; n < count; ++n, ++nextSize) bytes += u32At(sizeTable + nextSize * 4);
            }
            if (offset > source.size || bytes > source.size - offset) return false;
            if (chunk == 1) {
                const uint64_t first = commonSize != 0 ? commonSize : u32At(sizeTable);
                frame.begin = size_t(offset);
                frame.end = size_t(offset + first);
            }
            samplesLeft -= count;
        }
    }
    if (frame.end <= frame.begin) return false;

    const std::vector<Box> entries = SampleEntriesOf(source, track);
    if (description == 0 || description > entries.size()) return false;
    const Box& entry = entries[description - 1];
    if (entry.type != Fourcc("av01") || entry.end - entry.begin < kVisualEntryFields) return false;
    ByteReader fields(source, entry.begin + 24);
    frame.width = fields.U16Be();
    frame.height = fields.U16Be();
    ByteReader boxes(source, entry.begin + kVisualEntryFields);
    Box box;
    bool hasConfiguration = false;
    while (NextBox(boxes, entry.end, box)) {
        if (box.type == Fourcc("av1C") && !hasConfiguration) frame.av1C = box, hasConfiguration = true;
        if (box.type == Fourcc("colr") && frame.colours.size() < 2) frame.colours.push_back(box);
        if (box.type == Fourcc("auxi") && box.end - box.begin >= 4) {
            const size_t length = box.end - box.begin - 4;
            const char* name = reinterpret_cast<const char*>(source.data + box.begin + 4);
            frame.alphaKind = std::string(name, std::find(name, name + length, '\0')) == kAlphaType;
        }
    }
    return hasConfiguration && frame.width > 0 && frame.height > 0;
}

// The bytes of a still AVIF file, written box by box.
class StillWriter {
public:
    std::vector<uint8_t> bytes;

    void U8(uint32_t v) { bytes.push_back(uint8_t(v)); }
    void U16(uint32_t v) { U8(v >> 8), U8(v); }
    void U32(uint32_t v) { U16(v >> 16), U16(v); }
    void Raw(const uint8_t* data, size_t size) { bytes.insert(bytes.end(), data, data + size); }
    void Text(const char* text) { Raw(reinterpret_cast<const uint8_t*>(text), std::strlen(text) + 1); }
    // A box opened here: its size is set by End.
    size_t Begin(uint32_t type) {
        const size_t start = bytes.size();
        U32(0), U32(type);
        return start;
    }
    size_t BeginFull(uint32_t type, uint32_t versionAndFlags) {
        const size_t start = Begin(type);
        U32(versionAndFlags);
        return start;
    }
    void End(size_t start) { Patch(start, uint32_t(bytes.size() - start)); }
    void Patch(size_t at, uint32_t v) {
        for (int n = 0; n < 4; ++n) bytes[at + size_t(n)] = uint8_t(v >> (24 - 8 * n));
    }
};

// A file of one av01 item (1) of the colour frame and, with `alpha`, its
// alpha auxiliary item (2), each with its sample entry's size, av1C and colr
// boxes as its properties and its sample as its data.
std::vector<uint8_t> StillOf(ByteSource source, const Frame& colour, const Frame* alpha, bool premultiplied) {
    StillWriter w;
    const size_t ftyp = w.Begin(Fourcc("ftyp"));
    w.U32(Fourcc("avif")), w.U32(0), w.U32(Fourcc("avif")), w.U32(Fourcc("mif1")), w.U32(Fourcc("miaf"));
    w.End(ftyp);
    const size_t meta = w.BeginFull(Fourcc("meta"), 0);
    const size_t hdlr = w.BeginFull(Fourcc("hdlr"), 0);
    w.U32(0), w.U32(Fourcc("pict")), w.U32(0), w.U32(0), w.U32(0), w.U8(0);
    w.End(hdlr);
    const size_t pitm = w.BeginFull(Fourcc("pitm"), 0);
    w.U16(1);
    w.End(pitm);
    const int items = alpha ? 2 : 1;
    const size_t iinf = w.BeginFull(Fourcc("iinf"), 0);
    w.U16(uint32_t(items));
    for (int item = 1; item <= items; ++item) {
        const size_t infe = w.BeginFull(Fourcc("infe"), 2u << 24);
        w.U16(uint32_t(item)), w.U16(0), w.U32(Fourcc("av01")), w.U8(0);
        w.End(infe);
    }
    w.End(iinf);
    if (alpha) {
        const size_t iref = w.BeginFull(Fourcc("iref"), 0);
        const size_t auxl = w.Begin(Fourcc("auxl"));
        w.U16(2), w.U16(1), w.U16(1);
        w.End(auxl);
        if (premultiplied) {
            const size_t prem = w.Begin(Fourcc("prem"));
            w.U16(1), w.U16(1), w.U16(2);
            w.End(prem);
        }
        w.End(iref);
    }
    const size_t iprp = w.Begin(Fourcc("iprp"));
    const size_t ipco = w.Begin(Fourcc("ipco"));
    std::vector<uint8_t> associations[2];  // each item's, as ipma writes them
    uint32_t index = 0;
    for (int item = 0; item < items; ++item) {
        const Frame& frame = item == 0 ? colour : *alpha;
        const size_t ispe = w.BeginFull(Fourcc("ispe"), 0);
        w.U32(frame.width), w.U32(frame.height);
        w.End(ispe);
        associations[item].push_back(uint8_t(++index));
        w.Raw(source.data + frame.av1C.start, frame.av1C.end - frame.av1C.start);
        associations[item].push_back(uint8_t(0x80 | ++index));  // essential
        for (const Box& colr : frame.colours) {
            w.Raw(source.data + colr.start, colr.end - colr.start);
            associations[item].push_back(uint8_t(++index));
        }
        if (item == 1) {
            const size_t auxC = w.BeginFull(Fourcc("auxC"), 0);
            w.Text(kAlphaType);
            w.End(auxC);
            associations[item].push_back(uint8_t(0x80 | ++index));
        }
    }
    w.End(ipco);
    const size_t ipma = w.BeginFull(Fourcc("ipma"), 0);
    w.U32(uint32_t(items));
    for (int item = 0; item < items; ++item) {
        w.U16(uint32_t(item + 1)), w.U8(uint32_t(associations[item].size()));
        w.Raw(associations[item].data(), associations[item].size());
    }
    w.End(ipma);
    w.End(iprp);
    // Version 0, 4-byte offsets and lengths, no base offset.
    const size_t iloc = w.BeginFull(Fourcc("iloc"), 0);
    w.U8(0x44), w.U8(0), w.U16(uint32_t(items));
    size_t offsetAt[2] = {};
    for (int item = 0; item < items; ++item) {
        const Frame& frame = item == 0 ? colour : *alpha;
        w.U16(uint32_t(item + 1)), w.U16(0), w.U16(1);
        offsetAt[item] = w.bytes.size();
        w.U32(0), w.U32(uint32_t(frame.end - frame.begin));
    }
    w.End(iloc);
    w.End(meta);
    const size_t mdat = w.Begin(Fourcc("mdat"));
    for (int item = 0; item < items; ++item) {
        const Frame& frame = item == 0 ? colour : *alpha;
        w.Patch(offsetAt[item], uint32_t(w.bytes.size()));
        w.Raw(source.data + frame.begin, frame.end - frame.begin);
    }
    w.End(mdat);
    return w.bytes;
}

// True when the file's top-level boxes follow one another to its very end
// (the last may reach it with a size of 0): a box that runs past the end
// means a file cut short.
bool BoxesReachTheEnd(ByteSource source) {
    ByteReader reader(source);
    Box box;
    while (NextBox(reader, source.size, box)) {
        if (box.end == source.size) return true;
    }
    return false;
}

}  // namespace

bool HasTracksOnly(ByteSource source) {
    Box moov, meta, pitm;
    if (!FindBox(source, 0, source.size, Fourcc("moov"), moov)) return false;
    return !FindBox(source, 0, source.size, Fourcc("meta"), meta) || !ChildOf(source, meta, 4, Fourcc("pitm"), pitm);
}

bool Read(ByteSource source, Image& image) {
    auto damaged = [&] { return image.Fail("AVIF: 文件结构损坏"); };
    Box moov;
    if (!BoxesReachTheEnd(source) || !FindBox(source, 0, source.size, Fourcc("moov"), moov)) return damaged();
    std::vector<Track> tracks;
    ByteReader children(source, moov.begin);
    Box trak;
    while (NextBox(children, moov.end, trak)) {
        if (trak.type == Fourcc("trak")) tracks.push_back(TrackOf(source, trak));
    }
    // The first AV1 track that is no auxiliary image, then the first AV1
    // track that is an auxiliary image of it, as avifdec chooses them.
    auto usable = [&](const Track& t) { return t.id != 0 && t.hasSamples && HasAv1Entry(source, t); };
    const auto colourTrack =
        std::find_if(tracks.begin(), tracks.end(), [&](const Track& t) { return usable(t) && t.auxiliaryFor == 0; });
    if (colourTrack == tracks.end()) return image.Fail("AVIF: 没有主图像");
    Frame colour;
    if (!FirstFrameOf(source, *colourTrack, colour)) return damaged();
    Frame alpha;
    bool hasAlpha = false, premultiplied = false;
    for (const Track& t : tracks) {
        if (!usable(t) || t.auxiliaryFor != colourTrack->id) continue;
        alpha = Frame{};
        if (!FirstFrameOf(source, t, alpha)) return damaged();
        // A depth map or another kind of auxiliary track is no alpha.
        if (!alpha.alphaKind) continue;
        hasAlpha = true;
        premultiplied = std::find(colourTrack->premultipliedBy.begin(), colourTrack->premultipliedBy.end(), t.id) !=
                        colourTrack->premultipliedBy.end();
        break;
    }
    // The still file's offsets have 32 bits.
    const uint64_t sampleBytes = uint64_t(colour.end - colour.begin) + (hasAlpha ? alpha.end - alpha.begin : 0);
    if (sampleBytes > (uint64_t(1) << 31)) return image.Fail("AVIF: 图像尺寸无效或过大");
    std::vector<uint8_t> still;
    try {
        still = StillOf(source, colour, hasAlpha ? &alpha : nullptr, premultiplied);
    } catch (const std::bad_alloc&) {
        return image.Fail("内存不足");
    }
    return heif_container::Read({still.data(), still.size()}, heif_container::Coding::Av1, IMAGE_FORMAT_AVIF, image);
}

}  // namespace imaging::avif_sequence
