#pragma once
// Issue groups: for one stored crawl, every URL that carries one issue label under one result
// tab, with fixed repair advice, impact, effort, fixability, a priority and a lifecycle ("New"
// or "Persistent" against the previous crawl's keys). The key of a group, "<tab>::<label>",
// identifies it across crawls, in ignored issues and in recommendations.

#include <cstdint>
#include <map>
#include <utility>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "lib/analysis/crawl_row.h"
#include "lib/storage/affected_urls.h"
#include "lib/storage/url_lists.h"
#include "platform/base/result.h"
#include "platform/db/connection.h"
#include "platform/json/record.h"

namespace lk::storage {

// The table and its index (created lazily by the writers and the lists).
inline constexpr const char* kCreateIssueGroupsTable =
    "CREATE TABLE IF NOT EXISTS crawl_issue_groups(crawl_id INTEGER NOT NULL,issue_class TEXT NOT NULL,issue_type TEXT NOT NULL,title TEXT NOT NULL,detail TEXT NOT NULL,impact TEXT NOT NULL,confidence TEXT NOT NULL,effort TEXT NOT NULL,url_count INTEGER NOT NULL,urls_json TEXT NOT NULL,priority INTEGER NOT NULL,lifecycle TEXT NOT NULL,fixability TEXT NOT NULL,PRIMARY KEY(crawl_id,issue_class,issue_type))";
inline constexpr const char* kCreateIssueGroupsIndex =
    "CREATE INDEX IF NOT EXISTS idx_crawl_issue_groups_crawl ON crawl_issue_groups(crawl_id,priority DESC,url_count DESC)";

// The tab whose labels never form issue groups (they still count in the facets).
inline constexpr std::string_view kIssuePagesTab = "Issue Pages";

struct IssueGroupAdvice {
    std::string advice;
    std::string_view impact;
    std::string_view effort;
    std::string_view fixability;
};

using IssueKeySet = std::unordered_set<std::string>;

// Depends on the tab alone; every tab gets a record (unknown tabs the general one).
IssueGroupAdvice issue_group_advice(std::string_view tab);
// Impact weight (High 300, Medium 200, else 100) over effort divisor (Low 1, Medium 2, else 3).
uint64_t issue_group_priority(std::string_view impact, std::string_view effort);
std::string issue_key(std::string_view issue_class, std::string_view issue_type);
// "Persistent" when the key was a group of the previous crawl, else "New".
std::string_view issue_lifecycle(const std::string& key, const IssueKeySet& previous_keys);

// The URLs of every (tab, label) in row order, "Issue Pages" left out. Groups come out in
// (tab, label) order; each names its list in `urls`.
struct IssueGroupUrls {
    std::string tab;
    std::string label;
    size_t list = 0;
};
struct IssueGroups {
    std::vector<IssueGroupUrls> groups;
    UrlLists urls;
};
IssueGroups group_issue_urls(const std::vector<analysis::CrawlRow>& rows);
// The same, row by row; with `keep_affected`, also what counting the crawl's affected URLs keeps
// (rows added in position order).
class IssueGroupCollector {
public:
    explicit IssueGroupCollector(bool keep_affected = false) : keep_affected_(keep_affected) {}
    void add(const analysis::CrawlRow& row);
    // The row at a stored position (ascending; the positions between hold no set).
    void add(const analysis::CrawlRow& row, uint64_t position);
    // Before finish(), once every row is added.
    KeptAffectedUrls finish_affected();
    IssueGroups finish() &&;

private:
    std::map<std::pair<std::string, std::string>, size_t> grouped_;  // the group's list
    UrlLists urls_;
    bool keep_affected_;
    AffectedUrlCollector affected_;
    std::vector<uint32_t> joined_;  // the lists of the row being added
};

// Inserts the group rows with one statement prepared once (INSERT or INSERT OR REPLACE as the
// caller's SQL says); the table must exist. Shared by the store and the rebuild.
Status insert_issue_groups(db::Connection& connection, std::string_view insert_sql, int64_t crawl_id,
                           const IssueGroups& groups, const IssueKeySet& previous_keys);

// Writes (INSERT OR REPLACE, deleting nothing) the crawl-derived groups of a stored crawl, then
// rebuilds its recommendations. Opens no transaction; crawl_issue_groups must exist.
Status materialize_issue_groups(db::Connection& connection, int64_t crawl_id,
                                const std::vector<analysis::CrawlRow>& rows, const IssueKeySet& previous_keys);

// The start-up restore of a crawl that has no groups: writes its groups (as
// materialize_issue_groups does) and its recommendations in one transaction of its own, so a
// failure leaves nothing half-written. Groups whose tab and label join into one key ("A::B" +
// "C" and "A" + "B::C") could not both have a recommendation or be ignored apart; rows of this
// system never carry them, so such a crawl is treated as bad stored data: nothing is written,
// `skipped` (when given) is set, and the answer is success so the start goes on.
Status restore_issue_groups(db::Connection& connection, int64_t crawl_id,
                            const std::vector<analysis::CrawlRow>& rows, const IssueKeySet& previous_keys,
                            bool* skipped = nullptr);

// The upgrade of a stored crawl whose rows gained labels: writes the groups whose key the crawl
// does not hold yet (a stored group, its lifecycle and its URLs stay as they are), then rebuilds
// the recommendations. Opens no transaction; crawl_issue_groups must exist. Colliding keys are
// treated as restore_issue_groups treats them: nothing is written and `skipped` is set.
Status add_missing_issue_groups(db::Connection& connection, int64_t crawl_id,
                                const std::vector<analysis::CrawlRow>& rows, const IssueKeySet& previous_keys,
                                bool* skipped = nullptr);

// The keys of a crawl's stored groups; rows whose columns are not text are skipped.
Result<IssueKeySet> load_issue_group_keys(db::Connection& connection, int64_t crawl_id);
// The same, adding to `keys`; on a failure part-way the keys read so far stay there.
Status collect_issue_group_keys(db::Connection& connection, int64_t crawl_id, IssueKeySet& keys);

// The number of stored groups of a crawl.
Result<int64_t> count_issue_groups(db::Connection& connection, int64_t crawl_id);

// One stored group as the interface sees it.
struct StoredIssueGroup {
    std::string id;
    std::string title;
    std::string detail;
    std::string impact;
    std::string confidence;
    std::string effort;
    uint64_t count = 0;
    std::vector<std::string> urls;
    uint64_t priority = 0;
    std::string lifecycle;
    std::string issueClass;
    std::string issueType;
    std::string fixability;
    std::string status;

    bool operator==(const StoredIssueGroup&) const = default;
};

// Reads the current row of a query whose columns are issue_class, issue_type, title, detail,
// impact, confidence, effort, url_count, urls_json, priority, lifecycle, fixability. The status
// is "ignored" when the project ignores the key (ignored_issue_groups must exist), else
// "active"; an unreadable urls_json gives no URLs.
Result<StoredIssueGroup> read_stored_issue_group(db::Connection& connection, const db::Statement& row,
                                                 std::string_view project_id);

}  // namespace lk::storage

template <>
struct lk::json::Record<lk::storage::StoredIssueGroup> {
    using F = lk::storage::StoredIssueGroup;
    static constexpr std::string_view name = "StoredIssueGroup";
    static constexpr auto fields = std::make_tuple(
        required("id", &F::id), required("title", &F::title), required("detail", &F::detail),
        required("impact", &F::impact), required("confidence", &F::confidence),
        required("effort", &F::effort), required("count", &F::count), required("urls", &F::urls),
        required("priority", &F::priority), required("lifecycle", &F::lifecycle),
        required("issueClass", &F::issueClass), required("issueType", &F::issueType),
        required("fixability", &F::fixability), required("status", &F::status));
};
