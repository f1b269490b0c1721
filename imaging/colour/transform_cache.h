// The colour transforms of one batch run: each distinct profile (with the
// samples it is given) costs one transform for the whole run, made when the
// first picture needs it and released with the run. Outside a run every
// picture makes its own.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "imaging/colour/colour_space.h"
#include "imaging/colour/srgb_transform.h"

namespace imaging {

class TransformCache {
public:
    TransformCache() = default;
    TransformCache(const TransformCache&) = delete;
    TransformCache& operator=(const TransformCache&) = delete;

    std::shared_ptr<const SrgbTransform> Get(const ColourSpace& colour, ColourSamples samples, bool eightBit);
    size_t size() const;

private:
    struct Entry {
        size_t hash;
        ColourSpace colour;
        ColourSamples samples;
        bool eightBit;
        std::shared_ptr<const SrgbTransform> transform;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;  // oldest first
};

// While it lives, the calling thread's pictures take their transforms from
// `cache`. Scopes nest; the previous one returns when this goes.
class TransformCacheScope {
public:
    explicit TransformCacheScope(TransformCache& cache);
    TransformCacheScope(const TransformCacheScope&) = delete;
    TransformCacheScope& operator=(const TransformCacheScope&) = delete;
    ~TransformCacheScope();

private:
    TransformCache* previous_;
};

// The transform of `colour` for these samples: the run's, else one of its own.
// Never null; test it before use (false: the picture stays as it is).
std::shared_ptr<const SrgbTransform> SrgbTransformFor(const ColourSpace& colour, ColourSamples samples,
                                                      bool eightBit);

}  // namespace imaging
