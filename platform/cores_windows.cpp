#include "platform/cores.h"

#include <windows.h>

namespace platform {

unsigned UsableCoreCount() {
    // The affinity mask covers the process's processor group, which is every
    // core up to 64; a mask of one bit is a process pinned to one core.
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        unsigned count = 0;
        for (; process != 0; process &= process - 1) ++count;
        return count;
    }
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? unsigned(info.dwNumberOfProcessors) : 1u;
}

}  // namespace platform
