/*
 * Checks how crawl rows kept as JSON text in a database come back as CrawlRow values and as answer
 * text. Each test opens its own storage database, inserts raw JSON so that it can include broken
 * or odd rows, then calls the loaders. A crawl's rows sit either one per record in crawl_rows,
 * ordered by position, or together in a legacy JSON array on the crawl itself, and both sources
 * are covered. Rows of a running job live in crawl_job_rows and are decoded from a prepared query.
 */
#include "lib/storage/stored_rows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/json/record.h"
#include "storage_db_support.h"

namespace lk::storage {
namespace {

using analysis::CrawlRow;

// Minimal stored rows: the twelve required keys (a content hash to show duplicate marks).
std::string stored_row(const std::string& url, const std::string& extra = "") {
    // The url and extra go in unescaped, so both must already be valid JSON text. Since extra
    // lands right after the last field, it has to begin with a comma, as in ,"contentHash":"h".
    // The base row has no tabs, which is what makes it an unclassified row.
    return R"({"url":")" + url +
           R"(","status":200,"contentType":"text/html","title":"T","description":"D","h1":"H","canonical":"",)"
           R"("wordCount":1,"depth":0,"internalLinks":0,"externalLinks":0,"indexability":"Indexable")" +
           extra + "}";
}

// ASSERT_TRUE needs a function returning void, and its failure leaves only this helper: the
// calling test is marked failed but carries on.
void put_row(db::Connection& connection, int64_t crawl_id, int64_t position, const std::string& json) {
    ASSERT_TRUE(connection.execute("INSERT INTO crawl_rows(crawl_id,position,row_json) VALUES(?1,?2,?3)",
                                   {crawl_id, position, json}).ok());
}

TEST(LoadStoredCrawl, UnreadableRowsAreLeftOutAndUnclassifiedRowsClassified) {
    db::Connection connection = testing::open_storage_db();
    int64_t crawl = testing::insert_crawl_row(connection, "p", "[]", "2024-01-01 00:00:00", 4);
    const std::string classified = stored_row("https://a/", R"(,"contentHash":"h","tabs":["Kept"])");
    put_row(connection, crawl, 0, classified);
    // Valid JSON but without the required url, so it is dropped just like the text at position 3
    // that does not parse at all.
    put_row(connection, crawl, 1, R"({"status":200})");
    put_row(connection, crawl, 2, stored_row("https://c/", R"(,"contentHash":"h")"));
    put_row(connection, crawl, 3, "not json");

    auto rows = load_stored_crawl(connection, crawl);
    ASSERT_TRUE(rows.ok()) << rows.message();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].url, "https://a/");
    // Classification adds to stored tabs instead of replacing them: Kept survives, and Duplicates
    // joins it because the row at position 2 has the same content hash "h".
    EXPECT_THAT((*rows)[0].tabs, ::testing::IsSupersetOf({"Duplicates", "Kept"}));
    EXPECT_EQ((*rows)[1].url, "https://c/");
    EXPECT_FALSE((*rows)[1].tabs.empty());
    // Loading never writes back.
    EXPECT_EQ(testing::text(connection, "SELECT row_json FROM crawl_rows WHERE crawl_id=?1 AND position=0", crawl), classified);
}

TEST(LoadStoredCrawl, LegacyArrayIsReadWhole) {
    db::Connection connection = testing::open_storage_db();
    int64_t legacy = testing::insert_crawl_row(
        connection, "p", "[" + stored_row("https://a/") + "," + stored_row("https://b/") + "]", "2024-01-01 00:00:00", 2);
    auto rows = load_stored_crawl(connection, legacy);
    ASSERT_TRUE(rows.ok()) << rows.message();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[1].url, "https://b/");
    EXPECT_FALSE((*rows)[1].tabs.empty()) << "legacy rows without tabs are classified";

    // The same row without url that a crawl_rows load leaves out fails the legacy array.
    int64_t broken = testing::insert_crawl_row(
        connection, "p", "[" + stored_row("https://a/") + ",\n" + R"({"status":200,"title":"x"})" + "]",
        "2024-01-01 00:00:00", 2);
    EXPECT_EQ(load_stored_crawl(connection, broken).message(), "missing field `url` at line 2 column 26");
}

TEST(LoadStoredCrawl, FallbacksAndMissingCrawl) {
    db::Connection connection = testing::open_storage_db();
    // All crawl_rows unreadable: the legacy column is used, and '[]' is an empty crawl.
    int64_t crawl = testing::insert_crawl_row(connection, "p", "[]", "2024-01-01 00:00:00", 1);
    put_row(connection, crawl, 0, "{}");
    auto rows = load_stored_crawl(connection, crawl);
    ASSERT_TRUE(rows.ok()) << rows.message();
    EXPECT_TRUE(rows->empty());
    // An unknown crawl id is an error, unlike a known crawl with no rows, which loads as an empty
    // list.
    EXPECT_EQ(load_stored_crawl(connection, 999).message(), "Query returned no rows");
}

