#include "services/web/log_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "fixtures/http/child_process.h"
#include "platform/base/strings.h"

namespace lk::web {
namespace {

// Lines from many threads at once come out whole, each thread's in its order, and every one
// handed over is written by the time the writer is gone.
TEST(WebLogWriter, KeepsEveryLineWholeAndInOrder) {
    testing::TempDir dir;
    std::string path = dir.path() + "/log";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    constexpr int kThreads = 8;
    constexpr int kLines = 2000;
    {
        LogWriter log(fd);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kLines; ++i) log.add(cat("thread ", t, " line ", i, " ", std::string(static_cast<size_t>(i % 97), 'x')));
            });
        }
        for (auto& t : threads) t.join();
    }
    ::close(fd);
    std::ifstream in(path);
    std::map<int, int> next;
    int lines = 0;
    for (std::string line; std::getline(in, line); ++lines) {
        int t = -1;
        int i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d", &t, &i), 2) << line;
        ASSERT_EQ(i, next[t]) << line;
        EXPECT_EQ(line.size(), cat("thread ", t, " line ", i, " ").size() + static_cast<size_t>(i % 97)) << line;
        next[t] = i + 1;
    }
    EXPECT_EQ(lines, kThreads * kLines);
}

}  // namespace
}  // namespace lk::web
