/*
 * Decides from an answer's text and its cited addresses whether a brand and its competitors are
 * mentioned, and scores the tone of the sentences that name the brand. Text is searched by one
 * matcher that returns word positions; `names` needs only the first, while the tone pass uses all
 * of them. Citations are reduced to bare hosts, then compared with the brand's domain and with
 * competitor names squeezed into label form. The functions keep no state between calls.
 * Comparisons rest on both sides being lower-cased first, so a new path must do the same.
 */
#include "services/web/answer_judge.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "platform/base/strings.h"

namespace lk::web {
namespace {

// Bytes from 0x80 up belong to UTF-8 sequences and count as word characters, so an accented letter
// does not split a word.
bool is_word_char(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80; }

// Where `term` starts in `text`, without regard to ASCII case and not inside a longer word.
// Knuth-Morris-Pratt over lower-cased bytes: a hostile answer full of near-matches still costs
// one pass, where a naive search could cost the answer's length times the term's.
std::vector<size_t> word_matches(std::string_view text, std::string_view term, bool first_only) {
    std::vector<size_t> found;
    // The empty term has to leave here: the code below reads the pattern's first and last
    // character.
    if (term.empty() || term.size() > text.size()) return found;
    std::string pattern = ascii_lower(term);
    // `fail[i]` is the length of the longest proper prefix of the pattern that is also a suffix of
    // its first i + 1 bytes; "abab" gives 0, 0, 1, 2.
    std::vector<size_t> fail(pattern.size(), 0);
    for (size_t i = 1, k = 0; i < pattern.size(); ++i) {
        while (k > 0 && pattern[i] != pattern[k]) k = fail[k - 1];
        if (pattern[i] == pattern[k]) ++k;
        fail[i] = k;
    }
    // A boundary is required only on a side where the term itself has a word character. "c++" ends
    // in a plus sign, so it is found in "c++11", but "seo" is not found in "seoul".
    bool word_front = is_word_char(static_cast<unsigned char>(pattern.front()));
    bool word_back = is_word_char(static_cast<unsigned char>(pattern.back()));
    for (size_t i = 0, k = 0; i < text.size(); ++i) {
        char c = ascii_lower(text[i]);
        while (k > 0 && c != pattern[k]) k = fail[k - 1];
        if (c == pattern[k]) ++k;
        if (k == pattern.size()) {
            // `i` is the last matched byte: "seo" in "foo seo" completes at i = 6 with k = 3, so
            // it starts at 4.
            size_t start = i + 1 - k;
            bool open_before = !word_front || start == 0 || !is_word_char(static_cast<unsigned char>(text[start - 1]));
            bool open_after = !word_back || i + 1 == text.size() || !is_word_char(static_cast<unsigned char>(text[i + 1]));
            if (open_before && open_after) {
                found.push_back(start);
                if (first_only) return found;
            }
            // Falls back after a full match, accepted or not, so that overlapping matches are
            // still seen and `pattern[k]` stays in range on the next byte.
            k = fail[k - 1];
        }
    }
    return found;
}

// Entries in both lists must be lower case and at most 12 bytes long, because `judge_answer` looks
// up lower-cased words and passes over longer ones.
constexpr std::array<std::string_view, 22> kPositive = {
    "best", "great", "excellent", "leading", "recommended", "recommend", "reliable", "powerful", "popular", "trusted", "strong",
    "good", "easy", "fast", "affordable", "innovative", "favorite", "favourite", "accurate", "robust", "intuitive", "top"};
constexpr std::array<std::string_view, 20> kNegative = {
    "poor", "bad", "worst", "expensive", "slow", "limited", "lacks", "lacking", "difficult", "outdated", "unreliable",
    "complaints", "weak", "buggy", "overpriced", "avoid", "inaccurate", "clunky", "confusing", "costly"};

template <size_t N>
bool listed(const std::array<std::string_view, N>& words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

}  // namespace

bool names(std::string_view text, std::string_view term) {
    return !word_matches(text, trim_ascii_whitespace(term), true).empty();
}

std::string own_host(std::string_view domain) {
    std::string_view host = trim_ascii_whitespace(domain);
    if (auto scheme = host.find("://"); scheme != std::string_view::npos) host = host.substr(scheme + 3);
    host = host.substr(0, host.find_first_of("/?#:"));
    if (auto at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
    std::string lower = ascii_lower(host);
    if (starts_with(lower, "www.")) lower.erase(0, 4);
    while (!lower.empty() && lower.back() == '.') lower.pop_back();
    return lower;
}

namespace {

bool on_domain(std::string_view host, std::string_view domain) {
    if (domain.empty() || host.size() < domain.size()) return false;
    if (host == domain) return true;
    // The dot before the suffix keeps "notexample.com" from counting as "example.com". Equal
    // strings have already returned, so the host is longer here and the index cannot go below
    // zero.
    return host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

// A brand name as it would be spelt in a host label: ASCII letters and digits, lower-cased.
std::string label_form(std::string_view name) {
    std::string out;
    for (char ch : name) {
        if (std::isalnum(static_cast<unsigned char>(ch))) out.push_back(ascii_lower(ch));
    }
    return out;
}

bool host_has_label(std::string_view host, std::string_view label) {
    // Names of one or two characters would match unrelated labels such as country codes, so they
    // are not looked for in hosts.
    if (label.size() < 3) return false;
    size_t start = 0;
    while (start <= host.size()) {
        size_t dot = host.find('.', start);
        std::string_view part = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part == label) return true;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return false;
}

}  // namespace

std::vector<std::string> brand_terms(std::string_view name, std::string_view domain) {
    std::vector<std::string> out;
    std::string_view trimmed = trim_ascii_whitespace(name);
    if (trimmed.size() >= 2) out.emplace_back(trimmed);
    std::string_view host = trim_ascii_whitespace(domain);
    if (auto scheme = host.find("://"); scheme != std::string_view::npos) host = host.substr(scheme + 3);
    host = host.substr(0, host.find_first_of("/?#:"));
    std::string lower = ascii_lower(host);
    if (starts_with(lower, "www.")) lower.erase(0, 4);
    if (lower.size() >= 2 && (out.empty() || ascii_lower(out.front()) != lower)) out.push_back(lower);
    return out;
}

AnswerJudgement judge_answer(std::string_view answer, const std::vector<std::string>& brand_terms,
                             const std::vector<std::string>& competitors, const std::vector<std::string>& citations,
                             std::string_view own_domain) {
    AnswerJudgement j;
    std::vector<std::string> hosts;
    for (const auto& u : citations) hosts.push_back(own_host(u));
    for (const auto& term : brand_terms) j.mentioned = j.mentioned || names(answer, term);
    for (const auto& h : hosts) j.mentioned = j.mentioned || on_domain(h, own_domain);
    for (const auto& competitor : competitors) {
        bool named = names(answer, competitor);
        std::string label = label_form(competitor);
        for (const auto& h : hosts) named = named || host_has_label(h, label);
        if (named) j.competitor_mentions.push_back(competitor);
    }
    // Competitors are collected before this return, so an answer that names only them still lists
    // them.
    if (!j.mentioned) {
        j.sentiment = "not mentioned";
        return j;
    }
    // The tone of the sentences that name the brand, by counting words of two short lists.
    std::vector<size_t> at;
    for (const auto& term : brand_terms) {
        auto more = word_matches(answer, trim_ascii_whitespace(term), false);
        at.insert(at.end(), more.begin(), more.end());
    }
    // Each term adds its own ascending run of positions. The sweep below moves `next` only
    // forwards, so the runs must be merged into one order first.
    std::sort(at.begin(), at.end());
    int score = 0;
    size_t start = 0;
    size_t next = 0;
    while (start < answer.size()) {
        // A full stop ends a sentence only before a space or the end, so "site.example" stays one.
        size_t end = start;
        while (end < answer.size()) {
            char ch = answer[end];
            if (ch == '!' || ch == '?' || ch == '\n') break;
            if (ch == '.' && (end + 1 == answer.size() || answer[end + 1] == ' ')) break;
            ++end;
        }
        // Consumes the positions before this sentence's end. Those before `start` fell on the
        // previous sentence's closing character and do not count for this one.
        bool about_brand = false;
        while (next < at.size() && at[next] < end) {
            about_brand = about_brand || at[next] >= start;
            ++next;
        }
        if (about_brand) {
            std::string_view sentence = answer.substr(start, end - start);
            size_t i = 0;
            while (i < sentence.size()) {
                while (i < sentence.size() && !is_word_char(static_cast<unsigned char>(sentence[i]))) ++i;
                size_t w = i;
                while (i < sentence.size() && is_word_char(static_cast<unsigned char>(sentence[i]))) ++i;
                // Longer words cannot be on either list, so they are skipped without making a
                // copy.
                if (i - w > 0 && i - w <= 12) {
                    std::string word = ascii_lower(sentence.substr(w, i - w));
                    if (listed(kPositive, word)) ++score;
                    if (listed(kNegative, word)) --score;
                }
            }
        }
        start = end + 1;
    }
    // Only the sign of the score matters: "Acme is fast but costly." scores +1 and -1 for the
    // brand "Acme" and is neutral. A brand mentioned only through a citation has no sentence to
    // score and is neutral too.
    j.sentiment = score > 0 ? "positive" : score < 0 ? "negative" : "neutral";
    return j;
}

}  // namespace lk::web
