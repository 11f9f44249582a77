#include "platform/text/utf8.h"

#include <gtest/gtest.h>

namespace lk::text {
namespace {

struct RepairCase {
    const char* name;
    std::string input;
    std::string expected;
};

TEST(Utf8, RepairGivesOneReplacementPerMaximalSubpart) {
    const std::string fffd = "\xEF\xBF\xBD";
    const RepairCase cases[] = {
        {"truncated 4-byte then ascii", "\xF0\x9F\x98" "a", fffd + "a"},
        {"truncated at end", "ab\xE2\x82", "ab" + fffd},
        {"overlong lead", "\xC0\x80", fffd + fffd},
        {"overlong 3-byte", "\xE0\x80\x80", fffd + fffd + fffd},
        {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"lone continuation", "a\x80" "b", "a" + fffd + "b"},
        {"invalid lead F5", "\xF5", fffd},
        {"valid mix kept", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(repair_utf8(c.input), c.expected) << c.name;
        EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected) << c.name;
        // Counting treats each subpart like its replacement.
        EXPECT_EQ(char_count(c.input), char_count(c.expected)) << c.name;
    }
}

TEST(Utf8, DecodeAndEncodeRoundTrip) {
    for (char32_t cp : {U'\0', U'A', U'\u00E9', U'\u20AC', U'\U0001F600', U'\U0010FFFF'}) {
        std::string bytes;
        append_utf8(bytes, cp);
        const Utf8Step step = decode_utf8_at(bytes, 0);
        EXPECT_TRUE(step.valid);
        EXPECT_EQ(step.code_point, cp);
        EXPECT_EQ(step.length, bytes.size());
    }
    std::string bad;
    append_utf8(bad, 0xD800);
    append_utf8(bad, 0x110000);
    EXPECT_EQ(bad, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Utf8, CountsAndCutsAtScalarBoundaries) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
    EXPECT_EQ(char_count(text), 5u);
    EXPECT_EQ(first_chars(text, 0), "");
    EXPECT_EQ(first_chars(text, 3), "a\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(first_chars(text, 99), text);

    const struct {
        size_t max;
        size_t kept;
    } cuts[] = {{0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 3}, {6, 6}, {9, 6}, {10, 10}, {11, 11}, {50, 11}};
    for (const auto& c : cuts) EXPECT_EQ(cut_bytes(text, c.max).size(), c.kept) << c.max;
    // Ill-formed bytes are cut like single bytes.
    EXPECT_EQ(cut_bytes("\x80\x80\x80\x80\x80", 2), "\x80\x80");
}

}  // namespace
}  // namespace lk::text
