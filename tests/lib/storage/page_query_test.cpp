#include "lib/storage/page_query.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "lib/storage/crawl_facets.h"
#include "lib/storage/store_crawl.h"
#include "platform/json/record.h"
#include "storage_b_support.h"
#include "storage_db_support.h"

namespace lk::storage {
namespace {

using test::make_row;
using test::StorageDb;

// One crawl, tab "Internal": five rows, the last one stored with JSON that lacks required keys.
class CrawlPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        crawl_ = db_.add_crawl("p", "2024-01-01 00:00:00");
        auto a = make_row("https://ex.com/a", {"Internal"}, {{"Internal", {"Thin"}}});
        a.title = "Foo Bar";
        a.depth = 2;
        a.wordCount = 300;
        auto b = make_row("https://ex.com/b_1", {"Internal"});
        b.contentType = "image/png";
        b.indexability = "Non-Indexable";
        b.depth = 1;
        b.wordCount = 10;
        auto c = make_row("https://ex.com/c", {"Internal"}, {{"Internal", {"Thin", "Long"}}});
        c.title = "FOOD";
        c.depth = 2;
        c.wordCount = 50;
        auto d = make_row("https://ex.com/bx1", {"Internal"});
        d.depth = 0;
        d.wordCount = 5000;
        auto e = make_row("https://ex.com/broken", {"Internal"});
        e.depth = 9;
        rows_ = {a, b, c, d, e};
        for (size_t i = 0; i < rows_.size(); ++i) db_.add_row(crawl_, static_cast<int64_t>(i), rows_[i]);
        db_.exec("UPDATE crawl_rows SET row_json='{\"url\":\"https://ex.com/broken\"}' WHERE position=4");
    }

    CrawlPage page(CrawlPageQuery q) {
        if (q.crawlId == 0) q.crawlId = crawl_;
        if (q.tab.empty()) q.tab = "Internal";
        auto answered = load_crawl_page(db_.shared(), q);
        EXPECT_TRUE(answered.ok()) << answered.message();
        return answered.ok() ? *answered : CrawlPage{{}, -1};
    }
    static std::vector<std::string> urls(const CrawlPage& p) {
        std::vector<std::string> out;
        for (const auto& row : p.rows) out.push_back(row.url.substr(std::string("https://ex.com/").size()));
        return out;
    }

    StorageDb db_;
    int64_t crawl_ = 0;
    std::vector<analysis::CrawlRow> rows_;
};

using Urls = std::vector<std::string>;

// The command answers load_crawl_page_json: the text of the page load_crawl_page reads, for rows
// stored in their written form and for rows stored otherwise (here with a blank and without the
// newest key).
TEST_F(CrawlPageTest, TheAnswerTextIsTheWrittenPage) {
    std::string spaced = analysis::crawl_row_to_json(rows_[1]).value();
    spaced.replace(spaced.find(",\"h1Count\":0"), 12, "");
    spaced.replace(spaced.find(",\"depth\""), 1, " ,");
    db_.exec("UPDATE crawl_rows SET row_json='" + spaced + "' WHERE position=1");
    for (const CrawlPageQuery& q : {CrawlPageQuery{.issueFilter = "all", .limit = 50},
                                    CrawlPageQuery{.issueFilter = "Thin", .sort = "words", .direction = "desc", .limit = 1},
                                    CrawlPageQuery{.issueFilter = "all", .query = "foo", .offset = 1, .limit = 2},
                                    CrawlPageQuery{.issueFilter = "all", .offset = 40, .limit = 2},
                                    CrawlPageQuery{.tab = "Nothing", .issueFilter = "all", .limit = 2}}) {
        CrawlPageQuery full = q;
        full.crawlId = crawl_;
        if (full.tab.empty()) full.tab = "Internal";
        auto text = load_crawl_page_json(db_.shared(), full);
        ASSERT_TRUE(text.ok()) << text.message();
        EXPECT_EQ(*text, json::to_text(page(q)));
    }
}

