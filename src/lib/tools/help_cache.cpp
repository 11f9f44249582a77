/*
 * Keeps JSON content in the help_center_cache table and works out on reading how fresh it is.
 * Saving writes the members in sorted order, stamps the row with the current second and replaces
 * the row that has the same key. Loading parses the stored text and hands it to help_center_entry
 * with the stored time and the current one, so expiry and freshness are derived on each load and
 * never stored.
 */
#include "lib/tools/help_cache.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/text/unicode.h"

namespace lk::tools {
namespace {

// Recurses through arrays, whose item order is kept, and objects, whose members are sorted:
// {"b":1,"a":{"d":2,"c":3}} becomes {"a":{"c":3,"d":2},"b":1}.
json::Value sorted_members(const json::Value& value) {
    if (value.is_array()) {
        json::Array items;
        items.reserve(value.as_array().size());
        for (const json::Value& item : value.as_array()) items.push_back(sorted_members(item));
        return json::Value(std::move(items));
    }
    if (!value.is_object()) return value;
    json::Object members;
    members.reserve(value.as_object().size());
    for (const auto& [key, member] : value.as_object()) members.emplace_back(key, sorted_members(member));
    // A stable sort leaves members that share a name in their original order.
    std::stable_sort(members.begin(), members.end(),
                     [](const json::Member& a, const json::Member& b) { return a.first < b.first; });
    return json::Value(std::move(members));
}

}  // namespace

Result<int64_t> unix_timestamp_seconds() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0) return Error("system clock is set before 1970-01-01T00:00:00Z");
    return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

HelpCenterCacheEntry help_center_entry(json::Value content, int64_t fetched_at, int64_t now) {
    HelpCenterCacheEntry entry;
    entry.content = std::move(content);
    entry.fetchedAt = fetched_at;
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    // Comparing against kMax minus the window avoids signed overflow in the sum; a fetch at 1,000
    // expires at 605,800.
    entry.expiresAt = fetched_at > kMax - kHelpCacheFreshSeconds ? kMax : fetched_at + kHelpCacheFreshSeconds;
    // The bound is exclusive: at 605,800 that entry is already stale. A stored time of zero or
    // less is never fresh.
    entry.isFresh = now < entry.expiresAt && fetched_at > 0;
    return entry;
}

std::string sorted_compact_json(const json::Value& value) { return json::to_text(sorted_members(value)); }

Status save_help_center_cache(Guarded<db::Connection>& db, const std::string& cache_key, const json::Value& content) {
    // Trimming serves only this test; the key is stored with its spaces.
    if (text::trim(cache_key).empty() || !content.is_object()) return Error(std::string(kInvalidHelpCacheEntryText));
    const std::string payload = sorted_compact_json(content);
    TRY(int64_t now, unix_timestamp_seconds());
    TRY(auto connection, db.lock());
    TRY_STATUS(connection->execute(
        "INSERT INTO help_center_cache(cache_key,payload_json,fetched_at) VALUES(?1,?2,?3) ON CONFLICT(cache_key) "
        "DO UPDATE SET payload_json=excluded.payload_json,fetched_at=excluded.fetched_at",
        {cache_key, payload, now}));
    return ok_status();
}

Result<std::optional<HelpCenterCacheEntry>> load_help_center_cache(Guarded<db::Connection>& db,
                                                                   const std::string& cache_key) {
    TRY(auto connection, db.lock());
    struct Row {
        std::string payload;
        int64_t fetched_at = 0;
    };
    Result<Row> row = connection->query_row(
        "SELECT payload_json,fetched_at FROM help_center_cache WHERE cache_key=?1", {cache_key},
        [](db::Statement& statement) -> Result<Row> {
            Row read;
            TRY(read.payload, statement.column_text(0));
            TRY(read.fetched_at, statement.column_i64(1));
            return read;
        });
    if (!row.ok()) {
        // An absent row is a miss, while other database errors go back to the caller.
        if (db::is_no_rows(row.error())) return std::optional<HelpCenterCacheEntry>();
        return std::move(row).error();
    }
    Result<json::Value> content = json::parse(row->payload);
    if (!content.ok()) return std::optional<HelpCenterCacheEntry>();
    TRY(int64_t now, unix_timestamp_seconds());
    return std::optional<HelpCenterCacheEntry>(help_center_entry(std::move(content).value(), row->fetched_at, now));
}

}  // namespace lk::tools
