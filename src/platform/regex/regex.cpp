/*
 * Wraps RE2 for compiling, searching and template-based replacement. compile builds one shared
 * Impl holding the pattern text, the RE2 object and the name table. find and replace_all go
 * through match_at, which fills a Match with views into the searched text and a share of the name
 * table. replace_all passes each match it accepts to expand, which resolves references through the
 * Match. The searched text must therefore outlive a Match, though the Regex need not.
 */
#include "platform/regex/regex.h"

#include <re2/re2.h>

#include <charconv>
#include <map>

#include "platform/text/utf8.h"

namespace lk::regex {

struct Match::Names {
    // The transparent comparator lets a string_view be looked up without building a string.
    std::map<std::string, int, std::less<>> index;
};

struct Regex::Impl {
    explicit Impl(std::string_view pattern, const RE2::Options& options)
        : source(pattern), re(re2::StringPiece(pattern.data(), pattern.size()), options) {}
    std::string source;
    RE2 re;
    std::shared_ptr<const Match::Names> names;
};

namespace {

re2::StringPiece piece(std::string_view text) {
    // RE2 reports a group that took part by a non-null pointer, so never search a null one.
    return text.data() ? re2::StringPiece(text.data(), text.size()) : re2::StringPiece("", 0);
}

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::optional<std::string_view> group_by_reference(const Match& match, std::string_view reference) {
    const char* const last = reference.data() + reference.size();
    size_t index = 0;
    // Only a reference made of digits throughout is an index: 2 asks for group 2, while 2nd stops
    // at the n and is looked up as a name.
    const auto [end, error] = std::from_chars(reference.data(), last, index);
    if (end == last) {
        if (error == std::errc()) return match.group(index);
        return std::nullopt;  // a number too large for any group
    }
    return match.named(reference);
}

}  // namespace

std::optional<std::string_view> Match::group(size_t index) const {
    if (index >= groups_.size()) return std::nullopt;
    return groups_[index];
}

std::optional<std::string_view> Match::named(std::string_view name) const {
    if (!names_) return std::nullopt;
    const auto it = names_->index.find(name);
    if (it == names_->index.end()) return std::nullopt;
    return group(static_cast<size_t>(it->second));
}

Result<Regex> Regex::compile(std::string_view pattern) {
    RE2::Options options;
    options.set_log_errors(false);  // the error goes back to the caller, not to stderr
    auto impl = std::make_shared<Impl>(pattern, options);
    if (!impl->re.ok()) return Error(impl->re.error());
    auto names = std::make_shared<Match::Names>();
    for (const auto& [name, index] : impl->re.NamedCapturingGroups()) names->index.emplace(name, index);
    // Set before the Regex exists, because group_index dereferences it without a check.
    impl->names = std::move(names);
    return Regex(std::move(impl));
}

bool Regex::is_match(std::string_view text) const { return RE2::PartialMatch(piece(text), impl_->re); }

bool Regex::full_match(std::string_view text) const { return RE2::FullMatch(piece(text), impl_->re); }

bool Regex::match_at(std::string_view text, size_t from, Match& out) const {
    const re2::StringPiece subject = piece(text);
    // One more than the capturing groups, since slot 0 receives the whole match.
    const int groups = 1 + impl_->re.NumberOfCapturingGroups();
    std::vector<re2::StringPiece> found(static_cast<size_t>(groups));
    // Passes the whole subject with an offset rather than a substring, so that ^ does not match
    // anew at each resumed search and \b can see the byte before the offset.
    if (!impl_->re.Match(subject, from, subject.size(), RE2::UNANCHORED, found.data(), groups)) return false;
    out.groups_.assign(found.size(), std::nullopt);
    for (size_t i = 0; i < found.size(); ++i) {
        // Groups that took no part stay nullopt: (a)|(b) on "b" leaves group 1 unset and sets
        // group 2.
        if (found[i].data() != nullptr) out.groups_[i] = std::string_view(found[i].data(), found[i].size());
    }
    out.names_ = impl_->names;
    out.start_ = static_cast<size_t>(found[0].data() - subject.data());
    out.end_ = out.start_ + found[0].size();
    return true;
}

std::optional<Match> Regex::find(std::string_view text) const {
    Match match;
    if (!match_at(text, 0, match)) return std::nullopt;
    return match;
}

std::string Regex::replace_all(std::string_view text, std::string_view replacement) const {
    std::string out;
    size_t copied = 0;                              // text before this is already in `out`
    size_t search_from = 0;
    std::optional<size_t> previous_end;
    Match match;
    // With a* replaced by - in baac, the empty match at 0, the aa from 1 to 3 and the empty match
    // at 4 are replaced, while the empty one at 3 touches the previous match and is skipped; the
    // result is -b-c-.
    while (search_from <= text.size() && match_at(text, search_from, match)) {
        const bool empty = match.start() == match.end();
        if (empty) {
            // The search runs over bytes, so an assertion such as \B can hold between the bytes of
            // one character: such a match is none. Walks from `search_from`, always a character's
            // start, so every byte is walked over once in all.
            size_t at = search_from;
            while (at < match.start()) at += text::decode_utf8_at(text, at).length;
            // Walking past the match start means it lies inside a character: with a two-byte
            // character at 0 and a match at 1, at becomes 2 and the search resumes there.
            if (at != match.start()) {
                search_from = at;
                continue;
            }
        }
        if (!(empty && previous_end == match.start())) {
            out.append(text.substr(copied, match.start() - copied));
            expand(replacement, match, out);
            copied = match.end();
            previous_end = match.end();
            if (!empty) {
                search_from = match.end();
                continue;
            }
        }
        // An empty match: go on after the next whole character.
        if (match.end() >= text.size()) break;
        // Resuming at the same place would find the same empty match again. The character stepped
        // over is not lost: copied stays put, so a later append takes it along.
        search_from = match.end() + text::decode_utf8_at(text, match.end()).length;
    }
    out.append(text.substr(copied));
    return out;
}

size_t Regex::group_count() const { return static_cast<size_t>(impl_->re.NumberOfCapturingGroups()); }

std::optional<size_t> Regex::group_index(std::string_view name) const {
    const auto it = impl_->names->index.find(name);
    if (it == impl_->names->index.end()) return std::nullopt;
    return static_cast<size_t>(it->second);
}

const std::string& Regex::pattern() const { return impl_->source; }

void expand(std::string_view replacement, const Match& match, std::string& out) {
    size_t i = 0;
    while (i < replacement.size()) {
        const size_t dollar = replacement.find('$', i);
        if (dollar == std::string_view::npos) {
            out.append(replacement.substr(i));
            return;
        }
        out.append(replacement.substr(i, dollar - i));
        i = dollar + 1;
        if (i < replacement.size() && replacement[i] == '$') {
            out.push_back('$');
            ++i;
            continue;
        }
        // An unclosed ${ or an empty ${} leaves reference empty, so both are kept as literal text.
        std::string_view reference;
        size_t after = i;
        if (i < replacement.size() && replacement[i] == '{') {
            const size_t close = replacement.find('}', i + 1);
            if (close != std::string_view::npos && close > i + 1) {
                reference = replacement.substr(i + 1, close - i - 1);
                after = close + 1;
            }
        } else {
            while (after < replacement.size() && is_name_char(replacement[after])) ++after;
            // Takes the longest run of name characters, so $1a refers to a group named 1a, while
            // ${1}a gives group 1 followed by a.
            reference = replacement.substr(i, after - i);
        }
        if (reference.empty()) {
            out.push_back('$');  // not a reference: the dollar stands for itself
            continue;
        }
        // An unknown group, or one that took no part, adds nothing, yet its reference is still
        // consumed.
        if (const auto text = group_by_reference(match, reference)) out.append(*text);
        i = after;
    }
}

std::string expand(std::string_view replacement, const Match& match) {
    std::string out;
    expand(replacement, match, out);
    return out;
}

}  // namespace lk::regex
