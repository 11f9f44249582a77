/*
 * Pins the exact text that the JSON writer produces for strings, doubles and nested containers.
 * The append functions add to a string owned by the caller, while Writer gathers its own text
 * through chained calls. Where the exact spelling matters less than the value, the output is read
 * back and compared.
 */
#include "platform/json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "platform/json/reader.h"

namespace lk::json {
namespace {

std::string escaped(std::string_view s) {
    std::string out;
    append_string(out, s);
    return out;
}

TEST(JsonWriter, StringEscaping) {
    struct Case {
        std::string in, out;
    };
    // The control character case passes a length of 3, because the leading NUL would otherwise end
    // the string at once. `\xe2\x82` is the valid start of a longer sequence and becomes one
    // replacement, while the encoded surrogate `\xed\xa0\x80` becomes three, as a0 cannot follow
    // ed.
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x7f/</script>", "\"\x7f/</script>\""},
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
        // Invalid UTF-8 is repaired: one U+FFFD per maximal ill-formed subpart.
        {"a\xff" "b", "\"a\xef\xbf\xbd" "b\""},
        {"\xe2\x82", "\"\xef\xbf\xbd\""},
        {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
        {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
        {"\xf4\x90\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
        {"\xf0\x9f\x98", "\"\xef\xbf\xbd\""},
    };
    for (const auto& c : cases) EXPECT_EQ(escaped(c.in), c.out) << c.in;
}

// Covers every ASCII character, NUL included, plus a two-byte and a four-byte sequence.
TEST(JsonWriter, EscapingRoundTrip) {
    std::string all;
    for (int c = 0; c < 0x80; ++c) all += static_cast<char>(c);
    all += "\xc3\xa9\xf0\x9f\x98\x80";
    auto back = parse(escaped(all));
    ASSERT_TRUE(back.ok()) << back.message();
    EXPECT_EQ(back->as_string(), all);
}

TEST(JsonWriter, Doubles) {
    struct Case {
        double in;
        std::string out;
    };
    // Whole numbers keep a `.0`, so they read back as floating point. JSON has no infinity or NaN,
    // hence null.
    const Case cases[] = {
        {0.0, "0.0"}, {3.0, "3.0"}, {-2.5, "-2.5"}, {0.1, "0.1"}, {1e100, "1e+100"},
        {5e-324, "5e-324"}, {123456789.125, "123456789.125"},
        {std::numeric_limits<double>::infinity(), "null"}, {std::nan(""), "null"},
    };
    for (const auto& c : cases) {
        std::string out;
        append_double(out, c.in);
        EXPECT_EQ(out, c.out);
    }
    for (double d : {0.1, 1.0 / 3, 2.2250738585072014e-308, 1.7976931348623157e308}) {
        std::string out;
        append_double(out, d);
        // Exact equality is intended: the digits written must identify the same double.
        EXPECT_EQ(std::stod(out), d) << out;
    }
}

TEST(JsonWriter, MembersInWrittenOrderWithoutWhitespace) {
    Writer w;
    w.begin_object().key("z").integer(1).key("a").begin_array().integer(-2).string("x").null();
    w.boolean(true).begin_object().end_object().end_array().key("m").number(1.5).end_object();
    EXPECT_EQ(w.text(), R"({"z":1,"a":[-2,"x",null,true,{}],"m":1.5})");
    // A lone value is a complete document, with no container needed.
    Writer big;
    big.integer(~Uint128{0});
    EXPECT_EQ(big.text(), "340282366920938463463374607431768211455");
}

}  // namespace
}  // namespace lk::json
