#include "imaging/colour/transform_cache.h"

#include <functional>
#include <new>
#include <string_view>

namespace imaging {

namespace {

// A run of many files of many profiles keeps the latest few; a picture
// holds its own transform for as long as it needs it.
constexpr size_t kMostTransforms = 16;

thread_local TransformCache* currentCache = nullptr;

size_t HashOf(const ColourSpace& colour, ColourSamples samples, bool eightBit) {
    const std::string_view bytes(reinterpret_cast<const char*>(colour.icc.data()), colour.icc.size());
    size_t hash = std::hash<std::string_view>()(bytes);
    hash ^= size_t(colour.transfer) * 0x9e3779b9u + (size_t(samples) << 8) + (eightBit ? 1 : 0);
    return hash;
}

// No transform: the picture stays as it is.
std::shared_ptr<const SrgbTransform> None() {
    static const SrgbTransform none(ColourSpace{}, ColourSamples::Rgb, true);
    return std::shared_ptr<const SrgbTransform>(&none, [](const SrgbTransform*) {});
}

std::shared_ptr<const SrgbTransform> Make(const ColourSpace& colour, ColourSamples samples, bool eightBit) {
    std::shared_ptr<const SrgbTransform> made(new (std::nothrow) SrgbTransform(colour, samples, eightBit));
    return made ? made : None();
}

}  // namespace

std::shared_ptr<const SrgbTransform> TransformCache::Get(const ColourSpace& colour, ColourSamples samples,
                                                         bool eightBit) {
    const size_t hash = HashOf(colour, samples, eightBit);
    auto find = [&]() -> std::shared_ptr<const SrgbTransform> {
        for (const Entry& entry : entries_) {
            if (entry.hash == hash && entry.samples == samples && entry.eightBit == eightBit &&
                entry.colour == colour) {
                return entry.transform;
            }
        }
        return nullptr;
    };
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (auto found = find()) return found;
    }
    // Made outside the lock, so that other pictures do not wait for it; of
    // two threads that made the same one, the first kept serves both.
    std::shared_ptr<const SrgbTransform> made = Make(colour, samples, eightBit);
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto found = find()) return found;
    try {
        if (entries_.size() >= kMostTransforms) entries_.erase(entries_.begin());
        entries_.push_back(Entry{hash, colour, samples, eightBit, made});
    } catch (const std::bad_alloc&) {
        // Not kept: this picture still has its transform.
    }
    return made;
}

size_t TransformCache::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

TransformCacheScope::TransformCacheScope(TransformCache& cache) : previous_(currentCache) {
    currentCache = &cache;
}

TransformCacheScope::~TransformCacheScope() {
    currentCache = previous_;
}

std::shared_ptr<const SrgbTransform> SrgbTransformFor(const ColourSpace& colour, ColourSamples samples,
                                                      bool eightBit) {
    if (colour.icc.empty() && !colour.hasPrimaries) return None();
    if (currentCache) return currentCache->Get(colour, samples, eightBit);
    return Make(colour, samples, eightBit);
}

}  // namespace imaging
