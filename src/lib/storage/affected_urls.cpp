#include "lib/storage/affected_urls.h"

#include <algorithm>
#include <functional>
#include <unordered_set>
#include <utility>

#include "lib/storage/ignored_issues.h"
#include "lib/storage/issue_groups.h"
#include "platform/base/strings.h"
#include "platform/json/record.h"
#include "platform/json/writer.h"
#include "platform/text/utf8.h"

namespace lk::storage {

namespace {

// Texts that json_each gives back as they are, so that a kept URL or key is the one the stored
// lists hold: the writer repairs ill-formed UTF-8, and a NUL would not survive as SQLite text.
bool reads_back_as_it_is(std::string_view text) {
    return text.find('\0') == std::string_view::npos && text::is_valid_utf8(text);
}

void append_varint(std::string& out, uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7f) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

std::vector<uint32_t> read_varints(std::string_view bytes) {
    std::vector<uint32_t> values;
    uint64_t value = 0;
    int shift = 0;
    for (char c : bytes) {
        const auto byte = static_cast<uint8_t>(c);
        if (shift < 64) value |= static_cast<uint64_t>(byte & 0x7f) << shift;
        shift += 7;
        if ((byte & 0x80) != 0) continue;
        values.push_back(value > UINT32_MAX ? 0 : static_cast<uint32_t>(value));
        value = 0;
        shift = 0;
    }
    return values;
}

// A crawl's groups are few and its sets are a few thousand at most in real crawls: a kept
// row that does not read as written is treated as none.
struct KeptSets {
    std::vector<std::string> groups;
    std::vector<std::vector<uint64_t>> sets;
    std::string row_sets;
};

}  // namespace

Status ensure_affected_urls_table(db::Connection& connection) {
    // A covered group's key, tested in the triggers' conditions; a damaged list of keys covers
    // nothing rather than failing the write of a group.
    const auto covered = [](std::string_view row) {
        return lk::cat("EXISTS(SELECT 1 FROM crawl_affected_urls a,json_each(CASE WHEN json_valid(a.groups_json) "
                       "THEN a.groups_json ELSE '[]' END) k WHERE a.crawl_id=", row, ".crawl_id AND k.value=", row,
                       ".issue_class||'::'||", row, ".issue_type)");
    };
    return connection.execute_batch(lk::cat(
        "CREATE TABLE IF NOT EXISTS crawl_affected_urls(crawl_id INTEGER PRIMARY KEY,groups_json TEXT NOT NULL,"
        "sets_json TEXT NOT NULL,row_sets BLOB NOT NULL);"
        "CREATE TRIGGER IF NOT EXISTS crawl_affected_urls_group_added AFTER INSERT ON crawl_issue_groups WHEN ",
        covered("NEW"), " BEGIN DELETE FROM crawl_affected_urls WHERE crawl_id=NEW.crawl_id; END;",
        "CREATE TRIGGER IF NOT EXISTS crawl_affected_urls_group_removed AFTER DELETE ON crawl_issue_groups WHEN ",
        covered("OLD"), " BEGIN DELETE FROM crawl_affected_urls WHERE crawl_id=OLD.crawl_id; END;",
        "CREATE TRIGGER IF NOT EXISTS crawl_affected_urls_group_changed AFTER UPDATE ON crawl_issue_groups "
        "BEGIN DELETE FROM crawl_affected_urls WHERE crawl_id IN (OLD.crawl_id,NEW.crawl_id); END;"));
}

uint32_t AffectedUrlCollector::set_of(const std::vector<uint32_t>& lists) {
    auto [found, added] = sets_.try_emplace(lists, static_cast<uint32_t>(by_number_.size() + 1));
    if (added) by_number_.push_back(&found->first);
    return found->second;
}

void AffectedUrlCollector::skip_to(uint64_t position) {
    for (; rows_ < position; ++rows_) row_sets_.push_back('\0');
}

void AffectedUrlCollector::add(std::vector<uint32_t>& lists, uint32_t entry, std::string_view url) {
    ++rows_;
    if (lists.empty()) {
        row_sets_.push_back('\0');
        return;
    }
    std::sort(lists.begin(), lists.end());
    lists.erase(std::unique(lists.begin(), lists.end()), lists.end());
    const uint32_t set = set_of(lists);
    append_varint(row_sets_, set);
    named_.emplace_back(entry, set);
    if (plain_ && !reads_back_as_it_is(url)) plain_ = false;
}

KeptAffectedUrls AffectedUrlCollector::finish(const UrlLists& urls, const std::vector<std::string>& keys) && {
    KeptAffectedUrls kept;
    kept.kept = plain_ && std::all_of(keys.begin(), keys.end(), reads_back_as_it_is);
    if (!kept.kept) return kept;

    // One URL may be the address of several rows: it is named by the union of their sets. The
    // rows are ordered by their URL's hash (the texts compared only when two hashes meet), so
    // each URL's rows follow one another.
    std::vector<uint64_t> hashes(named_.size());
    for (size_t i = 0; i < named_.size(); ++i) hashes[i] = std::hash<std::string_view>{}(urls.url(named_[i].first));
    std::vector<uint32_t> order(named_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        if (hashes[a] != hashes[b]) return hashes[a] < hashes[b];
        return urls.url(named_[a].first) < urls.url(named_[b].first);
    });
    std::vector<uint64_t> distinct;  // by set number - 1
    std::vector<uint32_t> merged;
    for (size_t at = 0; at < order.size();) {
        const std::string_view url = urls.url(named_[order[at]].first);
        size_t end = at + 1;
        while (end < order.size() && hashes[order[end]] == hashes[order[at]] && urls.url(named_[order[end]].first) == url)
            ++end;
        uint32_t set = named_[order[at]].second;
        if (end - at > 1) {
            merged.clear();
            for (size_t i = at; i < end; ++i) {
                const std::vector<uint32_t>& lists = *by_number_[named_[order[i]].second - 1];
                merged.insert(merged.end(), lists.begin(), lists.end());
            }
            std::sort(merged.begin(), merged.end());
            merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
            set = set_of(merged);
        }
        if (distinct.size() < by_number_.size()) distinct.resize(by_number_.size());
        ++distinct[set - 1];
        at = end;
    }
    distinct.resize(by_number_.size());

