/*
 * Checks how sync_analysis_findings writes a project's findings into the issue groups of its
 * newest crawl and then rebuilds that crawl's recommendations. The fixture stores an older and a
 * newer crawl for project "p", so a test can see which one a sync touches. Tests call sync one or
 * more times, then read the tables back through groups and recommendation_ids, which turn rows
 * into plain text for comparison. The last test works without the fixture, as it needs a project
 * that has no crawl.
 */
#include "lib/storage/findings.h"

#include <gtest/gtest.h>

#include "storage_b_support.h"

namespace lk::storage {
namespace {

using test::make_row;
using test::StorageDb;

// Effort, fixability and confidence are left unset on purpose, so the values that show up in the
// stored group are the defaults sync picks.
RequirementFindingInput finding(std::string source, std::string name, std::string severity,
                                std::vector<std::string> urls = {"https://ex.com/a"}) {
    RequirementFindingInput f;
    f.source = std::move(source);
    f.name = std::move(name);
    f.severity = std::move(severity);
    f.fix = "Fix it";
    f.urls = std::move(urls);
    return f;
}

// The groups of a crawl, one line each: class|type|title|detail|impact|confidence|effort|
// url_count|urls_json|priority|lifecycle|fixability.
std::vector<std::string> groups(StorageDb& db, int64_t crawl_id) {
    // The guard is declared before the statement and so destroyed after it: the statement is
    // finalized while the connection is still locked.
    auto conn = db.shared().lock();
    EXPECT_TRUE(conn.ok());
    // In SQL a single NULL column turns the whole concatenated line into NULL, so a missing value
    // spoils its line instead of leaving a gap.
    auto statement = conn.value()->prepare(
        "SELECT issue_class||'|'||issue_type||'|'||title||'|'||detail||'|'||impact||'|'||confidence||'|'||"
        "effort||'|'||url_count||'|'||urls_json||'|'||priority||'|'||lifecycle||'|'||fixability "
        "FROM crawl_issue_groups WHERE crawl_id=?1 ORDER BY issue_class,issue_type");
    EXPECT_TRUE(statement.ok()) << statement.message();
    EXPECT_TRUE(statement->bind_all({crawl_id}).ok());
    // A failed step ends the loop just like the last row does, so a read error shows up as missing
    // lines in the caller's comparison.
    std::vector<std::string> lines;
    while (statement->step().value_or(false)) lines.push_back(statement->column_text(0).value_or("?"));
    return lines;
}

// Joins row ids with issue ids, so a rebuild that writes the same recommendations under new ids is
// still visible. COALESCE covers a crawl with none, where group_concat gives NULL.
std::string recommendation_ids(StorageDb& db, int64_t crawl_id) {
    return db.text(lk::cat("SELECT COALESCE(group_concat(id||':'||source_issue_id,','),'') FROM "
                           "(SELECT id,source_issue_id FROM crawl_recommendations WHERE crawl_id=",
                           crawl_id, " ORDER BY id)"));
}

class Findings : public ::testing::Test {
protected:
    void SetUp() override {
        // Store order matters: the crawl stored second is the one sync must pick. Canonicals
        // occurs in both crawls and H1 just in the second, which yields one Persistent and one New
        // group.
        older_ = db_.store("p", {make_row("https://ex.com/old", {"Canonicals"}, {{"Canonicals", {"Missing canonical"}}})});
        newest_ = db_.store("p", {make_row("https://ex.com/a", {"Canonicals"},
                                           {{"Canonicals", {"Missing canonical"}}, {"H1", {"Missing"}}})});
    }
    Status sync(const std::vector<RequirementFindingInput>& findings) {
        return sync_analysis_findings(db_.shared(), "p", findings);
    }

