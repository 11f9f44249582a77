#pragma once
// Custom extraction: user rules turned into one in-page script that the renderer runs in every
// rendered page. The core never evaluates the rules itself.

#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/json/record.h"

namespace lk::analysis {

struct CrawlExtractionRule {
    std::string name;
    std::string mode;  // "css", "xpath", "regex" or "javascript"
    std::string expression;

    bool operator==(const CrawlExtractionRule&) const = default;
};

}  // namespace lk::analysis

// Read from the crawl options: all three keys required, or an array of exactly three texts.
template <>
struct lk::json::Record<lk::analysis::CrawlExtractionRule> {
    using R = lk::analysis::CrawlExtractionRule;
    static constexpr std::string_view name = "CrawlExtractionRule";
    static constexpr auto fields = std::make_tuple(required("name", &R::name),
                                                   required("mode", &R::mode),
                                                   required("expression", &R::expression));
};

namespace lk::analysis {

// Checks the rules in order and builds the script; the first bad rule's message otherwise.
Result<std::string> extraction_script(const std::vector<CrawlExtractionRule>& rules);

}  // namespace lk::analysis
