/*
 * Keeps rank trackers and their observations in two tables, one row per tracker and one per check.
 * A tracker is identified by project, keyword, domain, country and language together, and creating
 * it yields the id that saving a snapshot and deleting take. Snapshots are only added here, and
 * listing picks the newest two per tracker by id.
 */
#include "lib/tools/rank_trackers.h"

namespace lk::tools {

Result<int64_t> create_local_rank_tracker(Guarded<db::Connection>& db, const std::string& project_id,
                                          const std::string& keyword, const std::string& domain,
                                          const std::string& country, const std::string& language) {
    // Both statements under one lock, so the id read back is the row just written.
    TRY(auto connection, db.lock());
    TRY_STATUS(connection->execute(
        "INSERT INTO local_rank_trackers(project_id,keyword,domain,country,language) VALUES(?1,?2,?3,?4,?5) "
        "ON CONFLICT(project_id,keyword,domain,country,language) DO UPDATE SET enabled=1",
        {project_id, keyword, domain, country, language}));
    // The id is looked up by the five identifying columns because a conflict updates the old row,
    // and SQLite does not set the last insert row id for an update.
    return connection->query_i64(
        "SELECT id FROM local_rank_trackers WHERE project_id=?1 AND keyword=?2 AND domain=?3 AND country=?4 AND "
        "language=?5",
        {project_id, keyword, domain, country, language});
}

Result<std::vector<LocalRankTracker>> list_local_rank_trackers(Guarded<db::Connection>& db,
                                                               const std::string& project_id, bool due_only) {
    TRY(auto connection, db.lock());
    // The left join keeps trackers without snapshots, whose joined columns are then null. With
    // positions 8, 5 and 3 saved in that order, position is 3 and previousPosition is 5. The due
    // test compares texts, so checked_at must have the UTC form that datetime writes.
    return connection->query_rows(
        "SELECT r.id,r.project_id,r.keyword,r.domain,r.country,r.language,r.enabled,r.created_at,s.position,"
        "s.ranking_url,s.checked_at,(SELECT position FROM local_rank_snapshots WHERE tracker_id=r.id ORDER BY id "
        "DESC LIMIT 1 OFFSET 1) FROM local_rank_trackers r LEFT JOIN local_rank_snapshots s ON s.id=(SELECT id "
        "FROM local_rank_snapshots WHERE tracker_id=r.id ORDER BY id DESC LIMIT 1) WHERE r.project_id=?1 AND "
        "r.enabled=1 AND (?2=0 OR s.checked_at IS NULL OR s.checked_at<=datetime('now','-24 hours')) ORDER BY "
        "r.id DESC",
        {project_id, due_only ? 1 : 0}, [](db::Statement& row) -> Result<LocalRankTracker> {
            // Columns are read by their place in the SELECT list, so a change there must be
            // matched here. Columns 8 to 11 are optional because a tracker may lack a first or
            // second snapshot.
            LocalRankTracker tracker;
            TRY(tracker.id, row.column_i64(0));
            TRY(tracker.projectId, row.column_text(1));
            TRY(tracker.keyword, row.column_text(2));
            TRY(tracker.domain, row.column_text(3));
            TRY(tracker.country, row.column_text(4));
            TRY(tracker.language, row.column_text(5));
            TRY(int64_t enabled, row.column_i64(6));
            tracker.enabled = enabled != 0;
            TRY(tracker.createdAt, row.column_text(7));
            TRY(tracker.position, row.column_optional_i64(8));
            TRY(tracker.rankingUrl, row.column_optional_text(9));
            TRY(tracker.checkedAt, row.column_optional_text(10));
            TRY(tracker.previousPosition, row.column_optional_i64(11));
            return tracker;
        });
}

Status save_local_rank_snapshot(Guarded<db::Connection>& db, int64_t tracker_id, int64_t position,
                                const std::string& ranking_url) {
    TRY(auto connection, db.lock());
    TRY_STATUS(connection->execute(
        "INSERT INTO local_rank_snapshots(tracker_id,position,ranking_url) VALUES(?1,?2,?3)",
        {tracker_id, position, ranking_url}));
    return ok_status();
}

Status delete_local_rank_tracker(Guarded<db::Connection>& db, int64_t tracker_id) {
    TRY(auto connection, db.lock());
    TRY_STATUS(connection->execute("DELETE FROM local_rank_trackers WHERE id=?1", {tracker_id}));
    return ok_status();
}

}  // namespace lk::tools