// The members answer: the same page, each row cut down to the named members in the row's order
// (a row stored in another form than the written one is read and written as in the full page).
TEST_F(CrawlPageTest, AMembersPageIsTheSamePageWithOnlyThoseMembers) {
    std::string spaced = analysis::crawl_row_to_json(rows_[1]).value();
    spaced.replace(spaced.find(",\"h1Count\":0"), 12, "");
    spaced.replace(spaced.find(",\"depth\""), 1, " ,");
    db_.exec("UPDATE crawl_rows SET row_json='" + spaced + "' WHERE position=1");
    const RowMembers members = row_members("h1Count,url,outgoingUrls,title,audit").value();
    const CrawlPageQuery q{.crawlId = crawl_, .tab = "Internal", .issueFilter = "all", .sort = "words", .limit = 50};
    auto text = load_crawl_page_members_json(db_.shared(), q, members);
    ASSERT_TRUE(text.ok()) << text.message();
    json::Value full = json::parse(json::to_text(page(q))).value();
    for (json::Value& row : full.as_object()[0].second.as_array()) {
        std::erase_if(row.as_object(), [](const json::Member& m) {
            return m.first != "url" && m.first != "title" && m.first != "outgoingUrls" && m.first != "audit" &&
                   m.first != "h1Count";
        });
    }
    EXPECT_EQ(*text, json::to_text(full));
    EXPECT_EQ(load_crawl_page_members_json(db_.shared(), q, row_members("").value()).value(),
              "{\"rows\":[{},{},{},{}],\"total\":5}");
}

TEST_F(CrawlPageTest, IssueFilterAllOrEmptyIsTheWholeTab) {
    const CrawlPage all = page({.issueFilter = "all", .limit = 50});
    EXPECT_EQ(all.total, 5);
    // The broken row is counted but left out of the page.
    EXPECT_EQ(urls(all), (Urls{"a", "b_1", "c", "bx1"}));
    EXPECT_EQ(all.rows[0], rows_[0]);
    EXPECT_EQ(page({.issueFilter = "", .limit = 50}), all);

    const CrawlPage thin = page({.issueFilter = "Thin", .limit = 50});
    EXPECT_EQ(thin.total, 2);
    EXPECT_EQ(urls(thin), (Urls{"a", "c"}));
    EXPECT_EQ(page({.issueFilter = "ALL", .limit = 50}).total, 0);
}

TEST_F(CrawlPageTest, PageSizeIsClampedAndOffsetPagesOn) {
    EXPECT_EQ(urls(page({.limit = 0})), (Urls{"a"}));
    EXPECT_EQ(urls(page({.offset = 1, .limit = 2})), (Urls{"b_1", "c"}));
    const CrawlPage past = page({.offset = 99, .limit = 10});
    EXPECT_TRUE(past.rows.empty());
    EXPECT_EQ(past.total, 5);
    EXPECT_TRUE(page({.offset = UINT64_MAX, .limit = 10}).rows.empty());
    // With a search or a segment the total and the window come from one pass over the matches.
    EXPECT_EQ(urls(page({.query = "ex.com", .limit = 0})), (Urls{"a"}));
    const CrawlPage searched = page({.query = "ex.com", .offset = 1, .limit = 2});
    EXPECT_EQ(urls(searched), (Urls{"b_1", "c"}));
    EXPECT_EQ(searched.total, 5);
    const CrawlPage searched_past = page({.query = "ex.com", .offset = 99, .limit = 10});
    EXPECT_TRUE(searched_past.rows.empty());
    EXPECT_EQ(searched_past.total, 5);
    EXPECT_EQ(page({.segment = "html", .offset = UINT64_MAX, .limit = 10}), (CrawlPage{{}, 4}));

    const int64_t big = db_.add_crawl("p", "2024-02-01 00:00:00");
    for (int i = 0; i < 600; ++i) db_.add_row(big, i, make_row(lk::cat("https://ex.com/", i), {"All"}));
    for (const char* segment : {"", "html"}) {
        const CrawlPage capped = page({.crawlId = big, .tab = "All", .segment = segment, .limit = 10000});
        EXPECT_EQ(capped.rows.size(), 500u) << segment;
        EXPECT_EQ(capped.total, 600) << segment;
    }
}

TEST_F(CrawlPageTest, SortKeysAndDirections) {
    struct Case {
        std::string sort, direction;
        Urls expected;
    };
    const std::vector<Case> cases = {
        {"", "asc", {"a", "b_1", "c", "bx1"}},
        {"", "desc", {"bx1", "c", "b_1", "a"}},
        {"words", "desc", {"bx1", "a", "c", "b_1"}},
        {"words", "DESC", {"b_1", "c", "a", "bx1"}},  // only "desc" itself descends
        {"Words", "desc", {"bx1", "c", "b_1", "a"}},  // unknown key: position
        {"row_json", "asc", {"a", "b_1", "c", "bx1"}},
        // Equal depths keep ascending positions, also when descending.
        {"depth", "desc", {"a", "c", "b_1", "bx1"}},
        {"depth", "asc", {"bx1", "b_1", "a", "c"}},
        {"address", "asc", {"a", "b_1", "bx1", "c"}},
        {"indexability", "asc", {"a", "c", "bx1", "b_1"}},
    };
    for (const Case& c : cases) {
        // The broken row (depth 9, most words: position 4) is dropped from every page.
        EXPECT_EQ(urls(page({.sort = c.sort, .direction = c.direction, .limit = 10})), c.expected)
            << c.sort << " " << c.direction;
    }
}

