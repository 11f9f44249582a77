/*
 * Checks a test on raw text that tells whether a stored row is spelled exactly as the row writer
 * would spell it, so that such a text need not be read and written again. Accepting too much would
 * be the harmful error, so a text that is accepted must read and be written back byte for byte.
 * The tests take a row with difficult values, write it, and try the result as it is, with chosen
 * respellings and with small edits at each position. The last test covers the parsing of a
 * comma-separated list of row members.
 */
#include "lib/storage/row_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "lib/analysis/crawl_row.h"

namespace lk::storage {
namespace {

using analysis::CrawlRow;

std::string written(const CrawlRow& row) { return analysis::crawl_row_to_json(row).value(); }

// A row that uses every kind of member, with the values whose spelling is easy to get wrong.
CrawlRow full_row() {
    CrawlRow row;
    row.url = "https://a.test/p?q=1&r=\"2\"";
    // The largest value that 16 bits hold; 65536 is used further down as a text that must not
    // read.
    row.status = 65535;
    row.contentType = "text/html; charset=utf-8";
    // The nul is added as its own string because a plain literal would end at it when joined.
    row.title = std::string("Tab\there, quote \" back \\ slash / bell ") + '\x07' + " nul " + std::string(1, '\0') + " end";
    // The text has characters of two, three and four bytes in UTF-8. The letter e after \x9F is
    // written as \x65, since a plain e would be taken as another digit of that escape.
    row.description = "Gr\xC3\xBC\xC3\x9F\x65 \xE2\x82\xAC \xF0\x9F\x8C\xBB \x7F";
    row.h1 = "\b\f\n\r";
    row.wordCount = std::numeric_limits<uint64_t>::max();
    row.inlinks = 0;
    // Inverting zero sets all 128 bits and gives the longest number this field can have, well
    // beyond what 64 bits hold.
    row.responseTimeMs = ~static_cast<analysis::Uint128>(0);
    row.carbonEstimateGrams = 0.1;
    row.outgoingUrls = {"https://a.test/x", ""};
    row.audit.htmlIssues = {"Duplicate id attribute"};
    row.audit.grammarError = "down";
    // The keys are an empty one, a plain one and one that starts with a byte above ASCII, given in
    // byte order. Key order counts, because a text with swapped map keys is refused below.
    row.customExtractions = {{"", "empty key"}, {"price", "5.99"}, {"\xC3\xA9t\xC3\xA9", "summer"}};
    row.tabs = {"Internal", "Page Titles"};
    row.issues = {{"Issue Pages", {"Page Titles: Too short"}}, {"Page Titles", {"Too short"}}};
    row.h1Count = 2;
    return row;
}

TEST(WrittenRowText, WhatTheWriterWritesIsRecognised) {
    // Row 0 stays at its defaults, so the empty form of the members is covered as well.
    std::vector<CrawlRow> rows(6, CrawlRow{});
    rows[1] = full_row();
    // These values are ones whose number text is easy to get wrong: a whole number in a floating
    // field, a large exponent, a negative zero and the smallest positive double.
    rows[2].carbonEstimateGrams = 3.0;
    rows[3].carbonEstimateGrams = 1e100;
    rows[4].carbonEstimateGrams = -0.0;
    rows[5].carbonEstimateGrams = 5e-324;
    for (const CrawlRow& row : rows) {
        const std::string text = written(row);
        EXPECT_TRUE(is_written_row_text(text)) << text;
    }
}

// Texts that read as a row but that the writer would write otherwise: they must go through the
// reader and the writer again.
TEST(WrittenRowText, OtherSpellingsOfARowAreRefused) {
    const std::string text = written(full_row());
    // Changes the first match of a piece of the written text. A piece that is not found fails the
    // test, as the unchanged text would otherwise pass for a variant.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string out = text;
        const size_t at = out.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? out : out.replace(at, from.size(), to);
    };
    // Except for the array form, the variants differ from the written text in one place, so a
    // wrong acceptance points to the rule that was missed.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"older row without the last key", replaced(",\"h1Count\":2}", "}")},
        {"unknown key", replaced("{\"url\"", "{\"extra\":1,\"url\"")},
        {"white space", replaced("\"status\":65535", "\"status\": 65535")},
        {"trailing white space", text + " "},
        {"escaped solidus", replaced("https://a.test/x", "https:\\/\\/a.test/x")},
        {"escaped letter", replaced("Tab\\there", "\\u0054ab\\there")},
        {"upper-case escape", replaced("\\u0007", "\\u001F")},
        {"long form of a short escape", replaced("Tab\\there", "Tab\\u0009here")},
        {"other number spelling", replaced("\"carbonEstimateGrams\":0.1", "\"carbonEstimateGrams\":1e-1")},
        {"negative zero", replaced("\"inlinks\":0", "\"inlinks\":-0")},
        {"keys out of order", replaced("\"status\":65535,\"contentType\":\"text/html; charset=utf-8\"",
                                       "\"contentType\":\"text/html; charset=utf-8\",\"status\":65535")},
        {"map keys out of order", replaced("{\"Issue Pages\":[\"Page Titles: Too short\"],\"Page Titles\":[\"Too short\"]}",
                                           "{\"Page Titles\":[\"Too short\"],\"Issue Pages\":[\"Page Titles: Too short\"]}")},
        {"repeated map key", replaced("\"price\":\"5.99\"", "\"price\":\"5\",\"price\":\"5.99\"")},
        {"map key with an escape", replaced("\"price\":", "\"pr\\u0069ce\":")},
        {"array form", "[\"u\",200,\"t\",\"\",\"\",\"\",\"\",\"\",0,0,0,0,0,\"Indexable\"]"},
    };
    for (const auto& [what, variant] : cases) {
        auto read = analysis::crawl_row_from_json_text(variant);
        ASSERT_TRUE(read.ok()) << what << ": " << read.message();
        // This guards the case itself: reading the variant and writing it must give another text,
        // or refusing it would not be required.
        EXPECT_NE(written(*read), variant) << what;
        EXPECT_FALSE(is_written_row_text(variant)) << what;
    }
    // And texts that do not read at all.
    for (const std::string& bad : {std::string(), std::string("{}"), replaced("\"status\":65535", "\"status\":65536"),
                                   replaced("\"url\"", "\"url\\\""), text.substr(0, text.size() - 1),
                                   replaced("Gr\xC3\xBC", "Gr\xC3"), replaced("\"carbonEstimateGrams\":0.1", "\"carbonEstimateGrams\":null"),
                                   replaced("\"h1Count\":2", "\"h1Count\":2.0"), replaced("\"h1Count\":2", "\"h1Count\":02")}) {
        // Both checks are needed: the reader must refuse the text, and the recogniser must not let
        // through what the reader would refuse. Among the texts are a number just past its range,
        // a cut UTF-8 character and 2.0 or 02 in place of an integer.
        EXPECT_FALSE(analysis::crawl_row_from_json_text(bad).ok()) << bad;
        EXPECT_FALSE(is_written_row_text(bad)) << bad;
    }
}

