#include "platform/base/strings.h"

#include <gtest/gtest.h>

namespace lk {
namespace {

TEST(Strings, SplitKeepsEmptyParts) {
    EXPECT_EQ(split("a,,b,", ','), (std::vector<std::string>{"a", "", "b", ""}));
    EXPECT_EQ(join({"a", "b"}, " | "), "a | b");
}

TEST(Strings, DecimalParsingIsWholeText) {
    EXPECT_EQ(parse_u64("18446744073709551615"), UINT64_MAX);
    EXPECT_FALSE(parse_u64("18446744073709551616"));
    EXPECT_FALSE(parse_u64("-1"));
    EXPECT_FALSE(parse_u64("1 "));
    EXPECT_EQ(parse_i64("-9223372036854775808"), INT64_MIN);
    EXPECT_FALSE(parse_i64("+1"));
}

TEST(Strings, AsciiCaseAndTrim) {
    EXPECT_TRUE(ascii_iequals("Content-Type", "content-TYPE"));
    EXPECT_EQ(ascii_lower("ÄB"), "Äb");
    EXPECT_EQ(trim_ascii_whitespace("\t a b \r\n"), "a b");
    EXPECT_EQ(replace_all("a.b.c", ".", "::"), "a::b::c");
    EXPECT_EQ(hex_lower(0xef09e0f4895a251dULL), "ef09e0f4895a251d");
}

}  // namespace
}  // namespace lk
