#include "lib/crawler/robots.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "platform/base/strings.h"
#include "platform/text/unicode.h"

namespace lk::crawler {
namespace {

constexpr std::string_view kBadRuleText = "Invalid custom robots rule (expected Allow: or Disallow:): ";
constexpr std::string_view kBadDirectiveText = "Unsupported custom robots directive: ";
constexpr std::string_view kBadPathText = "Custom robots path must start with /: ";

// The pattern without its trailing "$" run, and whether there was one.
std::pair<std::string_view, bool> split_anchor(std::string_view pattern) {
    size_t end = pattern.size();
    while (end > 0 && pattern[end - 1] == '$') --end;
    return {pattern.substr(0, end), end != pattern.size()};
}

bool starts_with_ascii_ci(std::string_view text, std::string_view lower_prefix) {
    if (text.size() < lower_prefix.size()) return false;
    for (size_t i = 0; i < lower_prefix.size(); ++i) {
        if (ascii_lower(text[i]) != lower_prefix[i]) return false;
    }
    return true;
}

// Glob match of a "$"-free pattern whose only metacharacter is "*". The pieces between stars
// are matched leftmost-first, which is enough for a pattern of stars and literals: a piece
// found further right could only leave less room for the pieces after it.
bool glob_matches(std::string_view path, std::string_view pattern, bool anchored) {
    size_t star = pattern.find('*');
    if (star == std::string_view::npos) {
        return anchored ? path == pattern : starts_with(path, pattern);
    }
    std::string_view head = pattern.substr(0, star);
    if (!starts_with(path, head)) return false;
    size_t last_star = pattern.rfind('*');
    std::string_view tail = pattern.substr(last_star + 1);
    size_t pos = head.size();
    size_t limit = path.size();
    if (anchored) {
        if (path.size() < pos + tail.size() || !ends_with(path, tail)) return false;
        limit = path.size() - tail.size();
    }
    // The pieces strictly between the first and the last star.
    size_t begin = star + 1;
    while (begin <= last_star) {
        size_t next = pattern.find('*', begin);
        std::string_view piece = pattern.substr(begin, next - begin);
        begin = next + 1;
        if (piece.empty()) continue;
        size_t found = path.substr(0, limit).find(piece, pos);
        if (found == std::string_view::npos) return false;
        pos = found + piece.size();
    }
    if (anchored) return true;
    // Unanchored: the tail only has to occur somewhere after the middle pieces.
    return tail.empty() || path.find(tail, pos) != std::string_view::npos;
}

}  // namespace

Result<std::vector<CrawlRobotsRule>> parse_custom_robots_rules(const std::optional<std::vector<std::string>>& entries) {
    std::vector<CrawlRobotsRule> rules;
    if (!entries) return rules;
    for (const std::string& entry : *entries) {
        if (text::trim(entry).empty()) continue;
        size_t colon = entry.find(':');
        if (colon == std::string::npos) return Error(cat(kBadRuleText, entry));
        std::string_view directive_as_written = std::string_view(entry).substr(0, colon);
        std::string directive = ascii_lower(text::trim(directive_as_written));
        if (directive != "allow" && directive != "disallow") {
            return Error(cat(kBadDirectiveText, directive_as_written));
        }
        std::string_view path = text::trim(std::string_view(entry).substr(colon + 1));
        if (path.empty() || path.front() != '/') return Error(cat(kBadPathText, path));
        rules.push_back({std::string(path), directive == "allow"});
    }
    return rules;
}

RobotsTxt parse_robots_txt(std::string_view text) {
    RobotsTxt robots;
    bool in_group = false;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        // A carriage return before the line feed goes with the trim below.
        line = text::trim(line.substr(0, line.find('#')));

        if (starts_with_ascii_ci(line, "user-agent:")) {
            std::string value = ascii_lower(text::trim(line.substr(11)));
            in_group = value == "*" || contains(value, kRobotsToken);
        } else if (in_group) {
            size_t colon = line.find(':');
            if (colon != std::string_view::npos) {
                std::string key = ascii_lower(text::trim(line.substr(0, colon)));
                std::string_view value = text::trim(line.substr(colon + 1));
                if (!value.empty() && (key == "disallow" || key == "allow")) {
                    robots.rules.push_back({std::string(value), key == "allow"});
                }
            }
        }
        if (starts_with(line, "Sitemap:") || starts_with(line, "sitemap:")) {
            robots.sitemaps.emplace_back(text::trim(line.substr(8)));
        }
        if (end == text.size()) break;
    }
    return robots;
}

bool robots_pattern_matches(std::string_view path, std::string_view pattern) {
    if (pattern.empty()) return false;
    auto [body, anchored] = split_anchor(pattern);
    return glob_matches(path, body, anchored);
}

bool robots_allows(std::string_view path, const std::vector<CrawlRobotsRule>& custom_rules,
                   const std::vector<CrawlRobotsRule>& robots_rules) {
    for (const auto* rules : {&custom_rules, &robots_rules}) {
        std::optional<size_t> best_length;
        bool best_allow = false;
        for (const CrawlRobotsRule& rule : *rules) {
            if (!robots_pattern_matches(path, rule.pattern)) continue;
            size_t length = split_anchor(rule.pattern).first.size();
            if (!best_length || length > *best_length) {
                best_length = length;
                best_allow = rule.allow;
            } else if (length == *best_length && rule.allow) {
                best_allow = true;
            }
        }
        if (best_length) return best_allow;
    }
    return true;
}

