#include "lib/storage/row_texts.h"

#include "platform/text/unicode.h"

namespace lk::storage {

// Always five separators, so an empty field leaves a double space and an empty label list a
// trailing one.
std::string row_search_text(const analysis::CrawlRow& row) {
    std::string labels;
    bool first = true;
    for (const auto& entry : row.issues) {
        for (const std::string& label : entry.second) {
            if (!first) labels += ' ';
            labels += label;
            first = false;
        }
    }
    std::string joined;
    joined.reserve(row.url.size() + row.title.size() + row.description.size() + row.canonical.size() +
                   row.indexability.size() + labels.size() + 5);
    for (const std::string* part : {&row.url, &row.title, &row.description, &row.canonical, &row.indexability}) {
        joined += *part;
        joined += ' ';
    }
    joined += labels;
    return text::to_lower(joined);
}

RowTexts make_row_texts(const analysis::CrawlRow& row) {
    RowTexts texts;
    texts.json.emplace(analysis::crawl_row_to_json(row));
    texts.search = row_search_text(row);
    return texts;
}

}  // namespace lk::storage
