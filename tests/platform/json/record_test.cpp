/*
 * Checks how JSON is read into plain structs and written back, driven by field tables that the
 * tests declare for their own types. Each table entry ties a key to a member and settles whether a
 * missing key is an error. Input takes two routes, straight from text and through a parsed Value,
 * and both should give the same message apart from the position, except for repeated keys and
 * overlong arrays. The later tests pin those exceptions, the array form of a record, optional
 * fields, a write and read round trip, and the limits of bare numbers.
 */
#include "platform/json/record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lk::json {
namespace {

// Nested in Sample to cover a record inside a record. Both fields are defaulted, so an empty array
// or object is enough to read one.
struct Inner {
    std::vector<std::string> notes;
    std::string error;
    // Sample's own defaulted comparison needs this one, and the round trip test relies on both to
    // compare whole records at once.
    bool operator==(const Inner&) const = default;
};

// Carries one member for each kind of value under test: strings, narrow and wide integers, a
// double, a sequence, a map, a nested record and an untyped Value. A new kind needs a member here,
// an entry in the field table and a new element count in the length messages below.
struct Sample {
    std::string url;
    uint16_t status = 0;
    std::string h2;
    uint64_t count = 0;
    double ratio = 0;
    std::vector<std::string> tags;
    std::map<std::string, std::string> extra;
    Uint128 wide = 0;
    int64_t delta = 0;
    Inner inner;
    // Holds whatever JSON stands under its key without converting it, so a number such as 2.50 is
    // written back with the same digits.
    Value raw;
    bool operator==(const Sample&) const = default;
};

// An absent key and an explicit null both read as an empty optional, so a reader of this struct
// cannot tell the two apart.
struct Options {
    std::optional<uint64_t> timeout;
    std::optional<bool> robots;
    std::optional<std::vector<std::string>> rules;
};

}  // namespace

// The specialisations stand between the unnamed namespaces because C++ does not allow a template
// to be specialised inside an unrelated nested namespace. They must also come before the first use
// that would instantiate them.
template <>
struct Record<Inner> {
    static constexpr std::string_view name = "Inner";
    // The order of entries is also the order of the array form: `[["n1","n2"]]` fills notes and
    // leaves error at its default.
    static constexpr auto fields = std::make_tuple(defaulted("notes", &Inner::notes),
                                                   defaulted("error", &Inner::error));
};

template <>
struct Record<Sample> {
    // Shows up in messages as "expected struct Sample", so renaming it changes the expected texts
    // below.
    static constexpr std::string_view name = "Sample";
    // Entry order fixes both the position of each array element and the order of written keys. In
    // `["a",200,"",1]` the fourth value is the count, and the record reads because everything
    // after it is defaulted. Moving an entry would change which short arrays are accepted.
    static constexpr auto fields = std::make_tuple(
        required("url", &Sample::url), required("status", &Sample::status),
        defaulted("h2", &Sample::h2), required("count", &Sample::count),
        defaulted("ratio", &Sample::ratio), defaulted("tags", &Sample::tags),
        defaulted("extra", &Sample::extra), defaulted("wide", &Sample::wide),
        defaulted("delta", &Sample::delta), defaulted("inner", &Sample::inner),
        defaulted("raw", &Sample::raw));
};

template <>
struct Record<Options> {
    static constexpr std::string_view name = "Options";
    // An optional entry may be left out of an object but not out of an array, which is where it
    // differs from a defaulted one.
    static constexpr auto fields =
        std::make_tuple(optional("timeout", &Options::timeout), optional("robots", &Options::robots),
                        optional("rules", &Options::rules));
};

