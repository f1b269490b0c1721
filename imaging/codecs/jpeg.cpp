#include "imaging/codecs/jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "imaging/bitmap_blocks.h"
#include "imaging/codecs/jpeg_exif.h"
#include "imaging/colour/image_colour.h"
#include "imaging/colour/transform_cache.h"
#include "imaging/orientation.h"

// libjpeg reports a fatal error by calling error_exit, which must not return.
// Ours longjmps back to a setjmp in a function that owns nothing but plain
// data (the *Job structs below), so no C++ destructor is ever skipped; the
// library objects are released by guards one frame further out, which the
// jump never crosses.

namespace imaging::jpeg {

namespace {

// A progressive file may hold any number of scans, each one a pass over the
// whole coefficient buffer; a few hundred tiny scans make a decoding bomb.
constexpr int kMaxScans = 500;
// What libjpeg may take besides the whole-image coefficient buffers: its
// tables, row buffers and the colour conversion of one iMCU row.
constexpr uint64_t kWorkingMemory = uint64_t(64) << 20;
// Scanlines handed to libjpeg per call: one iMCU row of 4:2:0 data.
constexpr int kStripRows = 16;
constexpr size_t kOutputBlock = 64 * 1024;

struct ErrorManager {
    jpeg_error_mgr manager;  // first, so that the library's pointer is ours too
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void ExitWithError(j_common_ptr info) {
    auto* error = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, error->message);
    std::longjmp(error->jump, 1);
}

[[noreturn]] void ExitWithMessage(j_common_ptr info, const char* format, unsigned long long a = 0,
                                  unsigned long long b = 0, unsigned long long c = 0) {
    auto* error = reinterpret_cast<ErrorManager*>(info->err);
    std::snprintf(error->message, sizeof error->message, format, a, b, c);
    std::longjmp(error->jump, 1);
}

// Messages are never printed.
void IgnoreMessage(j_common_ptr) {}

// Warnings (corrupt data libjpeg skips or resynchronises past, the end of
// the data) only count: whether the scans are whole is tracked by the
// reader itself, from the decoder's position.
void CountWarning(j_common_ptr info, int level) {
    if (level < 0) ++info->err->num_warnings;
}

void InstallErrorManager(ErrorManager& error) {
    jpeg_std_error(&error.manager);
    error.manager.error_exit = ExitWithError;
    error.manager.emit_message = CountWarning;
    error.manager.output_message = IgnoreMessage;
    error.message[0] = '\0';
}

// ---- reading ---------------------------------------------------------------

// libjpeg's entropy decoder module as its jpegint.h declares it (the same
// since release 6b). The reader puts itself between the coefficient
// controller and decode_mcu to know, MCU by MCU, where each scan stands.
struct EntropyDecoderModule {
    void (*start_pass)(j_decompress_ptr);
    boolean (*decode_mcu)(j_decompress_ptr, JBLOCKROW*);
    boolean insufficient_data;  // the Huffman decoders: a marker or the end came before the bits it needed
};

// Whether the file is whole, as a fact of its scans. libjpeg goes on past
// the end of the data as if an EOI had come and hands over the missing
// coefficients as zeros: grey rows, or a blurred progressive picture. Its
// Huffman decoders say when a scan needed bits the data did not hold; its
// arithmetic decoder never does (meeting a marker is legal there: the
// encoder drops the final zero bytes and the decoder supplies zeros).
struct ScanTracker {
    EntropyDecoderModule* entropy = nullptr;
    void (*libraryStartPass)(j_decompress_ptr) = nullptr;
    boolean (*libraryDecodeMcu)(j_decompress_ptr, JBLOCKROW*) = nullptr;
    boolean (*libraryFill)(j_decompress_ptr) = nullptr;
    bool dataEnded = false;  // the source ran dry and supplied libjpeg's stand-in EOI
    int scan = 0;
    uint64_t mcusInScan = 0, mcusDecoded = 0;
    int scanComponents[MAX_COMPS_IN_SCAN] = {};
    int componentsInScan = 0;
    bool covered[MAX_COMPONENTS] = {};  // by a scan that reached its last MCU
};

struct DecodeJob {
    jpeg_decompress_struct info{};
    ErrorManager error{};
    jpeg_progress_mgr progress{};
    bool created = false;
    ExifFacts exif;
    ScanTracker scans;
};

DecodeJob& JobOf(j_decompress_ptr info) {
    return *static_cast<DecodeJob*>(info->client_data);
}

void BeginScan(j_decompress_ptr info, ScanTracker& scans) {
    ++scans.scan;
    scans.mcusInScan = uint64_t(info->MCUs_per_row) * info->MCU_rows_in_scan;
    scans.mcusDecoded = 0;
    scans.componentsInScan = info->comps_in_scan < MAX_COMPS_IN_SCAN ? info->comps_in_scan : MAX_COMPS_IN_SCAN;
    for (int i = 0; i < scans.componentsInScan; ++i) {
        scans.scanComponents[i] = info->cur_comp_info[i]->component_index;
    }
}

boolean DecodeTrackedMcu(j_decompress_ptr info, JBLOCKROW* blocks) {
    ScanTracker& scans = JobOf(info).scans;
    if (!scans.libraryDecodeMcu(info, blocks)) return FALSE;  // suspends only on a source that can
    const bool last = ++scans.mcusDecoded >= scans.mcusInScan;
    // The data has ended inside this scan when the decoder went past it: a
    // Huffman decoder that lacked bits, or the arithmetic decoder reading
    // the stand-in EOI before the scan's last MCU. Stopping here costs only
    // the rows the data reached.
    const bool ranOut = info->arith_code ? scans.dataEnded && info->unread_marker != 0 && !last
                                         : scans.entropy->insufficient_data != FALSE;
    if (ranOut) {
        ExitWithMessage(reinterpret_cast<j_common_ptr>(info), "scan %llu ends at MCU %llu of %llu",
                        static_cast<unsigned long long>(scans.scan), scans.mcusDecoded, scans.mcusInScan);
    }
    if (last) {
        for (int i = 0; i < scans.componentsInScan; ++i) scans.covered[scans.scanComponents[i]] = true;
    }
    return TRUE;
}

// The arithmetic and progressive decoders choose their decode_mcu per scan.
void TrackDecodeMcu(ScanTracker& scans) {
    if (scans.entropy->decode_mcu == DecodeTrackedMcu) return;
    scans.libraryDecodeMcu = scans.entropy->decode_mcu;
    scans.entropy->decode_mcu = DecodeTrackedMcu;
}

void StartTrackedScan(j_decompress_ptr info) {
    ScanTracker& scans = JobOf(info).scans;
    scans.libraryStartPass(info);
    TrackDecodeMcu(scans);
    BeginScan(info, scans);
}

boolean FillTrackedSource(j_decompress_ptr info) {
    ScanTracker& scans = JobOf(info).scans;
    scans.dataEnded = true;
    return scans.libraryFill(info);
}

// libjpeg calls the progress monitor before it decodes any data, but only
// after it has set up its modules and begun the first scan: the first call
// is where the tracking starts.
void MonitorProgress(j_common_ptr common) {
    if (!common->is_decompressor) return;
    auto* info = reinterpret_cast<j_decompress_ptr>(common);
    ScanTracker& scans = JobOf(info).scans;
    if (!scans.entropy && info->entropy) {
        scans.entropy = reinterpret_cast<EntropyDecoderModule*>(info->entropy);
        scans.libraryStartPass = scans.entropy->start_pass;
        scans.entropy->start_pass = StartTrackedScan;
        TrackDecodeMcu(scans);
        BeginScan(info, scans);
    }
    if (info->input_scan_number > kMaxScans) ExitWithMessage(common, "more than %llu scans", kMaxScans);
}

// Once no more data will be read: every component was covered by a scan
// that reached its last MCU, and a file whose data ended without its EOI
// left nothing to come, so it lacked no more than that marker (a
// progressive file must have refined every coefficient down to its last bit).
// Gives what is missing, or nothing when the file is whole.
const char* WhatTheScansLack(const DecodeJob& job) {
    const jpeg_decompress_struct& info = job.info;
    if (!job.scans.entropy) return "scans not tracked";
    for (int component = 0; component < info.num_components; ++component) {
        if (!job.scans.covered[component]) return "a component without a whole scan";
    }
    if (!job.scans.dataEnded || !info.progressive_mode) return nullptr;
    if (!info.coef_bits) return "no refinement state";
    for (int component = 0; component < info.num_components; ++component) {
        for (int coefficient = 0; coefficient < DCTSIZE2; ++coefficient) {
            if (info.coef_bits[component][coefficient] != 0) return "the data ends before its refinements";
        }
    }
    return nullptr;
}

// libjpeg keeps the coefficients of a progressive or multi-scan file whole,
// as much as the frame declares, which the depth rule has bounded already.
// Their pages are first touched as the scans reach them, and a scan that
// runs out of data stops the decode, so a short file costs what it holds.
// 0 (no bound) where a long cannot say it, as on 64-bit Windows.
long WholeImageBudget(const jpeg_decompress_struct& info) {
    uint64_t bytes = kWorkingMemory;
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info& component = info.comp_info[c];
        const uint64_t h = component.h_samp_factor, v = component.v_samp_factor;
        const uint64_t columns = (component.width_in_blocks + h - 1) / h * h;
        const uint64_t rows = (component.height_in_blocks + v - 1) / v * v;
        bytes += columns * rows * sizeof(JBLOCK);
    }
    constexpr uint64_t kLongMax = static_cast<uint64_t>(std::numeric_limits<long>::max());
    return bytes > kLongMax ? 0 : static_cast<long>(bytes);
}

struct DecodeGuard {
    DecodeJob& job;
    ~DecodeGuard() {
        if (job.created) jpeg_destroy_decompress(&job.info);
    }
};

// Where the decoded scanlines go. With the upright orientation (or a plain
// vertical flip) and a colour space libjpeg converts itself, every scanline
// is decoded straight into its bitmap row; otherwise it lands in `strip` and
// is converted and placed from there.
struct Placement {
    Image* image = nullptr;
    int orientation = 1;
    bool direct = true;
    bool cmyk = false;
    bool adobeInverted = false;
    uint32_t fileWidth = 0, fileHeight = 0;
    uint8_t* strip = nullptr;
    size_t stripStride = 0;
    // CMYK through its profile: each row's colours land here first.
    const SrgbTransform* cmykTransform = nullptr;
    uint8_t* colourRow = nullptr;
    // RGB and grey through their profile: each band of rows as libjpeg
    // hands it out, while it is in the cache.
    const SrgbRows* rowColour = nullptr;
};

// The ICC profile of APP2 "ICC_PROFILE" markers: each holds a chunk, its
// sequence number (from 1) and the count of chunks. Empty unless every
// chunk from 1 to the count is there exactly once, all with the same count.
std::vector<uint8_t> IccProfileOf(const jpeg_decompress_struct& info) {
    static const char kTag[] = "ICC_PROFILE";  // with its terminating zero
    constexpr size_t kHeader = sizeof kTag + 2;
    const jpeg_saved_marker_ptr none = nullptr;
    std::vector<jpeg_saved_marker_ptr> chunks;
    int count = 0;
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker; marker = marker->next) {
        if (marker->marker != JPEG_APP0 + 2 || marker->data_length < kHeader ||
            std::memcmp(marker->data, kTag, sizeof kTag) != 0) {
            continue;
        }
        const int sequence = marker->data[sizeof kTag], total = marker->data[sizeof kTag + 1];
        if (count == 0) {
            count = total;
            chunks.assign(size_t(count), none);
        }
        if (total != count || sequence < 1 || sequence > count || chunks[size_t(sequence - 1)]) return {};
        chunks[size_t(sequence - 1)] = marker;
    }
    size_t size = 0;
    for (jpeg_saved_marker_ptr chunk : chunks) {
        if (!chunk) return {};
        size += chunk->data_length - kHeader;
    }
    std::vector<uint8_t> profile;
    profile.reserve(size);
    for (jpeg_saved_marker_ptr chunk : chunks) {
        profile.insert(profile.end(), chunk->data + kHeader, chunk->data + chunk->data_length);
    }
    return profile;
}

