#include "imaging/quantizer.h"

#include <new>

namespace imaging {

namespace {

constexpr size_t kChunkNodes = 256;

// Visits the leaves depth-first, children 0 to 7, each subtree finished before
// the next child: the palette order.
template <typename Visit>
void VisitLeaves(const OctreeNode* node, Visit& visit) {
    if (!node) return;
    if (node->isLeaf) {
        visit(*node);
        return;
    }
    for (const OctreeNode* child : node->children) VisitLeaves(child, visit);
}

inline void AddToLeaf(OctreeNode& leaf, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) {
    ++leaf.pixelCount;
    leaf.redSum += red;
    leaf.greenSum += green;
    leaf.blueSum += blue;
    leaf.alphaSum += alpha;
}

RgbQuad LeafColor(const OctreeNode& leaf) {
    if (leaf.pixelCount == 0) return RgbQuad{};
    return RgbQuad{static_cast<uint8_t>(leaf.blueSum / leaf.pixelCount),
                   static_cast<uint8_t>(leaf.greenSum / leaf.pixelCount),
                   static_cast<uint8_t>(leaf.redSum / leaf.pixelCount),
                   static_cast<uint8_t>(leaf.alphaSum / leaf.pixelCount)};
}

}  // namespace

struct CQuantizer::NodeChunk {
    NodeChunk* next = nullptr;
    OctreeNode nodes[kChunkNodes];
};

CQuantizer::CQuantizer() = default;

CQuantizer::~CQuantizer() {
    Free();
}

bool CQuantizer::Create(uint32_t maxColors, uint32_t colorBits) {
    if (live_) return false;
    colorBits_ = colorBits > 7 ? 8 : colorBits;
    root_ = nullptr;
    leafCount_ = 0;
    for (OctreeNode*& list : reducibleNodes_) list = nullptr;
    outputMaxColors_ = maxColors;
    maxColors_ = maxColors < 16 ? 16 : maxColors;
    live_ = true;
    return true;
}

bool CQuantizer::ReserveNodes() {
    // A path from the root down to a new leaf needs one node per level.
    while (unusedCount_ < colorBits_ + 1) {
        if (chunkAllowance_ == 0) return false;
        auto* chunk = new (std::nothrow) NodeChunk();
        if (!chunk) return false;
        --chunkAllowance_;
        chunk->next = chunks_;
        chunks_ = chunk;
        for (OctreeNode& node : chunk->nodes) {
            node.nextReducible = unusedNodes_;
            unusedNodes_ = &node;
        }
        unusedCount_ += kChunkNodes;
    }
    return true;
}

OctreeNode* CQuantizer::TakeNode() {
    OctreeNode* node = unusedNodes_;
    unusedNodes_ = node->nextReducible;
    node->nextReducible = nullptr;
    --unusedCount_;
    return node;
}

void CQuantizer::ReleaseNode(OctreeNode* node) {
    *node = OctreeNode{};
    node->nextReducible = unusedNodes_;
    unusedNodes_ = node;
    ++unusedCount_;
}

void CQuantizer::ReleaseSubtree(OctreeNode* node) {
    if (!node) return;
    for (OctreeNode* child : node->children) ReleaseSubtree(child);
    ReleaseNode(node);
}

OctreeNode* CQuantizer::InsertColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha, uint32_t& leafLevel) {
    OctreeNode** link = &root_;
    for (uint32_t level = 0;; ++level) {
        OctreeNode* node = *link;
        if (!node) {
            node = TakeNode();
            *link = node;
            if (level == colorBits_) {
                node->isLeaf = true;
                ++leafCount_;
            } else {
                node->nextReducible = reducibleNodes_[level];
                reducibleNodes_[level] = node;
            }
        }
        if (node->isLeaf) {
            AddToLeaf(*node, red, green, blue, alpha);
            leafLevel = level;
            return node;
        }
        const unsigned mask = 0x80u >> level;
        const unsigned child = ((red & mask) ? 4u : 0u) | ((green & mask) ? 2u : 0u) | ((blue & mask) ? 1u : 0u);
        link = &node->children[child];
    }
}

