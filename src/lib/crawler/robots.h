#pragma once
// Robots rules of one crawl: the user's own Allow/Disallow rules, the rules robots.txt gives
// this crawler, and the sitemap addresses robots.txt announces. Built once before the first
// batch and only read afterwards.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/http/client.h"
#include "platform/url/url.h"

namespace lk::crawler {

// The crawler's own token in robots.txt user-agent lines, matched anywhere in the value.
inline constexpr std::string_view kRobotsToken = "velmoraseo";

struct CrawlRobotsRule {
    // Never empty. "*" stands for any run of bytes; a final "$" anchors at the end of the path.
    std::string pattern;
    bool allow = false;

    bool operator==(const CrawlRobotsRule&) const = default;
};

// The user's rules in list order, or the message of the first bad entry (blank entries are
// skipped).
Result<std::vector<CrawlRobotsRule>> parse_custom_robots_rules(
    const std::optional<std::vector<std::string>>& entries);

struct RobotsTxt {
    // The rules of every group that applies to this crawler, in file order.
    std::vector<CrawlRobotsRule> rules;
    // The values of the Sitemap lines, in file order, empty values included.
    std::vector<std::string> sitemaps;
};

// Never fails; any text is some robots.txt. Linear in the text's length.
RobotsTxt parse_robots_txt(std::string_view text);

// The same reading, handing each rule and Sitemap value over as it is met (views into text).
void scan_robots_txt(std::string_view text, const std::function<void(std::string_view pattern, bool allow)>& on_rule,
                     const std::function<void(std::string_view value)>& on_sitemap);

// Whether the pattern matches the (percent-encoded) path, byte for byte, from its start.
bool robots_pattern_matches(std::string_view path, std::string_view pattern);

// Whether the path may be fetched: the longest matching custom rule decides (Allow on ties),
// else the longest matching robots.txt rule, else it is allowed. Length is counted in bytes
// without the trailing "$".
bool robots_allows(std::string_view path, const std::vector<CrawlRobotsRule>& custom_rules,
                   const std::vector<CrawlRobotsRule>& robots_rules);

// One rule list prepared for many tests: duplicates merged, patterns without "*" found by a
// sorted lookup of the path's prefixes instead of tried one by one. Answers what a scan over
// the list would answer. The patterns live in one buffer with a few bytes of index each, so a
// robots.txt of millions of rules costs about its own size. Cheap to copy; the prepared data
// is shared and never changes.
class RobotsRuleSet {
public:
    RobotsRuleSet() = default;
    explicit RobotsRuleSet(const std::vector<CrawlRobotsRule>& rules);
    // The rules robots.txt gives this crawler, read straight from the text; its Sitemap values
    // are appended to `sitemaps`.
    static RobotsRuleSet from_robots_txt(std::string_view text, std::vector<std::string>& sitemaps);

    size_t size() const;

    // The verdict of the best matching rule (true: allowed), or none when no rule matches.
    std::optional<bool> best_match(std::string_view path) const;

    struct Prepared;

private:
    std::shared_ptr<const Prepared> prepared_;
};

// What the robots phase hands to the rest of the crawl.
struct CrawlRobots {
    RobotsRuleSet custom_rules;
    RobotsRuleSet robots_rules;
    // The default "{origin}/sitemap.xml" first, then the Sitemap lines of robots.txt.
    std::vector<std::string> sitemap_candidates;

    // robots_allows over the two rule lists.
    bool allows(std::string_view path) const;
};

// "{scheme}://{host}" of the start URL; its port is left out on purpose, so robots.txt and
// the default sitemap are asked for on the scheme's default port.
std::string robots_origin(const url::Url& start_url);

// GETs a robots.txt address through the client and reads its body whatever the status into
// `robots` (rules and further sitemap candidates); false, leaving it as it was, when the
// request fails or the body cannot be read.
bool fetch_robots_txt(const std::string& robots_url, const http::Client& client, CrawlRobots& robots);

// The robots phase: parses the custom rules (their message ends the crawl), then fetches
// "{origin}/robots.txt" through the primary client whatever respectRobots says, and parses
// its body whatever the status. An unreachable or unreadable robots.txt leaves no rules and
// only the default sitemap candidate.
Result<CrawlRobots> run_robots_phase(const url::Url& start_url,
                                     const std::optional<std::vector<std::string>>& custom_entries,
                                     const http::Client& primary_client);

}  // namespace lk::crawler
