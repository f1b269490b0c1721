// The processor cores this process may run on.
#pragma once

namespace platform {

// The cores the process is allowed to run on (its affinity: `taskset`, a
// container's CPU set, a job object), at least 1. A process pinned to one
// core gets 1, whatever the machine holds.
unsigned UsableCoreCount();

}  // namespace platform