bool CQuantizer::ReduceTree() {
    // The deepest level that still has a node to reduce; level 0 is taken
    // without looking, since the root is the last node standing.
    int level = static_cast<int>(colorBits_) - 1;
    while (level > 0 && reducibleNodes_[level] == nullptr) --level;
    if (level < 0) level = 0;
    OctreeNode* node = reducibleNodes_[level];
    if (!node) return false;
    reducibleNodes_[level] = node->nextReducible;
    node->nextReducible = nullptr;

    uint64_t red = 0, green = 0, blue = 0, alpha = 0;
    uint32_t merged = 0;
    for (OctreeNode*& child : node->children) {
        if (!child) continue;
        node->pixelCount += child->pixelCount;
        red += child->redSum;
        green += child->greenSum;
        blue += child->blueSum;
        alpha += child->alphaSum;
        ReleaseSubtree(child);
        child = nullptr;
        ++merged;
    }
    node->isLeaf = true;
    node->redSum = red;
    node->greenSum = green;
    node->blueSum = blue;
    node->alphaSum = alpha;
    leafCount_ = leafCount_ + 1 - merged;
    return true;
}

void CQuantizer::ForgetCells() {
    for (size_t i = 0; i < filledCount_; ++i) leafByCell_[filledCells_[i]] = nullptr;
    filledCount_ = 0;
}

bool CQuantizer::ProcessImage(const uint8_t* dib) {
    if (!live_ || !dib) return false;
    const auto width = static_cast<int32_t>(ReadLe32(dib + header::biWidth));
    const auto height = static_cast<int32_t>(ReadLe32(dib + header::biHeight));
    const unsigned bitCount = ReadLe16(dib + header::biBitCount);
    const uint32_t colorCount = ReadLe32(dib + header::biClrUsed);
    const uint32_t headerSize = ReadLe32(dib + header::biSize);
    if (bitCount == 0 || bitCount > 24) return false;
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24) return false;
    if (width <= 0 || height <= 0) return true;

    const uint64_t stride = ((uint64_t(bitCount) * uint64_t(width) + 31) / 32) * 4;
    const uint8_t* rows = dib + headerSize + 4 * uint64_t(colorCount);
    const auto* palette = reinterpret_cast<const RgbQuad*>(dib + kInfoHeaderSize);

    // A leaf at level L takes every colour whose red, green and blue share
    // their top L bits with it. So a pixel that shares them with the one
    // before lands in that one's leaf, as long as no reduction has changed
    // the tree since: the leaf takes it directly, which is the insertion's
    // own result without the walk.
    OctreeNode* lastLeaf = nullptr;
    unsigned lastRed = 0, lastGreen = 0, lastBlue = 0;
    uint32_t lastLevel = 0;
    // For the same reason a leaf at level kCellLevel or above takes every
    // colour of its cell. A leaf stays a leaf until a reduction merges it into
    // its parent, so the cells are forgotten at each reduction.
    ForgetCells();
    auto take = [&](uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) {
        const unsigned cell = (red >> (8 - kCellLevel)) << (2 * kCellLevel) | (green >> (8 - kCellLevel)) << kCellLevel |
                              (blue >> (8 - kCellLevel));
        if (OctreeNode* leaf = leafByCell_[cell]) {
            AddToLeaf(*leaf, red, green, blue, alpha);
            return true;
        }
        if (lastLeaf && ((red ^ lastRed) | (green ^ lastGreen) | (blue ^ lastBlue)) >> (8 - lastLevel) == 0) {
            AddToLeaf(*lastLeaf, red, green, blue, alpha);
            return true;
        }
        if (!ReserveNodes()) return false;
        lastLeaf = InsertColor(red, green, blue, alpha, lastLevel);
        lastRed = red, lastGreen = green, lastBlue = blue;
        if (leafCount_ <= maxColors_) {
            if (lastLevel <= kCellLevel) {
                leafByCell_[cell] = lastLeaf;
                filledCells_[filledCount_++] = uint16_t(cell);
            }
            return true;
        }
        lastLeaf = nullptr;
        ForgetCells();
        while (leafCount_ > maxColors_) {
            if (!ReduceTree()) break;
        }
        return true;
    };

    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = rows + stride * uint64_t(y);
        if (bitCount == 24) {
            const uint8_t* pixel = row;
            for (int32_t x = 0; x < width; ++x, pixel += 3) {
                if (!take(pixel[2], pixel[1], pixel[0], 0)) return false;
            }
            continue;
        }
        for (int32_t x = 0; x < width; ++x) {
            unsigned index;
            if (bitCount == 8) {
                index = row[x];
            } else if (bitCount == 4) {
                const uint8_t byte = row[x / 2];
                index = (x % 2 == 0) ? byte >> 4 : byte & 0x0F;
            } else {
                index = (row[x / 8] >> (7 - x % 8)) & 1;
            }
            // An index past the palette has no entry to read; it counts as
            // black rather than reading the pixel rows as colours.
            const RgbQuad entry = index < colorCount ? palette[index] : RgbQuad{};
            if (!take(entry.red, entry.green, entry.blue, entry.reserved)) return false;
        }
    }
    return true;
}

