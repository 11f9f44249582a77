/*
 * Exercises the regex wrapper from compiling a pattern through searching to building replacement
 * text. A failed compile comes back as a message, and a successful one gives a Regex whose matches
 * expose groups by number or name. The replacement templates are tested on a single match first,
 * then through replace_all, which also has to decide where empty matches count.
 */
#include "platform/regex/regex.h"

#include <gtest/gtest.h>

namespace lk::regex {
namespace {

// For patterns a test needs to be valid: a compile error fails the test and prints the pattern
// with the library's message.
Regex must_compile(std::string_view pattern) {
    auto compiled = Regex::compile(pattern);
    EXPECT_TRUE(compiled.ok()) << pattern << ": " << compiled.message();
    return std::move(compiled).value();
}

// Each message names the cause and then the offending piece, which may be the whole pattern or
// only part of it. Lookahead and backreferences are refused as well as malformed syntax.
TEST(Regex, CompileFailureCarriesTheLibraryMessage) {
    const struct {
        const char* pattern;
        const char* message;
    } cases[] = {
        {"(abc", "missing ): (abc"},
        {"a)", "unexpected ): a)"},
        {"[z-a]", "invalid character class range: z-a"},
        {"(?=x)", "invalid perl operator: (?="},
        {"(a)\\1", "invalid escape sequence: \\1"},
    };
    for (const auto& c : cases) EXPECT_EQ(Regex::compile(c.pattern).message(), c.message) << c.pattern;
}

// is_match accepts a hit anywhere in the text, while full_match needs the pattern to cover all of
// it.
TEST(Regex, SearchAndFullMatch) {
    const Regex utm = must_compile("^utm_");
    EXPECT_TRUE(utm.is_match("utm_source"));
    EXPECT_FALSE(utm.is_match("x_utm_source"));
    const Regex part = must_compile("sess");
    EXPECT_TRUE(part.is_match("phpsessid"));
    EXPECT_FALSE(part.full_match("phpsessid"));
    EXPECT_TRUE(must_compile("[a-z]+").full_match("phpsessid"));
    EXPECT_TRUE(must_compile("").is_match(""));
    EXPECT_TRUE(must_compile("\xC3\xA9.").full_match("\xC3\xA9\xE2\x82\xAC"));  // . is one character
}

TEST(Regex, GroupsByNumberAndName) {
    const Regex re = must_compile("(?P<host>[a-z.]+)(:(\\d+))?(/.*)?");
    // Groups are numbered by opening parenthesis: host is 1, the port with its colon 2, the digits
    // 3 and the path 4. The whole match is group 0 and is not counted.
    EXPECT_EQ(re.group_count(), 4u);
    EXPECT_EQ(re.group_index("host"), 1u);
    EXPECT_EQ(re.group_index("port"), std::nullopt);

    const std::string text = "see example.com/x";
    const auto m = re.find(text);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->start(), 0u);  // leftmost-first: "see" already matches
    EXPECT_EQ(m->group(0), "see");
    // Now a dot is required, so "see" no longer matches and the match starts at index 4, after
    // "see ".
    const auto m2 = must_compile("(?P<host>[a-z]+\\.[a-z]+)(:(\\d+))?(/.*)?").find(text);
    ASSERT_TRUE(m2);
    EXPECT_EQ(m2->start(), 4u);
    EXPECT_EQ(m2->named("host"), "example.com");
    EXPECT_EQ(m2->group(2), std::nullopt);  // did not take part
    EXPECT_EQ(m2->group(4), "/x");
    // A number beyond the last group gives the same empty result as a group that did not take
    // part.
    EXPECT_EQ(m2->group(9), std::nullopt);
    EXPECT_FALSE(re.find("123"));
}

// A name after `$` runs as far as letters, digits and underscores go, so braces are needed when
// such a character follows. A missing group expands to nothing, but a `$` that starts no valid
// reference stays as written.
TEST(Regex, ReplacementExpansion) {
    const Regex re = must_compile("(?P<scheme>https?)://(?P<host>[^/]+)(?P<port>:\\d+)?(/.*)");
    const std::string url = "http://example.com/a/b";
    const struct {
        const char* replacement;
        const char* expected;
    } cases[] = {
        {"$1", "http"},
        {"${1}x", "httpx"},
        {"$1x", ""},                      // the name "1x": no such group
        {"$host$4", "example.com/a/b"},
        {"${host}_$scheme", "example.com_http"},
        {"$host_", ""},                   // "_" belongs to the name
        {"$host-", "example.com-"},
        {"$$1 costs $$", "$1 costs $"},
        {"[$port]", "[]"},                // group did not take part
        {"[$9][${nope}]", "[][]"},        // no such groups
        {"$01", "http"},
        {"$99999999999999999999999", ""},
        {"100$", "100$"},
        {"$-", "$-"},
        {"${", "${"},
        {"${}", "${}"},
        {"${host", "${host"},
        {"${0}", "http://example.com/a/b"},
        {"\xC3\xA9$0", "\xC3\xA9http://example.com/a/b"},
        {"plain text", "plain text"},
    };
    const auto m = re.find(url);
    ASSERT_TRUE(m);
    for (const auto& c : cases) EXPECT_EQ(expand(c.replacement, *m), c.expected) << c.replacement;
}

// In the `a*` case on "baaac", the empty match before b gives the first dash and "aaa" the second.
// The empty match before c directly follows "aaa" and is skipped, and the end of the text gives
// the last dash. Only the first `/old/` is replaced in `/old/old/p`, since it uses up the slash
// that the second would need.
TEST(Regex, ReplaceAllMatches) {
    const struct {
        const char* pattern;
        const char* text;
        const char* replacement;
        const char* expected;
    } cases[] = {
        {"a", "banana", "o", "bonono"},
        {"(an)+", "banana", "<$1>", "b<an>a"},
        {"x", "banana", "y", "banana"},
        {"^/old/", "https:/old/old/", "/new/", "https:/old/old/"},
        {"/old/", "https://h/old/old/p", "/new/", "https://h/new/old/p"},  // non-overlapping
        {"^https?://", "http://h/", "https://", "https://h/"},
        // Empty matches: one per position, none right after a non-empty match.
        {"a*", "baaac", "-", "-b-c-"},
        {"", "abc", "-", "-a-b-c-"},
        {"", "", "-", "-"},
        {"x*", "\xC3\xA9\xE2\x82\xAC", "-", "-\xC3\xA9-\xE2\x82\xAC-"},  // never inside a sequence
        {"\\b", "ab cd", "|", "|ab| |cd|"},
        // \B also holds between the bytes of one character; an empty match there is not one.
        {"\\B", "/\xC3\xA9", "|", "|/|\xC3\xA9|"},
        {"(x)|\\B", "x\xE2\x82\xAC.", "[$1]", "[x]\xE2\x82\xAC[].[]"},
        {"(?P<k>[a-z]+)=(?P<v>[0-9]+)", "a=1&b=2", "$v=$k", "1=a&2=b"},
        {"$", "abc", "!", "abc!"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(must_compile(c.pattern).replace_all(c.text, c.replacement), c.expected)
            << c.pattern << " on " << c.text;
    }
}

// Each "ab" in "abab" is replaced by its group b, giving "bb", so the copy keeps its groups as
// well as its pattern text.
TEST(Regex, CopiesShareOneCompiledPattern) {
    const Regex original = must_compile("a(b)");
    const Regex copy = original;  // NOLINT(performance-unnecessary-copy-initialization)
    EXPECT_EQ(copy.pattern(), "a(b)");
    EXPECT_EQ(copy.replace_all("abab", "$1"), "bb");
}

}  // namespace
}  // namespace lk::regex
