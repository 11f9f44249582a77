#include "platform/base/cores.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace lk {

size_t usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<size_t>(count);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace lk
