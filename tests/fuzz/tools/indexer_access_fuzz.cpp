// robots.txt texts come from any site a user names. The judgement reads each file as the crawl
// does: a crawler counted as shut out is refused every target the crawl's own rule matching
// would test, its sitemaps are the crawl's, and the IndexNow hint is what a search of the fully
// lower-cased text answers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/crawler/robots.h"
#include "lib/tools/indexer_access.h"
#include "platform/text/unicode.h"
#include "platform/text/utf8.h"

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

// Targets a shut-out crawler must be refused: the root, a deep path with a query, and paths
// taken from the text itself (the values after each colon), so rules the file names are tried.
std::vector<std::string> targets_of(std::string_view text) {
    std::vector<std::string> targets = {"/", "/a/b?c=d", "/%7E", "/$"};
    size_t at = 0;
    while (targets.size() < 40 && (at = text.find(':', at)) != std::string_view::npos) {
        ++at;
        std::string_view value = lk::text::trim(text.substr(at, text.find_first_of("\r\n#", at) - at));
        if (!value.empty() && value.front() == '/' && value.size() < 200)
            targets.push_back(lk::crawler::normalize_robots_escapes(value));
    }
    return targets;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The judged text is always decoded text, so valid UTF-8.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!lk::text::is_valid_utf8(text)) return 0;
    const lk::tools::IndexerAccess access = lk::tools::judge_indexer_access(text);
    require(access.botAccess.size() == lk::tools::kIndexerNames.size());
    const std::vector<std::string> targets = targets_of(text);
    for (std::string_view name : lk::tools::kIndexerNames) {
        const lk::crawler::RobotsTxt robots =
            lk::crawler::parse_robots_txt_for_token(text, lk::crawler::robots_product_token(name));
        const bool allowed = access.botAccess.at(std::string(name));
        if (!allowed) {
            for (const std::string& target : targets) require(!lk::crawler::robots_allows(target, {}, robots.rules));
        }
        // No rule refuses anything: never counted as shut out.
        bool any_disallow = false;
        for (const lk::crawler::CrawlRobotsRule& rule : robots.rules) any_disallow = any_disallow || !rule.allow;
        if (!any_disallow) require(allowed);
        require(access.sitemaps == robots.sitemaps);
    }
    require(access.indexnowHint == (lk::text::to_lower(text).find("indexnow") != std::string::npos));
    return 0;
}