TEST_F(CrawlPageTest, SearchIsTrimmedLowerCasedLikeText) {
    struct Case {
        std::string query;
        Urls expected;
        int64_t total;
    };
    const std::vector<Case> cases = {
        {"  FOO \t", {"a", "c"}, 2},
        {" \n ", {"a", "b_1", "c", "bx1"}, 5},
        {"%", {"a", "b_1", "c", "bx1"}, 5},
        {"b_1", {"b_1", "bx1"}, 2},  // "_" stands for any one character, as in LIKE
        {"ex.com/c", {"c"}, 1},
        {"thin", {"a", "c"}, 2},    // the labels are part of the search text
        {"non-indexable", {"b_1"}, 1},
        {"zzz", {}, 0},
    };
    for (const Case& c : cases) {
        const CrawlPage p = page({.query = c.query, .limit = 10});
        EXPECT_EQ(urls(p), c.expected) << c.query;
        EXPECT_EQ(p.total, c.total) << c.query;
    }
}

TEST_F(CrawlPageTest, OnlyTheBuiltInSegmentsFilter) {
    EXPECT_EQ(urls(page({.segment = "html", .limit = 10})), (Urls{"a", "c", "bx1"}));
    EXPECT_EQ(urls(page({.segment = "nonindexable", .limit = 10})), (Urls{"b_1"}));
    EXPECT_EQ(urls(page({.segment = "issues", .limit = 10})), (Urls{"a", "c"}));
    EXPECT_EQ(page({.segment = "indexable", .limit = 10}).total, 4);
    for (const char* unfiltered : {"", "all", "HTML", "my saved segment"}) {
        EXPECT_EQ(page({.segment = unfiltered, .limit = 10}).total, 5) << unfiltered;
    }
    // Segment, label and search together.
    EXPECT_EQ(urls(page({.issueFilter = "Thin", .query = "food", .segment = "html", .limit = 10})),
              (Urls{"c"}));
}

TEST_F(CrawlPageTest, UnknownCrawlOrTabIsAnEmptyPage) {
    EXPECT_EQ(page({.crawlId = 999, .limit = 10}), (CrawlPage{{}, 0}));
    EXPECT_EQ(page({.tab = "internal", .limit = 10}), (CrawlPage{{}, 0}));
}

TEST_F(CrawlPageTest, AnIndexedRowWithoutItsStoredRowFailsThePage) {
    db_.exec("DELETE FROM crawl_rows WHERE position=2");
    auto answered = load_crawl_page(db_.shared(), {.crawlId = crawl_, .tab = "Internal", .limit = 10});
    EXPECT_EQ(answered.message(), "Query returned no rows");
    // Pages that do not reach it still answer.
    EXPECT_TRUE(load_crawl_page(db_.shared(), {.crawlId = crawl_, .tab = "Internal", .limit = 2}).ok());
}

TEST_F(CrawlPageTest, WritesRowsThenTotal) {
    const CrawlPage p = page({.issueFilter = "Long", .limit = 10});
    auto row_json = analysis::crawl_row_to_json(rows_[2]);
    ASSERT_TRUE(row_json.ok());
    EXPECT_EQ(json::to_text(p), lk::cat("{\"rows\":[", *row_json, "],\"total\":1}"));
}

TEST(CrawlPage, CreatesTheIndexTablesOnAFreshDatabaseAndReportsALockFailure) {
    StorageDb db;
    auto empty = load_crawl_page(db.shared(), {.crawlId = 1, .tab = "All", .limit = 10});
    ASSERT_TRUE(empty.ok()) << empty.message();
    EXPECT_EQ(empty->total, 0);
    db.poison();
    EXPECT_EQ(load_crawl_page(db.shared(), {.crawlId = 1}).message(),
              "poisoned lock: another task failed inside");
}

