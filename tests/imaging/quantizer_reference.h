// A plain transcription of the colour reduction, one pixel and one call at a
// time, with nothing remembered beyond the last colour: the yardstick that the
// fast quantiser and rebuild are compared against.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "imaging/image.h"

namespace reference {

using imaging::RgbQuad;

// A tree node is either a leaf, which holds the channel sums and pixel count of its colours, or an
// inner node, which has up to eight children and is linked through nextReducible to the other
// inner nodes of its level.
struct Node {
    bool isLeaf = false;
    uint32_t pixelCount = 0;
    uint64_t redSum = 0, greenSum = 0, blueSum = 0, alphaSum = 0;
    Node* children[8] = {};
    Node* nextReducible = nullptr;
};

// Builds an octree of colours, folding nodes together whenever there are too many leaves, and
// turns the leaves into a palette. The tree is not cleared between calls to ProcessImage, so a
// palette covers the pixels of the images processed so far.
class Quantizer {
public:
    Quantizer(uint32_t maxColors, uint32_t colorBits) {
        // The depth is capped at 8 because a channel has 8 bits, one per tree level.
        if (colorBits > 7) colorBits = 8;
        colorBits_ = colorBits;
        outputMaxColors_ = maxColors;
        // The tree may keep 16 leaves even when fewer colours are wanted; SetColorTable then
        // merges them down to outputMaxColors_.
        maxColors_ = maxColors < 16 ? 16 : maxColors;
    }
    ~Quantizer() { Delete(root_); }
    // The nodes are owned through raw pointers, so a copy would delete the same tree twice.
    Quantizer(const Quantizer&) = delete;
    Quantizer& operator=(const Quantizer&) = delete;

    uint32_t leafCount() const { return leafCount_; }

    bool ProcessImage(const uint8_t* dib) {
        const int32_t width = static_cast<int32_t>(imaging::ReadLe32(dib + 4));
        const int32_t height = static_cast<int32_t>(imaging::ReadLe32(dib + 8));
        const uint32_t bitCount = imaging::ReadLe16(dib + 14);
        const uint32_t colorCount = imaging::ReadLe32(dib + 32);
        const uint32_t headerSize = imaging::ReadLe32(dib + 0);
        if (bitCount == 0 || bitCount > 24) return false;
        // Other depths are refused before a pixel is inserted, leaving the tree as it was.
        if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24) return false;
        // Rows are padded to a multiple of 4 bytes. At 24 bits and width 3 the pixels take 9
        // bytes, the stride is 12 and the padding 3.
        const int64_t stride = ((int64_t(bitCount) * width + 31) / 32) * 4;
        const int64_t padding = stride - (int64_t(width) * bitCount + 7) / 8;
        const uint8_t* pixel = dib + headerSize + 4 * colorCount;
        const uint8_t* palette = dib + 40;
        for (int32_t y = 0; y < height; ++y) {
            if (bitCount == 24) {
                for (int32_t x = 0; x < width; ++x) {
                    const uint8_t blue = *pixel++;
                    const uint8_t green = *pixel++;
                    const uint8_t red = *pixel++;
                    Insert(red, green, blue, 0);
                }
                pixel += padding;
            } else {
                const uint8_t* row = dib + headerSize + 4 * colorCount + stride * y;
                for (int32_t x = 0; x < width; ++x) {
                    uint32_t index;
                    // Packed pixels run from the high bits down: at 4 bits an even x is the high
                    // nibble, and at 1 bit x = 10 is found in byte 1, shifted right by 5.
                    if (bitCount == 8) index = row[x];
                    else if (bitCount == 4) index = x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 15;
                    else index = (row[x / 8] >> (7 - x % 8)) & 1;
                    // Palette entries are stored blue, green, red, reserved; the reserved byte is
                    // averaged as alpha, while 24-bit pixels count as alpha 0.
                    const uint8_t* entry = palette + 4 * index;
                    Insert(entry[2], entry[1], entry[0], entry[3]);
                }
            }
        }
        return true;
    }