// Every text within one edit of a written row: whatever is recognised must read and be written
// back as exactly itself.
TEST(WrittenRowText, NothingRecognisedIsWrittenOtherwise) {
    const std::string text = written(full_row());
    // The bytes are those that matter to JSON: quotes, brackets, digits, number signs and escape
    // letters. The last two are parts of UTF-8 characters that are not valid alone.
    const std::string replacements = "\"\\{}[],:0123456789.-eEu tnx\x80\xC3";
    size_t recognised = 0;
    // A failed ASSERT leaves just this lambda, so the loops go on and later variants are still
    // checked.
    auto check = [&](const std::string& variant) {
        // Refusing is allowed for an edited text, as it merely costs a reading and a writing. What
        // counts is that an accepted one survives the round trip.
        if (!is_written_row_text(variant)) return;
        ++recognised;
        auto read = analysis::crawl_row_from_json_text(variant);
        ASSERT_TRUE(read.ok()) << variant;
        ASSERT_EQ(written(*read), variant);
    };
    // Each position gets one deletion, one doubled byte and 29 replacements, which makes 31
    // variants per byte of the text.
    for (size_t i = 0; i < text.size(); ++i) {
        check(std::string(text).erase(i, 1));
        check(std::string(text).insert(i, 1, text[i]));
        for (char c : replacements) {
            std::string variant = text;
            variant[i] = c;
            check(variant);
        }
    }
    // Without this count the test would also pass if the recogniser refused everything.
    EXPECT_GT(recognised, 0u) << "edits inside strings and digits keep the written form";
}

TEST(RowMembers, NamesAreRowKeysEachOnce) {
    const RowMembers some = row_members("url,h1Count,title").value();
    // The flags stand in the row's key order and not in the order of the names: url is 0, title is
    // 3 and h1Count is the last, although h1Count was named before title.
    EXPECT_TRUE(some.kept[0] && some.kept[3] && some.kept[kRowMemberCount - 1]);
    EXPECT_EQ(std::count(some.kept.begin(), some.kept.end(), true), 3);
    // An empty list is valid and keeps no member, while an empty name after a comma is an error,
    // as "url," shows below.
    const RowMembers none = row_members("").value();
    EXPECT_EQ(std::count(none.kept.begin(), none.kept.end(), true), 0);
    // Names are compared with their case, so Title is not title.
    EXPECT_EQ(row_members("url,Title").message(), "unknown row member `Title`");
    EXPECT_EQ(row_members("url,").message(), "unknown row member ``");
    // A repeat is refused even when another name stands between the two.
    EXPECT_EQ(row_members("tabs,url,tabs").message(), "row member `tabs` named twice");
}

}  // namespace
}  // namespace lk::storage