// The command remembers the ordered matches of recent filters; every write, through its own
// connection or another one, must make it answer from the file again, and its pages must be
// the ones the statements give.
class CrawlPageFile : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = std::filesystem::temp_directory_path() /
                ("lk-page-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".sqlite3");
        remove_files();
        auto opened = db::Connection::open(path_.string());
        ASSERT_TRUE(opened.ok()) << opened.message();
        ASSERT_TRUE(opened->execute_batch(
            "PRAGMA journal_mode=WAL;"
            "CREATE TABLE crawls(id INTEGER PRIMARY KEY AUTOINCREMENT,project_id TEXT NOT NULL,start_url TEXT NOT NULL,url_count INTEGER NOT NULL,results_json TEXT NOT NULL,created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);").ok());
        std::vector<analysis::CrawlRow> rows;
        for (int i = 0; i < 40; ++i) {
            analysis::CrawlRow row = storage::testing::html_row("https://ex.com/" + std::string(i % 2 ? "shop/" : "blog/") + std::to_string(i));
            row.depth = static_cast<uint64_t>(i % 3);
            if (i % 7 == 0) row.contentType = "image/png";
            if (i % 4 == 0) row.issues["Internal"] = {"Thin"};
            rows.push_back(row);
        }
        auto stored = store_crawl(*opened, "p", "https://ex.com/", rows);
        ASSERT_TRUE(stored.ok()) << stored.message();
        crawl_ = *stored;
        shared_ = std::make_unique<Guarded<db::Connection>>(std::in_place, std::move(opened).value());
    }
    void TearDown() override {
        shared_.reset();
        remove_files();
    }
    void remove_files() {
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path_.string() + suffix);
    }
    int64_t total(const CrawlPageQuery& q) {
        auto answered = load_crawl_page(*shared_, q);
        EXPECT_TRUE(answered.ok()) << answered.message();
        return answered.ok() ? answered->total : -1;
    }

    std::filesystem::path path_;
    std::unique_ptr<Guarded<db::Connection>> shared_;
    int64_t crawl_ = 0;
};

// With every row indexed, pages of a tab or label without search or segment are found by
// walking the sort order; with a row-index row missing, from the full list of matches. Either
// must give the statements' pages.
TEST_F(CrawlPageFile, PagesAreTheStatementsPagesAcrossOffsetsAndFilters) {
    const auto expect_statement_pages = [&](const char* crawl) {
        for (CrawlPageQuery q : std::vector<CrawlPageQuery>{
                 // Without search and segment: sorted scans of the whole crawl, ties by position.
                 {.tab = "Internal", .issueFilter = "all", .query = "", .sort = "depth", .direction = "desc", .segment = ""},
                 {.tab = "Internal", .issueFilter = "Thin", .query = "", .sort = "address", .direction = "desc", .segment = "all"},
                 {.tab = "Internal", .issueFilter = "all", .query = "", .sort = "detail", .direction = "desc", .segment = ""},
                 {.tab = "Internal", .issueFilter = "all", .query = " ", .sort = "indexability", .direction = "asc", .segment = ""},
                 {.tab = "Internal", .issueFilter = "all", .query = "SHOP", .sort = "depth", .direction = "desc", .segment = "html"},
                 {.tab = "Internal", .issueFilter = "Thin", .query = "", .sort = "address", .direction = "asc", .segment = "issues"},
                 {.tab = "Internal", .issueFilter = "all", .query = "_", .sort = "", .direction = "", .segment = ""},
                 {.tab = "Internal", .issueFilter = "all", .query = "", .sort = "words", .direction = "desc", .segment = "nonindexable"},
                 // Ties in descending sorts of numbers and of texts, a label, the crawl order backwards.
                 {.tab = "Internal", .issueFilter = "Thin", .query = "", .sort = "depth", .direction = "desc", .segment = ""},
                 {.tab = "Internal", .issueFilter = "all", .query = "", .sort = "indexability", .direction = "desc", .segment = ""},
                 {.tab = "Internal", .issueFilter = "", .query = "", .sort = "", .direction = "desc", .segment = ""},
                 {.tab = "Internal", .issueFilter = "Thin", .query = "", .sort = "status", .direction = "asc", .segment = ""},
                 {.tab = "Content", .issueFilter = "all", .query = "", .sort = "words", .direction = "desc", .segment = ""},
             }) {
            q.crawlId = crawl_;
            q.limit = 3;
            for (uint64_t offset : {0, 3, 9, 18, 39, 40, 1000}) {
                q.offset = offset;
                auto cached = load_crawl_page(*shared_, q);
                auto lock = shared_->lock();
                ASSERT_TRUE(lock.ok());
                auto direct = query_crawl_page(**lock, q);
                ASSERT_TRUE(cached.ok() && direct.ok()) << cached.message() << direct.message();
                EXPECT_EQ(*cached, *direct) << crawl << ": " << q.query << " " << q.segment << " " << q.sort << " "
                                            << q.direction << " at " << offset;
            }
        }
    };
    expect_statement_pages("every row indexed");
    // A tab position whose row-index row is missing is on no page.
    {
        auto own = shared_->lock();
        ASSERT_TRUE(own.ok());
        ASSERT_TRUE((*own)->execute("DELETE FROM crawl_row_index WHERE crawl_id=?1 AND position=8", {crawl_}).ok());
    }
    expect_statement_pages("a row-index row missing");
}

