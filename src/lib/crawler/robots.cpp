#include "lib/crawler/robots.h"

#include <algorithm>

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

void scan_robots_txt(std::string_view text, const std::function<void(std::string_view, bool)>& on_rule,
                     const std::function<void(std::string_view)>& on_sitemap) {
    bool in_group = false;
    size_t start = 0;
    while (true) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // A carriage return before the line feed goes with the trim.
        line = text::trim(line.substr(0, line.find('#')));

        if (starts_with_ascii_ci(line, "user-agent:")) {
            std::string value = ascii_lower(text::trim(line.substr(11)));
            in_group = value == "*" || contains(value, kRobotsToken);
        } else if (in_group) {
            size_t colon = line.find(':');
            if (colon != std::string_view::npos) {
                std::string_view key = text::trim(line.substr(0, colon));
                std::string_view value = text::trim(line.substr(colon + 1));
                if (!value.empty()) {
                    if (ascii_iequals(key, "disallow")) on_rule(value, false);
                    else if (ascii_iequals(key, "allow")) on_rule(value, true);
                }
            }
        }
        if (starts_with(line, "Sitemap:") || starts_with(line, "sitemap:")) on_sitemap(text::trim(line.substr(8)));
        if (end == text.size()) break;
        start = end + 1;
    }
}

RobotsTxt parse_robots_txt(std::string_view text) {
    RobotsTxt robots;
    scan_robots_txt(
        text, [&](std::string_view pattern, bool allow) { robots.rules.push_back({std::string(pattern), allow}); },
        [&](std::string_view value) { robots.sitemaps.emplace_back(value); });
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
    enum : uint8_t { kAllow = 1, kDisallow = 2 };
    // A pattern without its trailing "$" run, as a slice of `text`.
    struct Entry {
        uint32_t offset = 0;
        uint32_t length = 0;
        uint32_t head = 0;  // bytes before the first "*" (wildcard patterns only)
        bool anchored = false;
        uint8_t verdicts = 0;
    };
    std::string text;
    // Patterns without "*", sorted by text then anchoring, one entry per distinct pair; both
    // kinds are found by looking the path's prefixes up, one per distinct length.
    std::vector<Entry> literals;
    std::vector<uint32_t> lengths;  // distinct literal lengths, longest first
    // Patterns with "*", grouped by their head (the text before the first "*"), which must be
    // a prefix of the path; a path only tries the groups of its own prefixes, one lookup per
    // distinct head length. Within a group: longest first, Allow before Disallow at equal
    // length, so the first match decides for the group.
    std::vector<Entry> wildcards;
    std::vector<uint32_t> head_lengths;  // distinct, ascending

    std::string_view view(const Entry& e) const { return std::string_view(text).substr(e.offset, e.length); }
    std::string_view head(const Entry& e) const { return std::string_view(text).substr(e.offset, e.head); }

    void add(std::string_view pattern, bool allow) {
        if (pattern.empty()) return;
        auto [body, anchored] = split_anchor(pattern);
        const size_t star = body.find('*');
        Entry entry{static_cast<uint32_t>(text.size()), static_cast<uint32_t>(body.size()),
                    static_cast<uint32_t>(star == std::string_view::npos ? body.size() : star), anchored,
                    static_cast<uint8_t>(allow ? kAllow : kDisallow)};
        text.append(body);
        (star == std::string_view::npos ? literals : wildcards).push_back(entry);
    }

    void finish() {
        auto by_text = [&](const Entry& a, const Entry& b) {
            int order = view(a).compare(view(b));
            return order != 0 ? order < 0 : a.anchored < b.anchored;
        };
        auto same = [&](const Entry& a, const Entry& b) { return a.anchored == b.anchored && view(a) == view(b); };
        std::sort(literals.begin(), literals.end(), by_text);
        std::vector<Entry> merged;
        for (const Entry& e : literals) {
            if (!merged.empty() && same(merged.back(), e)) merged.back().verdicts |= e.verdicts;
            else merged.push_back(e);
        }
        literals = std::move(merged);
        for (const Entry& e : literals) lengths.push_back(e.length);
        std::sort(lengths.begin(), lengths.end(), std::greater<>());
        lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());

        std::sort(wildcards.begin(), wildcards.end(), [&](const Entry& a, const Entry& b) {
            if (a.verdicts != b.verdicts) return a.verdicts < b.verdicts;
            return by_text(a, b);
        });
        wildcards.erase(std::unique(wildcards.begin(), wildcards.end(),
                                    [&](const Entry& a, const Entry& b) { return a.verdicts == b.verdicts && same(a, b); }),
                        wildcards.end());
        std::stable_sort(wildcards.begin(), wildcards.end(), [&](const Entry& a, const Entry& b) {
            if (int order = head(a).compare(head(b)); order != 0) return order < 0;
            if (a.length != b.length) return a.length > b.length;
            return a.verdicts == kAllow && b.verdicts != kAllow;
        });
        for (const Entry& e : wildcards) head_lengths.push_back(e.head);
        std::sort(head_lengths.begin(), head_lengths.end());
        head_lengths.erase(std::unique(head_lengths.begin(), head_lengths.end()), head_lengths.end());
        text.shrink_to_fit();
        literals.shrink_to_fit();
        wildcards.shrink_to_fit();
    }

    // The verdicts of the literal patterns equal to `prefix`; anchored ones count only when
    // the prefix is the whole path.
    uint8_t literal_verdicts(std::string_view prefix, bool whole_path) const {
        auto it = std::lower_bound(literals.begin(), literals.end(), prefix,
                                   [&](const Entry& e, std::string_view key) { return view(e) < key; });
        uint8_t verdicts = 0;
        for (; it != literals.end() && view(*it) == prefix; ++it) {
            if (!it->anchored || whole_path) verdicts |= it->verdicts;
        }
        return verdicts;
    }
};