    json::Writer groups;
    groups.begin_array();
    for (const std::string& key : keys) groups.string(key);
    groups.end_array();
    kept.groups_json = std::move(groups).text();
    json::Writer sets;
    sets.begin_array();
    for (size_t k = 0; k < by_number_.size(); ++k) {
        sets.begin_array();
        sets.integer(distinct[k]);
        for (uint32_t list : *by_number_[k]) sets.integer(list);
        sets.end_array();
    }
    sets.end_array();
    kept.sets_json = std::move(sets).text();
    kept.row_sets = std::move(row_sets_);
    return kept;
}

Status store_affected_urls(db::Connection& connection, int64_t crawl_id, const KeptAffectedUrls& kept) {
    if (!kept.kept) return ok_status();
    TRY_STATUS(ensure_affected_urls_table(connection));
    TRY_STATUS(connection.execute(
        "INSERT OR REPLACE INTO crawl_affected_urls(crawl_id,groups_json,sets_json,row_sets) VALUES(?1,?2,?3,?4)",
        {crawl_id, kept.groups_json, kept.sets_json, db::Blob{kept.row_sets}}));
    return ok_status();
}

Result<int64_t> count_affected_urls(db::Connection& connection, const std::string& project_id, int64_t crawl_id) {
    TRY_STATUS(ensure_ignored_issues_table(connection));
    TRY_STATUS(connection.execute_batch(lk::cat(kCreateIssueGroupsTable, ";", kCreateIssueGroupsIndex)));
    TRY_STATUS(ensure_affected_urls_table(connection));
    TRY(int64_t owned, connection.query_i64("SELECT EXISTS(SELECT 1 FROM crawls WHERE id=?1 AND project_id=?2)",
                                            {crawl_id, project_id}));
    if (owned == 0) return 0;

    TRY(std::vector<KeptSets> stored, connection.query_rows(
        "SELECT groups_json,sets_json,row_sets FROM crawl_affected_urls WHERE crawl_id=?1", {crawl_id},
        [](db::Statement& row) -> Result<KeptSets> {
            KeptSets sets;
            TRY(std::string groups_json, row.column_text(0));
            TRY(std::string sets_json, row.column_text(1));
            TRY(sets.row_sets, row.column_blob(2));
            Result<std::vector<std::string>> groups = json::from_text<std::vector<std::string>>(groups_json);
            Result<std::vector<std::vector<uint64_t>>> listed = json::from_text<std::vector<std::vector<uint64_t>>>(sets_json);
            if (!groups.ok() || !listed.ok()) return KeptSets{};
            sets.groups = std::move(groups).value();
            sets.sets = std::move(listed).value();
            return sets;
        }));
    const bool kept = !stored.empty() && !stored.front().groups.empty();

    // The covered groups the project does not ignore, and the sets naming one of them.
    int64_t count = 0;
    std::vector<char> counted_set{0};  // by set number; 0 is no set
    if (kept) {
        const KeptSets& sets = stored.front();
        TRY(std::vector<std::string> ignored_keys, connection.query_rows(
            "SELECT source_issue_id FROM ignored_issue_groups WHERE project_id=?1", {project_id},
            [](db::Statement& row) { return row.column_text(0); }));
        const std::unordered_set<std::string> ignored(ignored_keys.begin(), ignored_keys.end());
        std::vector<char> active(sets.groups.size());
        for (size_t i = 0; i < sets.groups.size(); ++i) active[i] = ignored.count(sets.groups[i]) == 0;
        for (const std::vector<uint64_t>& set : sets.sets) {
            bool counts = false;
            for (size_t i = 1; i < set.size() && !counts; ++i) counts = set[i] < active.size() && active[set[i]];
            counted_set.push_back(counts);
            if (counts && !set.empty()) count += static_cast<int64_t>(set[0]);
        }
    }

    // The lists of the groups the kept sets do not cover (all of them when nothing is kept).
    // json_each hands the lists' entries over one by one and the set here keeps the distinct ones.
    // On 100,000 rows (254,000 entries in 41 lists) that is about half a second, most of it the
    // set's allocations; parsing each list whole with the group reader took a second. A list that
    // is not valid JSON is passed over (it would fail the statement), and one that is not an
    // array of texts names no URL, as the group reader reads it: an array's elements have integer
    // keys from 0, so anything else starts a list of its own, which is dropped.
    TRY(db::Statement entries, connection.prepare(
        "SELECT typeof(u.key)<>'integer' OR u.key=0,typeof(u.key)='integer' AND u.type='text',"
        "CASE WHEN u.type='text' THEN u.value ELSE '' END "
        "FROM crawl_issue_groups g,json_each(CASE WHEN json_valid(g.urls_json) THEN g.urls_json ELSE '[]' END) u "
        "WHERE g.crawl_id=?1 "
        "AND NOT EXISTS(SELECT 1 FROM ignored_issue_groups i WHERE i.project_id=?2 AND i.source_issue_id=g.issue_class||'::'||g.issue_type) "
        "AND (?3=0 OR NOT EXISTS(SELECT 1 FROM crawl_affected_urls a,json_each(CASE WHEN json_valid(a.groups_json) "
        "THEN a.groups_json ELSE '[]' END) k "
        "WHERE a.crawl_id=g.crawl_id AND k.value=g.issue_class||'::'||g.issue_type))"));
    TRY_STATUS(entries.bind_all({crawl_id, project_id, static_cast<int64_t>(kept)}));
    std::unordered_set<std::string> urls;
    std::vector<std::string> list;
    bool readable = false;
    const auto finish_list = [&] {
        if (readable) {
            for (std::string& url : list) urls.insert(std::move(url));
        }
        list.clear();
    };
    for (;;) {
        TRY(bool has_row, entries.step());
        if (!has_row) break;
        TRY(int64_t starts, entries.column_i64(0));
        TRY(int64_t text_element, entries.column_i64(1));
        if (starts != 0) {
            finish_list();
            readable = true;
        }
        if (text_element == 0) {
            readable = false;
            continue;
        }
        TRY(std::string url, entries.column_text(2));
        list.push_back(std::move(url));
    }
    finish_list();
    if (!kept || urls.empty()) return count + static_cast<int64_t>(urls.size());

    // A URL of those lists is counted already when a row at that address is in a counted set.
    const std::vector<uint32_t> row_sets = read_varints(stored.front().row_sets);
    TRY(db::Statement rows_at, connection.prepare(
        "SELECT position FROM crawl_row_index WHERE crawl_id=?1 AND address=?2"));
    for (const std::string& url : urls) {
        TRY_STATUS(rows_at.bind_all({crawl_id, url}));
        bool counted = false;
        for (;;) {
            TRY(bool has_row, rows_at.step());
            if (!has_row) break;
            TRY(int64_t position, rows_at.column_i64(0));
            if (counted || position < 0 || static_cast<uint64_t>(position) >= row_sets.size()) continue;
            const uint32_t set = row_sets[static_cast<size_t>(position)];
            counted = set < counted_set.size() && counted_set[set] != 0;
        }
        if (!counted) ++count;
    }
    return count;
}

}  // namespace lk::storage
