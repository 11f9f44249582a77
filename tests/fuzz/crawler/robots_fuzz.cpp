// robots.txt and sitemaps come from the sites a crawl visits. The input is a robots.txt text, a
// User-Agent and a URL path, split at the first two NUL bytes. The prepared rule set must
// answer exactly what the plain scan over the parsed rules answers, for robots.txt rules and
// for the same rules given as custom ones; short patterns are also checked against a plain
// dynamic-programming glob match. The whole input is also read as a sitemap document.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "lib/crawler/robots.h"
#include "lib/crawler/sitemaps.h"
#include "platform/url/url.h"

namespace {

// Whether the "$"-anchored or prefix glob matches, by the textbook table: quadratic, but
// obviously right.
bool reference_matches(std::string_view target, std::string_view pattern) {
    if (pattern.empty()) return false;
    bool anchored = false;
    while (!pattern.empty() && pattern.back() == '$') {
        pattern.remove_suffix(1);
        anchored = true;
    }
    // reach[j]: the pattern read so far can end right before target[j].
    std::vector<char> reach(target.size() + 1, 0);
    reach[0] = 1;
    for (char p : pattern) {
        std::vector<char> next(target.size() + 1, 0);
        for (size_t j = 0; j <= target.size(); ++j) {
            if (!reach[j]) continue;
            if (p == '*') {
                for (size_t k = j; k <= target.size(); ++k) next[k] = 1;
                break;
            }
            if (j < target.size() && target[j] == p) next[j + 1] = 1;
        }
        reach.swap(next);
    }
    if (anchored) return reach[target.size()] != 0;
    for (char r : reach)
        if (r) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    (void)lk::crawler::extract_sitemap_locs(input);
    const size_t split = input.find('\0');
    if (split == std::string_view::npos) return 0;
    const std::string_view text = input.substr(0, split);
    std::string_view rest = input.substr(split + 1);
    const size_t second = rest.find('\0');
    const std::string_view user_agent = second == std::string_view::npos ? std::string_view() : rest.substr(0, second);
    const std::string_view path = second == std::string_view::npos ? rest : rest.substr(second + 1);

    const lk::crawler::RobotsTxt parsed = lk::crawler::parse_robots_txt(text, user_agent);
    for (const lk::crawler::CrawlRobotsRule& rule : parsed.rules) {
        if (rule.pattern.empty()) std::abort();
        // Patterns are kept in their compared form, which normalising again leaves as it is.
        if (lk::crawler::normalize_robots_pattern(rule.pattern) != rule.pattern) std::abort();
    }

    // The target as the crawl makes it, when the path reads as one; the raw bytes otherwise.
    std::string target(path);
    if (auto url = lk::url::parse(std::string("http://a.test/") + std::string(path)); url.ok()) {
        target = lk::crawler::robots_target(*url);
    }

    const bool expected = lk::crawler::robots_allows(target, {}, parsed.rules);
    const lk::crawler::CrawlRobots as_robots{{}, lk::crawler::RobotsRuleSet(parsed.rules), {}};
    if (as_robots.allows(target) != expected) std::abort();
    const lk::crawler::CrawlRobots as_custom{lk::crawler::RobotsRuleSet(parsed.rules), {}, {}};
    if (as_custom.allows(target) != lk::crawler::robots_allows(target, parsed.rules, {})) std::abort();

    size_t checked = 0;
    for (const lk::crawler::CrawlRobotsRule& rule : parsed.rules) {
        if (rule.pattern.size() > 64 || target.size() > 256 || ++checked > 16) break;
        if (lk::crawler::robots_pattern_matches(target, rule.pattern) != reference_matches(target, rule.pattern)) {
            std::abort();
        }
    }
    return 0;
}