    StorageDb db_;
    int64_t older_ = 0;
    int64_t newest_ = 0;
};

// Severity sets the priority apart from the impact text: "Critical one" and "High one" both store
// High, High and Medium, yet get 150 and 100. Matching is case-sensitive, so "high" falls to Low
// impact with Low effort.
TEST_F(Findings, SeverityDecidesImpactPriorityAndDefaults) {
    // Sets all three optional fields, to show that given values win over the defaults.
    auto given = finding("Requirements", "Given", "Opportunity");
    given.effort = "Medium";
    given.fixability = "Assisted";
    given.confidence = "Low";
    ASSERT_TRUE(sync({finding("Requirements", "Critical one", "Critical"), finding("Requirements", "High one", "High"),
                      finding("Requirements", "Medium one", "Medium"), finding("Requirements", "lower high", "high"),
                      given})
                     .ok());
    const std::string url = R"(["https://ex.com/a"])";
    // Rows come back in SQLite's byte order, where capitals sort before small letters, so "lower
    // high" is last.
    EXPECT_EQ(groups(db_, newest_),
              (std::vector<std::string>{
                  "Canonicals|Missing canonical|Missing canonical|Set one absolute canonical to the preferred indexable URL and keep internal links consistent with it.|High|High|Low|1|[\"https://ex.com/a\"]|300|Persistent|Automatable",
                  "H1|Missing|Missing|Add one visible primary heading aligned with the page title and dominant search intent.|Medium|High|Low|1|[\"https://ex.com/a\"]|200|New|Automatable",
                  "Requirements|Critical one|Critical one|Fix it|High|High|Medium|1|" + url + "|150|Active|Assisted",
                  "Requirements|Given|Given|Fix it|Low|Low|Medium|1|" + url + "|100|Active|Assisted",
                  "Requirements|High one|High one|Fix it|High|High|Medium|1|" + url + "|100|Active|Assisted",
                  "Requirements|Medium one|Medium one|Fix it|Medium|High|Medium|1|" + url + "|67|Active|Assisted",
                  "Requirements|lower high|lower high|Fix it|Low|High|Low|1|" + url + "|100|Active|Automatable",
              }));
    // Every group of the newest crawl now has its recommendation.
    EXPECT_EQ(db_.count(lk::cat("SELECT COUNT(*) FROM crawl_recommendations WHERE crawl_id=", newest_)), 7);
}

TEST_F(Findings, UrlsAreKeptAsGivenDuplicatesIncluded) {
    ASSERT_TRUE(sync({finding("Performance", "Slow", "High", {"https://x/1", "https://x/2", "https://x/1"})}).ok());
    EXPECT_EQ(db_.text(lk::cat("SELECT url_count||' '||urls_json FROM crawl_issue_groups WHERE crawl_id=", newest_,
                               " AND issue_class='Performance'")),
              R"(3 ["https://x/1","https://x/2","https://x/1"])");
}

// The finding names a class the crawl analysis itself filled. Its empty URL list adds no group,
// but the class still counts as replaced, so the crawl's own Canonicals group goes and H1 stays.
TEST_F(Findings, AFindingWithoutUrlsClearsItsClassInTheNewestCrawlOnly) {
    ASSERT_TRUE(sync({finding("Canonicals", "Missing canonical", "High", {})}).ok());
    auto newest = groups(db_, newest_);
    ASSERT_EQ(newest.size(), 1u);
    EXPECT_EQ(newest[0].substr(0, 11), "H1|Missing|");
    EXPECT_EQ(recommendation_ids(db_, newest_).find("Canonicals"), std::string::npos);
    // The older crawl holds the same Canonicals group and must keep it.
    EXPECT_EQ(groups(db_, older_).size(), 1u);
}

// A sync replaces whole classes, not single findings: the third call names just "Blocking", and
// both "Slow" and "Heavy" disappear.
TEST_F(Findings, LaterCallsReplaceTheirClassesAndKeepOthers) {
    ASSERT_TRUE(sync({finding("Performance", "Slow", "High"), finding("Performance", "Heavy", "High")}).ok());
    ASSERT_TRUE(sync({finding("Agent Readiness", "No llms.txt", "Medium")}).ok());
    ASSERT_TRUE(sync({finding("Performance", "Blocking", "Low")}).ok());
    std::vector<std::string> classes;
    // Keeps class and type by cutting at the second bar: in "Performance|Blocking|..." the bars
    // are at 11 and 20, so the first 20 characters remain.
    for (const std::string& line : groups(db_, newest_)) classes.push_back(line.substr(0, line.find('|', line.find('|') + 1)));
    EXPECT_EQ(classes, (std::vector<std::string>{"Agent Readiness|No llms.txt", "Canonicals|Missing canonical",
                                                 "H1|Missing", "Performance|Blocking"}));

    // No findings at all still rebuilds the recommendations (new ids).
    const std::string before = recommendation_ids(db_, newest_);
    ASSERT_TRUE(sync({}).ok());
    EXPECT_NE(recommendation_ids(db_, newest_), before);
    EXPECT_EQ(groups(db_, newest_).size(), 4u);
}

// A sync is all or nothing. The failing call also carries a valid Canonicals finding, whose class
// would show a change if part of the work were kept.
TEST_F(Findings, ADuplicateFindingChangesNothing) {
    ASSERT_TRUE(sync({finding("Performance", "Slow", "High")}).ok());
    const auto groups_before = groups(db_, newest_);
    const std::string recommendations_before = recommendation_ids(db_, newest_);

    // The key is crawl, class and type, so the differing severity does not make the second "Slow"
    // a separate group.
    Status failed = sync({finding("Canonicals", "Other", "High"), finding("Performance", "Slow", "High"),
                          finding("Performance", "Slow", "Low")});
    EXPECT_EQ(failed.message(),
              "UNIQUE constraint failed: crawl_issue_groups.crawl_id, crawl_issue_groups.issue_class, "
              "crawl_issue_groups.issue_type");
    EXPECT_EQ(groups(db_, newest_), groups_before);
    // Equal ids prove that the old recommendation rows survived, not that equal ones were written
    // anew.
    EXPECT_EQ(recommendation_ids(db_, newest_), recommendations_before);
}

// Another project's crawl must not stand in for the missing one: the call fails and no Performance
// group appears there.
TEST(FindingsWithoutCrawls, AnswerTheNoRowsText) {
    StorageDb db;
    db.store("other", {make_row("https://ex.com/a")});
    EXPECT_EQ(sync_analysis_findings(db.shared(), "p", {finding("Performance", "Slow", "High")}).message(),
              "Query returned no rows");
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM crawl_issue_groups WHERE issue_class='Performance'"), 0);
    // With the lock poisoned, the lock's error is reported in place of the no-rows text, even for
    // an empty list.
    db.poison();
    EXPECT_EQ(sync_analysis_findings(db.shared(), "p", {}).message(), kPoisonedLockText);
}

}  // namespace
}  // namespace lk::storage