bool ReadHeader(DecodeJob& job, ByteSource source) {
    InstallErrorManager(job.error);
    job.info.err = &job.error.manager;
    if (setjmp(job.error.jump)) return false;
    job.created = true;
    jpeg_create_decompress(&job.info);
    job.info.client_data = &job;
    job.progress.progress_monitor = MonitorProgress;
    job.info.progress = &job.progress;
    jpeg_mem_src(&job.info, source.data, static_cast<unsigned long>(source.size));
    job.scans.libraryFill = job.info.src->fill_input_buffer;
    job.info.src->fill_input_buffer = FillTrackedSource;
    jpeg_save_markers(&job.info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&job.info, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&job.info, TRUE);
    for (jpeg_saved_marker_ptr marker = job.info.marker_list; marker; marker = marker->next) {
        size_t tiffStart = 0;
        if (marker->marker == JPEG_APP0 + 1 && IsExifSegment(marker->data, marker->data_length, tiffStart)) {
            job.exif = ParseExif(marker->data + tiffStart, marker->data_length - tiffStart);
            break;
        }
    }
    return true;
}

// Realises libjpeg's buffers (within the memory bound) and, for a
// progressive file, reads all of its scans.
bool StartDecompress(DecodeJob& job) {
    if (setjmp(job.error.jump)) return false;
    jpeg_start_decompress(&job.info);
    return true;
}

