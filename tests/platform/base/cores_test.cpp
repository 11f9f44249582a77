#include "platform/base/cores.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

namespace lk {
namespace {

// A thread pinned to some of the cores (as taskset or a cpuset pins a process) counts those.
TEST(UsableCores, CountsTheAffinityNotTheMachine) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
    EXPECT_EQ(usable_cores(), static_cast<size_t>(CPU_COUNT(&all)));
    size_t seen = 0;
    std::thread pinned([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &all)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        if (sched_setaffinity(0, sizeof(one), &one) == 0) seen = usable_cores();
    });
    pinned.join();
    EXPECT_EQ(seen, 1u);
}

}  // namespace
}  // namespace lk
