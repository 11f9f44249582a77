#include "platform/text/unicode.h"

#include <gtest/gtest.h>

namespace lk::text {
namespace {

TEST(Unicode, WhiteSpaceProperty) {
    const struct {
        char32_t cp;
        bool space;
    } cases[] = {
        {U' ', true},       {U'\t', true},      {U'\n', true},      {U'\u000B', true},
        {U'\u0085', true},  {U'\u00A0', true},  {U'\u1680', true},  {U'\u2003', true},
        {U'\u2028', true},  {U'\u2029', true},  {U'\u202F', true},  {U'\u3000', true},
        {U'\u200B', false}, {U'\uFEFF', false}, {U'\u180E', false}, {U'a', false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_white_space(c.cp), c.space) << std::hex << uint32_t(c.cp);
}

TEST(Unicode, TrimAndSplitUseUnicodeWhiteSpace) {
    const std::string nbsp = "\xC2\xA0", ideo = "\xE3\x80\x80", line = "\xE2\x80\xA8", zwsp = "\xE2\x80\x8B";
    EXPECT_EQ(trim(nbsp + " a b" + ideo + line), "a b");
    EXPECT_EQ(trim(zwsp + "a" + zwsp), zwsp + "a" + zwsp);
    EXPECT_EQ(trim_start(ideo + "a "), "a ");
    EXPECT_EQ(trim_end(" a" + line), " a");
    EXPECT_EQ(trim(" \t\n"), "");
    EXPECT_EQ(trim(""), "");
    // Ill-formed bytes are content, never space.
    EXPECT_EQ(trim(" \xFF "), "\xFF");

    EXPECT_EQ(split_white_space("  one" + nbsp + "two" + ideo + ideo + "three" + zwsp + "four\n"),
              (std::vector<std::string_view>{"one", "two", "three" + zwsp + "four"}));
    EXPECT_TRUE(split_white_space(nbsp + " " + line).empty());
}

TEST(Unicode, FullLowerCaseInRootLocale) {
    const struct {
        const char* input;
        const char* expected;
    } cases[] = {
        {"HeLLo 123", "hello 123"},
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // ΟΔΟΣ -> οδος (final ς)
        {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},                                  // ΣΑ -> σα (not final)
        {"\xC4\xB0", "i\xCC\x87"},                 // İ -> i + combining dot (not Turkish)
        {"I", "i"},                                // no dotless ı either
        {"\xC3\x84\xC3\x96\xC3\x9C", "\xC3\xA4\xC3\xB6\xC3\xBC"},  // ÄÖÜ
        {"A\xFF" "B", "a\xEF\xBF\xBD" "b"},        // repaired first
    };
    for (const auto& c : cases) EXPECT_EQ(to_lower(c.input), c.expected) << c.input;
}

TEST(Unicode, LetterAndNumberClasses) {
    const struct {
        char32_t cp;
        bool alpha;
        bool numeric;
    } cases[] = {
        {U'a', true, false},      {U'Z', true, false},       {U'5', false, true},
        {U'\u00E9', true, false}, {U'\u4E2D', true, false},  {U'\u00B2', false, true},  // ² is No
        {U'\u0663', false, true}, {U'\u2164', true, true},   // Ⅴ: Nl and Alphabetic
        {U'\'', false, false},    {U'_', false, false},      {U'\u00A0', false, false},
        {U'\u0301', false, false},                           // combining acute: Mn, not Alphabetic
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_alphabetic(c.cp), c.alpha) << std::hex << uint32_t(c.cp);
        EXPECT_EQ(is_numeric(c.cp), c.numeric) << std::hex << uint32_t(c.cp);
    }
}

}  // namespace
}  // namespace lk::text
