// The core's comparison of two stored crawls on the pair that the interface's own comparison is
// tested on (fixtures/comparison): the same counts, whichever way the crawls are stored.
#include "lib/storage/crawl_comparison.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/storage/store_crawl.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "storage_db_support.h"

namespace lk::storage {
namespace {

json::Value fixture() {
    std::ifstream in(LARKSPAN_FIXTURES "/comparison/crawl_pair.json", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    auto parsed = json::parse(text.str());
    EXPECT_TRUE(parsed.ok()) << parsed.message();
    return parsed.ok() ? *parsed : json::Value();
}

// A fixture row as a stored text: its own members first, in its order (not the writer's, so the
// comparison reads it the long way), then the keys a row requires.
std::string row_text(const json::Value& row) {
    json::Object members = row.as_object();
    const std::vector<std::pair<const char*, json::Value>> required = {
        {"status", 200}, {"contentType", "text/html"}, {"title", ""}, {"description", ""}, {"h1", "H"},
        {"canonical", ""}, {"wordCount", 300}, {"depth", 1}, {"internalLinks", 0}, {"externalLinks", 0},
        {"indexability", "Indexable"}};
    for (const auto& [key, value] : required)
        if (row.find(key) == nullptr) members.emplace_back(key, value);
    return json::to_text(json::Value(std::move(members)));
}

std::vector<analysis::CrawlRow> crawl_rows(const json::Value& rows) {
    std::vector<analysis::CrawlRow> out;
    for (const json::Value& row : rows.as_array()) {
        auto read = analysis::crawl_row_from_json_text(row_text(row));
        EXPECT_TRUE(read.ok()) << read.message();
        if (read.ok()) out.push_back(std::move(*read));
    }
    return out;
}

enum class Form { Stored, Texts, Legacy };

// The crawl stored as a job stores it, as row texts of another key order among rows that do not
// read, or only as an old version's results array.
int64_t put_crawl(db::Connection& connection, const json::Value& rows, Form form) {
    if (form == Form::Stored) {
        auto id = store_crawl(connection, "p", "https://a.test/", crawl_rows(rows));
        EXPECT_TRUE(id.ok()) << id.message();
        return id.ok() ? *id : 0;
    }
    std::string legacy = "[]";
    if (form == Form::Legacy) legacy = json::to_text(crawl_rows(rows));
    const int64_t id = testing::insert_crawl_row(connection, "p", legacy, "2026-01-01 00:00:00");
    if (form == Form::Texts) {
        int64_t position = 0;
        auto put = [&](const std::string& text) {
            EXPECT_TRUE(connection
                            .execute("INSERT INTO crawl_rows(crawl_id,position,row_json) VALUES(?1,?2,?3)",
                                     {id, position++, text})
                            .ok());
        };
        put("not a row");
        for (const json::Value& row : rows.as_array()) {
            put(row_text(row));
            put(R"({"url":"https://a.test/no-status"})");
        }
    }
    return id;
}

TEST(CompareStoredCrawls, CountsWhatTheInterfacesComparisonCountsForEveryFormOfStoredCrawl) {
    const json::Value pair = fixture();
    const json::Value* expected = pair.find("expected");
    ASSERT_NE(expected, nullptr);
    auto count = [&](const char* key) { return std::stoll(expected->find(key)->as_number().lexeme); };
    const CrawlComparison want{count("added"), count("removed"), count("changed")};
    for (Form current : {Form::Stored, Form::Texts, Form::Legacy}) {
        for (Form baseline : {Form::Stored, Form::Texts, Form::Legacy}) {
            db::Connection connection = testing::open_storage_db();
            const int64_t before = put_crawl(connection, *pair.find("baseline"), baseline);
            const int64_t now = put_crawl(connection, *pair.find("current"), current);
            auto compared = compare_stored_crawls(connection, now, before);
            ASSERT_TRUE(compared.ok()) << compared.message();
            EXPECT_EQ(*compared, want) << static_cast<int>(current) << " against " << static_cast<int>(baseline);
        }
    }
}

TEST(CompareStoredCrawls, ACrawlThatDoesNotExistFailsAsLoadingItDoes) {
    db::Connection connection = testing::open_storage_db();
    const json::Value pair = fixture();
    const int64_t id = put_crawl(connection, *pair.find("baseline"), Form::Stored);
    EXPECT_EQ(compare_stored_crawls(connection, id, 999).message(), db::kNoRowsMessage);
    EXPECT_EQ(compare_stored_crawls(connection, 999, id).message(), db::kNoRowsMessage);
}

}  // namespace
}  // namespace lk::storage
