/*
 * Converts rows to and from JSON through the platform's JSON functions, which take the keys and
 * their order from lk::json::Record<CrawlRow>.
 */
#include "lib/analysis/crawl_row.h"

namespace lk::analysis {

void CrawlRow::serialize(lk::json::Writer& writer) const { lk::json::write(writer, *this); }

Result<std::string> crawl_row_to_json(const CrawlRow& row) { return lk::json::to_text(row); }

Result<CrawlRow> crawl_row_from_json_text(std::string_view text) {
    return lk::json::from_text<CrawlRow>(text);
}

Result<CrawlRow> crawl_row_from_json_object(const lk::json::Value& value) {
    return lk::json::from_value<CrawlRow>(value);
}

Result<CrawlRow> crawl_row_from_json_array(const lk::json::Value& value) {
    return lk::json::from_value<CrawlRow>(value);
}

// An unreadable column and unparsable text both end as nullopt; the error message is dropped, so
// callers cannot tell the two apart.
std::optional<CrawlRow> parse_stored_row(const Result<std::string>& column) {
    if (!column.ok()) return std::nullopt;
    auto row = crawl_row_from_json_text(*column);
    if (!row.ok()) return std::nullopt;
    return std::move(row).value();
}

}  // namespace lk::analysis