struct RobotsRuleSet::Prepared {
    struct Verdicts {
        bool allow = false;
        bool disallow = false;
        void add(bool is_allow) { (is_allow ? allow : disallow) = true; }
    };
    struct Wildcard {
        std::string pattern;  // without the trailing "$" run
        bool anchored = false;
        bool allow = false;
    };
    // Patterns without "*": unanchored ones match a prefix of the path, anchored ones the
    // whole path; both are found by looking the path's prefixes up, one per distinct length.
    std::unordered_map<std::string, Verdicts> prefixes;
    std::unordered_map<std::string, Verdicts> exact;
    std::vector<size_t> lengths;  // distinct literal lengths, longest first
    // Longest first, Allow before Disallow at equal length, so the first match decides.
    std::vector<Wildcard> wildcards;
};

RobotsRuleSet::RobotsRuleSet(const std::vector<CrawlRobotsRule>& rules) {
    if (rules.empty()) return;
    auto prepared = std::make_shared<Prepared>();
    std::unordered_set<size_t> lengths;
    std::unordered_set<std::string> seen_wildcards;
    for (const CrawlRobotsRule& rule : rules) {
        if (rule.pattern.empty()) continue;
        auto [body, anchored] = split_anchor(rule.pattern);
        if (body.find('*') == std::string_view::npos) {
            (anchored ? prepared->exact : prepared->prefixes)[std::string(body)].add(rule.allow);
            lengths.insert(body.size());
        } else {
            std::string key = cat(rule.allow ? 'A' : 'D', anchored ? '$' : '-', body);
            if (seen_wildcards.insert(std::move(key)).second) {
                prepared->wildcards.push_back({std::string(body), anchored, rule.allow});
            }
        }
    }
    prepared->lengths.assign(lengths.begin(), lengths.end());
    std::sort(prepared->lengths.begin(), prepared->lengths.end(), std::greater<>());
    std::stable_sort(prepared->wildcards.begin(), prepared->wildcards.end(),
                     [](const Prepared::Wildcard& a, const Prepared::Wildcard& b) {
                         if (a.pattern.size() != b.pattern.size()) return a.pattern.size() > b.pattern.size();
                         return a.allow && !b.allow;
                     });
    prepared_ = std::move(prepared);
}

std::optional<bool> RobotsRuleSet::best_match(std::string_view path) const {
    if (!prepared_) return std::nullopt;
    const Prepared& p = *prepared_;
    std::optional<size_t> best_length;
    bool best_allow = false;
    std::string prefix;
    for (size_t length : p.lengths) {
        if (length > path.size()) continue;
        prefix.assign(path.substr(0, length));
        Prepared::Verdicts verdicts;
        if (auto it = p.prefixes.find(prefix); it != p.prefixes.end()) verdicts = it->second;
        if (length == path.size()) {
            if (auto it = p.exact.find(prefix); it != p.exact.end()) {
                verdicts.allow |= it->second.allow;
                verdicts.disallow |= it->second.disallow;
            }
        }
        if (verdicts.allow || verdicts.disallow) {
            best_length = length;
            best_allow = verdicts.allow;
            break;
        }
    }
    for (const Prepared::Wildcard& rule : p.wildcards) {
        if (best_length && (rule.pattern.size() < *best_length || (rule.pattern.size() == *best_length && best_allow))) {
            break;
        }
        if (!glob_matches(path, rule.pattern, rule.anchored)) continue;
        if (best_length && rule.pattern.size() == *best_length) return best_allow || rule.allow;
        return rule.allow;
    }
    if (best_length) return best_allow;
    return std::nullopt;
}

bool CrawlRobots::allows(std::string_view path) const {
    if (auto verdict = custom_set.best_match(path)) return *verdict;
    if (auto verdict = robots_set.best_match(path)) return *verdict;
    return true;
}

std::string robots_origin(const url::Url& start_url) {
    return cat(start_url.scheme(), "://", start_url.host());
}

std::optional<RobotsTxt> fetch_robots_txt(const std::string& robots_url, const http::Client& client) {
    Result<http::Response> response = client.fetch(http::Request::get(robots_url));
    if (!response.ok()) return std::nullopt;
    Result<std::string> body = response->text();
    if (!body.ok()) return std::nullopt;
    return parse_robots_txt(body.value());
}

Result<CrawlRobots> run_robots_phase(const url::Url& start_url,
                                     const std::optional<std::vector<std::string>>& custom_entries,
                                     const http::Client& primary_client) {
    CrawlRobots robots;
    TRY(robots.custom_rules, parse_custom_robots_rules(custom_entries));
    std::string origin = robots_origin(start_url);
    robots.sitemap_candidates.push_back(cat(origin, "/sitemap.xml"));
    if (std::optional<RobotsTxt> parsed = fetch_robots_txt(cat(origin, "/robots.txt"), primary_client)) {
        robots.robots_rules = std::move(parsed->rules);
        for (std::string& sitemap : parsed->sitemaps) robots.sitemap_candidates.push_back(std::move(sitemap));
    }
    robots.custom_set = RobotsRuleSet(robots.custom_rules);
    robots.robots_set = RobotsRuleSet(robots.robots_rules);
    return robots;
}

}  // namespace lk::crawler