uint32_t CQuantizer::GetColorCount() const {
    return live_ ? leafCount_ : 0;
}

void CQuantizer::SetColorTable(std::vector<RgbQuad>& palette) {
    if (!live_ || palette.size() <= 1) return;
    if (outputMaxColors_ >= 16) {
        size_t next = 0;
        auto write = [&](const OctreeNode& leaf) {
            if (next < palette.size()) palette[next++] = LeafColor(leaf);
        };
        VisitLeaves(root_, write);
        return;
    }

    // Fewer than 16 colours asked: the (at most 16) leaves are merged in runs,
    // each run weighted by its pixel counts.
    struct Leaf {
        RgbQuad color;
        uint32_t pixelCount;
    };
    Leaf leaves[16];
    size_t leafTotal = 0;
    auto collect = [&](const OctreeNode& leaf) {
        if (leafTotal < 16) leaves[leafTotal++] = Leaf{LeafColor(leaf), leaf.pixelCount};
    };
    VisitLeaves(root_, collect);
    const size_t outputColors = outputMaxColors_;
    if (leafTotal <= outputColors) {
        for (size_t i = 0; i < leafTotal && i < palette.size(); ++i) palette[i] = leaves[i].color;
        return;
    }
    for (size_t j = 0; j < outputColors && j < palette.size(); ++j) {
        const size_t first = j * leafTotal / outputColors;
        const size_t end = (j + 1) * leafTotal / outputColors;
        uint64_t red = 0, green = 0, blue = 0, alpha = 0, count = 0;
        for (size_t i = first; i < end; ++i) {
            const uint64_t weight = leaves[i].pixelCount;
            red += leaves[i].color.red * weight;
            green += leaves[i].color.green * weight;
            blue += leaves[i].color.blue * weight;
            alpha += leaves[i].color.reserved * weight;
            count += weight;
        }
        if (count == 0) continue;
        palette[j] = RgbQuad{static_cast<uint8_t>(blue / count), static_cast<uint8_t>(green / count),
                             static_cast<uint8_t>(red / count), static_cast<uint8_t>(alpha / count)};
    }
}

void CQuantizer::Free() {
    while (chunks_) {
        NodeChunk* next = chunks_->next;
        delete chunks_;
        chunks_ = next;
    }
    unusedNodes_ = nullptr;
    unusedCount_ = 0;
    root_ = nullptr;
    leafCount_ = 0;
    for (OctreeNode*& list : reducibleNodes_) list = nullptr;
    maxColors_ = outputMaxColors_ = colorBits_ = 0;
    live_ = false;
}

}  // namespace imaging
