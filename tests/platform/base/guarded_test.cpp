#include "platform/base/guarded.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace lk {
namespace {

TEST(Guarded, ExceptionWhileHeldPoisonsForGood) {
    Guarded<int> value;
    {
        auto guard = value.lock();
        ASSERT_TRUE(guard.ok());
        **guard = 5;
    }
    try {
        auto guard = value.lock();
        **guard = 6;
        throw std::runtime_error("task failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(value.is_poisoned());
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto again = value.lock();
        ASSERT_FALSE(again.ok());
        EXPECT_EQ(again.message(), "poisoned lock: another task failed inside");
    }
}

TEST(Guarded, ExceptionCaughtInsideTheSectionDoesNotPoison) {
    Guarded<int> value;
    {
        auto guard = value.lock();
        try {
            throw std::runtime_error("handled");
        } catch (const std::exception&) {
        }
    }
    EXPECT_TRUE(value.lock().ok());
}

TEST(Guarded, LockingDuringUnrelatedUnwindDoesNotPoison) {
    // A guard taken and released inside a destructor that runs during unwinding must not
    // count the exception that was already in flight.
    Guarded<int> value;
    struct Cleanup {
        Guarded<int>& v;
        ~Cleanup() { auto g = v.lock(); }
    };
    try {
        Cleanup c{value};
        throw std::runtime_error("elsewhere");
    } catch (const std::exception&) {
    }
    EXPECT_FALSE(value.is_poisoned());
}

TEST(Guarded, SerialisesWriters) {
    Guarded<int> counter;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) ++**counter.lock();
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(**counter.lock(), 40000);
}

}  // namespace
}  // namespace lk
