/*
 * Checks the step that closes a retest: it rebuilds a crawl's issue groups and recommendations
 * from the rows as they now stand. The fixture stores an older and a newer crawl for one project
 * and adds analysis findings to the newer. A test then overwrites a stored row or marks an issue
 * as ignored, calls the finalizing step and compares both tables with short text forms. Until that
 * call the groups still show the old rows, so the order of edit and finalize matters.
 */
#include "lib/storage/retest.h"

#include <gtest/gtest.h>

#include "lib/storage/findings.h"
#include "lib/storage/ignored_issues.h"
#include "storage_b_support.h"

namespace lk::storage {
namespace {

using test::make_row;
using test::StorageDb;

// The single URL is what gives these findings their "(1)" in the expected group texts.
RequirementFindingInput finding(std::string source, std::string name) {
    return {std::move(source), std::move(name), "High", "Fix it", {"https://ex.com/a"}, {}, {}, {}};
}

// class::type=lifecycle (url_count) for every group of the crawl, in key order.
std::string groups(StorageDb& db, int64_t crawl_id) {
    // The inner query sorts before the outer one joins the rows, which makes the text comparable.
    // COALESCE turns the NULL of a crawl without groups into an empty text.
    return db.text(lk::cat("SELECT COALESCE(group_concat(k,', '),'') FROM (SELECT issue_class||'::'||issue_type||'='||"
                           "lifecycle||' ('||url_count||')' AS k FROM crawl_issue_groups WHERE crawl_id=",
                           crawl_id, " ORDER BY issue_class,issue_type)"));
}
std::string recommendations(StorageDb& db, int64_t crawl_id) {
    return db.text(lk::cat("SELECT COALESCE(group_concat(source_issue_id,', '),'') FROM (SELECT source_issue_id "
                           "FROM crawl_recommendations WHERE crawl_id=",
                           crawl_id, " ORDER BY source_issue_id)"));
}

analysis::CrawlRow page(const std::string& path, std::map<std::string, std::vector<std::string>> issues) {
    auto row = make_row("https://ex.com/" + path, {"Internal"}, std::move(issues));
    // Two pages with equal titles or descriptions could gain duplicate issues of their own and
    // change the expected groups.
    row.title = "Title of " + path;  // distinct, so the duplicate pass marks nothing
    row.description = "Description of " + path;
    return row;
}

class Retest : public ::testing::Test {
protected:
    void SetUp() override {
        // The older crawl has to be stored first. It already has H1::Missing, so that group is
        // Persistent in the second crawl, while Canonicals::Missing canonical is New there.
        previous_ = db_.store("p", {page("a", {{"H1", {"Missing"}}})});
        crawl_ = db_.store("p", {page("a", {{"Canonicals", {"Missing canonical"}}}),
                                 page("b", {{"Canonicals", {"Missing canonical"}}, {"H1", {"Missing"}}})});
        // The findings are given by project and not by crawl; they end up with the newest one, so
        // this call has to follow both stores.
        ASSERT_TRUE(sync_analysis_findings(db_.shared(), "p",
                                           {finding("Performance", "Slow"), finding("Cannibalization", "Overlap")})
                        .ok());
    }
    // What a retest of page b writes: its labels are gone.
    void retest_b_clean() {
        // Just the stored row changes here. The groups and recommendations built from it stay
        // stale until the retest is finalized.
        auto json = analysis::crawl_row_to_json(page("b", {}));
        ASSERT_TRUE(json.ok());
        // The guard lives until the end of this method, so the lock is free again when the test
        // calls the finalizing step, which takes it too.
        auto conn = db_.shared().lock();
        ASSERT_TRUE(conn.ok());
        // Positions count from 0: page a is at 0 and page b at 1.
        ASSERT_TRUE(conn.value()
                        ->execute("UPDATE crawl_rows SET row_json=?1 WHERE crawl_id=?2 AND position=1", {*json, crawl_})
                        .ok());
    }

