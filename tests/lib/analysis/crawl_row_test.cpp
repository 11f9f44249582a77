/*
 * Pins the JSON form of a crawl row and of the audit nested in it. A row is written as an object
 * with its keys in a fixed order, and is read back from that object or from a positional array,
 * starting either from text or from an already parsed value. Refusals are checked by message,
 * since the two starting points report some errors differently. The stored-row reader sits on top
 * and turns every failure tried here into an absent row. A full row and a minimal text supply most
 * inputs, and the bad texts are largely derived from the minimal one.
 */
#include "lib/analysis/crawl_row.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/json/reader.h"

namespace lk::analysis {
namespace {

using ::testing::ElementsAre;
using Labels = std::vector<std::string>;

// Holds the twelve keys an object must have. The helpers below edit this text by position, so it
// has to start with the brace and keep commas and closing braces out of its values.
constexpr const char* kRequiredOnly =
    R"({"url":"https://example.com/","status":200,"contentType":"text/html","title":"T",)"
    R"("description":"D","h1":"H","canonical":"https://example.com/","wordCount":10,)"
    R"("depth":0,"internalLinks":1,"externalLinks":2,"indexability":"Indexable"})";

// A row with every field away from its default.
CrawlRow full_row() {
    CrawlRow row;
    // The quotes and the backslash force escaping in the round trip.
    row.url = "https://example.com/a?\"q\"=\\";
    // The largest value the field takes; the refusal cases below try 70000.
    row.status = 65535;
    row.contentType = "text/html; charset=utf-8";
    row.title = "Caf\xC3\xA9 \xE2\x9A\xA1";
    // Two control characters with short escapes and one without, for the escaping check further
    // down.
    row.description = "line\nbreak\ttab\x01";
    row.h1 = "H1";
    row.h2 = "H2";
    row.canonical = "https://example.com/a";
    row.wordCount = UINT64_MAX;
    row.depth = 3;
    row.internalLinks = 4;
    row.externalLinks = 5;
    row.inlinks = 6;
    row.indexability = "Non-indexable: noindex";
    row.robots = "noindex";
    row.xRobotsTag = "nofollow";
    row.sizeBytes = 1'000'000;
    // Needs more than 64 bits, and the added 7 would be lost if the number passed through a double
    // on its way.
    row.responseTimeMs = (Uint128(1) << 100) + 7;
    row.cdnProvider = "Fastly";
    row.carbonEstimateGrams = 0.35802;
    row.finalUrl = "https://example.com/b";
    // The repeated address shows that the list is neither sorted into a set nor stripped of
    // duplicates.
    row.outgoingUrls = {"https://example.com/c", "https://example.com/c"};
    row.externalOutgoingUrls = {"https://other.example/"};
    row.contentHash = "abc";
    row.contentFingerprint = "ffffffffffffffff";
    row.hreflangCount = 1;
    row.structuredDataCount = 2;
    row.missingAltCount = 3;
    row.language = "en";
    row.securityIssues = {"Missing CSP"};
    row.javascriptErrors = {"TypeError"};
    row.audit.hreflangIssues = {"x", "x"};
    row.audit.htmlIssues = {"Missing title element"};
    row.audit.grammarError = "service down";
    row.customExtractions = {{"price", "10"}, {"sku", "A1"}};
    row.tabs = {"Internal", "Response Codes"};
    row.issues = {{"Response Codes", {"5xx server error"}}};
    row.h1Count = 2;
    return row;
}

// The keys of a written object, in order.
std::vector<std::string> top_level_keys(const std::string& text) {
    // A failed parse is reported with EXPECT because the ASSERT macros return without a value and
    // cannot be used in a function that returns one.
    auto value = lk::json::parse(text);
    EXPECT_TRUE(value.ok()) << value.message();
    std::vector<std::string> keys;
    for (const auto& member : value->as_object()) keys.push_back(member.first);
    return keys;
}

TEST(CrawlRowJson, WrittenThenReadGivesEqualRowWithKeysInOrder) {
    const CrawlRow row = full_row();
    auto text = crawl_row_to_json(row);
    ASSERT_TRUE(text.ok());
    // This order is also the order of elements in the array form. A new field therefore belongs at
    // the end, as h1Count does: put anywhere earlier, it would shift the meaning of every later
    // element in arrays already written.
    EXPECT_THAT(top_level_keys(*text),
                ElementsAre("url", "status", "contentType", "title", "description", "h1", "h2",
                            "canonical", "wordCount", "depth", "internalLinks", "externalLinks",
                            "inlinks", "indexability", "robots", "xRobotsTag", "sizeBytes",
                            "responseTimeMs", "cdnProvider", "carbonEstimateGrams", "finalUrl",
                            "outgoingUrls", "externalOutgoingUrls", "contentHash",
                            "contentFingerprint", "hreflangCount", "structuredDataCount",
                            "missingAltCount", "language", "securityIssues", "javascriptErrors",
                            "audit", "customExtractions", "tabs", "issues", "h1Count"));
    // 2^100 + 7 in plain digits, neither quoted nor in exponent form.
    EXPECT_NE(text->find(R"("responseTimeMs":1267650600228229401496703205383,)"), std::string::npos);
    EXPECT_NE(text->find(R"("description":"line\nbreak\ttab\u0001")"), std::string::npos);

    auto back = crawl_row_from_json_text(*text);
    ASSERT_TRUE(back.ok()) << back.message();
    EXPECT_EQ(*back, row);

    // The same text goes through the generic parser first, so both ways of reading must agree on
    // every field, including the 128-bit number.
    auto value = lk::json::parse(*text);
    ASSERT_TRUE(value.ok());
    auto from_value = crawl_row_from_json_object(*value);
    ASSERT_TRUE(from_value.ok()) << from_value.message();
    EXPECT_EQ(*from_value, row);

    // Serialising into a larger reply writes the same text.
    lk::json::Writer writer;
    writer.begin_array();
    row.serialize(writer);
    writer.end_array();
    EXPECT_EQ(writer.text(), "[" + *text + "]");
}

TEST(CrawlRowJson, EmptyRowWritesEveryKey) {
    // Nothing is left out for being empty: lists appear as [], maps as {}, and the floating-point
    // field as 0.0 rather than 0.
    auto text = crawl_row_to_json(CrawlRow{});
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text,
              R"({"url":"","status":0,"contentType":"","title":"","description":"","h1":"","h2":"",)"
              R"("canonical":"","wordCount":0,"depth":0,"internalLinks":0,"externalLinks":0,)"
              R"("inlinks":0,"indexability":"","robots":"","xRobotsTag":"","sizeBytes":0,)"
              R"("responseTimeMs":0,"cdnProvider":"","carbonEstimateGrams":0.0,"finalUrl":"",)"
              R"("outgoingUrls":[],"externalOutgoingUrls":[],"contentHash":"",)"
              R"("contentFingerprint":"","hreflangCount":0,"structuredDataCount":0,)"
              R"("missingAltCount":0,"language":"","securityIssues":[],"javascriptErrors":[],)"
              R"("audit":{"hreflangIssues":[],"structuredDataIssues":[],"accessibilityIssues":[],)"
              R"("crawlLimitIssues":[],"htmlIssues":[],"ampIssues":[],"grammarIssues":[],)"
              R"("grammarError":""},"customExtractions":{},"tabs":[],"issues":{},"h1Count":0})");
}

TEST(CrawlRowJson, RequiredKeysOnlyReadWithDefaults) {
    auto row = crawl_row_from_json_text(kRequiredOnly);
    ASSERT_TRUE(row.ok()) << row.message();
    // Depth is not set because the text holds its default, 0. Fields whose keys are absent must
    // equal those of a fresh row.
    CrawlRow expected;
    expected.url = "https://example.com/";
    expected.status = 200;
    expected.contentType = "text/html";
    expected.title = "T";
    expected.description = "D";
    expected.h1 = "H";
    expected.canonical = "https://example.com/";
    expected.wordCount = 10;
    expected.internalLinks = 1;
    expected.externalLinks = 2;
    expected.indexability = "Indexable";
    EXPECT_EQ(*row, expected);
}

// kRequiredOnly with one member added in front (a later duplicate of a known key then repeats
// it) or with one required member taken out.
std::string with_member(const std::string& member) { return "{" + member + "," + (kRequiredOnly + 1); }
// Cuts one member together with one comma so that the rest stays valid JSON. The search for the
// value's end starts at the key's colon and stops at the next comma or brace, which works because
// no value in the text contains either.
std::string without_key(const std::string& key) {
    std::string text = kRequiredOnly;
    size_t at = text.find("\"" + key + "\":");
    size_t end = text.find_first_of(",}", text.find(':', at));
    // A member in the middle takes the comma after it. The last one, indexability, ends at the
    // closing brace, so the comma before it goes instead; otherwise the text would end in ",}".
    if (text[end] == ',') return text.erase(at, end - at + 1);
    return text.erase(at - 1, end - at + 1);
}

TEST(CrawlRowJson, ObjectFormRefusals) {
    struct Case {
        std::string text;
        std::string message;
    };
    // Most messages are compared up to the column, which depends on the length of the text. An
    // added member stands in front, so a bad value is refused before the proper key of the same
    // name can count as a duplicate; the second title is valid by itself and fails only for being
    // repeated. Missing keys show up when the object ends, as in {"status":200}, whose brace is
    // column 14. A null never stands for an absent key, and 12.0 is no integer.
    const Case cases[] = {
        {without_key("url"), "missing field `url` at line 1 column "},
        {without_key("indexability"), "missing field `indexability` at line 1 column "},
        {R"({"status":200})", "missing field `url` at line 1 column 14"},
        {with_member(R"("h2":null)"), "invalid type: null, expected a string at line 1 column "},
        {with_member(R"("title":"again")"), "duplicate field `title` at line 1 column "},
        {with_member(R"("status":"200")"),
         R"(invalid type: string "200", expected u16 at line 1 column )"},
        {with_member(R"("status":70000)"), "invalid value: integer `70000`, expected u16 at line 1 column "},
        {with_member(R"("wordCount":-1)"), "invalid value: integer `-1`, expected u64 at line 1 column "},
        {with_member(R"("wordCount":12.0)"),
         "invalid type: floating point `12.0`, expected u64 at line 1 column "},
        {with_member(R"("tabs":["a",1])"), "invalid type: integer `1`, expected a string at line 1 column "},
        {with_member(R"("audit":null)"),
         "invalid type: null, expected struct TechnicalAudit at line 1 column "},
        {"[1]", "invalid type: integer `1`, expected a string at line 1 column 2"},
        {"\"row\"", R"(invalid type: string "row", expected struct CrawlRow at line 1 column 5)"},
        {std::string(kRequiredOnly) + " x", "trailing characters at line 1 column "},
    };
    for (const auto& c : cases) {
        auto row = crawl_row_from_json_text(c.text);
        ASSERT_FALSE(row.ok()) << c.text;
        EXPECT_THAT(row.message(), ::testing::StartsWith(c.message)) << c.text;
    }
}

TEST(CrawlRowJson, ObjectFormLeniency) {
    // Unknown keys are skipped whatever they hold, however often; integers read as floats.
    auto row = crawl_row_from_json_text(
        with_member(R"("extra":{"a":[1,{"b":null}]},"extra":null,"carbonEstimateGrams":3,)"
                    R"("Title":"case counts","customExtractions":{"k":"1","k":"2"})") + "  \n");
    ASSERT_TRUE(row.ok()) << row.message();
    // Keys are matched by exact case, so "Title" is just another unknown key and does not clash
    // with the real one.
    EXPECT_EQ(row->title, "T");
    EXPECT_EQ(row->carbonEstimateGrams, 3.0);
    // A repeated key inside a map is no error, unlike a repeated field of the row: the later value
    // wins.
    EXPECT_EQ(row->customExtractions.at("k"), "2");
}

TEST(CrawlRowJson, ArrayForm) {
    // An array has no keys, so h2 and inlinks, optional in an object, must be given here to reach
    // indexability, the fourteenth and last required field.
    const std::string required14 =
        R"("https://example.com/",200,"text/html","T","D","H","","https://example.com/",10,0,1,2,0,"Indexable")";
    auto row = crawl_row_from_json_text("[" + required14 + "]");
    ASSERT_TRUE(row.ok()) << row.message();
    EXPECT_EQ(*row, *crawl_row_from_json_text(kRequiredOnly));

    // Cutting at the last comma drops indexability, leaving one element fewer than the minimum.
    const std::string thirteen = required14.substr(0, required14.rfind(','));
    auto short_row = crawl_row_from_json_text("[" + thirteen + "]");
    EXPECT_THAT(short_row.message(),
                ::testing::StartsWith("invalid length 13, expected struct CrawlRow with 36 elements at line 1 column "));

    // The 35 elements a row written before h1Count existed has, the audit itself in its array
    // form: h1Count, the last field, takes its default.
    const std::string thirty_five =
        "[" + required14 + R"(,"r","x",5,6,"cdn",1.5,"f",["o"],["e"],"h","fp",1,2,3,"en",["s"],["j"],)"
        R"([["hl"],["sd"]],{"k":"v"},["Internal"],{"Internal":[]})";
    // The text was left without its closing bracket so that it can end here with 35 elements and
    // below with a 36th.
    auto full = crawl_row_from_json_text(thirty_five + "]");
    ASSERT_TRUE(full.ok()) << full.message();
    EXPECT_EQ(full->responseTimeMs, Uint128(6));
    EXPECT_EQ(full->audit.structuredDataIssues, Labels{"sd"});
    // The nested audit gave two of its eight elements; the others fall back to empty.
    EXPECT_TRUE(full->audit.htmlIssues.empty());
    EXPECT_EQ(full->tabs, Labels{"Internal"});
    EXPECT_EQ(full->h1Count, 0u);
    auto counted = crawl_row_from_json_text(thirty_five + ",3]");
    ASSERT_TRUE(counted.ok()) << counted.message();
    EXPECT_EQ(counted->h1Count, 3u);

    // Has 37 elements, one too many. The text reader takes 36 and then meets a further element
    // where the array should end, so it reports trailing characters. The value reader has the
    // whole array at hand and names its length.
    const std::string over = "[" + required14 + R"(,"","",0,0,"",0.0,"",[],[],"","",0,0,0,"",[],[],{},{},[],{},0,"extra"])";
    auto long_text = crawl_row_from_json_text(over);
    EXPECT_THAT(long_text.message(), ::testing::StartsWith("trailing characters at line 1 column "));
    auto parsed = lk::json::parse(over);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(crawl_row_from_json_array(*parsed).message(),
              "invalid length 37, expected fewer elements in array");

    auto short_value = lk::json::parse("[" + thirteen + "]");
    ASSERT_TRUE(short_value.ok());
    // Same length as in the text form above, but a parsed value has no line or column to report.
    EXPECT_EQ(crawl_row_from_json_array(*short_value).message(),
              "invalid length 13, expected struct CrawlRow with 36 elements");
}

TEST(TechnicalAuditJson, ReadingRules) {
    using lk::json::from_text;
    // No key of the audit is required, in contrast to the row.
    auto empty = from_text<TechnicalAudit>("{}");
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(*empty, TechnicalAudit{});
    EXPECT_EQ(lk::json::to_text(TechnicalAudit{}),
              R"({"hreflangIssues":[],"structuredDataIssues":[],"accessibilityIssues":[],)"
              R"("crawlLimitIssues":[],"htmlIssues":[],"ampIssues":[],"grammarIssues":[],"grammarError":""})");

    auto lenient = from_text<TechnicalAudit>(R"({"other":1,"grammarError":"","htmlIssues":["a","a"]})");
    ASSERT_TRUE(lenient.ok());
    EXPECT_EQ(lenient->htmlIssues, (Labels{"a", "a"}));

    // The array form may stop early; the lists that were not given stay empty.
    auto two = from_text<TechnicalAudit>(R"([["h"],["s1","s2"]])");
    ASSERT_TRUE(two.ok());
    EXPECT_EQ(two->hreflangIssues, Labels{"h"});
    EXPECT_EQ(two->structuredDataIssues, (Labels{"s1", "s2"}));
    EXPECT_TRUE(two->accessibilityIssues.empty());

    // Being optional does not make a key nullable: a field may be left out but not set to null.
    // The array of nine is refused because the audit has eight fields.
    EXPECT_FALSE(from_text<TechnicalAudit>(R"({"grammarError":null})").ok());
    EXPECT_FALSE(from_text<TechnicalAudit>(R"({"htmlIssues":null})").ok());
    EXPECT_FALSE(from_text<TechnicalAudit>(R"({"ampIssues":[],"ampIssues":[]})").ok());
    EXPECT_FALSE(from_text<TechnicalAudit>("[[],[],[],[],[],[],[],\"\",[]]").ok());
    EXPECT_FALSE(from_text<TechnicalAudit>("7").ok());
    EXPECT_FALSE(from_text<TechnicalAudit>("null").ok());
}

TEST(ParseStoredRow, DropsWhatDoesNotRead) {
    EXPECT_TRUE(parse_stored_row(std::string(kRequiredOnly)).has_value());
    EXPECT_TRUE(parse_stored_row(std::string(" ") + kRequiredOnly + "\n").has_value());
    // The argument may be a read that has already failed. It ends as no row, just like text that
    // does not parse, so callers need no separate check.
    EXPECT_FALSE(parse_stored_row(Result<std::string>(Error("not text"))).has_value());
    // Whitespace around the object is accepted, a second value after it is not.
    EXPECT_FALSE(parse_stored_row(std::string(kRequiredOnly) + "{}").has_value());
    EXPECT_FALSE(parse_stored_row(without_key("url")).has_value());
    EXPECT_FALSE(parse_stored_row(std::string("")).has_value());
}

}  // namespace
}  // namespace lk::analysis
