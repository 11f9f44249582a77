#pragma once
// Regular expressions (RE2 dialect: leftmost-first, no look-around, no back-references) and the
// "$1 / ${1} / $name / ${name} / $$" replacement expander. A Regex is immutable once compiled
// and may be shared by threads.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace lk::regex {

class Regex;

// The groups of one match, as views into the searched text (which must outlive it).
class Match {
public:
    // Group 0 is the whole match; nullopt when the group did not take part or does not exist.
    std::optional<std::string_view> group(size_t index) const;
    std::optional<std::string_view> named(std::string_view name) const;
    // Number of groups including group 0.
    size_t size() const { return groups_.size(); }
    // Byte offsets of the whole match in the searched text.
    size_t start() const { return start_; }
    size_t end() const { return end_; }

private:
    friend class Regex;
    struct Names;
    std::vector<std::optional<std::string_view>> groups_;
    std::shared_ptr<const Names> names_;
    size_t start_ = 0;
    size_t end_ = 0;
};

class Regex {
public:
    // Fails with the regular-expression library's own description of the error.
    static Result<Regex> compile(std::string_view pattern);

    // Unanchored search: does the pattern match anywhere in the text.
    bool is_match(std::string_view text) const;
    // Does the pattern match the whole text.
    bool full_match(std::string_view text) const;
    // The leftmost-first match with its groups, if any.
    std::optional<Match> find(std::string_view text) const;
    // Replaces every non-overlapping leftmost-first match by the expansion of `replacement`.
    // After an empty match the search moves on by one whole character, and an empty match
    // right where the previous match ended is not replaced.
    std::string replace_all(std::string_view text, std::string_view replacement) const;

    // Number of capturing groups, group 0 not counted.
    size_t group_count() const;
    std::optional<size_t> group_index(std::string_view name) const;
    const std::string& pattern() const;

private:
    struct Impl;
    explicit Regex(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    bool match_at(std::string_view text, size_t from, Match& out) const;

    std::shared_ptr<const Impl> impl_;
};

// Expands a replacement template with a match: "$$" is one "$"; "$" followed by a name or
// number (the longest run of ASCII letters, digits and "_") or by one in braces ("${1}x")
// stands for that group's text, the empty text when the group did not take part or does not
// exist. A "$" that starts none of these stays as written.
void expand(std::string_view replacement, const Match& match, std::string& out);
std::string expand(std::string_view replacement, const Match& match);

}  // namespace lk::regex
