// Stored crawls through the headless host: saving a crawl and reading it back with the list
// and load commands, and the start-up rebuild of crawls kept in the legacy form.

#include <httplib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "launched_host.h"

#include "lib/storage/crawl_lists.h"
#include "lib/storage/requirements.h"
#include "platform/db/connection.h"
#include "platform/json/reader.h"
#include "platform/json/record.h"

namespace {

using namespace lk;

// One data directory that outlives host starts, so a restart sees the same database.
class DataDir : public larkspan_host_test::DataDir {
public:
    DataDir() : larkspan_host_test::DataDir("larkspan-storage-host-", "<!doctype html>") {}
};

class Host {
public:
    explicit Host(const DataDir& dir) : host_(dir) {}
    bool started() const { return host_.port() > 0; }

    // The parsed answer envelope.
    json::Value invoke(const std::string& name, const std::string& body) {
        httplib::Client client("127.0.0.1", host_.port());
        client.set_read_timeout(60, 0);
        httplib::Headers headers{{"Authorization", "Bearer " + host_.token()}};
        auto response = client.Post(("/invoke/" + name).c_str(), headers, body, "application/json");
        if (!response || response->status != 200) return json::Value();
        auto parsed = json::parse(response->body);
        return parsed.ok() ? *parsed : json::Value();
    }
    // The value of a successful answer, read as T.
    template <class T>
    T value(const std::string& name, const std::string& body) {
        json::Value answer = invoke(name, body);
        const json::Value* ok = answer.find("ok");
        EXPECT_TRUE(ok && ok->is_bool() && ok->as_bool()) << name << ": " << json::to_text(answer);
        const json::Value* value = answer.find("value");
        if (!value) return T{};
        auto read = json::from_value<T>(*value);
        EXPECT_TRUE(read.ok()) << name << ": " << read.message();
        return read.ok() ? *read : T{};
    }
    std::string message(const std::string& name, const std::string& body) {
        const json::Value answer = invoke(name, body);
        const json::Value* message = answer.find("message");
        return message && message->is_string() ? message->as_string() : "<no message>";
    }

private:
    larkspan_host_test::LaunchedHost host_;
};

std::string fixture_rows() {
    std::ifstream in(std::string(LARKSPAN_FIXTURES) + "/storage/small_crawl_rows.json");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string save_body(const std::string& rows) {
    return R"({"projectId":"shop","startUrl":"https://shop.example/","rows":)" + rows + "}";
}

std::vector<std::string> group_ids(const storage::CrawlSummary& crawl) {
    std::vector<std::string> ids;
    for (const auto& group : crawl.issueGroups) ids.push_back(group.id + " " + group.lifecycle);
    return ids;
}

TEST(StorageThroughHost, SaveListAndLoad) {
    DataDir dir;
    Host host(dir);
    ASSERT_TRUE(host.started());
    const std::string rows = fixture_rows();

    int64_t first = host.value<int64_t>("save_crawl", save_body(rows));
    // The second crawl of the project: the redirect is fixed, the canonical issue stays, and a
    // page lacks its title.
    int64_t second = host.value<int64_t>("save_crawl", save_body(R"([
      {"url":"https://shop.example/copy","status":200,"contentType":"text/html","title":"t","description":"d","h1":"h","canonical":"","wordCount":1,"depth":1,"internalLinks":0,"externalLinks":0,"indexability":"Indexable","tabs":["Canonicals","Page Titles"],"issues":{"Canonicals":["Missing canonical"],"Page Titles":["Below 30 characters"]}}])"));
    ASSERT_EQ(second, first + 1);

    auto crawls = host.value<std::vector<storage::CrawlSummary>>("list_crawls", R"({"projectId":"shop"})");
    ASSERT_EQ(crawls.size(), 2u);
    EXPECT_EQ(crawls[0].id, second);
    EXPECT_THAT(group_ids(crawls[0]), ::testing::ElementsAre("Canonicals::Missing canonical Persistent",
                                                            "Page Titles::Below 30 characters New"));
    // The copy shares its title and description with the home page as well as its body.
    EXPECT_THAT(group_ids(crawls[1]), ::testing::ElementsAre("Canonicals::Missing canonical New",
                                                            "Page Titles::Duplicate title New",
                                                            "Meta Description::Duplicate description New",
                                                            "Response Codes::Redirect (3xx) New",
                                                            "Duplicates::Exact duplicate New"));
    const storage::CrawlFacets& facets = crawls[1].facets;
    EXPECT_EQ(facets.successCount, 3u);
    EXPECT_EQ(facets.redirectCount, 1u);
    EXPECT_EQ(facets.issueCount, 3u);  // the duplicate pair carries labels after saving
    EXPECT_EQ(facets.tabPositions.at("Response Codes"), (storage::Positions{0, 2}));
    EXPECT_EQ(facets.issuePositions.at("Issue Pages").at("Redirect"), (storage::Positions{2}));

    auto views = host.value<std::vector<storage::CrawlViewSummary>>("list_crawl_views", R"({"projectId":"shop"})");
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[1].facets, storage::view_facets_of(facets));
    EXPECT_EQ(views[1].urlCount, 4);

    auto loaded = host.value<std::vector<analysis::CrawlRow>>("load_crawl", "{\"crawlId\":" + std::to_string(first) + "}");
    ASSERT_EQ(loaded.size(), 4u);
    EXPECT_THAT(loaded[0].tabs, ::testing::Contains("Duplicates"));
    EXPECT_THAT(loaded[1].tabs, ::testing::Contains("Duplicates"));
    EXPECT_THAT(loaded[2].tabs, ::testing::Not(::testing::Contains("Duplicates")));
    EXPECT_FALSE(loaded[3].tabs.empty()) << "saved without tabs, classified when loaded";

    auto summary = host.value<storage::RequirementSummary>("load_requirements_summary", R"({"projectId":"shop"})");
    EXPECT_EQ(summary.urlCount, 1u);
    ASSERT_EQ(summary.results.size(), 12u);
    EXPECT_EQ(summary.results[2].name, "Descriptive title");
    EXPECT_EQ(summary.results[2].urls, std::vector<std::string>{"https://shop.example/copy"});

    EXPECT_EQ(host.message("load_crawl", R"({"crawlId":999})"), "Query returned no rows");
    EXPECT_TRUE(host.value<std::vector<analysis::CrawlRow>>("load_latest_crawl", R"({"projectId":"shop "})").empty());
    EXPECT_EQ(host.value<std::vector<analysis::CrawlRow>>("load_latest_crawl", R"({"projectId":"shop"})").size(), 1u);
}

TEST(StorageThroughHost, LegacyCrawlsAreRebuiltAtStartAndUnreadableOnesSkipped) {
    DataDir dir;
    { Host first(dir); ASSERT_TRUE(first.started()); }  // creates the database
    {
        auto db = db::Connection::open(dir.database().string());
        ASSERT_TRUE(db.ok()) << db.message();
        ASSERT_TRUE(db->execute("INSERT INTO crawls(project_id,start_url,url_count,results_json) VALUES('old','https://shop.example/',4,?1)",
                                {fixture_rows()}).ok());
        ASSERT_TRUE(db->execute(R"(INSERT INTO crawls(project_id,start_url,url_count,results_json) VALUES('old','https://shop.example/',1,'[{"status":200}]'))").ok());
    }
    Host host(dir);
    ASSERT_TRUE(host.started()) << "an unreadable stored crawl must not stop the start";
    auto views = host.value<std::vector<storage::CrawlViewSummary>>("list_crawl_views", R"({"projectId":"old"})");
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[0].facets, storage::CrawlViewFacets{});
    EXPECT_EQ(views[1].facets.redirectCount, 1u);
    EXPECT_EQ(host.value<std::vector<analysis::CrawlRow>>("load_crawl", "{\"crawlId\":" + std::to_string(views[1].id) + "}").size(), 4u);
    EXPECT_EQ(host.message("load_crawl", "{\"crawlId\":" + std::to_string(views[0].id) + "}"),
              "missing field `url` at line 1 column 15");
    // The legacy rows now stand in crawl_rows, where pages are fetched from.
    auto db = db::Connection::open(dir.database().string());
    ASSERT_TRUE(db.ok());
    EXPECT_EQ(*db->query_i64("SELECT COUNT(*) FROM crawl_rows WHERE crawl_id=?1", {views[1].id}), 4);
}

}  // namespace
