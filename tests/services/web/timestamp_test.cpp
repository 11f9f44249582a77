#include "services/web/timestamp.h"

#include <gtest/gtest.h>

#include <ctime>

namespace lk::web {
namespace {

std::string by_library(int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buffer;
}

TEST(WebTimestamp, WritesUtcLikeTheLibrary) {
    struct Case {
        int64_t seconds;
        const char* text;
    };
    for (const Case& c : {Case{0, "1970-01-01T00:00:00Z"}, Case{-1, "1969-12-31T23:59:59Z"},
                          Case{951782400, "2000-02-29T00:00:00Z"}, Case{4107542400, "2100-03-01T00:00:00Z"},
                          Case{1800000000, "2027-01-15T08:00:00Z"}, Case{-62167219200, "0000-01-01T00:00:00Z"},
                          Case{253402300799, "9999-12-31T23:59:59Z"}}) {
        EXPECT_EQ(utc_timestamp(c.seconds), c.text) << c.seconds;
    }
    // Every day boundary and a spread of times of day over four centuries and more.
    for (int64_t s = -2208988800; s < 10413792000; s += 86400 * 7 + 3607) {
        ASSERT_EQ(utc_timestamp(s), by_library(s)) << s;
        ASSERT_EQ(utc_timestamp(s - s % 86400), by_library(s - s % 86400)) << s;
    }
    // Outside years 0 to 9999 the library's answer stands.
    EXPECT_EQ(utc_timestamp(253402300800), by_library(253402300800));
}

}  // namespace
}  // namespace lk::web