inline uint8_t Product(unsigned a, unsigned b) {
    return static_cast<uint8_t>((a * b + 127) / 255);
}

// Adobe's CMYK files (and every YCCK file, which libjpeg turns into CMYK)
// store the inks inverted: 255 is no ink. Converted in place, 4 bytes to 3.
void CmykToBgr(uint8_t* row, uint32_t width, bool inverted) {
    const uint8_t* in = row;
    uint8_t* out = row;
    for (uint32_t x = 0; x < width; ++x, in += 4, out += 3) {
        unsigned c = in[0], m = in[1], y = in[2], k = in[3];
        if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        const uint8_t red = Product(c, k), green = Product(m, k), blue = Product(y, k);
        out[0] = blue;
        out[1] = green;
        out[2] = red;
    }
}

bool ReadScanlines(DecodeJob& job, const Placement& placement) {
    if (setjmp(job.error.jump)) return false;
    jpeg_decompress_struct& info = job.info;
    Image& image = *placement.image;
    const uint32_t height = info.output_height;
    while (info.output_scanline < height) {
        const uint32_t first = info.output_scanline;
        const uint32_t wanted = height - first < uint32_t(kStripRows) ? height - first : uint32_t(kStripRows);
        JSAMPROW rows[kStripRows];
        for (uint32_t r = 0; r < wanted; ++r) {
            if (!placement.direct) rows[r] = placement.strip + placement.stripStride * r;
            else if (placement.orientation == 4) rows[r] = image.StoredRow(first + r);
            else rows[r] = image.TopDownRow(first + r);
        }
        const uint32_t got = jpeg_read_scanlines(&info, rows, wanted);
        if (got == 0) {
            std::snprintf(job.error.message, sizeof job.error.message, "no scanlines");
            return false;
        }
        if (placement.rowColour) {
            for (uint32_t r = 0; r < got; ++r) placement.rowColour->Convert(rows[r], placement.fileWidth);
        }
        if (placement.direct) continue;
        for (uint32_t r = 0; r < got; ++r) {
            uint8_t* row = rows[r];
            if (placement.cmykTransform) {
                placement.cmykTransform->Run(row, placement.colourRow, placement.fileWidth);
                row = placement.colourRow;
            } else if (placement.cmyk) {
                CmykToBgr(row, placement.fileWidth, placement.adobeInverted);
            }
            PlaceStoredRow(image, placement.orientation, placement.fileWidth, placement.fileHeight, first + r, row,
                           nullptr);
        }
    }
    return true;
}

