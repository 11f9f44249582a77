#pragma once
// Local Lighthouse audits: run_local_lighthouse has one public page audited (mobile strategy)
// by the renderer service's Lighthouse endpoint and stores each fresh audit in
// local_lighthouse_reports, its result as JSON beside its HTML report. A request for the same
// project and page within 24 hours is answered from the table unless forced.
// load_local_lighthouse_report hands back one stored HTML report.
//
// The table is not part of the start-up schema: every run creates it (and its lookup index)
// when missing; loading a report never does.

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/tools/renderer_calls.h"
#include "lib/tools/site_access.h"
#include "platform/base/guarded.h"
#include "platform/base/result.h"
#include "platform/db/connection.h"
#include "platform/json/value.h"

namespace lk::tools {

inline constexpr std::string_view kLighthouseTableSql =
    "CREATE TABLE IF NOT EXISTS local_lighthouse_reports(id INTEGER PRIMARY KEY AUTOINCREMENT,project_id TEXT "
    "NOT NULL,url TEXT NOT NULL,strategy TEXT NOT NULL DEFAULT 'mobile',report_json TEXT NOT NULL,report_html "
    "TEXT NOT NULL,created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);CREATE INDEX IF NOT EXISTS "
    "idx_local_lighthouse_reports_lookup ON local_lighthouse_reports(project_id,url,strategy,created_at DESC);";

inline constexpr std::string_view kLighthouseRunnerName = "local-lighthouse";

// Blocks the calling thread for the whole audit (up to 180 s). The page passes the access's
// policy, so the project's allowed local site is audited and no other private address is. The lock on `db` is held only
// for the table creation with the cache lookup and for the insert, never while the network is
// waited on. The project id is used exactly as given, spaces included; only a blank one is
// refused. Answers the runner's object without reportHtml, with reportId and cached false,
// or the stored row as {lighthouseResult, reportId, cached true, generatedAt, runner}.
Result<json::Value> run_local_lighthouse(Guarded<db::Connection>& db, const std::string& project_id,
                                         const std::string& url, bool force,
                                         std::string_view lighthouse_url = kLighthouseUrl,
                                         const SiteAccess& access = {});

// The stored HTML report of one audit; the database's text when there is no such row or no
// table yet.
Result<std::string> load_local_lighthouse_report(Guarded<db::Connection>& db, int64_t report_id);

}  // namespace lk::tools