TEST_F(CrawlPageFile, AWriteOnAnyConnectionIsSeenByTheNextPage) {
    const CrawlPageQuery q{.crawlId = crawl_, .tab = "Internal", .issueFilter = "all", .query = "shop", .limit = 5};
    EXPECT_EQ(total(q), 20);
    EXPECT_EQ(total(q), 20);
    {
        auto other = db::Connection::open(path_.string());
        ASSERT_TRUE(other.ok());
        ASSERT_TRUE(other->execute("UPDATE crawl_row_index SET search_text='gone' WHERE crawl_id=?1 AND position=1", {crawl_}).ok());
    }
    EXPECT_EQ(total(q), 19);
    {
        auto own = shared_->lock();
        ASSERT_TRUE(own.ok());
        ASSERT_TRUE((*own)->execute("DELETE FROM crawl_row_facets WHERE crawl_id=?1 AND position=3 AND label=''", {crawl_}).ok());
    }
    EXPECT_EQ(total(q), 18);
    // A matching row of another crawl that lies among this crawl's rows in the table is not
    // counted: this crawl's row 5 goes to another crawl as its row 1 (this crawl's row 1 no longer
    // matches), and comes back at the table's end.
    {
        auto own = shared_->lock();
        ASSERT_TRUE(own.ok());
        ASSERT_TRUE((*own)->execute("UPDATE crawl_row_index SET crawl_id=?2,position=1 WHERE crawl_id=?1 AND position=5",
                                    {crawl_, crawl_ + 1}).ok());
        ASSERT_TRUE((*own)->execute("INSERT INTO crawl_row_index(crawl_id,position,address,status,indexability,words,"
                                    "depth,inlinks,search_text) SELECT ?1,5,address,status,indexability,words,"
                                    "depth,inlinks,search_text FROM crawl_row_index WHERE crawl_id=?2 AND position=1",
                                    {crawl_, crawl_ + 1}).ok());
    }
    EXPECT_EQ(total(q), 18);
    // Another database with the same crawl id and filter is another list.
    StorageDb other_db;
    EXPECT_EQ(load_crawl_page(other_db.shared(), q)->total, 0);
    EXPECT_EQ(total(q), 18);
}