int RoundDotsPerInch(double dotsPerInch) {
    if (!(dotsPerInch >= 1)) return 0;
    if (dotsPerInch > 1e6) return 1000000;
    return static_cast<int>(dotsPerInch + 0.5);
}

// EXIF first, then the JFIF density (units 1 dots per inch, 2 dots per cm;
// unit 0 is an aspect ratio only), then the kit's default.
void TakeResolution(const DecodeJob& job, Image& image, bool swapAxes) {
    int x = 0, y = 0;
    if (job.exif.hasResolution) {
        x = RoundDotsPerInch(job.exif.xDotsPerInch);
        y = RoundDotsPerInch(job.exif.yDotsPerInch);
    }
    if ((x == 0 || y == 0) && job.info.saw_JFIF_marker &&
        (job.info.density_unit == 1 || job.info.density_unit == 2)) {
        const double scale = job.info.density_unit == 2 ? 2.54 : 1.0;
        x = RoundDotsPerInch(job.info.X_density * scale);
        y = RoundDotsPerInch(job.info.Y_density * scale);
    }
    if (x == 0 || y == 0) x = y = kDefaultDotsPerInch;
    if (swapAxes) std::swap(x, y);
    image.SetResolution(x, y);
}

bool Decode(ByteSource source, Image& image) {
    // SOI followed by the start of a marker.
    if (source.size < 3 || source.data[0] != 0xFF || source.data[1] != 0xD8 || source.data[2] != 0xFF) {
        return image.Fail("JPEG: 不是 JPEG 文件");
    }
    DecodeJob job;
    DecodeGuard guard{job};
    auto refuse = [&](const char* what) {
        std::string text = std::string("JPEG: ") + what;
        if (job.error.message[0]) text += std::string(": ") + job.error.message;
        return image.Fail(text);
    };
    if (!ReadHeader(job, source)) return refuse("文件头无效");
    jpeg_decompress_struct& info = job.info;
    if (info.data_precision != 8) return refuse("不支持的采样精度");

    Placement placement;
    placement.orientation = job.exif.orientation;
    int bitsPerPixel = 24;
    switch (info.jpeg_color_space) {
        case JCS_GRAYSCALE:
            info.out_color_space = JCS_GRAYSCALE;
            bitsPerPixel = 8;
            break;
        case JCS_CMYK:
        case JCS_YCCK:
            info.out_color_space = JCS_CMYK;
            placement.cmyk = true;
            placement.adobeInverted = info.saw_Adobe_marker;
            break;
        default:
            // YCbCr and RGB; anything libjpeg cannot turn into BGR fails at the start.
            info.out_color_space = JCS_EXT_BGR;
            break;
    }
    const bool swapAxes = OrientationSwapsSides(placement.orientation);
    const uint32_t fileWidth = info.image_width, fileHeight = info.image_height;
    const uint32_t width = swapAxes ? fileHeight : fileWidth;
    const uint32_t height = swapAxes ? fileWidth : fileHeight;
    if (!DimensionsAllowed(width, height, bitsPerPixel)) return image.Fail("JPEG: 图像尺寸无效或过大");
    info.mem->max_memory_to_use = WholeImageBudget(info);
    // The coefficients of a file of several scans are taken before the
    // bitmap and held beside it, so the run's budget counts them too.
    std::optional<DecoderMemory> coefficients;
    if (jpeg_has_multiple_scans(&info)) coefficients.emplace(size_t(WholeImageBudget(info)));
    if (!StartDecompress(job)) return refuse("无法解码");
    // A file of several scans has been read whole by now, before its bitmap is made.
    const bool multipleScans = jpeg_has_multiple_scans(&info);
    if (multipleScans) {
        if (const char* lack = WhatTheScansLack(job)) return image.Fail(std::string("JPEG: 图像数据不完整: ") + lack);
    }
    if (info.output_width != fileWidth || info.output_height != fileHeight) return refuse("输出尺寸不符");

    ColourSpace colour;
    colour.icc = IccProfileOf(info);
    if (!ColourStepUsable(colour, "JPEG", image)) return false;
    // The colours go through their profile row by row as they are decoded.
    std::shared_ptr<const SrgbTransform> cmykTransform;
    std::unique_ptr<uint8_t[]> colourRow;
    if (placement.cmyk && !colour.icc.empty()) {
        cmykTransform = SrgbTransformFor(
            colour, placement.adobeInverted ? ColourSamples::InvertedCmyk : ColourSamples::Cmyk, true);
        if (*cmykTransform) {
            colourRow.reset(new (std::nothrow) uint8_t[size_t(fileWidth) * 3]);
            if (!colourRow) return image.Fail("内存不足");
            placement.cmykTransform = cmykTransform.get();
            placement.colourRow = colourRow.get();
        }
    }
    std::optional<SrgbRows> rowColour;
    if (!placement.cmyk && !colour.icc.empty()) {
        rowColour.emplace(colour, bitsPerPixel == 8);
        if (*rowColour) placement.rowColour = &*rowColour;
    }
    placement.direct = !placement.cmyk && (placement.orientation == 1 || placement.orientation == 4);
    placement.fileWidth = fileWidth;
    placement.fileHeight = fileHeight;
    std::unique_ptr<uint8_t[]> strip;
    if (!placement.direct) {
        placement.stripStride = size_t(fileWidth) * info.output_components;
        strip.reset(new (std::nothrow) uint8_t[placement.stripStride * kStripRows]);
        if (!strip) return image.Fail("内存不足");
        placement.strip = strip.get();
    }
    if (!image.Create(width, height, bitsPerPixel)) return false;
    placement.image = &image;
    if (bitsPerPixel == 8) image.SetGrayPalette();
    if (!ReadScanlines(job, placement)) {
        image.FreeBitmap();
        return refuse("图像数据损坏");
    }
    if (const char* lack = multipleScans ? nullptr : WhatTheScansLack(job)) {
        image.FreeBitmap();
        return image.Fail(std::string("JPEG: 图像数据不完整: ") + lack);
    }
    TakeResolution(job, image, swapAxes);
    image.settings.formatCode = IMAGE_FORMAT_JPG;
    return true;
}

