// How the system backs large blocks of memory.
#pragma once

#include <cstddef>

namespace platform {

// Asks the system to back the block with large pages where it can. A
// bitmap's first touch then costs one page fault for every 2 MiB instead of
// one for every 4 KiB, which matters most in a virtual machine, where a fault
// is expensive. It changes nothing a program can read, and a system without
// large pages ignores it.
void AdviseLargePages(void* start, size_t size);

// From now on large freed blocks go straight back to the system, and the
// free memory the allocator holds past its threads' last blocks too, so that
// memory a thread released does not stay with the process for its next use.
void ReturnFreedMemoryPromptly();
// Hands the memory the allocator holds free back to the system, so that what
// a finished batch run released no longer counts to the process.
void ReturnFreeMemory();

}  // namespace platform
