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

// A field can neither break the line nor smuggle raw bytes or a look-alike escape; readable
// text, accented letters included, stays as it is.
TEST(WebLogWriter, EscapesControlCharactersSpacesSeparatorsAndBytesThatAreNotText) {
    struct Case {
        std::string field;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"/api/larkspan/projects", "/api/larkspan/projects"},
        {"/a\nGET /forged 200 0", "/a\\x0aGET\\x20/forged\\x20200\\x200"},
        // Line and paragraph separators, and the marks that reorder shown text.
        {"/\xe2\x80\xa8|\xe2\x80\xa9|\xe2\x80\xae|\xe2\x81\xa6|\xe2\x80\x8f|\xe2\x80\x94",
         "/\\xe2\\x80\\xa8|\\xe2\\x80\\xa9|\\xe2\\x80\\xae|\\xe2\\x81\\xa6|\\xe2\\x80\\x8f|\xe2\x80\x94"},
        {std::string("/a\0b\r\t\x1b[31m\x7f", 12), "/a\\x00b\\x0d\\x09\\x1b[31m\\x7f"},
        {"/caf\xc3\xa9/\xe2\x82\xac/\xf0\x9f\x8c\xbf", "/caf\xc3\xa9/\xe2\x82\xac/\xf0\x9f\x8c\xbf"},
        {"/\\x0a", "/\\x5cx0a"},
        {"/\xc2\x85|\xc2\x9b", "/\\xc2\\x85|\\xc2\\x9b"},  // C1 controls
        // A lone continuation byte, a cut sequence, an overlong slash, a surrogate, above U+10FFFF.
        {"/\x80|\xe2\x82|\xc0\xaf|\xed\xa0\x80|\xf4\x90\x80\x80",
         "/\\x80|\\xe2\\x82|\\xc0\\xaf|\\xed\\xa0\\x80|\\xf4\\x90\\x80\\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_log_field(c.field), c.logged) << c.logged;
}

}  // namespace
}  // namespace lk::web
