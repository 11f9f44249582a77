#include "lib/crawler/robots.h"

#include <algorithm>

#include "lib/network/public_destination.h"
#include "platform/base/strings.h"
#include "platform/text/unicode.h"
#include "platform/url/encoding.h"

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

// Glob match of a "$"-free pattern whose only metacharacter is "*". The pieces between stars
// are matched leftmost-first, which is enough for a pattern of stars and literals: a piece
// found further right could only leave less room for the pieces after it. So there is no
// backtracking, and each piece is searched for once.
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

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_unreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Appends text with its escapes normalised; the bytes between escapes are percent-encoded
// with `set` when one is given. A "%" that starts no escape becomes "%25", so that every "%"
// of the result starts an escape and normalising again changes nothing.
void append_normalized(std::string& out, std::string_view text, std::optional<url::EncodeSet> set) {
    constexpr std::string_view kHex = "0123456789ABCDEF";
    size_t run = 0;
    auto flush = [&](size_t end) {
        std::string_view bytes = text.substr(run, end - run);
        if (set) url::percent_encode_append(out, bytes, *set);
        else out.append(bytes);
    };
    for (size_t i = 0; i < text.size();) {
        if (text[i] != '%') {
            ++i;
            continue;
        }
        flush(i);
        const int high = i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
        if (high < 0 || low < 0) {
            out.append("%25");
            i += 1;
        } else if (const auto decoded = static_cast<unsigned char>(high * 16 + low); is_unreserved(decoded)) {
            out.push_back(static_cast<char>(decoded));
            i += 3;
        } else {
            out.push_back('%');
            out.push_back(kHex[high]);
            out.push_back(kHex[low]);
            i += 3;
        }
        run = i;
    }
    flush(text.size());
}

bool is_token_char(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-'; }

// The product token at the start of a user-agent line's value ("Googlebot" of
// "Googlebot/2.1"), as written.
std::string_view leading_token(std::string_view value) {
    size_t end = 0;
    while (end < value.size() && is_token_char(value[end])) ++end;
    return value.substr(0, end);
}

bool is_blank_char(char c) { return c == ' ' || c == '\t'; }

// "*", possibly followed by words after a blank.
bool names_every_crawler(std::string_view value) {
    return !value.empty() && value[0] == '*' && (value.size() == 1 || is_blank_char(value[1]));
}

// The text up to the parse limit. A line cut there could say less than it does (a cut
// Disallow refuses more), so it is left out.
std::string_view within_parse_limit(std::string_view text) {
    if (text.size() <= kRobotsParseLimit) return text;
    if (text[kRobotsParseLimit] == '\n' || text[kRobotsParseLimit] == '\r') return text.substr(0, kRobotsParseLimit);
    text = text.substr(0, kRobotsParseLimit);
    const size_t last_end = text.find_last_of("\r\n");
    return last_end == std::string_view::npos ? std::string_view() : text.substr(0, last_end + 1);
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
        rules.push_back({normalize_robots_pattern(path), directive == "allow"});
    }
    return rules;
}

std::string robots_product_token(std::string_view user_agent) {
    std::string_view product = text::trim(user_agent.substr(0, user_agent.find('/')));
    return ascii_lower(leading_token(product));
}

namespace {

// The reading of a crawler that answers to either token (an empty one names nothing).
RobotsTxt parse_for_tokens(std::string_view text, std::string_view first, std::string_view second) {
    text = within_parse_limit(text);
    auto names_this_crawler = [&](std::string_view value) {
        std::string_view token = leading_token(value);
        return !token.empty() && (ascii_iequals(token, first) || ascii_iequals(token, second));
    };

    RobotsTxt robots;
    std::vector<CrawlRobotsRule> named;   // of the groups naming this crawler
    std::vector<CrawlRobotsRule> others;  // of the "*" groups
    bool named_anywhere = false;
    // The group being read: whom its user-agent lines name, and whether a rule has come since
    // (then the next user-agent line starts a new group).
    bool group_named = false;
    bool group_star = false;
    bool group_has_rules = false;

    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        line = line.substr(0, line.find('#'));
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view key = text::trim(line.substr(0, colon));
        const std::string_view value = text::trim(line.substr(colon + 1));

        if (ascii_iequals(key, "user-agent")) {
            if (group_has_rules) group_named = group_star = group_has_rules = false;
            if (names_this_crawler(value)) group_named = named_anywhere = true;
            else if (names_every_crawler(value)) group_star = true;
        } else if (ascii_iequals(key, "allow") || ascii_iequals(key, "disallow")) {
            // An empty rule still ends the group's run of user-agent lines.
            group_has_rules = true;
            if (value.empty() || !(group_named || group_star)) continue;
            CrawlRobotsRule rule{normalize_robots_pattern(value), ascii_iequals(key, "allow")};
            (group_named ? named : others).push_back(std::move(rule));
        } else if (ascii_iequals(key, "sitemap")) {
            robots.sitemaps.emplace_back(value);
        }
    }
    robots.rules = named_anywhere ? std::move(named) : std::move(others);
    return robots;
}

}  // namespace

