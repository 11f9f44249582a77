/*
 * Answers a Lighthouse request from a stored report or from a new audit. run_local_lighthouse
 * checks the project and URL, asks lookup_under_lock for a recent row and, failing that, calls the
 * runner, saves its answer through store_report and returns it with the new row's id. The lookup
 * and the insert each take the database lock for themselves, so nothing holds it while the audit
 * runs. The HTML half of a report leaves only through load_local_lighthouse_report.
 */
#include "lib/tools/lighthouse.h"

#include <optional>
#include <utility>

#include "lib/network/public_destination.h"
#include "platform/base/strings.h"
#include "platform/http/status.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/text/unicode.h"
#include "platform/url/url.h"

namespace lk::tools {

namespace {

// Both sides of the created_at test are UTC text in the layout SQLite's CURRENT_TIMESTAMP writes,
// so comparing them as strings orders them by time. A row exactly 24 hours old still answers; one
// a second older does not. Each audit adds a row, and the highest id wins.
constexpr std::string_view kCachedReportSql =
    "SELECT id,report_json,created_at FROM local_lighthouse_reports WHERE project_id=?1 AND url=?2 AND "
    "strategy='mobile' AND created_at>=datetime('now','-24 hours') ORDER BY id DESC LIMIT 1";
constexpr std::string_view kInsertReportSql =
    "INSERT INTO local_lighthouse_reports(project_id,url,strategy,report_json,report_html) "
    "VALUES(?1,?2,'mobile',?3,?4)";

// Fields stand in the column order of kCachedReportSql, which the positional initialiser in
// cached_report relies on.
struct StoredReport {
    int64_t id = 0;
    std::string report_json;
    std::string created_at;
};

// The newest row young enough to answer; a failing query counts as no row.
std::optional<StoredReport> cached_report(db::Connection& connection, std::string_view project_id,
                                          std::string_view page_url) {
    Result<StoredReport> row = connection.query_row(
        kCachedReportSql, {project_id, page_url}, [](db::Statement& s) -> Result<StoredReport> {
            TRY(int64_t id, s.column_i64(0));
            TRY(std::string report_json, s.column_text(1));
            TRY(std::string created_at, s.column_text(2));
            return StoredReport{id, std::move(report_json), std::move(created_at)};
        });
    if (!row.ok()) return std::nullopt;
    return std::move(row).value();
}

// Looks the page up under the lock, creating the table first. Answers the stored answer, or
// nothing when an audit must run.
Result<std::optional<json::Value>> lookup_under_lock(Guarded<db::Connection>& db, std::string_view project_id,
                                                      std::string_view page_url, bool force) {
    TRY(auto connection, db.lock());
    TRY_STATUS(connection->execute_batch(kLighthouseTableSql));
    // Tested only after the table exists, because a forced run skips the lookup but still inserts,
    // and store_report creates nothing itself.
    if (force) return std::optional<json::Value>();
    std::optional<StoredReport> row = cached_report(connection.get(), project_id, page_url);
    if (!row) return std::optional<json::Value>();
    TRY(json::Value result, json::parse(row->report_json));
    json::Object answer;
    answer.emplace_back("lighthouseResult", std::move(result));
    answer.emplace_back("reportId", json::Value(static_cast<long long>(row->id)));
    answer.emplace_back("cached", json::Value(true));
    answer.emplace_back("generatedAt", json::Value(std::move(row->created_at)));
    answer.emplace_back("runner", json::Value(kLighthouseRunnerName));
    return std::optional<json::Value>(json::Value(std::move(answer)));
}

Result<int64_t> store_report(Guarded<db::Connection>& db, std::string_view project_id, std::string_view page_url,
                             std::string_view report_json, std::string_view report_html) {
    TRY(auto connection, db.lock());
    TRY(int64_t changed, connection->execute(kInsertReportSql, {project_id, page_url, report_json, report_html}));
    (void)changed;
    // The rowid belongs to the connection's latest insert, so it is read before the lock is
    // released; another insert in between would change it.
    return connection->last_insert_rowid();
}

}  // namespace

Result<json::Value> run_local_lighthouse(Guarded<db::Connection>& db, const std::string& project_id,
                                         const std::string& url, bool force, std::string_view lighthouse_url,
                                         const SiteAccess& access) {
    if (text::trim(project_id).empty()) return Error("Select a project before running Lighthouse");
    Result<url::Url> parsed = url::parse(url);
    if (!parsed.ok()) return Error(cat("Invalid Lighthouse URL: ", parsed.message()));
    if (parsed->scheme() != "http" && parsed->scheme() != "https") {
        return Error("Lighthouse accepts only HTTP(S) URLs");
    }
    TRY_STATUS(network::validate_public_url(*parsed, access.policy()));
    // The parsed form of the URL is both the cache key and the address audited, so spellings that
    // parse to the same href share a row.
    const std::string page_url(parsed->href());

    TRY(std::optional<json::Value> stored, lookup_under_lock(db, project_id, page_url, force));
    if (stored) return std::move(*stored);

    TRY(http::Client client, renderer_tool_client(kLighthouseTimeout));
    Result<http::Response> response = client.fetch(lighthouse_request(lighthouse_url, page_url));
    if (!response.ok()) {
        return Error(cat("Local Lighthouse runner is unavailable at http://localhost:18081: ", response.message()));
    }
    // Read before the status is judged, since the failure message quotes the body.
    TRY(std::string body, response->text());
    if (response->status < 200 || response->status > 299) {
        return Error(cat("Local Lighthouse test failed (", http::status_line_text(response->status), "): ", body));
    }
    Result<json::Value> parsed_answer = json::parse(body);
    if (!parsed_answer.ok()) return Error(cat("Local Lighthouse returned invalid JSON: ", parsed_answer.message()));
    json::Value answer = std::move(parsed_answer).value();
    const json::Value* result = answer.find("lighthouseResult");
    if (result == nullptr) return Error("Local Lighthouse returned no audit result");

    const json::Value* html = answer.find("reportHtml");
    // A missing or non-string reportHtml is stored as an empty string, as the column is NOT NULL;
    // the audit still counts.
    std::string report_html = html != nullptr && html->is_string() ? html->as_string() : std::string();
    // Only the lighthouseResult member is stored. It is serialised here, before the answer is
    // changed below, because result points into answer.
    const std::string report_json = json::to_text(*result);

    TRY(int64_t report_id, store_report(db, project_id, page_url, report_json, report_html));

    json::Object& members = answer.as_object();
    // The HTML is already in the table, so the answer carries the report's id in its place.
    std::erase_if(members, [](const json::Member& member) { return member.first == "reportHtml"; });
    answer.set("reportId", json::Value(static_cast<long long>(report_id)));
    answer.set("cached", json::Value(false));
    return answer;
}

Result<std::string> load_local_lighthouse_report(Guarded<db::Connection>& db, int64_t report_id) {
    TRY(auto connection, db.lock());
    return connection->query_row("SELECT report_html FROM local_lighthouse_reports WHERE id=?1", {report_id},
                                 [](db::Statement& s) { return s.column_text(0); });
}

}  // namespace lk::tools
