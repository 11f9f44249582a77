#pragma once
// Robots rules of one crawl: the user's own Allow/Disallow rules, the rules robots.txt gives
// this crawler (read as RFC 9309 reads it), and the sitemap addresses robots.txt announces.
// Built once before the first batch and only read afterwards.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/network/public_destination.h"
#include "platform/base/result.h"
#include "platform/http/client.h"
#include "platform/url/url.h"

namespace lk::crawler {

// The crawler's own product token in robots.txt user-agent lines (any letter case).
inline constexpr std::string_view kRobotsToken = "velmoraseo";
// Only this much of a robots.txt is read; sites keep their rules well inside it, and it bounds
// what a hostile file costs.
inline constexpr size_t kRobotsParseLimit = 500 * 1024;
// Redirects followed when robots.txt is asked for; a longer chain counts as no robots.txt.
inline constexpr unsigned kRobotsRedirectLimit = 5;

struct CrawlRobotsRule {
    // Never empty, and held in the form it is compared in (normalize_robots_pattern). "*"
    // stands for any run of bytes; a final "$" anchors at the end of the path and query.
    std::string pattern;
    bool allow = false;

    bool operator==(const CrawlRobotsRule&) const = default;
};

// The user's rules in list order, or the message of the first bad entry (blank entries are
// skipped).
Result<std::vector<CrawlRobotsRule>> parse_custom_robots_rules(
    const std::optional<std::vector<std::string>>& entries);

// The product token a User-Agent names its crawler by in robots.txt: the text before its
// first "/", trimmed, up to the first character a token cannot hold (letters, "_" and "-"),
// lower-cased. "larkspan" for "Larkspan/0.1"; empty when nothing is left.
std::string robots_product_token(std::string_view user_agent);

struct RobotsTxt {
    // The rules this crawler obeys, in file order: those of every group naming it (by
    // kRobotsToken or by the User-Agent's product token), else those of every "*" group.
    std::vector<CrawlRobotsRule> rules;
    // The values of the Sitemap lines, in file order, empty values included.
    std::vector<std::string> sitemaps;
};

// Never fails; any text is some robots.txt. Reads at most kRobotsParseLimit bytes (a line cut
// there is left out) and is linear in what it reads.
RobotsTxt parse_robots_txt(std::string_view text, std::string_view user_agent);
// The same reading for another crawler, known only by its product token ("gptbot" for
// GPTBot): the groups naming that token apply, else the "*" groups. So a tool that judges
// robots.txt for other crawlers reads a file exactly as the crawl reads it for itself.
RobotsTxt parse_robots_txt_for_token(std::string_view text, std::string_view token);

// A pattern in the form it is compared in: bytes the URL parser percent-encodes (those
// outside ASCII among them) encoded as it does, with the path's set before the first "?" and
// the query's after it, and escapes normalised as normalize_robots_escapes does.
std::string normalize_robots_pattern(std::string_view pattern);
// Escapes with upper-case hex digits, those of unreserved characters (letters, digits, "-",
// ".", "_", "~") decoded, and a "%" that starts no escape written "%25": so "%7ea", "%7Ea" and
// "~a" compare equal, and "/100%" equals "/100%25".
std::string normalize_robots_escapes(std::string_view text);
// What the rules are tested against: the URL's path and query ("?" included when there is
// one), escapes normalised.
std::string robots_target(const url::Url& url);

// Whether a normalised pattern matches a target from its start, byte for byte. Costs at most
// the product of their lengths, however many "*" the pattern has.
bool robots_pattern_matches(std::string_view target, std::string_view pattern);

// Whether the target may be fetched: the longest matching custom rule decides (Allow on ties),
// else the longest matching robots.txt rule, else it is allowed. Length is counted in bytes
// without the trailing "$". The plain scan over both lists.
bool robots_allows(std::string_view target, const std::vector<CrawlRobotsRule>& custom_rules,
                   const std::vector<CrawlRobotsRule>& robots_rules);

// One rule list prepared for many tests: duplicates merged, patterns without "*" found by a
// sorted lookup of the target's prefixes instead of tried one by one. Answers what a scan over
// the list would answer. The patterns live in one buffer with a few bytes of index each. Cheap
// to copy; the prepared data is shared and never changes.
class RobotsRuleSet {
public:
    RobotsRuleSet() = default;
    explicit RobotsRuleSet(const std::vector<CrawlRobotsRule>& rules);

    size_t size() const;

    // The verdict of the best matching rule (true: allowed), or none when no rule matches.
    std::optional<bool> best_match(std::string_view target) const;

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

    // robots_allows over the two rule lists, for a target or for a URL.
    bool allows(std::string_view target) const;
    bool allows(const url::Url& url) const;
};

// "{scheme}://{host}[:{port}]" of the start URL: robots.txt and the default sitemap belong to
// the start URL's own origin, its port included.
std::string robots_origin(const url::Url& start_url);

// How robots.txt is asked for and read.
struct RobotsFetch {
    // The crawl's User-Agent, whose product token names this crawler in robots.txt groups.
    std::string user_agent;
    // Default headers of the client (Cookie, the custom headers) that a redirect to another
    // host does not carry.
    std::vector<std::string> private_header_names;
    // The crawl's destination policy, for the redirects followed.
    network::DestinationPolicy destinations{};
};

// GETs a robots.txt address through the client, following up to kRobotsRedirectLimit
// redirects, and reads a 2xx body into `robots` (rules and further sitemap candidates). False,
// leaving it as it was, for any other outcome: a failed request, an unreadable body, a
// redirect that cannot be followed, or a 4xx or 5xx status. No robots.txt then limits the
// crawl.
bool fetch_robots_txt(const std::string& robots_url, const RobotsFetch& how, const http::Client& client,
                      CrawlRobots& robots);

// The robots phase: parses the custom rules (their message ends the crawl), then fetches
// "{origin}/robots.txt" through the primary client whatever respectRobots says. Without a
// readable robots.txt there are no robots.txt rules and only the default sitemap candidate.
Result<CrawlRobots> run_robots_phase(const url::Url& start_url,
                                     const std::optional<std::vector<std::string>>& custom_entries,
                                     const RobotsFetch& how, const http::Client& primary_client);

}  // namespace lk::crawler
