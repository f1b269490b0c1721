#include "platform/memory.h"

namespace platform {

// Large pages on Windows need the lock-pages privilege and memory reserved
// for them up front, which a desktop program does not have.
void AdviseLargePages(void* /*start*/, size_t /*size*/) {}

void ReturnFreedMemoryPromptly() {}

// The process heap gives large blocks back to the system when they are
// freed; what it keeps of small ones is its own affair.
void ReturnFreeMemory() {}

}  // namespace platform
