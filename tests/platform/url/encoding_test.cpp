#include "platform/url/encoding.h"

#include <gtest/gtest.h>

#include "platform/url/url.h"

namespace lk::url {
namespace {

TEST(FormUrlencoded, ParsesPairsInOrder) {
    using P = std::vector<QueryPair>;
    EXPECT_EQ(parse_form_urlencoded("b=2&a=1&&a=0&flag&=v&k=x=y"),
              (P{{"b", "2"}, {"a", "1"}, {"a", "0"}, {"flag", ""}, {"", "v"}, {"k", "x=y"}}));
    EXPECT_EQ(parse_form_urlencoded("a+b=c%20d%2Be"), (P{{"a b", "c d+e"}}));
    // Malformed escapes stay as written; invalid UTF-8 becomes U+FFFD.
    EXPECT_EQ(parse_form_urlencoded("x=%zz%4&y=%"), (P{{"x", "%zz%4"}, {"y", "%"}}));
    EXPECT_EQ(parse_form_urlencoded("x=%FF%C3%A9%E2%82"), (P{{"x", "\xEF\xBF\xBD\xC3\xA9\xEF\xBF\xBD"}}));
    EXPECT_TRUE(parse_form_urlencoded("").empty());
}

TEST(FormUrlencoded, SerialisesWithOnlyTheSafeBytesLeft) {
    EXPECT_EQ(serialize_form_urlencoded({{"a b", "c+d"}, {"e", ""}, {"*-._~", "\xC3\xA9/!"}}),
              "a+b=c%2Bd&e=&*-._%7E=%C3%A9%2F%21");
    EXPECT_EQ(serialize_form_urlencoded({}), "");
}

// Rebuilding a query through parse and serialise normalises what a browser would send as the
// same form data: the crawl relies on this when it rewrites queries.
TEST(FormUrlencoded, RebuildingAQueryReencodesIt) {
    auto rebuild = [](std::string_view input) {
        auto url = parse(input);
        EXPECT_TRUE(url.ok());
        url->set_query(serialize_form_urlencoded(parse_form_urlencoded(url->query().value_or(""))));
        return std::string(url->href());
    };
    EXPECT_EQ(rebuild("http://h/?v=a%20b"), "http://h/?v=a+b");
    EXPECT_EQ(rebuild("http://h/?v=a/b"), "http://h/?v=a%2Fb");
    EXPECT_EQ(rebuild("http://h/?v=%zz"), "http://h/?v=%25zz");
    // Left alone, the parser keeps all three as written.
    EXPECT_EQ(parse("http://h/?v=a%20b&w=a/b&x=%zz")->href(), "http://h/?v=a%20b&w=a/b&x=%zz");
}

TEST(PercentEncoding, SetsAndDecoding) {
    EXPECT_EQ(percent_encode("a b\"#<>`{}?^'", EncodeSet::path), "a%20b%22%23%3C%3E%60%7B%7D%3F%5E'");
    EXPECT_EQ(percent_encode("a b'#", EncodeSet::special_query), "a%20b%27%23");
    EXPECT_EQ(percent_encode("u:p@h", EncodeSet::userinfo), "u%3Ap%40h");
    EXPECT_EQ(percent_encode("\x01\x7F\xC3\xA9 ", EncodeSet::c0_control), "%01%7F%C3%A9 ");
    EXPECT_EQ(percent_decode("%41%4a%4A%zz%"), "AJJ%zz%");
}

TEST(PercentEncoding, Utf8ReplacementFollowsMaximalSubparts) {
    // Overlong, surrogate, out-of-range and truncated sequences.
    EXPECT_EQ(utf8_with_replacement("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(utf8_with_replacement("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(utf8_with_replacement("\xF4\x90\x80\x80"),
              "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(utf8_with_replacement("\xF0\x9F\x98x"), "\xEF\xBF\xBDx");
    EXPECT_EQ(utf8_with_replacement("ok \xF0\x9F\x98\x80"), "ok \xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace lk::url
