// The octree colour quantiser that builds a GIF palette. One quantiser lives
// through a whole batch run, so each palette is built from every image reduced
// so far in the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/image.h"

namespace imaging {

// One node of the colour tree. Only leaves carry counts and sums; the sums are
// 64-bit so that a leaf fed by a long run of images cannot wrap.
struct OctreeNode {
    bool isLeaf = false;
    uint32_t pixelCount = 0;
    uint64_t redSum = 0;
    uint64_t greenSum = 0;
    uint64_t blueSum = 0;
    uint64_t alphaSum = 0;
    OctreeNode* children[8] = {};
    // The next node of the same level that is not reduced yet; while the node
    // sits in the quantiser's pool of unused nodes, the next unused one.
    OctreeNode* nextReducible = nullptr;
};

class CQuantizer {
public:
    CQuantizer();
    virtual ~CQuantizer();
    CQuantizer(const CQuantizer&) = delete;
    CQuantizer& operator=(const CQuantizer&) = delete;

    // Makes an empty quantiser live; on a live one it changes nothing and
    // gives false.
    bool Create(uint32_t maxColors, uint32_t colorBits);
    // Adds every pixel of the DIB to the tree; false for an unsupported depth
    // or when a tree node cannot be allocated. After a refused allocation the
    // tree holds the pixels taken before it and is otherwise sound.
    bool ProcessImage(const uint8_t* dib);
    uint32_t GetColorCount() const;
    void SetColorTable(std::vector<RgbQuad>& palette);
    void Free();
    bool IsLive() const { return live_; }

private:
    friend struct QuantizerTestAccess;

    static constexpr uint32_t kLevels = 9;

    // Nodes come from chunks kept for the quantiser's life, so that an
    // insertion allocates only when the pool has run dry.
    struct NodeChunk;

    // Adds one colour and gives the leaf that took it, and the leaf's level;
    // the pool must hold a node for every level the path may still need.
    OctreeNode* InsertColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha, uint32_t& leafLevel);
    bool ReduceTree();
    void ForgetCells();
    // Makes sure that one more insertion cannot run out of nodes.
    bool ReserveNodes();
    OctreeNode* TakeNode();
    void ReleaseNode(OctreeNode* node);
    void ReleaseSubtree(OctreeNode* node);

    bool live_ = false;
    OctreeNode* root_ = nullptr;
    uint32_t leafCount_ = 0;
    OctreeNode* reducibleNodes_[kLevels] = {};
    // The leaves at level kCellLevel or above, by the top kCellLevel bits of
    // red, green and blue; only ProcessImage uses them, and it forgets them
    // before it starts.
    static constexpr uint32_t kCellLevel = 4;
    static constexpr size_t kCells = size_t(1) << (3 * kCellLevel);
    OctreeNode* leafByCell_[kCells] = {};
    uint16_t filledCells_[kCells] = {};
    size_t filledCount_ = 0;
    uint32_t maxColors_ = 0;
    uint32_t outputMaxColors_ = 0;
    uint32_t colorBits_ = 0;

    NodeChunk* chunks_ = nullptr;
    OctreeNode* unusedNodes_ = nullptr;
    size_t unusedCount_ = 0;
    // How many more chunks may be allocated; tests lower it to see a refusal.
    size_t chunkAllowance_ = SIZE_MAX;
};

}  // namespace imaging