// ---- writing ---------------------------------------------------------------

struct Destination {
    jpeg_destination_mgr manager;  // first, as for the error manager
    ByteSink* sink;
    uint8_t* buffer;
    size_t capacity;
};

// A sink may allocate; nothing thrown may travel through libjpeg's frames.
bool PutBytes(ByteSink& sink, const uint8_t* bytes, size_t count) {
    try {
        return sink.Write(bytes, count);
    } catch (...) {
        return false;
    }
}

[[noreturn]] void FailWrite(j_compress_ptr info) {
    info->err->msg_code = JERR_FILE_WRITE;
    (*info->err->error_exit)(reinterpret_cast<j_common_ptr>(info));
    std::abort();  // error_exit never returns
}

void StartOutput(j_compress_ptr info) {
    auto* destination = reinterpret_cast<Destination*>(info->dest);
    destination->manager.next_output_byte = destination->buffer;
    destination->manager.free_in_buffer = destination->capacity;
}

boolean EmptyOutputBuffer(j_compress_ptr info) {
    auto* destination = reinterpret_cast<Destination*>(info->dest);
    if (!PutBytes(*destination->sink, destination->buffer, destination->capacity)) FailWrite(info);
    StartOutput(info);
    return TRUE;
}

void FinishOutput(j_compress_ptr info) {
    auto* destination = reinterpret_cast<Destination*>(info->dest);
    const size_t used = destination->capacity - destination->manager.free_in_buffer;
    if (!PutBytes(*destination->sink, destination->buffer, used)) FailWrite(info);
}