RobotsRuleSet::RobotsRuleSet(const std::vector<CrawlRobotsRule>& rules) {
    if (rules.empty()) return;
    auto prepared = std::make_shared<Prepared>();
    for (const CrawlRobotsRule& rule : rules) prepared->add(rule.pattern, rule.allow);
    prepared->finish();
    prepared_ = std::move(prepared);
}

RobotsRuleSet RobotsRuleSet::from_robots_txt(std::string_view text, std::vector<std::string>& sitemaps) {
    auto prepared = std::make_shared<Prepared>();
    scan_robots_txt(
        text, [&](std::string_view pattern, bool allow) { prepared->add(pattern, allow); },
        [&](std::string_view value) { sitemaps.emplace_back(value); });
    RobotsRuleSet set;
    if (prepared->literals.empty() && prepared->wildcards.empty()) return set;
    prepared->finish();
    set.prepared_ = std::move(prepared);
    return set;
}

size_t RobotsRuleSet::size() const {
    return prepared_ ? prepared_->literals.size() + prepared_->wildcards.size() : 0;
}

std::optional<bool> RobotsRuleSet::best_match(std::string_view path) const {
    if (!prepared_) return std::nullopt;
    const Prepared& p = *prepared_;
    std::optional<size_t> best_length;
    bool best_allow = false;
    for (uint32_t length : p.lengths) {
        if (length > path.size()) continue;
        if (uint8_t verdicts = p.literal_verdicts(path.substr(0, length), length == path.size())) {
            best_length = length;
            best_allow = (verdicts & Prepared::kAllow) != 0;
            break;
        }
    }
    for (uint32_t head_length : p.head_lengths) {
        if (head_length > path.size()) break;
        const std::string_view key = path.substr(0, head_length);
        auto it = std::lower_bound(p.wildcards.begin(), p.wildcards.end(), key,
                                   [&](const Prepared::Entry& e, std::string_view k) { return p.head(e) < k; });
        for (; it != p.wildcards.end() && p.head(*it) == key; ++it) {
            const bool allow = it->verdicts == Prepared::kAllow;
            // The group is ordered, so once a rule cannot beat the best so far none after it can.
            if (best_length && (it->length < *best_length || (it->length == *best_length && (best_allow || !allow)))) {
                break;
            }
            if (!glob_matches(path, p.view(*it), it->anchored)) continue;
            best_length = it->length;
            best_allow = allow;
            break;
        }
    }
    if (best_length) return best_allow;
    return std::nullopt;
}

bool CrawlRobots::allows(std::string_view path) const {
    if (auto verdict = custom_rules.best_match(path)) return *verdict;
    if (auto verdict = robots_rules.best_match(path)) return *verdict;
    return true;
}

std::string robots_origin(const url::Url& start_url) {
    return cat(start_url.scheme(), "://", start_url.host());
}

bool fetch_robots_txt(const std::string& robots_url, const http::Client& client, CrawlRobots& robots) {
    Result<http::Response> response = client.fetch(http::Request::get(robots_url));
    if (!response.ok()) return false;
    Result<std::string> body = response->text();
    if (!body.ok()) return false;
    robots.robots_rules = RobotsRuleSet::from_robots_txt(body.value(), robots.sitemap_candidates);
    return true;
}

Result<CrawlRobots> run_robots_phase(const url::Url& start_url,
                                     const std::optional<std::vector<std::string>>& custom_entries,
                                     const http::Client& primary_client) {
    CrawlRobots robots;
    TRY(std::vector<CrawlRobotsRule> custom, parse_custom_robots_rules(custom_entries));
    robots.custom_rules = RobotsRuleSet(custom);
    std::string origin = robots_origin(start_url);
    robots.sitemap_candidates.push_back(cat(origin, "/sitemap.xml"));
    fetch_robots_txt(cat(origin, "/robots.txt"), primary_client, robots);
    return robots;
}

}  // namespace lk::crawler
