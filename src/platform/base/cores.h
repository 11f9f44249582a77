#pragma once
// How many cores this process may run on.

#include <cstddef>

namespace lk {

// The cores of the process's CPU affinity (what taskset or a container's cpuset leaves it),
// which can be fewer than the machine's: threads sized by the machine's count would then share
// those cores. At least 1; the machine's count when the affinity cannot be read.
size_t usable_cores();

}  // namespace lk
