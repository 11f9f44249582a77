#include "lib/storage/crawl_comparison.h"

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/analysis/crawl_row.h"
#include "lib/storage/row_text.h"
#include "lib/storage/stored_rows.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"

namespace lk::storage {
namespace {

// What a row is compared by: its URL, and a hash of the compared members as the row writer
// writes them (status a number, the others texts, so equal texts are equal values).
struct ComparedRow {
    std::string url;
    uint64_t values = 0;
};

const RowMembers& compared_members() {
    static const RowMembers members = [] {
        Result<RowMembers> named = row_members("url,status,title,canonical,contentHash");
        return named.ok() ? *named : RowMembers{};
    }();
    return members;
}

std::optional<ComparedRow> compared_row(std::string_view text, json::Writer& writer) {
    writer = json::Writer(std::move(writer).text());
    if (!write_row_members(writer, text, compared_members())) return std::nullopt;
    const std::string& members = writer.text();
    Result<json::Value> parsed = json::parse(members);
    if (!parsed.ok()) return std::nullopt;
    const json::Value* url = parsed->find("url");
    if (url == nullptr || !url->is_string()) return std::nullopt;
    return ComparedRow{url->as_string(), std::hash<std::string_view>{}(members)};
}

// Hands every readable row of the crawl to `take` in position order. A crawl without readable
// rows is read from its legacy results array, as loading it does (which also fails for a crawl
// that does not exist).
template <class Take>
Status for_each_compared_row(db::Connection& connection, int64_t crawl_id, Take&& take) {
    TRY(db::Statement query, connection.prepare("SELECT row_json FROM crawl_rows WHERE crawl_id=?1 ORDER BY position"));
    TRY_STATUS(query.bind_all({crawl_id}));
    json::Writer writer;
    size_t read = 0;
    for (;;) {
        TRY(bool has_row, query.step());
        if (!has_row) break;
        Result<std::string> column = query.column_text(0);
        if (!column.ok()) continue;
        std::optional<ComparedRow> row = compared_row(*column, writer);
        if (!row) continue;
        ++read;
        take(std::move(*row));
    }
    if (read > 0) return ok_status();
    TRY(std::vector<analysis::CrawlRow> legacy, load_stored_crawl(connection, crawl_id));
    for (const analysis::CrawlRow& row : legacy) {
        if (std::optional<ComparedRow> compared = compared_row(json::to_text(row), writer)) take(std::move(*compared));
    }
    return ok_status();
}

}  // namespace

Result<CrawlComparison> compare_stored_crawls(db::Connection& connection, int64_t crawl_id, int64_t baseline_id) {
    return connection.read_transaction([&]() -> Result<CrawlComparison> {
        struct Baseline {
            uint64_t values = 0;
            bool seen = false;
        };
        std::unordered_map<std::string, Baseline> before;
        TRY_STATUS(for_each_compared_row(connection, baseline_id, [&](ComparedRow row) {
            before[std::move(row.url)] = Baseline{row.values, false};
        }));
        CrawlComparison comparison;
        TRY_STATUS(for_each_compared_row(connection, crawl_id, [&](ComparedRow row) {
            auto found = before.find(row.url);
            if (found == before.end()) {
                ++comparison.added;
                return;
            }
            if (found->second.values != row.values) ++comparison.changed;
            found->second.seen = true;
        }));
        for (const auto& [url, baseline] : before)
            if (!baseline.seen) ++comparison.removed;
        return comparison;
    });
}

}  // namespace lk::storage