    StorageDb db_;
    int64_t previous_ = 0;
    int64_t crawl_ = 0;
};

TEST_F(Retest, RebuildsFromTheCurrentRowsAndKeepsTheThreeInterfaceClasses) {
    ASSERT_EQ(groups(db_, crawl_),
              "Cannibalization::Overlap=Active (1), Canonicals::Missing canonical=New (2), H1::Missing=Persistent (1), "
              "Performance::Slow=Active (1)");
    retest_b_clean();
    Status done = finalize_crawl_retest(db_.shared(), "p", crawl_);
    ASSERT_TRUE(done.ok()) << done.message();
    // The canonical group drops from 2 URLs to 1, and H1 disappears because page b alone had it.
    // Performance is carried over although no crawl row holds it, whereas the Cannibalization
    // group is not.
    EXPECT_EQ(groups(db_, crawl_), "Canonicals::Missing canonical=New (1), Performance::Slow=Active (1)");
    EXPECT_EQ(recommendations(db_, crawl_), "Canonicals::Missing canonical, Performance::Slow");
    // The URL list is rewritten along with the count, and page b is gone from it.
    EXPECT_EQ(db_.text(lk::cat("SELECT urls_json FROM crawl_issue_groups WHERE crawl_id=", crawl_,
                               " AND issue_class='Canonicals'")),
              R"(["https://ex.com/a"])");
}

TEST_F(Retest, LifecycleIsAgainstTheNewestOtherCrawl) {
    // The older crawl was stored first (its group "New"); its comparison is now the newest
    // crawl, which has the same key.
    ASSERT_EQ(groups(db_, previous_), "H1::Missing=New (1)");
    ASSERT_TRUE(finalize_crawl_retest(db_.shared(), "p", previous_).ok());
    // The newer crawl still has H1::Missing on page b, so the older crawl's group turns from New
    // to Persistent. The comparison goes to the newest crawl other than the one being finalized,
    // even if that one was stored later.
    EXPECT_EQ(groups(db_, previous_), "H1::Missing=Persistent (1)");

    // The only crawl of a project has nothing to compare with.
    StorageDb alone;
    const int64_t only = alone.store("q", {page("a", {{"H1", {"Missing"}}})});
    // The stored state is set wrong on purpose. Ending at New then proves that it was computed
    // again and not just left alone.
    alone.exec(lk::cat("UPDATE crawl_issue_groups SET lifecycle='Persistent' WHERE crawl_id=", only));
    ASSERT_TRUE(finalize_crawl_retest(alone.shared(), "q", only).ok());
    EXPECT_EQ(groups(alone, only), "H1::Missing=New (1)");
}

TEST_F(Retest, IgnoredIssuesStayOutOfTheRebuiltRecommendations) {
    {
        // The block ends the guard's life before the next call, which needs the same lock.
        auto conn = db_.shared().lock();
        ASSERT_TRUE(conn.ok());
        ASSERT_TRUE(set_issue_ignored(*conn.value(), "p", "H1::Missing", true).ok());
    }
    ASSERT_TRUE(finalize_crawl_retest(db_.shared(), "p", crawl_).ok());
    EXPECT_EQ(recommendations(db_, crawl_), "Canonicals::Missing canonical, Performance::Slow");
    // Ignoring filters the recommendations and not the groups, so the issue can still be found and
    // restored.
    EXPECT_NE(groups(db_, crawl_).find("H1::Missing"), std::string::npos);
}

TEST_F(Retest, ACrawlOfAnotherProjectChangesNothing) {
    const std::string before = groups(db_, crawl_);
    // A crawl that exists under another project gives the same message as an id that does not
    // exist, so the project is part of the lookup.
    EXPECT_EQ(finalize_crawl_retest(db_.shared(), "other", crawl_).message(),
              "The selected crawl is no longer available: Query returned no rows");
    EXPECT_EQ(finalize_crawl_retest(db_.shared(), "p", 999).message(),
              "The selected crawl is no longer available: Query returned no rows");
    EXPECT_EQ(groups(db_, crawl_), before);
}

TEST_F(Retest, AFailedRebuildLeavesGroupsAndRecommendationsAsTheyWere) {
    // With page b changed, a rebuild that went through would alter both texts. Without this step,
    // equal texts afterwards would prove nothing.
    retest_b_clean();
    const std::string groups_before = groups(db_, crawl_);
    const std::string recommendations_before = recommendations(db_, crawl_);
    // The trigger stops the insert of the first new group. Old groups removed before that point
    // have to come back, and the recommendations must not be left half rebuilt.
    db_.exec("CREATE TRIGGER no_groups BEFORE INSERT ON crawl_issue_groups BEGIN SELECT RAISE(ABORT,'groups are frozen'); END");
    EXPECT_EQ(finalize_crawl_retest(db_.shared(), "p", crawl_).message(), "groups are frozen");
    EXPECT_EQ(groups(db_, crawl_), groups_before);
    EXPECT_EQ(recommendations(db_, crawl_), recommendations_before);
    // This comes last because taking the lock fails from here on, and the call answers with the
    // lock's own text.
    db_.poison();
    EXPECT_EQ(finalize_crawl_retest(db_.shared(), "p", crawl_).message(), kPoisonedLockText);
}

}  // namespace
}  // namespace lk::storage