// The commands answer load_stored_crawl_json: it must be exactly the text of what
// load_stored_crawl reads, whichever rows go out as their stored text.
TEST(LoadStoredCrawl, TheAnswerTextIsTheWrittenRows) {
    db::Connection connection = testing::open_storage_db();
    auto written = [](const CrawlRow& row) { return analysis::crawl_row_to_json(row).value(); };
    // Pages with titles and descriptions of their own, so only the shared content hashes mark.
    auto page = [](const std::string& url) {
        CrawlRow row = testing::html_row(url);
        row.title = "Title of " + url;
        row.description = "Description of " + url;
        return row;
    };
    CrawlRow marked = page("https://a/1");
    marked.contentHash = "h1";
    CrawlRow copy = page("https://a/2");
    copy.contentHash = "h1";
    // Already carries the marks a load adds, so it goes out as stored.
    CrawlRow kept = page("https://a/3");
    kept.contentHash = "h2";
    kept.tabs = {"Duplicates", "Internal", "Issue Pages"};
    kept.issues = {{"Duplicates", {"Exact duplicate"}}, {"Issue Pages", {"Duplicates: Exact duplicate"}}};
    CrawlRow kept_copy = kept;
    kept_copy.url = "https://a/4";
    // Title and description must differ from those of kept; shared ones could bring further
    // duplicate marks, and the row would no longer go out as stored.
    kept_copy.title = "Title of https://a/4";
    kept_copy.description = "Description of https://a/4";
    // Lists out of their canonical order, which the marking sorts.
    CrawlRow unsorted = kept;
    unsorted.url = "https://a/5";
    unsorted.title = "Title of https://a/5";
    unsorted.description = "Description of https://a/5";
    unsorted.tabs = {"Internal", "Duplicates", "Issue Pages"};
    std::string older = written(page("https://a/6"));
    // Cuts the 12 characters of ,"h1Count":0 to give a row whose text lacks a field that
    // crawl_row_to_json writes. It still has to be answered in the full written form.
    older.replace(older.find(",\"h1Count\":0"), 12, "");
    std::string spaced = written(page("https://a/7"));
    // Swaps the comma for a space and a comma: the same JSON value in different bytes, so passing
    // the stored text through would break the exact comparison below.
    spaced.replace(spaced.find(",\"depth\""), 1, " ,");

    const int64_t crawl = testing::insert_crawl_row(connection, "p", "[]", "2024-01-01 00:00:00", 10);
    const std::vector<std::string> texts = {written(marked), written(copy), written(kept), written(kept_copy),
                                            written(unsorted), older, spaced, "not json",
                                            stored_row("https://a/9"), written(page("https://a/10"))};
    for (size_t i = 0; i < texts.size(); ++i) put_row(connection, crawl, static_cast<int64_t>(i), texts[i]);
    const int64_t legacy = testing::insert_crawl_row(connection, "p", "[" + stored_row("https://l/") + "]",
                                                     "2024-01-01 00:00:00", 1);
    const int64_t empty = testing::insert_crawl_row(connection, "p", "[]", "2024-01-01 00:00:00", 0);

    for (int64_t id : {crawl, legacy, empty}) {
        auto rows = load_stored_crawl(connection, id);
        ASSERT_TRUE(rows.ok()) << rows.message();
        auto text = load_stored_crawl_json(connection, id);
        ASSERT_TRUE(text.ok()) << text.message();
        // The parsed rows serve as the reference, so any stored text passed through must match
        // byte for byte what writing its loaded row gives. The empty crawl checks the answer with
        // no rows.
        EXPECT_EQ(*text, json::to_text(*rows)) << "crawl " << id;
    }
    // The fixture holds both kinds: rows loading leaves as stored and rows it changes.
    const std::string answer = load_stored_crawl_json(connection, crawl).value();
    for (const CrawlRow& row : {kept, kept_copy, page("https://a/10")})
        EXPECT_NE(answer.find(written(row)), std::string::npos) << row.url;
    // Loading adds duplicate marks to marked and sorts the tabs of unsorted, so their original
    // text must not appear in the answer.
    for (const CrawlRow& row : {marked, unsorted}) EXPECT_EQ(answer.find(written(row)), std::string::npos) << row.url;
    EXPECT_EQ(load_stored_crawl_json(connection, 999).message(), "Query returned no rows");
}

TEST(LiveRows, DecodePositionAndUpdate) {
    db::Connection connection = testing::open_storage_db();
    EXPECT_EQ(*next_live_row_position(connection, "crawl-1"), 0);
    for (int64_t position = 0; position < 10; ++position) {
        // Position 3 holds an object without the required fields, to show that decoding skips it
        // while its position stays taken.
        std::string json = position == 3 ? "{}" : stored_row("https://x/" + std::to_string(position));
        ASSERT_TRUE(connection.execute("INSERT INTO crawl_job_rows(job_id,position,row_json) VALUES('crawl-1',?1,?2)",
                                       {position, json}).ok());
    }
    // The next position follows the highest one stored, 9, and so counts the unreadable row too;
    // on the empty table above it is 0.
    EXPECT_EQ(*next_live_row_position(connection, "crawl-1"), 10);

    auto query = connection.prepare("SELECT row_json FROM crawl_job_rows WHERE job_id=?1 ORDER BY position");
    ASSERT_TRUE(query.ok());
    ASSERT_TRUE(query->bind_all({"crawl-1"}).ok());
    std::vector<CrawlRow> rows = decode_live_rows(*query);
    ASSERT_EQ(rows.size(), 9u);
    // Results close up over the skipped row, so index 3 holds position 4. An index into the
    // decoded rows is therefore not a stored position.
    EXPECT_EQ(rows[3].url, "https://x/4");
    EXPECT_FALSE(rows[0].tabs.empty());

    put_row(connection, 5, 0, stored_row("https://old/"));
    EXPECT_EQ(*update_stored_row_json(connection, 5, 0, stored_row("https://new/")), 1);
    // The returned number is how many rows were changed. Nothing is stored at position 1, so the
    // update reports 0 as a normal result, not an error.
    EXPECT_EQ(*update_stored_row_json(connection, 5, 1, stored_row("https://new/")), 0);
    EXPECT_EQ(testing::text(connection, "SELECT row_json FROM crawl_rows WHERE crawl_id=?1", 5), stored_row("https://new/"));
}

}  // namespace
}  // namespace lk::storage