namespace {

// Every case is read from text (message with position) and, where the text parses, from the
// parsed value (the same message without a position).
struct RecordCase {
    std::string json;
    std::string message;  // empty: reads
    // Starts with a space, since it is appended directly to the message.
    std::string position;  // suffix expected from text
};

class SampleMessages : public testing::TestWithParam<RecordCase> {};

// One text goes through both routes, so a message that changes in only one of them fails here.
TEST_P(SampleMessages, FromTextAndFromValue) {
    const RecordCase& c = GetParam();
    auto from_txt = from_text<Sample>(c.json);
    if (c.message.empty()) {
        EXPECT_TRUE(from_txt.ok()) << from_txt.message();
    } else {
        EXPECT_EQ(from_txt.message(), c.message + c.position);
    }
    auto parsed = parse(c.json);
    if (!parsed.ok()) return;  // repeated keys and overlong arrays differ; tested below
    auto from_val = from_value<Sample>(*parsed);
    if (c.message.empty()) {
        EXPECT_TRUE(from_val.ok()) << from_val.message();
    } else {
        // A Value no longer knows where in the text it came from, so the position is left off.
        EXPECT_EQ(from_val.message(), c.message);
    }
}

// Columns count from 1. A wrong scalar is reported at its last character, a wrong array or object
// at its opening bracket, and a missing field at the closing brace. In the 70000 case the number
// fills columns 21 to 25, hence column 25. Integers are judged by spelling as well as by value:
// `2.0` and `1e2` are refused for u64, while `-0` is accepted. A short array is reported with the
// number of elements it has, so `["a",200]` gives length 2 although the next field is defaulted.
INSTANTIATE_TEST_SUITE_P(
    Cases, SampleMessages,
    testing::Values(
        RecordCase{R"({"url":"a","status":200,"count":1})", "", ""},
        RecordCase{R"({"status":200,"count":1})", "missing field `url`", " at line 1 column 24"},
        RecordCase{R"({"url":"a","count":1})", "missing field `status`", " at line 1 column 21"},
        RecordCase{R"({"url":"a","status":"a","count":1})",
             R"(invalid type: string "a", expected u16)", " at line 1 column 23"},
        RecordCase{R"({"url":"a","status":70000,"count":1})", "invalid value: integer `70000`, expected u16",
             " at line 1 column 25"},
        RecordCase{R"({"url":"a","status":200,"count":2.0})",
             "invalid type: floating point `2.0`, expected u64", " at line 1 column 35"},
        RecordCase{R"({"url":"a","status":200,"count":1e2})",
             "invalid type: floating point `1e2`, expected u64", " at line 1 column 35"},
        RecordCase{R"({"url":"a","status":200,"count":-1})", "invalid value: integer `-1`, expected u64",
             " at line 1 column 34"},
        RecordCase{R"({"url":"a","status":200,"count":18446744073709551616})",
             "invalid value: integer `18446744073709551616`, expected u64", " at line 1 column 52"},
        RecordCase{R"({"url":null,"status":200,"count":1})", "invalid type: null, expected a string",
             " at line 1 column 11"},
        RecordCase{R"({"url":true,"status":200,"count":1})",
             "invalid type: boolean `true`, expected a string", " at line 1 column 11"},
        RecordCase{R"({"url":5,"status":200,"count":1})", "invalid type: integer `5`, expected a string",
             " at line 1 column 8"},
        RecordCase{R"({"url":2.5,"status":200,"count":1})",
             "invalid type: floating point `2.5`, expected a string", " at line 1 column 10"},
        RecordCase{R"({"url":[],"status":200,"count":1})", "invalid type: sequence, expected a string",
             " at line 1 column 8"},
        RecordCase{R"({"url":{},"status":200,"count":1})", "invalid type: map, expected a string",
             " at line 1 column 8"},
        RecordCase{R"({"url":"a","status":200,"count":1,"tags":"x"})",
             R"(invalid type: string "x", expected a sequence)", " at line 1 column 44"},
        RecordCase{R"({"url":"a","status":200,"count":1,"tags":[1]})",
             "invalid type: integer `1`, expected a string", " at line 1 column 43"},
        RecordCase{R"({"url":"a","status":200,"count":1,"extra":[]})",
             "invalid type: sequence, expected a map", " at line 1 column 43"},
        RecordCase{R"({"url":"a","status":200,"count":1,"extra":{"k":1}})",
             "invalid type: integer `1`, expected a string", " at line 1 column 48"},
        RecordCase{R"({"url":"a","status":200,"count":1,"inner":"x"})",
             R"(invalid type: string "x", expected struct Inner)", " at line 1 column 45"},
        RecordCase{R"({"url":"a","status":200,"count":1,"inner":{"error":null}})",
             "invalid type: null, expected a string", " at line 1 column 55"},
        RecordCase{R"({"url":"a","status":200,"count":1,"ratio":"1"})",
             R"(invalid type: string "1", expected f64)", " at line 1 column 45"},
        RecordCase{R"({"url":"a","status":200,"count":1,"delta":-9223372036854775809})",
             "invalid value: integer `-9223372036854775809`, expected i64", " at line 1 column 62"},
        RecordCase{R"("x")", R"(invalid type: string "x", expected struct Sample)", " at line 1 column 3"},
        RecordCase{"[\"a\",200,\"\"]", "invalid length 3, expected struct Sample with 11 elements",
             " at line 1 column 12"},
        RecordCase{"[\"a\",200]", "invalid length 2, expected struct Sample with 11 elements",
             " at line 1 column 9"},
        RecordCase{"[\"a\",200,\"\",1]", "", ""},
        RecordCase{R"({"url":"a","status":200,"count":-0})", "", ""},
        // A string with a quote is shown escaped.
        RecordCase{R"({"url":"a","status":"a\"b","count":1})",
             R"(invalid type: string "a\"b", expected u16)", " at line 1 column 26"}));

// Uses the extreme value of each integer type, so a detour through a narrower type or a double
// would show. The unknown key zzz appears twice, once with nested content, and must be skipped
// whole.
TEST(JsonRecord, ReadsEveryFieldKind) {
    auto s = from_text<Sample>(
        R"({"zzz":{"deep":[1,{"x":null}]},"url":"u","status":65535,"h2":"h","count":18446744073709551615,)"
        R"("ratio":3,"tags":["a","b","a"],"extra":{"k":"1","k":"2"},)"
        R"("wide":340282366920938463463374607431768211455,"delta":-9223372036854775808,)"
        R"("inner":[["n1","n2"]],"raw":{"b":[1,2.50]},"zzz":1})");
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(s->url, "u");
    EXPECT_EQ(s->status, 65535);
    EXPECT_EQ(s->count, UINT64_MAX);
    // The text has `3` without a fraction: an integer is accepted for a double, though a floating
    // point number is not accepted for an integer.
    EXPECT_EQ(s->ratio, 3.0);
    EXPECT_EQ(s->tags, (std::vector<std::string>{"a", "b", "a"}));
    EXPECT_EQ(s->extra.at("k"), "2");  // the last of repeated map keys
    // All 128 bits set, which is 340282366920938463463374607431768211455.
    EXPECT_EQ(s->wide, ~Uint128{0});
    EXPECT_EQ(s->delta, INT64_MIN);
    EXPECT_EQ(s->inner.notes, (std::vector<std::string>{"n1", "n2"}));
    EXPECT_EQ(to_text(s->raw), R"({"b":[1,2.50]})");
}

// The duplicate error points at column 27, the end of the second `"url"` key, so it is raised
// before that key's value is read.
TEST(JsonRecord, ObjectRulesForKeys) {
    // A known key twice is refused; an unknown key may repeat.
    EXPECT_EQ(from_text<Sample>(R"({"url":"a","status":1,"url":"b","count":1})").message(),
              "duplicate field `url` at line 1 column 27");
    // The two values of x differ in type, which does not matter because neither is converted.
    EXPECT_TRUE(from_text<Sample>(R"({"x":1,"url":"a","x":[],"status":1,"count":1})").ok());
    // Parsed into a Value, the last repeated key is kept, and the record reads.
    auto v = parse(R"({"url":"a","status":1,"url":"b","count":1})");
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(from_value<Sample>(*v)->url, "b");
    // Keys compare exactly.
    EXPECT_EQ(from_text<Sample>(R"({"URL":"a","status":1,"count":1})").message(),
              "missing field `url` at line 1 column 32");
    // A type error comes before a later syntax error.
    EXPECT_EQ(from_text<Sample>(R"({"url":1,"status":1,"count":1} garbage)").message(),
              "invalid type: integer `1`, expected a string at line 1 column 8");
    // Same trailing text with a valid record: now the garbage itself is reported, at column 34,
    // the first character after the space.
    EXPECT_EQ(from_text<Sample>(R"({"url":"a","status":1,"count":1} garbage)").message(),
              "trailing characters at line 1 column 34");
}

// The two routes differ here because text is read element by element, while a Value already knows
// its full length.
TEST(JsonRecord, ArrayLongerThanTheRecord) {
    const std::string text = R"(["a",1,"",1,0,[],{},0,0,[],null,"extra"])";
    // The first eleven values fill the eleven fields. The twelfth, `"extra"`, is the surplus one,
    // and as a string it is reported at its last character, column 39.
    EXPECT_EQ(from_text<Sample>(text).message(), "trailing characters at line 1 column 39");
    auto v = parse(text);
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(from_value<Sample>(*v).message(),
              "invalid length 12, expected fewer elements in array");
    // Inner has two fields, so the third value is surplus. It is an array, and the column is that
    // of its opening bracket.
    auto inner = from_text<Inner>(R"([[],"",[]])");
    EXPECT_EQ(inner.message(), "trailing characters at line 1 column 8");
}

TEST(JsonRecord, OptionalFields) {
    auto empty = from_text<Options>("{}");
    ASSERT_TRUE(empty.ok());
    EXPECT_FALSE(empty->timeout);
    auto nulls = from_text<Options>(R"({"timeout":null,"robots":false,"rules":null})");
    ASSERT_TRUE(nulls.ok());
    EXPECT_FALSE(nulls->timeout);
    // An empty optional never equals false, so this also proves that a value was read.
    EXPECT_EQ(nulls->robots, false);
    // The array form needs every element, null included.
    EXPECT_TRUE(from_text<Options>("[null,null,null]").ok());
    EXPECT_EQ(from_text<Options>("[30,null]").message(),
              "invalid length 2, expected struct Options with 3 elements at line 1 column 9");
    // The arrow reaches the optional inside the result: the read succeeded and holds no record.
    // Null is accepted for the whole record only because the requested type is optional.
    EXPECT_EQ(from_text<std::optional<Options>>("null")->has_value(), false);
    EXPECT_EQ(from_text<Options>(R"({"timeout":2.5})").message(),
              "invalid type: floating point `2.5`, expected u64 at line 1 column 14");
    // An empty optional is written as null instead of dropping the key, so the output always has
    // all three keys.
    EXPECT_EQ(to_text(Options{30, std::nullopt, std::vector<std::string>{"a"}}),
              R"({"timeout":30,"robots":null,"rules":["a"]})");
}

// Compares the exact text first, then reads the record back along both routes, so an error that
// writing and reading share cannot cancel out unseen.
TEST(JsonRecord, WriteThenReadGivesTheSameRecord) {
    Sample s;
    // The bytes c3 a9 are é in UTF-8. They are written unescaped, while the quotes gain a
    // backslash.
    s.url = "https://example.com/\xc3\xa9?q=\"x\"";
    s.status = 404;
    s.count = 7;
    s.ratio = 0.1;
    s.tags = {"b", "a", "b"};
    s.extra = {{"k", "v\n"}};
    // Widened before the multiplication, since the product 18446744073709551615000 would wrap in
    // 64 bits.
    s.wide = Uint128{UINT64_MAX} * 1000;
    s.delta = -5;
    s.inner.error = "down";
    s.raw = Value(Array{Value(1), Value("x")});
    std::string text = to_text(s);
    EXPECT_EQ(text,
              R"({"url":"https://example.com/é?q=\"x\"","status":404,"h2":"","count":7,)"
              R"("ratio":0.1,"tags":["b","a","b"],"extra":{"k":"v\n"},)"
              R"("wide":18446744073709551615000,"delta":-5,"inner":{"notes":[],"error":"down"},)"
              R"("raw":[1,"x"]})");
    auto back = from_text<Sample>(text);
    ASSERT_TRUE(back.ok()) << back.message();
    EXPECT_EQ(*back, s);
    // Goes from record to Value and back with no text in between.
    auto value = to_value(s);
    auto again = from_value<Sample>(value);
    ASSERT_TRUE(again.ok()) << again.message();
    EXPECT_EQ(*again, s);
}

}  // namespace
}  // namespace lk::json

