/*
 * Judges crawl rows against a fixed table of requirements and keeps the failing URLs per
 * requirement as JSON in a cache row for the crawl. Rows pass one at a time through the collector,
 * which files each URL under the index of every requirement it fails; that index links the name
 * table, the failure flags and the URL lists. The store functions all end in the one that takes
 * JSON text, and the summary loader parses that text back for the project's newest crawl.
 */
#include "lib/storage/requirements.h"

#include <array>
#include <utility>

#include "lib/analysis/classification.h"
#include "lib/storage/crawl_lists.h"
#include "lib/storage/view_indexes.h"

namespace lk::storage {

namespace {

// A name's position is its identity here: entry i must describe flag i of failures_of, so
// reordering one without the other files URLs under the wrong name.
constexpr std::array<std::string_view, 12> kRequirementNames = {
    "Successful indexable response",
    "Canonical consistency",
    "Descriptive title",
    "Primary heading",
    "Search snippet",
    "HTTPS and security",
    "Structured data validity",
    "Mobile-readable HTML",
    "Valid HTML document structure",
    "Valid AMP baseline",
    "Editorial language quality",
    "Reasonable crawl depth",
};

// Which of the twelve requirements the row fails, in their order. Lengths are UTF-8 bytes.
// The requirements about a page's own markup, headers and text judge pages only, as the crawl's
// labels do: a redirect, an error answer or a file is not a page missing a title or a heading
// (it fails the response requirement instead). The response and depth requirements judge
// every row.
std::array<bool, 12> failures_of(const analysis::CrawlRow& row) {
    const bool page = analysis::is_checked_page(row);
    const analysis::TechnicalAudit& audit = row.audit;
    // The bounds are inclusive: a title of 20 or 65 bytes passes, 19 or 66 fails, and an empty one
    // fails as too short. Depth 3 passes and 4 fails. A non-page row with status 404 at depth 2
    // therefore sets only the first flag.
    return {
        row.status != 200 || row.indexability != "Indexable",
        page && row.canonical.empty(),
        page && (row.title.size() < 20 || row.title.size() > 65),
        page && row.h1.empty(),
        page && (row.description.size() < 50 || row.description.size() > 170),
        page && !row.securityIssues.empty(),
        page && !audit.structuredDataIssues.empty(),
        page && !audit.accessibilityIssues.empty(),
        page && !audit.htmlIssues.empty(),
        page && !audit.ampIssues.empty(),
        page && (!audit.grammarIssues.empty() || !audit.grammarError.empty()),
        row.depth > 3,
    };
}

}  // namespace

// Creates the lists up front, since add, finish and json address them by requirement index; a
// requirement nobody fails still yields an entry with no URLs.
RequirementCollector::RequirementCollector() {
    for (size_t i = 0; i < kRequirementNames.size(); ++i) urls_.add_list();
}

void RequirementCollector::add(const analysis::CrawlRow& row) {
    std::array<bool, 12> failed = failures_of(row);
    for (size_t i = 0; i < failed.size(); ++i)
        if (failed[i]) urls_.add(i, row.url);
}

std::vector<RequirementResult> RequirementCollector::finish() && {
    std::vector<RequirementResult> results(kRequirementNames.size());
    for (size_t i = 0; i < results.size(); ++i) {
        results[i].name = std::string(kRequirementNames[i]);
        results[i].urls = urls_.strings(i);
    }
    return results;
}

std::string RequirementCollector::json() const {
    json::Writer out;
    out.begin_array();
    for (size_t i = 0; i < kRequirementNames.size(); ++i) {
        // Key order must follow the fields of Record<RequirementResult>, or this text would differ
        // from what json::to_text gives for the same results.
        out.begin_object().key("name").string(kRequirementNames[i]).key("urls");
        urls_.write(out, i);
        out.end_object();
    }
    out.end_array();
    return std::move(out).text();
}

std::vector<RequirementResult> evaluate_requirements(const std::vector<analysis::CrawlRow>& rows) {
    RequirementCollector collector;
    for (const analysis::CrawlRow& row : rows) collector.add(row);
    return std::move(collector).finish();
}

Status store_requirement_results(db::Connection& connection, int64_t crawl_id,
                                 const std::vector<analysis::CrawlRow>& rows) {
    return store_requirement_results(connection, crawl_id, evaluate_requirements(rows));
}

Status store_requirement_results(db::Connection& connection, int64_t crawl_id,
                                 const std::vector<RequirementResult>& results) {
    return store_requirement_results_json(connection, crawl_id, json::to_text(results));
}

Status store_requirement_results_json(db::Connection& connection, int64_t crawl_id, const std::string& results_json) {
    TRY_STATUS(ensure_crawl_view_tables(connection));
    TRY_STATUS(connection.execute(
        "INSERT OR REPLACE INTO crawl_requirement_cache(crawl_id,results_json) VALUES(?1,?2)",
        {crawl_id, db::LargeText{results_json}}));
    return ok_status();
}

Result<RequirementSummary> load_requirements_summary(db::Connection& connection, const std::string& project_id) {
    TRY_STATUS(ensure_crawl_view_tables(connection));
    RequirementSummary summary;
    struct Newest {
        int64_t id;
        uint64_t url_count;
    };
    // The id breaks ties between crawls created at the same time, so the higher id counts as
    // newest.
    Result<Newest> newest = connection.query_row(
        "SELECT id,url_count FROM crawls WHERE project_id=?1 ORDER BY created_at DESC,id DESC LIMIT 1", {project_id},
        [](db::Statement& s) -> Result<Newest> {
            TRY(int64_t id, s.column_i64(0));
            // urlCount is unsigned: a negative stored count is an unreadable crawl row.
            TRY(uint64_t url_count, s.column_u64(1));
            return Newest{id, url_count};
        });
    // A failed query ends here as well as a project without crawls, both with a count of 0.
    if (!newest.ok()) return summary;
    summary.urlCount = newest->url_count;
    Result<std::string> cached =
        connection.query_text("SELECT results_json FROM crawl_requirement_cache WHERE crawl_id=?1", {newest->id});
    // The URL count is already set, so a crawl without a cache row still reports its size; an
    // older crawl's results are not used instead.
    if (!cached.ok()) return summary;
    Result<std::vector<RequirementResult>> results = json::from_text<std::vector<RequirementResult>>(*cached);
    // Text that does not parse leaves the results empty and is not reported as an error.
    if (results.ok()) summary.results = std::move(results).value();
    return summary;
}

}  // namespace lk::storage
