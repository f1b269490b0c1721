#include "platform/memory.h"

namespace platform {

// Large pages on Windows need the lock-pages privilege and memory reserved
// for them up front, which a desktop program does not have.
void AdviseLargePages(void* /*start*/, size_t /*size*/) {}

}  // namespace platform