RobotsTxt parse_robots_txt(std::string_view text, std::string_view user_agent) {
    return parse_for_tokens(text, kRobotsToken, robots_product_token(user_agent));
}

RobotsTxt parse_robots_txt_for_token(std::string_view text, std::string_view token) {
    return parse_for_tokens(text, token, std::string_view());
}

std::string normalize_robots_escapes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_normalized(out, text, std::nullopt);
    return out;
}

std::string normalize_robots_pattern(std::string_view pattern) {
    std::string out;
    out.reserve(pattern.size());
    const size_t question = pattern.find('?');
    append_normalized(out, pattern.substr(0, question), url::EncodeSet::path);
    if (question != std::string_view::npos) {
        out.push_back('?');
        append_normalized(out, pattern.substr(question + 1), url::EncodeSet::special_query);
    }
    return out;
}

std::string robots_target(const url::Url& url) {
    std::string target(url.path());
    if (std::optional<std::string_view> query = url.query()) {
        target.push_back('?');
        target.append(*query);
    }
    if (target.find('%') == std::string::npos) return target;
    return normalize_robots_escapes(target);
}

bool robots_pattern_matches(std::string_view target, std::string_view pattern) {
    if (pattern.empty()) return false;
    auto [body, anchored] = split_anchor(pattern);
    return glob_matches(target, body, anchored);
}

bool robots_allows(std::string_view target, const std::vector<CrawlRobotsRule>& custom_rules,
                   const std::vector<CrawlRobotsRule>& robots_rules) {
    for (const auto* rules : {&custom_rules, &robots_rules}) {
        std::optional<size_t> best_length;
        bool best_allow = false;
        for (const CrawlRobotsRule& rule : *rules) {
            if (!robots_pattern_matches(target, rule.pattern)) continue;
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

bool CrawlRobots::allows(std::string_view target) const {
    if (auto verdict = custom_rules.best_match(target)) return *verdict;
    if (auto verdict = robots_rules.best_match(target)) return *verdict;
    return true;
}

bool CrawlRobots::allows(const url::Url& url) const {
    if (custom_rules.size() == 0 && robots_rules.size() == 0) return true;
    return allows(robots_target(url));
}

std::string robots_origin(const url::Url& start_url) {
    std::string origin = cat(start_url.scheme(), "://", start_url.host());
    if (std::optional<uint16_t> port = start_url.port()) origin += cat(":", std::to_string(*port));
    return origin;
}

bool fetch_robots_txt(const std::string& robots_url, const RobotsFetch& how, const http::Client& client,
                      CrawlRobots& robots) {
    Result<url::Url> address = url::parse(robots_url);
    if (!address.ok()) return false;
    const std::string home_host(address->host());
    for (unsigned redirects = 0;; ++redirects) {
        http::Request request = http::Request::get(std::string(address->href()));
        if (address->host() != home_host) request.omit_default_headers = how.private_header_names;
        request.on_head = [](const http::ResponseHead& head) {
            return head.status >= 300 && head.status < 400 ? http::HeadAction::kSkipBody : http::HeadAction::kReadBody;
        };
        Result<http::Response> response = client.fetch(std::move(request));
        if (!response.ok()) return false;
        const uint16_t status = response->status;
        if (status >= 300 && status < 400) {
            // Sites move robots.txt to their preferred scheme or host; the rules are at the end
            // of the chain, wherever it leads.
            std::optional<std::string_view> location = response->headers.first_text("location");
            if (!location || redirects == kRobotsRedirectLimit) return false;
            Result<url::Url> next = url::parse(*location, &address.value());
            if (!next.ok() || !network::validate_public_url(next.value(), how.destinations).ok()) return false;
            next->set_fragment(std::nullopt);
            address = std::move(next);
            continue;
        }
        // 4xx: there is no robots.txt, so nothing is refused. 5xx: the rules are unknown; the
        // crawl goes on without them and its rows show what the server answers.
        if (status < 200 || status >= 300) return false;
        Result<std::string> body = response->text();
        if (!body.ok()) return false;
        RobotsTxt parsed = parse_robots_txt(body.value(), how.user_agent);
        robots.robots_rules = RobotsRuleSet(parsed.rules);
        for (std::string& sitemap : parsed.sitemaps) robots.sitemap_candidates.push_back(std::move(sitemap));
        return true;
    }
}

Result<CrawlRobots> run_robots_phase(const url::Url& start_url,
                                     const std::optional<std::vector<std::string>>& custom_entries,
                                     const RobotsFetch& how, const http::Client& primary_client) {
    CrawlRobots robots;
    TRY(std::vector<CrawlRobotsRule> custom, parse_custom_robots_rules(custom_entries));
    robots.custom_rules = RobotsRuleSet(custom);
    std::string origin = robots_origin(start_url);
    robots.sitemap_candidates.push_back(cat(origin, "/sitemap.xml"));
    fetch_robots_txt(cat(origin, "/robots.txt"), how, primary_client, robots);
    return robots;
}

}  // namespace lk::crawler
