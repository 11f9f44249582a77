/*
 * Turns analysis findings into rows of crawl_issue_groups on the project's newest crawl. The
 * public entry locks the connection and passes it on; the write then picks the crawl, clears the
 * classes named by the findings, inserts the new rows and rebuilds the recommendations. A severity
 * table supplies the impact, the priority and the defaults for what a finding leaves open.
 */
#include "lib/storage/findings.h"

#include <set>

#include "lib/storage/recommendations.h"
#include "platform/json/writer.h"

namespace lk::storage {
namespace {

std::string url_list_json(const std::vector<std::string>& urls) {
    json::Writer writer;
    writer.begin_array();
    for (const std::string& url : urls) writer.string(url);
    writer.end_array();
    return std::move(writer).text();
}

Status insert_findings(db::Connection& connection, int64_t crawl_id,
                       const std::vector<RequirementFindingInput>& findings) {
    // Parameter ?3 fills both issue_type and title, so a finding's name serves as its key part and
    // its heading.
    TRY(db::Statement insert,
        connection.prepare(
            "INSERT INTO crawl_issue_groups(crawl_id,issue_class,issue_type,title,detail,impact,"
            "confidence,effort,url_count,urls_json,priority,lifecycle,fixability) "
            "VALUES(?1,?2,?3,?3,?4,?5,?6,?7,?8,?9,?10,'Active',?11)"));
    for (const RequirementFindingInput& finding : findings) {
        // A finding without URLs adds no row, but its source still counts as a class to clear,
        // which is how a solved finding disappears.
        if (finding.urls.empty()) continue;
        const FindingSeverity severity = finding_severity(finding.severity);
        // Confidence, effort and fixability may come from the finding itself; impact and priority
        // come from the severity alone.
        const std::string_view confidence =
            finding.confidence ? std::string_view(*finding.confidence) : std::string_view("High");
        const std::string_view effort =
            finding.effort ? std::string_view(*finding.effort) : severity.effort;
        const std::string_view fixability =
            finding.fixability ? std::string_view(*finding.fixability) : severity.fixability;
        TRY_STATUS(insert.execute({crawl_id, finding.source, finding.name, finding.fix,
                                   severity.impact, confidence, effort,
                                   static_cast<int64_t>(finding.urls.size()),
                                   url_list_json(finding.urls), severity.priority, fixability}));
    }
    return ok_status();
}

}  // namespace

// Priority does not simply follow severity: Low gives 100, the same as High, while Medium gives
// 67.
FindingSeverity finding_severity(std::string_view severity) {
    if (severity == "Critical") return {"High", 150, "Medium", "Assisted"};
    if (severity == "High") return {"High", 100, "Medium", "Assisted"};
    if (severity == "Medium") return {"Medium", 67, "Medium", "Assisted"};
    return {"Low", 100, "Low", "Automatable"};
}

Status write_analysis_findings(db::Connection& connection, const std::string& project_id,
                               const std::vector<RequirementFindingInput>& findings) {
    // The id breaks the tie when two crawls share a created_at, so the choice is stable.
    TRY(int64_t crawl_id,
        connection.query_i64(
            "SELECT id FROM crawls WHERE project_id=?1 ORDER BY created_at DESC,id DESC LIMIT 1",
            {project_id}));

    // One transaction: a failing insert (two findings with the same source and name, say)
    // leaves every group and recommendation of the crawl as it was before the call.
    return connection.transaction([&]() -> Status {
        // The set holds views into `findings`, which outlives it, and clears each class once
        // however many findings share it. With no findings nothing is deleted, yet the
        // recommendations are still rebuilt.
        std::set<std::string_view> classes;
        for (const RequirementFindingInput& finding : findings) classes.insert(finding.source);
        for (std::string_view issue_class : classes) {
            TRY_STATUS(connection.execute(
                "DELETE FROM crawl_issue_groups WHERE crawl_id=?1 AND issue_class=?2",
                {crawl_id, issue_class}));
        }

        // This must follow the deletes: it is a plain INSERT, and rows left by an earlier call
        // with the same source and name would make it fail.
        TRY_STATUS(insert_findings(connection, crawl_id, findings));
        return materialize_recommendations(connection, crawl_id);
    });
}

Status sync_analysis_findings(Guarded<db::Connection>& db, const std::string& project_id,
                              const std::vector<RequirementFindingInput>& findings) {
    TRY(auto connection, db.lock());
    return write_analysis_findings(*connection, project_id, findings);
}

}  // namespace lk::storage
