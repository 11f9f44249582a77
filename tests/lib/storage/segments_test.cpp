/*
 * Tests that segments are saved, listed and deleted per project through the shared, locked
 * connection. Each test opens its own StorageDb, so ids and positions start afresh and the tests
 * need no order among themselves. The save and list helpers record a failure and return a fallback
 * value, which keeps the test bodies to the rules under test: how positions are given, what is
 * trimmed, which argument check answers first, and what a poisoned lock returns.
 */
#include "lib/storage/segments.h"

#include <gtest/gtest.h>

#include "platform/regex/regex.h"
#include "storage_b_support.h"

namespace lk::storage {
namespace {

using test::StorageDb;

// A failed save records a test failure and returns -1, so the calling test goes on and later
// checks show what was left in the table.
int64_t save(StorageDb& db, const std::string& project, std::string_view name,
             std::string_view field = "url", std::string_view op = "contains",
             std::string_view value = "/blog") {
    auto id = save_crawl_segment(db.shared(), project, name, field, op, value);
    EXPECT_TRUE(id.ok()) << id.message();
    return id.value_or(-1);
}

std::vector<CrawlSegment> list(StorageDb& db, const std::string& project) {
    auto listed = list_crawl_segments(db.shared(), project);
    EXPECT_TRUE(listed.ok()) << listed.message();
    return listed.value_or(std::vector<CrawlSegment>{});
}

TEST(CrawlSegments, PositionsGrowAndLeaveGapsAfterDelete) {
    StorageDb db;
    const int64_t first = save(db, "p1", "Blog");
    const int64_t second = save(db, "p1", "Docs");
    ASSERT_TRUE(delete_crawl_segment(db.shared(), "p1", first).ok());
    // Docs holds position 1, so Shop must get 2, one past the highest position left. A position
    // taken from the number of remaining segments would be 1 and collide with Docs.
    const int64_t third = save(db, "p1", "Shop");

    auto segments = list(db, "p1");
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].id, second);
    EXPECT_EQ(segments[0].position, 1);
    EXPECT_EQ(segments[1].id, third);
    EXPECT_EQ(segments[1].position, 2);
    EXPECT_EQ(json::to_text(segments[1]),
              lk::cat(R"({"id":)", third,
                      R"(,"projectId":"p1","name":"Shop","field":"url","operator":"contains","value":"/blog","position":2})"));
}

TEST(CrawlSegments, SavingANameAgainUpdatesTheSameRow) {
    StorageDb db;
    const int64_t blog = save(db, "p1", "Blog");
    save(db, "p1", "Docs");
    // Name and value are trimmed before the lookup: "  Blog \t" finds the row named Blog and "
    // 200-299 " is stored as "200-299". Field and operator are replaced, while the id and position
    // 0 stay.
    const int64_t again = save(db, "p1", "  Blog \t", "status", "range", "  200-299 ");
    EXPECT_EQ(again, blog);

    auto segments = list(db, "p1");
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0], (CrawlSegment{blog, "p1", "Blog", "status", "range", "200-299", 0}));
}

TEST(CrawlSegments, ProjectsAreKeptApartByTheirExactId) {
    StorageDb db;
    const int64_t in_p1 = save(db, "p1", "Blog");
    // A project id is stored untrimmed, so " p1" and "p1" are two projects that can each have a
    // segment named Blog.
    const int64_t in_padded = save(db, " p1", "Blog");
    EXPECT_NE(in_p1, in_padded);
    EXPECT_EQ(list(db, " p1").size(), 1u);
    EXPECT_TRUE(list(db, "").empty());

    // An id of another project deletes nothing.
    ASSERT_TRUE(delete_crawl_segment(db.shared(), "p2", in_p1).ok());
    EXPECT_EQ(list(db, "p1").size(), 1u);
}

TEST(CrawlSegments, ArgumentChecksInTheirOrder) {
    // The last case below takes its expected text from this compile error, so the pattern must
    // really fail to compile here.
    ASSERT_FALSE(regex::Regex::compile("(").ok());
    StorageDb db;
    struct Case {
        std::string project, name, field, op, value, message;
    };
    // Several cases break more than one rule, which fixes the order of the checks. The third has a
    // blank value, a wrong field and a wrong operator, and the blank value answers; the fourth has
    // only the last two, and the field answers. Field and operator are matched exactly, with no
    // trimming or change of case.
    const std::vector<Case> cases = {
        {" ", "n", "url", "contains", "x", "Project, segment name and value are required"},
        {"p", "\t", "url", "contains", "x", "Project, segment name and value are required"},
        {"p", "n", "URL", "Contains", " ", "Project, segment name and value are required"},
        {"p", "n", "URL", "Contains", "x", "Unsupported segment field"},
        {"p", "n", " url", "contains", "x", "Unsupported segment field"},
        {"p", "n", "title", "Contains", "x", "Unsupported segment operator"},
        {"p", "n", "title", "regex", " ( ",
         lk::cat("Invalid segment regex: ", regex::Regex::compile("(").message())},
    };
    for (const Case& c : cases) {
        auto saved = save_crawl_segment(db.shared(), c.project, c.name, c.field, c.op, c.value);
        ASSERT_FALSE(saved.ok()) << c.name << c.field << c.op;
        EXPECT_EQ(saved.message(), c.message);
    }
    EXPECT_TRUE(list(db, "p").empty());
}

TEST(CrawlSegments, OnlyTheRegexOperatorChecksItsValue) {
    StorageDb db;
    save(db, "p", "paren", "title", "contains", "(");
    save(db, "p", "words", "status", "range", "not a range");
    save(db, "p", "pattern", "contentType", "regex", "^text/(html|xml)");
    EXPECT_EQ(list(db, "p").size(), 3u);
}

TEST(CrawlSegments, ArgumentsAreCheckedBeforeThePoisonedLock) {
    StorageDb db;
    db.poison();
    // The unsupported field is reported even though the lock is poisoned, so no lock is needed to
    // turn down bad arguments. The same call with valid arguments gets as far as the lock and
    // returns its error.
    EXPECT_EQ(save_crawl_segment(db.shared(), "p", "n", "nope", "contains", "x").message(),
              "Unsupported segment field");
    EXPECT_EQ(save_crawl_segment(db.shared(), "p", "n", "url", "contains", "x").message(),
              "poisoned lock: another task failed inside");
    EXPECT_EQ(list_crawl_segments(db.shared(), "p").message(), "poisoned lock: another task failed inside");
    EXPECT_EQ(delete_crawl_segment(db.shared(), "p", 1).message(), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace lk::storage
