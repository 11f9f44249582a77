#pragma once
// Listing and loading a project's stored crawls. The commands lock the shared connection
// themselves and call these with it; none of these writes rows.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/analysis/crawl_row.h"
#include "lib/storage/affected_urls.h"  // count_affected_urls
#include "lib/storage/crawl_facets.h"
#include "lib/storage/issue_groups.h"
#include "platform/base/result.h"
#include "platform/db/connection.h"
#include "platform/json/record.h"

namespace lk::storage {

struct CrawlSummary {
    int64_t id = 0;
    std::string startUrl;
    int64_t urlCount = 0;
    std::string createdAt;
    std::vector<StoredIssueGroup> issueGroups;
    CrawlFacets facets;
};

struct CrawlViewSummary {
    int64_t id = 0;
    std::string startUrl;
    int64_t urlCount = 0;
    std::string createdAt;
    CrawlViewFacets facets;
    // The crawl's job was stopped: it holds only the pages fetched until then.
    bool partial = false;
};

// The newest crawl of a project (latest created_at, then highest id); "Query returned no rows"
// when it has none.
Result<int64_t> newest_crawl_id(db::Connection& connection, const std::string& project_id);

// Records that the crawl's job was stopped before it ended by itself (the table is created on
// first use; deleting the crawl or its project removes the mark).
Status mark_crawl_stopped(db::Connection& connection, int64_t crawl_id);

// The ten newest crawls with their issue groups and full facets.
Result<std::vector<CrawlSummary>> list_crawls(db::Connection& connection, const std::string& project_id);
// The ten newest crawls with their view facets, from one joined query.
Result<std::vector<CrawlViewSummary>> list_crawl_views(db::Connection& connection,
                                                       const std::string& project_id);
// One crawl's issue groups in list_crawls' order and form, but without their URL lists (`count`
// still says how many): a large crawl's lists run to megabytes, and a backlog shows the groups
// long before it needs any URL. Empty when the crawl is not the project's.
Result<std::vector<StoredIssueGroup>> list_issue_groups(db::Connection& connection, const std::string& project_id,
                                                        int64_t crawl_id);
// The URL list of one group ("<class>::<type>") of one of the project's crawls; empty when there
// is no such group.
Result<std::vector<std::string>> load_issue_group_urls(db::Connection& connection, const std::string& project_id,
                                                       int64_t crawl_id, const std::string& issue_id);
// The rows of the newest crawl; an empty list when the project has none.
Result<std::vector<analysis::CrawlRow>> load_latest_crawl(db::Connection& connection,
                                                          const std::string& project_id);
// The same as the command's JSON answer (see load_stored_crawl_json).
Result<std::string> load_latest_crawl_json(db::Connection& connection, const std::string& project_id);

}  // namespace lk::storage

template <>
struct lk::json::Record<lk::storage::CrawlSummary> {
    using F = lk::storage::CrawlSummary;
    static constexpr std::string_view name = "CrawlSummary";
    static constexpr auto fields = std::make_tuple(
        required("id", &F::id), required("startUrl", &F::startUrl), required("urlCount", &F::urlCount),
        required("createdAt", &F::createdAt), required("issueGroups", &F::issueGroups),
        required("facets", &F::facets));
};

template <>
struct lk::json::Record<lk::storage::CrawlViewSummary> {
    using F = lk::storage::CrawlViewSummary;
    static constexpr std::string_view name = "CrawlViewSummary";
    // "partial" comes last, so every earlier key keeps its place.
    static constexpr auto fields = std::make_tuple(
        required("id", &F::id), required("startUrl", &F::startUrl), required("urlCount", &F::urlCount),
        required("createdAt", &F::createdAt), required("facets", &F::facets), required("partial", &F::partial));
};
