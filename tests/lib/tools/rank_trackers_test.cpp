/*
 * Covers the local keyword rank trackers on a test database: creating, listing, recording
 * positions and deleting. Trackers and snapshots are written through the tool functions, then SQL
 * changes flags and timestamps so that disabled, equal-time and ageing rows can be tested without
 * waiting. The listing joins the two tables and reports each tracker's latest and previous
 * position, with nulls where no snapshot exists.
 */
#include "lib/tools/rank_trackers.h"

#include <gtest/gtest.h>

#include "tools_support.h"

namespace lk::tools {
namespace {

using testing::ToolsDb;

TEST(RankTrackers, CreatingTwiceGivesOneTrackerAndReEnablesIt) {
    ToolsDb t;
    auto first = create_local_rank_tracker(t.db, "p", "seo", "a.com", "us", "en");
    ASSERT_TRUE(first.ok()) << first.message();
    // Disabled behind the tool's back, so that the second create has something to switch on again.
    t.exec("UPDATE local_rank_trackers SET enabled=0");
    auto again = create_local_rank_tracker(t.db, "p", "seo", "a.com", "us", "en");
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*first, *again);
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM local_rank_trackers WHERE enabled=1"), 1);
    // Neither trimmed nor case-folded.
    EXPECT_NE(*create_local_rank_tracker(t.db, "p", " SEO", "a.com", "us", "en"), *first);
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM local_rank_trackers"), 2);
}

TEST(RankTrackers, ListJoinsTheNewestTwoSnapshotsAndWritesNulls) {
    ToolsDb t;
    const int64_t none = *create_local_rank_tracker(t.db, "p", "a", "d", "us", "en");
    const int64_t one = *create_local_rank_tracker(t.db, "p", "b", "d", "us", "en");
    const int64_t two = *create_local_rank_tracker(t.db, "p", "c", "d", "us", "en");
    ASSERT_TRUE(save_local_rank_snapshot(t.db, one, 0, "").ok());
    ASSERT_TRUE(save_local_rank_snapshot(t.db, two, 7, "https://d/x").ok());
    ASSERT_TRUE(save_local_rank_snapshot(t.db, two, 3, "https://d/y").ok());
    // With all timestamps equal, time cannot order the rows. The listing must still put the
    // tracker created last first, and take position 3, saved last, as current and 7 as previous.
    t.exec("UPDATE local_rank_trackers SET created_at='2025-01-01 00:00:00';"
           "UPDATE local_rank_snapshots SET checked_at='2025-01-02 00:00:00'");
    auto listed = list_local_rank_trackers(t.db, "p", false);
    ASSERT_TRUE(listed.ok()) << listed.message();
    ASSERT_EQ(listed->size(), 3u);
    EXPECT_EQ((*listed)[0].id, two);
    EXPECT_EQ(json::to_text((*listed)[0]),
              "{\"id\":" + std::to_string(two) +
                  ",\"projectId\":\"p\",\"keyword\":\"c\",\"domain\":\"d\",\"country\":\"us\",\"language\":\"en\","
                  "\"enabled\":true,\"createdAt\":\"2025-01-01 00:00:00\",\"position\":3,\"previousPosition\":7,"
                  "\"rankingUrl\":\"https://d/y\",\"checkedAt\":\"2025-01-02 00:00:00\"}");
    // Position 0 with an empty URL is a recorded check and must stay distinct from the nulls of a
    // tracker never checked.
    EXPECT_EQ((*listed)[1].position, 0);
    EXPECT_EQ((*listed)[1].rankingUrl, "");
    EXPECT_FALSE((*listed)[1].previousPosition);
    EXPECT_EQ((*listed)[2].id, none);
    // Cuts the text at "position" to compare only the fields that come from snapshots.
    EXPECT_EQ(json::to_text((*listed)[2]).substr(json::to_text((*listed)[2]).find("\"position\"")),
              "\"position\":null,\"previousPosition\":null,\"rankingUrl\":null,\"checkedAt\":null}");
}

TEST(RankTrackers, DueOnlyLeavesOutTwentyThreeHoursAndListsTwentyFour) {
    ToolsDb t;
    const int64_t recent = *create_local_rank_tracker(t.db, "p", "recent", "d", "us", "en");
    const int64_t due = *create_local_rank_tracker(t.db, "p", "due", "d", "us", "en");
    const int64_t never = *create_local_rank_tracker(t.db, "p", "never", "d", "us", "en");
    ASSERT_TRUE(save_local_rank_snapshot(t.db, recent, 1, "").ok());
    ASSERT_TRUE(save_local_rank_snapshot(t.db, due, 1, "").ok());
    // One exec runs both updates. The limit includes exactly 24 hours, and any delay before the
    // listing only makes that row older, so the test does not depend on speed.
    t.exec("UPDATE local_rank_snapshots SET checked_at=datetime('now','-23 hours') WHERE tracker_id=" +
           std::to_string(recent) + ";UPDATE local_rank_snapshots SET checked_at=datetime('now','-24 hours') WHERE "
           "tracker_id=" + std::to_string(due));
    auto listed = list_local_rank_trackers(t.db, "p", true);
    ASSERT_TRUE(listed.ok());
    std::vector<int64_t> ids;
    for (const auto& tracker : *listed) ids.push_back(tracker.id);
    // A tracker without snapshots is due at once; newest first puts it ahead of the other.
    EXPECT_EQ(ids, (std::vector<int64_t>{never, due}));
    EXPECT_EQ(list_local_rank_trackers(t.db, "p", false)->size(), 3u);
}

TEST(RankTrackers, UnknownTrackerSnapshotFailsAndDeleteCascades) {
    ToolsDb t;
    auto orphan = save_local_rank_snapshot(t.db, 42, 1, "");
    ASSERT_FALSE(orphan.ok());
    // SQLite reports this only when foreign keys are enforced, which a connection normally has to
    // switch on, so the test also guards that setting.
    EXPECT_EQ(orphan.message(), "FOREIGN KEY constraint failed");
    const int64_t id = *create_local_rank_tracker(t.db, "p", "k", "d", "us", "en");
    // The position is not range-checked: a negative one is stored as given.
    ASSERT_TRUE(save_local_rank_snapshot(t.db, id, -3, "x").ok());
    ASSERT_TRUE(delete_local_rank_tracker(t.db, id).ok());
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM local_rank_snapshots"), 0);
    EXPECT_TRUE(delete_local_rank_tracker(t.db, id).ok());
}

}  // namespace
}  // namespace lk::tools
