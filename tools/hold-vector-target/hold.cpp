// Preloaded into a Linux program (LD_PRELOAD) to hold highway, the vector
// library libjxl dispatches through, to the targets named in
// HWY_HOLD_TARGETS (highway's target bits, as a number, e.g. 0x2000000000000000
// for its portable 128-bit vectors): libjxl's lossy decoding rounds a few
// samples otherwise from one vector target to the next, so a comparison of
// two builds is fair only when both decode with the same one.
//   LD_PRELOAD=hold.so HWY_HOLD_TARGETS=... program ...
// Only targets this processor has are kept; none left leaves highway alone.
#include <cstdint>
#include <cstdlib>

namespace hwy {
int64_t SupportedTargets();
void SetSupportedTargetsForTest(int64_t targets);
}  // namespace hwy

namespace {

__attribute__((constructor)) void HoldVectorTargets() {
    const char* wanted = std::getenv("HWY_HOLD_TARGETS");
    if (wanted == nullptr || *wanted == '\0') return;
    const int64_t held = hwy::SupportedTargets() & static_cast<int64_t>(std::strtoull(wanted, nullptr, 0));
    if (held != 0) hwy::SetSupportedTargetsForTest(held);
}

}  // namespace
