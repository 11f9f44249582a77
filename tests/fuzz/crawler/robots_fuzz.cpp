// robots.txt and sitemaps come from the sites a crawl visits. The input is a robots.txt text and
// a path, split at the first NUL byte. The prepared rule set must answer exactly what the plain
// scan over the parsed rules answers, for robots.txt rules and for the same rules given as
// custom ones; the whole input is also read as a sitemap document.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "lib/crawler/robots.h"
#include "lib/crawler/sitemaps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    (void)lk::crawler::extract_sitemap_locs(input);
    const size_t split = input.find('\0');
    if (split == std::string_view::npos) return 0;
    const std::string_view text = input.substr(0, split);
    const std::string_view path = input.substr(split + 1);

    const lk::crawler::RobotsTxt parsed = lk::crawler::parse_robots_txt(text);
    std::vector<std::string> sitemaps;
    const lk::crawler::RobotsRuleSet from_text = lk::crawler::RobotsRuleSet::from_robots_txt(text, sitemaps);
    if (sitemaps != parsed.sitemaps) std::abort();

    const bool expected = lk::crawler::robots_allows(path, {}, parsed.rules);
    lk::crawler::CrawlRobots as_robots{{}, from_text, {}};
    if (as_robots.allows(path) != expected) std::abort();
    lk::crawler::CrawlRobots as_custom{lk::crawler::RobotsRuleSet(parsed.rules), {}, {}};
    if (as_custom.allows(path) != lk::crawler::robots_allows(path, parsed.rules, {})) std::abort();
    return 0;
}