    void SetColorTable(std::vector<RgbQuad>& palette) {
        if (palette.size() <= 1) return;
        std::vector<std::pair<RgbQuad, uint32_t>> leaves;
        Collect(root_, leaves);
        // Here the leaf count is at most outputMaxColors_, so a palette of that size has room for
        // the leaves. Entries past the last leaf keep their old values.
        if (outputMaxColors_ >= 16) {
            for (size_t i = 0; i < leaves.size(); ++i) palette[i] = leaves[i].first;
            return;
        }
        if (leaves.size() > 16) leaves.resize(16);
        const size_t total = leaves.size(), output = outputMaxColors_;
        if (total <= output) {
            for (size_t i = 0; i < total; ++i) palette[i] = leaves[i].first;
            return;
        }
        for (size_t j = 0; j < output; ++j) {
            uint64_t red = 0, green = 0, blue = 0, alpha = 0, count = 0;
            // Splits the leaves into runs of neighbours in tree order: 16 leaves for 5 colours
            // gives runs of 3, 3, 3, 3 and 4. As total exceeds output, no run is empty and count
            // is not zero.
            for (size_t i = j * total / output; i < (j + 1) * total / output; ++i) {
                // Weighted by pixels: a red of 100 with 3 pixels and one of 200 with 1 pixel give
                // 125.
                red += uint64_t(leaves[i].first.red) * leaves[i].second;
                green += uint64_t(leaves[i].first.green) * leaves[i].second;
                blue += uint64_t(leaves[i].first.blue) * leaves[i].second;
                alpha += uint64_t(leaves[i].first.reserved) * leaves[i].second;
                count += leaves[i].second;
            }
            palette[j] = RgbQuad{uint8_t(blue / count), uint8_t(green / count), uint8_t(red / count),
                                 uint8_t(alpha / count)};
        }
    }

private:
    void Insert(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) {
        // Holding the address of the pointer lets the root and the child slots be filled by the
        // same code.
        Node** link = &root_;
        uint32_t level = 0;
        for (;;) {
            if (*link == nullptr) {
                *link = new Node;
                if (level == colorBits_) {
                    (*link)->isLeaf = true;
                    leafCount_++;
                } else {
                    (*link)->nextReducible = reducible_[level];
                    reducible_[level] = *link;
                }
            }
            Node* node = *link;
            // After a Reduce a leaf can sit above the full depth, so the descent ends at the first
            // leaf and not at a fixed level.
            if (node->isLeaf) {
                node->pixelCount++;
                node->redSum += red;
                node->greenSum += green;
                node->blueSum += blue;
                node->alphaSum += alpha;
                break;
            }
            const int mask = 0x80 >> level;
            const int redBit = (red & mask) ? 1 : 0;
            const int greenBit = (green & mask) ? 1 : 0;
            const int blueBit = (blue & mask) ? 1 : 0;
            // One bit of each channel picks the child, highest bit first: red 200, green 100, blue
            // 50 goes to child 4, then 6, then 3. Alpha has no part in the path, so colours
            // differing only in alpha share a leaf.
            link = &node->children[4 * redBit + 2 * greenBit + blueBit];
            level++;
        }
        while (leafCount_ > maxColors_) Reduce();
    }

    void Reduce() {
        // Taking the deepest level that has an inner node guarantees that its children are all
        // leaves, which can be deleted without recursion. The caller has more than 16 leaves, so
        // an inner node exists.
        int level = int(colorBits_) - 1;
        while (level > 0 && reducible_[level] == nullptr) level--;
        Node* node = reducible_[level];
        // The node is about to become a leaf and must leave the list, or it would be reduced
        // again.
        reducible_[level] = node->nextReducible;
        uint64_t red = 0, green = 0, blue = 0, alpha = 0;
        uint32_t merged = 0;
        for (int i = 0; i < 8; ++i) {
            if (node->children[i] == nullptr) continue;
            node->pixelCount += node->children[i]->pixelCount;
            red += node->children[i]->redSum;
            green += node->children[i]->greenSum;
            blue += node->children[i]->blueSum;
            alpha += node->children[i]->alphaSum;
            delete node->children[i];
            node->children[i] = nullptr;
            merged++;
        }
        node->isLeaf = true;
        node->redSum = red;
        node->greenSum = green;
        node->blueSum = blue;
        node->alphaSum = alpha;
        // Five merged children turn 17 leaves into 13. A single child leaves the count unchanged,
        // which is why Insert calls this in a loop.
        leafCount_ = leafCount_ + 1 - merged;
    }

    void Collect(Node* node, std::vector<std::pair<RgbQuad, uint32_t>>& leaves) {
        if (node == nullptr) return;
        if (node->isLeaf) {
            // Never zero, since a leaf is created and given its first pixel in the same Insert
            // call. The averages below round down.
            const uint32_t n = node->pixelCount;
            leaves.push_back({RgbQuad{uint8_t(node->blueSum / n), uint8_t(node->greenSum / n),
                                      uint8_t(node->redSum / n), uint8_t(node->alphaSum / n)},
                              n});
            return;
        }
        for (int i = 0; i < 8; ++i) Collect(node->children[i], leaves);
    }