// "any-issue" lists the rows of the tab that carry an issue of that tab (on Internal, any issue),
// counted as the facets count them, in the order and with the search and segment of the tab's
// own page; the remembered matches and the statements agree.
TEST(CrawlPageAnyIssue, ListsTheRowsOfTheTabThatCarryAnIssue) {
    const auto path = std::filesystem::temp_directory_path() / ("lk-any-issue-" + std::to_string(::getpid()) + ".sqlite3");
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
    auto opened = db::Connection::open(path.string());
    ASSERT_TRUE(opened.ok()) << opened.message();
    ASSERT_TRUE(opened->execute_batch(
        "CREATE TABLE crawls(id INTEGER PRIMARY KEY AUTOINCREMENT,project_id TEXT NOT NULL,start_url TEXT NOT NULL,url_count INTEGER NOT NULL,results_json TEXT NOT NULL,created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);").ok());
    // Every row is in Internal; even rows are in H1 whether or not they carry an H1 issue; some
    // rows carry two H1 labels (one row, listed once); Page Titles has rows but no issues.
    std::vector<analysis::CrawlRow> rows;
    for (int i = 0; i < 40; ++i) {
        analysis::CrawlRow row =
            storage::testing::html_row("https://ex.com/" + std::string(i % 2 ? "shop/" : "blog/") + std::to_string(i));
        row.depth = static_cast<uint64_t>(i % 3);
        if (i % 7 == 0) row.contentType = "image/png";
        row.tabs = {"Internal", "Page Titles"};
        if (i % 2 == 0 || i % 3 == 0) row.tabs.push_back("H1");
        if (i % 3 == 0) row.issues["H1"] = {"Missing H1"};
        if (i % 6 == 0) row.issues["H1"].push_back("Multiple H1");
        if (i % 4 == 0) {
            row.tabs.push_back("Response Codes");
            if (i % 8 == 0) row.issues["Response Codes"] = {"Client error (4xx)"};
        }
        std::vector<std::string> pages;
        for (const auto& [tab, labels] : row.issues)
            for (const auto& label : labels) pages.push_back(tab + ": " + label);
        if (!pages.empty()) {
            row.issues["Issue Pages"] = pages;
            row.tabs.push_back("Issue Pages");
        }
        rows.push_back(row);
    }
    auto stored = store_crawl(*opened, "p", "https://ex.com/", rows);
    ASSERT_TRUE(stored.ok()) << stored.message();
    const int64_t crawl = *stored;
    const CrawlFacets facets = build_crawl_facets(rows);
    Guarded<db::Connection> shared(std::in_place, std::move(opened).value());

    auto has_issue = [&](size_t i, const std::string& tab) {
        if (tab == "Internal") return !rows[i].issues.empty();
        auto found = rows[i].issues.find(tab);
        return found != rows[i].issues.end() && !found->second.empty();
    };
    auto urls = [](const CrawlPage& page) {
        std::vector<std::string> out;
        for (const auto& row : page.rows) out.push_back(row.url);
        return out;
    };
    struct Case {
        std::string tab;
        int64_t facet_count;
    };
    const std::vector<Case> cases = {
        {"Internal", static_cast<int64_t>(facets.issueCount)},
        {"H1", static_cast<int64_t>(facets.tabIssueCounts.at("H1"))},
        {"Response Codes", static_cast<int64_t>(facets.tabIssueCounts.at("Response Codes"))},
        {"Issue Pages", static_cast<int64_t>(facets.tabIssueCounts.at("Issue Pages"))},
        {"Page Titles", 0},
    };
    EXPECT_EQ(cases[0].facet_count, 17);  // multiples of 3 or of 8 below 40
    EXPECT_EQ(cases[1].facet_count, 14);
    for (const Case& c : cases) {
        for (CrawlPageQuery q : std::vector<CrawlPageQuery>{
                 {.sort = "", .direction = ""},
                 {.sort = "depth", .direction = "desc"},
                 {.query = "SHOP", .sort = "address", .direction = "desc"},
                 {.sort = "words", .segment = "html"},
             }) {
            q.crawlId = crawl;
            q.tab = c.tab;
            q.limit = 500;
            q.issueFilter = "all";
            auto all = load_crawl_page(shared, q);
            q.issueFilter = std::string(kAnyIssueFilter);
            auto any = load_crawl_page(shared, q);
            ASSERT_TRUE(all.ok() && any.ok()) << all.message() << any.message();
            // The tab's own page, in its order, without the rows that have no issue there.
            std::vector<std::string> expected;
            for (const auto& row : all->rows) {
                const size_t i = static_cast<size_t>(std::find_if(rows.begin(), rows.end(), [&](const auto& r) {
                                                         return r.url == row.url;
                                                     }) - rows.begin());
                if (has_issue(i, c.tab)) expected.push_back(row.url);
            }
            EXPECT_EQ(urls(*any), expected) << c.tab << " " << q.sort << " " << q.query << " " << q.segment;
            EXPECT_EQ(any->total, static_cast<int64_t>(expected.size())) << c.tab;
            if (q.query.empty() && q.segment.empty()) {
                EXPECT_EQ(any->total, c.facet_count) << c.tab;
            }
            // A window of the same list, from the statements as from the remembered matches.
            q.offset = 2;
            q.limit = 3;
            auto window = load_crawl_page(shared, q);
            auto lock = shared.lock();
            ASSERT_TRUE(lock.ok());
            auto direct = query_crawl_page(**lock, q);
            ASSERT_TRUE(window.ok() && direct.ok()) << window.message() << direct.message();
            EXPECT_EQ(*window, *direct) << c.tab;
            EXPECT_EQ(window->total, any->total);
            const std::vector<std::string> middle(expected.begin() + std::min<size_t>(2, expected.size()),
                                                  expected.begin() + std::min<size_t>(5, expected.size()));
            EXPECT_EQ(urls(*window), middle) << c.tab;
        }
    }
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
}

}  // namespace
}  // namespace lk::storage