struct EncodeJob {
    jpeg_compress_struct info{};
    ErrorManager error{};
    Destination destination{};
    bool created = false;
};

struct EncodeGuard {
    EncodeJob& job;
    ~EncodeGuard() {
        if (job.created) jpeg_destroy_compress(&job.info);
    }
};

struct EncodeSource {
    const Image* image = nullptr;
    int bitsPerPixel = 24;
    uint8_t* unpacked = nullptr;  // one row of 8-bit samples for 1- and 4-bit images
    int quality = 90;
    uint16_t xDensity = 96, yDensity = 96;
};

// The packed indices of a 1- or 4-bit grey-ramp image are the samples.
void UnpackRow(const uint8_t* row, uint32_t width, int bitsPerPixel, uint8_t* samples) {
    if (bitsPerPixel == 4) {
        for (uint32_t x = 0; x < width; ++x) samples[x] = (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
    } else {
        for (uint32_t x = 0; x < width; ++x) samples[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
    }
}

bool Compress(EncodeJob& job, const EncodeSource& source) {
    InstallErrorManager(job.error);
    job.info.err = &job.error.manager;
    if (setjmp(job.error.jump)) return false;
    job.created = true;
    jpeg_create_compress(&job.info);
    jpeg_compress_struct& info = job.info;
    job.destination.manager.init_destination = StartOutput;
    job.destination.manager.empty_output_buffer = EmptyOutputBuffer;
    job.destination.manager.term_destination = FinishOutput;
    info.dest = &job.destination.manager;

    const Image& image = *source.image;
    info.image_width = image.Width();
    info.image_height = image.Height();
    if (source.bitsPerPixel == 24) {
        info.input_components = 3;
        info.in_color_space = JCS_EXT_BGR;
    } else {
        info.input_components = 1;
        info.in_color_space = JCS_GRAYSCALE;
    }
    // Defaults: YCbCr with 2x2 chroma (or one grey component), baseline,
    // standard Huffman tables, no smoothing.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, source.quality, FALSE);
    info.write_JFIF_header = TRUE;
    info.density_unit = 1;
    info.X_density = source.xDensity;
    info.Y_density = source.yDensity;
    jpeg_start_compress(&info, TRUE);

    const uint32_t height = info.image_height;
    while (info.next_scanline < height) {
        const uint32_t first = info.next_scanline;
        JSAMPROW rows[kStripRows];
        uint32_t count = 0;
        if (source.unpacked) {
            UnpackRow(image.TopDownRow(first), info.image_width, source.bitsPerPixel, source.unpacked);
            rows[0] = source.unpacked;
            count = 1;
        } else {
            for (; count < uint32_t(kStripRows) && first + count < height; ++count) {
                // libjpeg only reads the rows; its interface is not const.
                rows[count] = const_cast<uint8_t*>(image.TopDownRow(first + count));
            }
        }
        jpeg_write_scanlines(&info, rows, count);
    }
    jpeg_finish_compress(&info);
    return true;
}

uint16_t Density(int32_t pelsPerMeter) {
    // A header without a resolution is written with the kit's default.
    const int32_t dotsPerInch = pelsPerMeter > 0 ? PelsPerMeterToDotsPerInch(pelsPerMeter) : kDefaultDotsPerInch;
    if (dotsPerInch < 1) return 1;
    return dotsPerInch > 65535 ? 65535 : static_cast<uint16_t>(dotsPerInch);
}

bool Encode(Image& image, ByteSink& sink) {
    if (!image.IsValid()) return image.Fail("没有图像!!!");
    const int bitsPerPixel = image.BitsPerPixel();
    if (image.PaletteEntries() != 0 && !image.IsGrayScale()) return image.Fail("JPEG 只能保存为RGB或灰度图像");

    EncodeSource source;
    source.image = &image;
    source.bitsPerPixel = bitsPerPixel;
    source.quality = image.settings.jpegQuality < 1 ? 1 : image.settings.jpegQuality > 100 ? 100 : image.settings.jpegQuality;
    // The bitmap header is the resolution the image carries.
    source.xDensity = Density(static_cast<int32_t>(ReadLe32(image.Dib() + header::biXPelsPerMeter)));
    source.yDensity = Density(static_cast<int32_t>(ReadLe32(image.Dib() + header::biYPelsPerMeter)));
    std::unique_ptr<uint8_t[]> unpacked;
    if (bitsPerPixel == 1 || bitsPerPixel == 4) {
        unpacked.reset(new (std::nothrow) uint8_t[image.Width()]);
        if (!unpacked) return image.Fail("内存不足");
        source.unpacked = unpacked.get();
    }
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[kOutputBlock]);
    if (!block) return image.Fail("内存不足");

    EncodeJob job;
    EncodeGuard guard{job};
    job.destination.sink = &sink;
    job.destination.buffer = block.get();
    job.destination.capacity = kOutputBlock;
    if (!Compress(job, source)) {
        std::string text = "JPEG: 写入失败";
        if (job.error.message[0]) text += std::string(": ") + job.error.message;
        return image.Fail(text);
    }
    return true;
}

}  // namespace

bool Read(ByteSource source, Image& image) {
    try {
        return Decode(source, image);
    } catch (const std::bad_alloc&) {
        image.FreeBitmap();
        return image.Fail("内存不足");
    }
}

bool Write(Image& image, ByteSink& sink) {
    try {
        return Encode(image, sink);
    } catch (const std::bad_alloc&) {
        return image.Fail("内存不足");
    }
}

}  // namespace imaging::jpeg