    static void Delete(Node* node) {
        if (node == nullptr) return;
        for (Node* child : node->children) Delete(child);
        delete node;
    }

    Node* root_ = nullptr;
    uint32_t leafCount_ = 0;
    // Heads of the per-level lists of inner nodes; new nodes go in front, so the latest one is
    // reduced first.
    Node* reducible_[9] = {};
    uint32_t maxColors_, outputMaxColors_, colorBits_;
};

// The 8-bit rebuild of a 24-bit image: the palette's first 256 entries and
// one index per pixel in storage order, each looked up on its own.
struct Reduced {
    std::vector<RgbQuad> palette;
    std::vector<uint8_t> indices;  // width x height, storage order
};

class NearestIndex {
public:
    // The palette is kept by reference: it must outlive this object, hold at least searched
    // entries and stay unchanged, or the remembered index would go stale.
    NearestIndex(const std::vector<RgbQuad>& palette, uint32_t searched) : palette_(palette), searched_(searched) {}
    uint8_t operator()(RgbQuad color) {
        if (remembered_ && std::memcmp(&color, &last_, 4) == 0) return lastIndex_;
        last_ = color;
        remembered_ = true;
        // Larger than the greatest possible distance, 3 * 255 * 255 = 195075, so the first entry
        // is always taken.
        int best = 200000;
        uint8_t bestIndex = 0;
        for (uint32_t i = 0; i < searched_; ++i) {
            const int db = int(palette_[i].blue) - color.blue;
            const int dg = int(palette_[i].green) - color.green;
            const int dr = int(palette_[i].red) - color.red;
            const int distance = db * db + dg * dg + dr * dr;
            if (distance == 0) {
                bestIndex = uint8_t(i);
                best = 0;
                break;
            }
            // The strict comparison leaves a tie with the lowest index.
            if (distance < best) {
                best = distance;
                bestIndex = uint8_t(i);
            }
        }
        lastIndex_ = bestIndex;
        return bestIndex;
    }

private:
    const std::vector<RgbQuad>& palette_;
    uint32_t searched_;
    // Without this flag a first colour of all zeros would match the initial last_ and skip the
    // search.
    bool remembered_ = false;
    RgbQuad last_{};
    uint8_t lastIndex_ = 0;
};

inline Reduced Rebuild(const imaging::Image& image, const std::vector<RgbQuad>& palette) {
    Reduced reduced;
    // The palette passed in must have at least 256 entries.
    reduced.palette.assign(palette.begin(), palette.begin() + 256);
    NearestIndex nearest(reduced.palette, 256);
    for (uint32_t y = 0; y < image.Height(); ++y) {
        const uint8_t* row = image.StoredRow(y);
        for (uint32_t x = 0; x < image.Width(); ++x) {
            // The fourth byte takes part in the comparison with the last colour but not in the
            // distance, so it cannot change the chosen index.
            const uint8_t fourth =
                image.AlphaIsValid() ? image.Alpha()[size_t(y) * image.Width() + x] : image.settings.transparentColor.reserved;
            reduced.indices.push_back(nearest(RgbQuad{row[3 * x], row[3 * x + 1], row[3 * x + 2], fourth}));
        }
    }
    return reduced;
}

// The batch run's steps for one 24-bit image, on the run's quantiser.
inline Reduced ReduceInRun(Quantizer& quantizer, const imaging::Image& image) {
    quantizer.ProcessImage(image.Dib());
    // Rebuild needs 256 entries; those that SetColorTable does not fill stay zero and are searched
    // as black.
    std::vector<RgbQuad> palette(256);
    quantizer.SetColorTable(palette);
    return Rebuild(image, palette);
}

// The indices of an 8-bit image in storage order.
inline std::vector<uint8_t> IndicesOf(const imaging::Image& image) {
    std::vector<uint8_t> indices;
    for (uint32_t y = 0; y < image.Height(); ++y) {
        const uint8_t* row = image.StoredRow(y);
        // Copies Width bytes, leaving out any row padding.
        indices.insert(indices.end(), row, row + image.Width());
    }
    return indices;
}

inline std::vector<RgbQuad> PaletteOf(const imaging::Image& image) {
    return std::vector<RgbQuad>(image.Palette(), image.Palette() + image.PaletteEntries());
}

}  // namespace reference
