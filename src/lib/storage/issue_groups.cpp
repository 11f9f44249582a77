/*
 * Groups the URLs of a crawl by result tab and issue label, and stores each group with its advice,
 * priority and lifecycle. Rows pass through the collector, which gives each (tab, label) pair a
 * numbered URL list; the insert step then turns each list into one table row. The writers differ
 * in how they treat stored rows, colliding keys and transactions, but each ends by rebuilding the
 * crawl's recommendations. The remaining functions read the stored groups back, and the joined key
 * links them to the previous crawl and to ignored issues.
 */
#include "lib/storage/issue_groups.h"

#include <map>
#include <utility>

#include "lib/storage/recommendations.h"
#include "platform/json/writer.h"

namespace lk::storage {

namespace {

// The fields are views of string literals, so the impact, effort and fixability handed out from a
// row stay valid for the whole run.
struct AdviceRow {
    std::string_view tab;
    std::string_view advice;
    std::string_view impact;
    std::string_view effort;
    std::string_view fixability;
};

constexpr std::string_view kGeneralAdvice =
    "Review the stored crawl evidence and correct the responsible source template or page.";

// Tabs are matched exactly, so a renamed tab silently falls back to the general advice. JavaScript
// has a row although its text is the general one, because its ratings differ: Low, High, Manual
// instead of Low, Medium, Assisted.
constexpr AdviceRow kAdvice[] = {
    {"Response Codes",
     "Restore the URL, redirect it to the closest relevant page, and update internal links to the failing address.",
     "High", "High", "Manual"},
    {"Page Titles",
     "Create a unique title that accurately describes the page intent and avoids boilerplate duplication.",
     "Medium", "Low", "Automatable"},
    {"Meta Description",
     "Write a page-specific search snippet that summarizes the answer and gives a concrete reason to click.",
     "Low", "Low", "Automatable"},
    {"H1", "Add one visible primary heading aligned with the page title and dominant search intent.", "Medium",
     "Low", "Automatable"},
    {"H2", "Add descriptive section headings that expose the page structure and important subtopics.", "Low",
     "Low", "Automatable"},
    {"Content",
     "Add verifiable page-specific value or consolidate the URL when it does not satisfy a distinct intent.",
     "Medium", "Medium", "Assisted"},
    {"Canonicals",
     "Set one absolute canonical to the preferred indexable URL and keep internal links consistent with it.",
     "High", "Low", "Automatable"},
    {"Directives",
     "Verify that robots directives match the intended indexation state and remove conflicting directives.",
     "High", "Medium", "Assisted"},
    {"Links",
     "Add relevant contextual internal links and make important URLs reachable through the site hierarchy.",
     "Medium", "Medium", "Assisted"},
    {"Structured Data", "Add or repair JSON-LD using properties supported for the page type, then validate it.",
     "Medium", "Low", "Automatable"},
    {"Security", "Correct the reported transport or browser security weakness at the server or template level.",
     "High", "High", "Manual"},
    {"Delivery",
     "Reduce response latency or payload size using caching, compression, optimized assets and backend profiling.",
     "Low", "High", "Manual"},
    {"Accessibility", "Fix the reported accessibility rule in the shared component, then verify representative pages.",
     "Low", "High", "Manual"},
    {"JavaScript", kGeneralAdvice, "Low", "High", "Manual"},
};

}  // namespace

IssueGroupAdvice issue_group_advice(std::string_view tab) {
    for (const AdviceRow& row : kAdvice) {
        if (row.tab == tab) return {std::string(row.advice), row.impact, row.effort, row.fixability};
    }
    return {std::string(kGeneralAdvice), "Low", "Medium", "Assisted"};
}

// Division is on integers, so Low impact with High effort gives 100 / 3 = 33. Cheap fixes can
// outrank weightier ones: Page Titles (Medium, Low) gets 200 / 1 = 200, while Response Codes
// (High, High) gets 300 / 3 = 100.
uint64_t issue_group_priority(std::string_view impact, std::string_view effort) {
    uint64_t weight = impact == "High" ? 300 : impact == "Medium" ? 200 : 100;
    uint64_t divisor = effort == "Low" ? 1 : effort == "Medium" ? 2 : 3;
    return weight / divisor;
}

// Two bytes are reserved for the separator; "H1" and "Missing" give "H1::Missing". Stored ignored
// issues hold this text, so a new format would no longer match them.
std::string issue_key(std::string_view issue_class, std::string_view issue_type) {
    std::string key;
    key.reserve(issue_class.size() + 2 + issue_type.size());
    key.append(issue_class).append("::").append(issue_type);
    return key;
}

// With an empty previous set, as for a first crawl, the answer is "New" for every key.
std::string_view issue_lifecycle(const std::string& key, const IssueKeySet& previous_keys) {
    return previous_keys.count(key) ? "Persistent" : "New";
}

// Puts the row's URL on the list of each of its labels. `joined_` is a member so that its memory
// is reused from row to row, and it must be cleared first or the last row's lists would leak into
// this one.
void IssueGroupCollector::add(const analysis::CrawlRow& row) {
    joined_.clear();
    uint32_t entry = 0;
    for (const auto& [tab, labels] : row.issues) {
        if (tab == kIssuePagesTab) continue;
        for (const std::string& label : labels) {
            // The 0 is a placeholder that is replaced at once when the pair is new. List numbers
            // therefore follow first appearance, while the map is ordered by tab and label: if
            // "H2" is met before "H1", H2 has list 0 but comes out second.
            auto [found, added] = grouped_.try_emplace({tab, label}, 0);
            if (added) found->second = urls_.add_list();
            entry = urls_.add(found->second, row.url);
            if (keep_affected_) joined_.push_back(static_cast<uint32_t>(found->second));
        }
    }
    // `entry` is what the last urls_.add returned for this row's URL. For a row without grouped
    // labels it is still 0 and `joined_` is empty.
    if (keep_affected_) affected_.add(joined_, entry, row.url);
}

// The skip has to come before the row is added, so that the row lands at its stored position.
void IssueGroupCollector::add(const analysis::CrawlRow& row, uint64_t position) {
    if (keep_affected_) affected_.skip_to(position);
    add(row);
}

// Answers with `kept` false when the collector was not asked to keep affected URLs. It reads
// `urls_`, which finish() moves away, hence the order of the two calls.
KeptAffectedUrls IssueGroupCollector::finish_affected() {
    KeptAffectedUrls none;
    none.kept = false;
    if (!keep_affected_) return none;
    // Keys are placed by list number, not in map order. A list is created only together with its
    // group, so every slot gets filled.
    std::vector<std::string> keys(urls_.lists());
    for (const auto& [key, list] : grouped_) keys[list] = issue_key(key.first, key.second);
    KeptAffectedUrls kept = std::move(affected_).finish(urls_, keys);
    // The collector was moved from just above; a fresh one puts the member back into a known
    // state.
    affected_ = AffectedUrlCollector();
    return kept;
}

// Callable only on an rvalue, because it moves the URL lists out and leaves the collector spent.
// The `list` numbers stay valid, since they index the lists that move along with them.
IssueGroups IssueGroupCollector::finish() && {
    IssueGroups out;
    out.groups.reserve(grouped_.size());
    for (const auto& [key, list] : grouped_) out.groups.push_back({key.first, key.second, list});
    out.urls = std::move(urls_);
    return out;
}

IssueGroups group_issue_urls(const std::vector<analysis::CrawlRow>& rows) {
    IssueGroupCollector collector;
    for (const analysis::CrawlRow& row : rows) collector.add(row);
    return std::move(collector).finish();
}

// The caller's SQL must take twelve parameters in the order bound below, with confidence as a
// literal. The label is bound twice, as issue_type and as title. The first failing row ends the
// loop, and rows inserted before it stay unless the caller's transaction rolls them back.
Status insert_issue_groups(db::Connection& connection, std::string_view insert_sql, int64_t crawl_id,
                           const IssueGroups& groups, const IssueKeySet& previous_keys) {
    TRY(db::Statement insert, connection.prepare(insert_sql));
    for (const IssueGroupUrls& group : groups.groups) {
        IssueGroupAdvice advice = issue_group_advice(group.tab);
        uint64_t priority = issue_group_priority(advice.impact, advice.effort);
        // One group's text at a time: a large crawl's groups never are all in text at once.
        std::string urls_json = groups.urls.json(group.list);
        std::string_view lifecycle = issue_lifecycle(issue_key(group.tab, group.label), previous_keys);
        TRY_STATUS(insert.execute({crawl_id, group.tab, group.label, group.label, advice.advice, advice.impact,
                                   advice.effort, static_cast<int64_t>(groups.urls.size(group.list)), db::LargeText{urls_json},
                                   static_cast<int64_t>(priority), lifecycle, advice.fixability}));
    }
    return ok_status();
}

namespace {

// REPLACE acts on the table's primary key of crawl, class and type, so a group written again takes
// the new values, while stored groups that the rows no longer produce remain.
constexpr std::string_view kReplaceGroupSql =
    "INSERT OR REPLACE INTO crawl_issue_groups(crawl_id,issue_class,issue_type,title,detail,impact,confidence,effort,url_count,urls_json,priority,lifecycle,fixability) VALUES(?1,?2,?3,?4,?5,?6,'High',?7,?8,?9,?10,?11,?12)";

// Groups are already distinct as (tab, label) pairs, so a repeated key means that two different
// pairs join to the same text.
bool keys_collide(const IssueGroups& groups) {
    IssueKeySet keys;
    for (const IssueGroupUrls& group : groups.groups)
        if (!keys.insert(issue_key(group.tab, group.label)).second) return true;
    return false;
}

}  // namespace

Status materialize_issue_groups(db::Connection& connection, int64_t crawl_id,
                                const std::vector<analysis::CrawlRow>& rows, const IssueKeySet& previous_keys) {
    // The groups go in first because the rebuild receives only the crawl id and so has to work
    // from what is stored.
    TRY_STATUS(insert_issue_groups(connection, kReplaceGroupSql, crawl_id, group_issue_urls(rows), previous_keys));
    return materialize_recommendations(connection, crawl_id);
}

namespace {

// Writes the crawl's groups with `insert_sql` and rebuilds its recommendations, unless two of
// its groups would share a key (then nothing is written and `skipped` says so).
Status write_groups_unless_colliding(db::Connection& connection, std::string_view insert_sql, int64_t crawl_id,
                                     const std::vector<analysis::CrawlRow>& rows,
                                     const IssueKeySet& previous_keys, bool* skipped) {
    const IssueGroups groups = group_issue_urls(rows);
    // The test comes before the first write, so returning early leaves the table untouched.
    // `skipped` is set on both outcomes, and the caller need not clear it beforehand.
    const bool collide = keys_collide(groups);
    if (skipped) *skipped = collide;
    if (collide) return ok_status();
    TRY_STATUS(insert_issue_groups(connection, insert_sql, crawl_id, groups, previous_keys));
    return materialize_recommendations(connection, crawl_id);
}

}  // namespace

Status restore_issue_groups(db::Connection& connection, int64_t crawl_id,
                            const std::vector<analysis::CrawlRow>& rows, const IssueKeySet& previous_keys,
                            bool* skipped) {
    // The shared writer opens no transaction, so this one joins the group rows and the
    // recommendations. A skipped crawl commits with nothing written.
    return connection.transaction([&]() -> Status {
        return write_groups_unless_colliding(connection, kReplaceGroupSql, crawl_id, rows, previous_keys, skipped);
    });
}

Status add_missing_issue_groups(db::Connection& connection, int64_t crawl_id,
                                const std::vector<analysis::CrawlRow>& rows, const IssueKeySet& previous_keys,
                                bool* skipped) {
    // IGNORE is what sets this apart from the restore: where the crawl already has a row for the
    // class and type, the new one is dropped and the stored one kept.
    return write_groups_unless_colliding(
        connection,
        "INSERT OR IGNORE INTO crawl_issue_groups(crawl_id,issue_class,issue_type,title,detail,impact,confidence,effort,url_count,urls_json,priority,lifecycle,fixability) VALUES(?1,?2,?3,?4,?5,?6,'High',?7,?8,?9,?10,?11,?12)",
        crawl_id, rows, previous_keys, skipped);
}

Status collect_issue_group_keys(db::Connection& connection, int64_t crawl_id, IssueKeySet& keys) {
    TRY(db::Statement query, connection.prepare("SELECT issue_class,issue_type FROM crawl_issue_groups WHERE crawl_id=?1"));
    TRY_STATUS(query.bind_all({crawl_id}));
    for (;;) {
        TRY(bool has_row, query.step());
        if (!has_row) break;
        Result<std::string> issue_class = query.column_text(0);
        Result<std::string> issue_type = query.column_text(1);
        // An unreadable row is passed over, while a failing step() above ends the whole read with
        // its error.
        if (!issue_class.ok() || !issue_type.ok()) continue;
        keys.insert(issue_key(*issue_class, *issue_type));
    }
    return ok_status();
}

// The set is local, so a failure part-way returns the error and no partial set.
Result<IssueKeySet> load_issue_group_keys(db::Connection& connection, int64_t crawl_id) {
    IssueKeySet keys;
    TRY_STATUS(collect_issue_group_keys(connection, crawl_id, keys));
    return keys;
}

// COUNT gives one row even when nothing matches, so a crawl without groups answers 0 instead of
// failing for lack of a row.
Result<int64_t> count_issue_groups(db::Connection& connection, int64_t crawl_id) {
    return connection.query_i64("SELECT COUNT(*) FROM crawl_issue_groups WHERE crawl_id=?1", {crawl_id});
}

Result<StoredIssueGroup> read_stored_issue_group(db::Connection& connection, const db::Statement& row,
                                                 std::string_view project_id) {
    TRY(std::string issue_class, row.column_text(0));
    TRY(std::string issue_type, row.column_text(1));
    TRY(std::string urls_json, row.column_text(8));
    StoredIssueGroup group;
    group.id = issue_key(issue_class, issue_type);
    // Runs one extra query for each group read. A lookup that fails is not passed on; the group is
    // then shown as active.
    Result<int64_t> ignored = connection.query_i64(
        "SELECT EXISTS(SELECT 1 FROM ignored_issue_groups WHERE project_id=?1 AND source_issue_id=?2)",
        {project_id, group.id});
    group.status = ignored.ok() && *ignored != 0 ? "ignored" : "active";
    TRY(group.title, row.column_text(2));
    TRY(group.detail, row.column_text(3));
    TRY(group.impact, row.column_text(4));
    TRY(group.confidence, row.column_text(5));
    TRY(group.effort, row.column_text(6));
    // The count comes from its own column, not from the parsed list, so it keeps its stored value
    // even when urls_json cannot be read.
    TRY(group.count, row.column_u64(7));
    Result<std::vector<std::string>> urls = json::from_text<std::vector<std::string>>(urls_json);
    if (urls.ok()) group.urls = std::move(urls).value();
    TRY(group.priority, row.column_u64(9));
    TRY(group.lifecycle, row.column_text(10));
    TRY(group.fixability, row.column_text(11));
    // Moved only now, because the key above is built from both strings.
    group.issueClass = std::move(issue_class);
    group.issueType = std::move(issue_type);
    return group;
}

}  // namespace lk::storage