namespace lk::json {
namespace {

// Reads bare numbers with no record around them. Each limit is tried exactly and, for several
// types, one step beyond, as with 255 and 256 for u8.
TEST(JsonRecord, IntegerBounds) {
    EXPECT_EQ(*from_text<uint8_t>("255"), 255);
    EXPECT_EQ(from_text<uint8_t>("256").message(),
              "invalid value: integer `256`, expected u8 at line 1 column 3");
    EXPECT_EQ(*from_text<int32_t>("-2147483648"), INT32_MIN);
    EXPECT_EQ(from_text<int32_t>("-2147483649").message(),
              "invalid value: integer `-2147483649`, expected i32 at line 1 column 11");
    EXPECT_EQ(*from_text<uint32_t>("4294967295"), UINT32_MAX);
    EXPECT_EQ(*from_text<int64_t>("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(from_text<int64_t>("9223372036854775808").message(),
              "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19");
    EXPECT_EQ(from_text<Uint128>("340282366920938463463374607431768211456").message(),
              "invalid value: integer `340282366920938463463374607431768211456`, expected u128 "
              "at line 1 column 39");
    EXPECT_EQ(*from_text<double>("-0.5e1"), -5.0);
    // Below the smallest denormal a number reads as zero; only overflow is out of range.
    for (const char* tiny : {"1e-400", "-1e-400", "0.1e-323", "123e-99999999999999999999"}) {
        // 0.1e-323 equals 1e-324, less than half the smallest denormal of about 4.9e-324, so it
        // rounds to zero. The last input has an exponent too long for a 64-bit integer and must
        // still give zero, not an error.
        auto v = from_text<double>(tiny);
        ASSERT_TRUE(v.ok()) << tiny << ": " << v.message();
        EXPECT_EQ(*v, 0.0) << tiny;
    }
    // The comparison with 0.0 above also holds for negative zero, so the sign needs its own check.
    EXPECT_TRUE(std::signbit(*from_text<double>("-1e-400")));
    EXPECT_EQ(from_value<double>(Value::number("1e400")).message(), "number out of range");
    // Written with exponent 308 but equal to 1e309, past the largest double of about 1.8e308. The
    // digits before the exponent have to be taken into account.
    EXPECT_EQ(from_value<double>(Value::number("10e308")).message(), "number out of range");
    EXPECT_EQ(from_text<double>("true").message(),
              "invalid type: boolean `true`, expected f64 at line 1 column 4");
}

}  // namespace
}  // namespace lk::json
