#include "platform/json/reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/json/writer.h"

namespace lk::json {
namespace {

TEST(JsonReader, NumbersKeepTheirLexeme) {
    auto v = parse(R"([2,2.0,1e2,-0,123456789012345678901234567890123456789,0.1E-3])");
    ASSERT_TRUE(v.ok()) << v.message();
    const auto& a = v->as_array();
    ASSERT_EQ(a.size(), 6u);
    EXPECT_EQ(a[0].as_number().lexeme, "2");
    EXPECT_TRUE(a[0].as_number().is_integer());
    EXPECT_EQ(a[1].as_number().lexeme, "2.0");
    EXPECT_FALSE(a[1].as_number().is_integer());
    EXPECT_EQ(a[2].as_number().lexeme, "1e2");
    EXPECT_FALSE(a[2].as_number().is_integer());
    EXPECT_EQ(a[3].as_number().lexeme, "-0");
    EXPECT_EQ(a[4].as_number().lexeme, "123456789012345678901234567890123456789");
    EXPECT_TRUE(a[4].as_number().is_integer());
    EXPECT_EQ(a[5].as_number().lexeme, "0.1E-3");
    EXPECT_NE(a[0], a[1]);
    // Written back exactly as read.
    EXPECT_EQ(to_text(*v), R"([2,2.0,1e2,-0,123456789012345678901234567890123456789,0.1E-3])");
}

TEST(JsonReader, NumberAtEndOfTextAndBeforeSeparators) {
    for (std::string text : {"7", " 7 ", "[7]", "{\"a\":7}", "[7,8]"}) {
        auto v = parse(text);
        ASSERT_TRUE(v.ok()) << text << ": " << v.message();
    }
    EXPECT_EQ(parse("42")->as_number().lexeme, "42");
    EXPECT_EQ(parse("[1,-25.5e+3]")->as_array()[1].as_number().lexeme, "-25.5e+3");
}

std::string nested(size_t depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
}

TEST(JsonReader, NestingIsBoundedAt128Levels) {
    EXPECT_TRUE(parse(nested(128, '[', ']')).ok());
    EXPECT_EQ(parse(nested(129, '[', ']')).message(),
              "recursion limit exceeded at line 1 column 129");
    std::string objects;
    for (int i = 0; i < 129; ++i) objects += "{\"a\":";
    EXPECT_EQ(parse(objects).message(), "recursion limit exceeded at line 1 column 641");
    // Far deeper input is refused the same way, without exhausting the stack.
    EXPECT_EQ(parse(nested(100000, '[', ']')).message(),
              "recursion limit exceeded at line 1 column 129");
}

TEST(JsonReader, RepeatedKeys) {
    auto last = parse(R"({"a":1,"b":2,"a":3})");
    ASSERT_TRUE(last.ok());
    EXPECT_EQ(to_text(*last), R"({"a":3,"b":2})");
    EXPECT_EQ(parse(R"({"a":1,"b":2,"a":3})", DuplicateKeys::Refuse).message(),
              "duplicate field `a` at line 1 column 16");
    // Large objects take the indexed path.
    std::string big = "{";
    for (int i = 0; i < 40; ++i) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    big += "\"k3\":\"x\"}";
    auto v = parse(big);
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(v->as_object().size(), 40u);
    EXPECT_EQ(v->find("k3")->as_string(), "x");
    EXPECT_EQ(v->as_object()[3].first, "k3");
}

TEST(JsonReader, WholeTextRule) {
    EXPECT_TRUE(parse(" \t\r\n{} \n").ok());
    struct Case {
        std::string text, message;
    };
    const Case cases[] = {
        {"{} x", "trailing characters at line 1 column 4"},
        {"{}{}", "trailing characters at line 1 column 3"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"\"a\"\n\n  ]", "trailing characters at line 3 column 3"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        // A byte-order mark is no white space, before the value or after it.
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {" \xEF\xBB\xBF{}", "expected value at line 1 column 2"},
        {"{}\xEF\xBB\xBF", "trailing characters at line 1 column 3"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse(c.text).message(), c.message) << c.text;
}

TEST(JsonReader, SyntaxErrors) {
    struct Case {
        std::string text, message;
    };
    const Case cases[] = {
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 10"},
        {"[tru]", "expected value at line 1 column 5"},
        {"[01]", "expected `,` or `]` at line 1 column 3"},
        {"[1.]", "invalid number at line 1 column 4"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"a\\x\"", "invalid escape at line 1 column 4"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 3"},
        {"\"\\ud800\"", "invalid unicode code point at line 1 column 8"},
        {"[1e999]", "number out of range at line 1 column 6"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse(c.text).message(), c.message) << c.text;
}

// The fast pass over valid text must tape exactly what the parser does, and leave every other
// text to it: each case is taped both ways, and so is every cut and every one-byte change of a
// row-like document.
TEST(JsonReader, TheFastPassTapesAsTheParserDoes) {
    const std::vector<std::string> cases = {
        "", " ", "7", " 7 ", "-0", "0", "01", "-", "1.", "1.5", ".5", "1e5", "1E+05", "1e-5", "1.5e", "2e308",
        "1e999", "-1e999", "1e-400", "9223372036854775807", "9223372036854775808", "-9223372036854775808",
        "-9223372036854775809", "18446744073709551615", "18446744073709551616",
        "123456789012345678901234567890123456789", std::string(310, '9'), "0." + std::string(400, '1'),
        "true", "false", "null", "tru", "nul", "truex", "[true,false,null]", "[true false]",
        "[]", "{}", "[ ]", "{ }", "[1,]", "[,1]", "{\"a\":1,}", "{\"a\" : 1 , \"b\":[ {} ]}", "{\"a\"}", "{1:2}",
        "[1]x", "[1] ", "[1]\n\t\r ", "\xEF\xBB\xBF[]", "[\"a\"]", "\"\"", "\"\\u0000\"", "\"a\\x\"", "\"\\u12\"",
        "\"\\uD800\"", "\"\\uDC00\"", "\"\\uD83D\\uDE00\"", "\"\\uD83D\\u0041\"", "\"\\ud83dx\"", "\"\\uABCD\\uabcd\"",
        "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"a\nb\"", "\"\x7f\"", "\"\xc2\x80\"", "\"\xc1\xbf\"", "\"\xe0\x9f\xbf\"",
        "\"\xe0\xa0\x80\"", "\"\xed\x9f\xbf\"", "\"\xed\xa0\x80\"", "\"\xef\xbf\xbf\"", "\"\xf0\x8f\xbf\xbf\"",
        "\"\xf0\x90\x80\x80\"", "\"\xf4\x8f\xbf\xbf\"", "\"\xf4\x90\x80\x80\"", "\"\xf5\x80\x80\x80\"", "\"\xc3\"",
        "\"\xe2\x82\"", "\"\xff\"", "\"abc", "[1e2,-0.0E-0,3]", nested(128, '[', ']'), nested(129, '[', ']'),
        "{\"a\":1,\"a\":2}", "[/*c*/1]", "[1]//",
    };
    for (const std::string& text : cases) {
        EXPECT_TRUE(Reader::from_text(text).same_tape(Reader::from_text_by_parser(text))) << text;
    }
    const std::string row =
        R"({"url":"https://example.com/caf\u00e9?q=1&r=\"x\"","status":200,"ratio":0.25,"big":1e300,)"
        R"("links":["https://example.com/a","/b\\c","\ud83d\ude00 \u00e9"],"none":null,"ok":true,)"
        "\"text\":\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\",\"nested\":{\"a\":[],\"b\":{}},\"neg\":-12}";
    for (size_t cut = 0; cut <= row.size(); ++cut) {
        const std::string text = row.substr(0, cut);
        ASSERT_TRUE(Reader::from_text(text).same_tape(Reader::from_text_by_parser(text))) << text;
    }
    for (size_t at = 0; at < row.size(); ++at) {
        for (const char byte : {'"', '\\', ',', ':', '}', ']', '0', 'e', '-', ' ', '\x01', '\x80', '\xff'}) {
            std::string text = row;
            text[at] = byte;
            ASSERT_TRUE(Reader::from_text(text).same_tape(Reader::from_text_by_parser(text))) << text;
        }
    }
}

TEST(JsonReader, EscapesDecodeToUtf8) {
    auto v = parse(R"(["\u00e9\ud83d\ude00\/\"\\\b\f\n\r\t\u0001"])");
    ASSERT_TRUE(v.ok()) << v.message();
    EXPECT_EQ(v->as_array()[0].as_string(), "\xc3\xa9\xf0\x9f\x98\x80/\"\\\b\f\n\r\t\x01");
}

}  // namespace
}  // namespace lk::json
