#include "lib/analysis/content_text.h"

#include <array>
#include <cstdint>

#include "lib/analysis/selector_helpers.h"
#include "platform/base/strings.h"
#include "platform/crypto/siphash.h"
#include "platform/html/matcher.h"
#include "platform/text/unicode.h"
#include "platform/text/utf8.h"

namespace lk::analysis {

Result<std::vector<lk::html::SelectorList>> parse_exclusion_selectors(
    const std::optional<std::vector<std::string>>& entries) {
    std::vector<lk::html::SelectorList> selectors;
    if (!entries) return selectors;
    for (const std::string& entry : *entries) {
        if (lk::text::trim(entry).empty()) continue;
        auto parsed = lk::html::parse_selector_list(entry);
        if (!parsed) return make_error(cat("Invalid content exclusion selector: ", entry));
        selectors.push_back(std::move(parsed).value());
    }
    return selectors;
}

std::string normalize_content(std::string_view text) {
    const std::string lower = lk::text::to_lower(text);
    std::string out;
    out.reserve(lower.size());
    bool in_word = false;
    for (size_t i = 0; i < lower.size();) {
        const lk::text::Utf8Step step = lk::text::decode_utf8_at(lower, i);
        const bool keep = step.valid && (lk::text::is_alphabetic(step.code_point) ||
                                         lk::text::is_numeric(step.code_point));
        if (keep) {
            if (!in_word && !out.empty()) out.push_back(' ');
            out.append(lower, i, step.length);
        }
        in_word = keep;
        i += step.length;
    }
    return out;
}

namespace {

// Replaces every occurrence of `needle`, leftmost first and without overlaps, by one space.
std::string replace_occurrences(const std::string& content, std::string_view needle) {
    size_t at = content.find(needle);
    if (at == std::string::npos) return content;
    std::string out;
    out.reserve(content.size());
    size_t from = 0;
    while (at != std::string::npos) {
        out.append(content, from, at - from);
        out.push_back(' ');
        from = at + needle.size();
        at = content.find(needle, from);
    }
    out.append(content, from, std::string::npos);
    return out;
}

}  // namespace

std::string page_content_text(const lk::html::Document& document,
                              const lk::html::SelectorList* content_area,
                              const std::vector<lk::html::SelectorList>& exclusions) {
    std::string base;
    if (content_area) {
        // An element inside another matching element contributes its text a second time.
        bool first = true;
        for (lk::html::NodeId element : lk::html::select_all(document, *content_area)) {
            for (std::string_view piece : document.text_pieces(element)) {
                if (!first) base.push_back(' ');
                base.append(piece);
                first = false;
            }
        }
    } else {
        base = text(document, "body");
    }
    std::string content = normalize_content(base);
    for (const lk::html::SelectorList& exclusion : exclusions) {
        for (lk::html::NodeId element : lk::html::select_all(document, exclusion)) {
            const std::string excluded = normalize_content(document.joined_text(element));
            if (excluded.empty()) continue;
            content = replace_occurrences(content, excluded);
        }
    }
    return normalize_content(content);
}

std::string simhash(std::string_view text) {
    std::array<int32_t, 64> counters{};
    for (std::string_view token : lk::text::split_white_space(text)) {
        const uint64_t hash = lk::crypto::standard_text_hash(token);
        for (int bit = 0; bit < 64; ++bit) {
            // Saturating keeps a page of billions of tokens from wrapping a counter around.
            int32_t& counter = counters[static_cast<size_t>(bit)];
            if ((hash >> bit) & 1) {
                if (counter < INT32_MAX) ++counter;
            } else if (counter > INT32_MIN) {
                --counter;
            }
        }
    }
    uint64_t value = 0;
    for (int bit = 0; bit < 64; ++bit)
        if (counters[static_cast<size_t>(bit)] >= 0) value |= uint64_t{1} << bit;
    return hex_lower(value, 16);
}

}  // namespace lk::analysis
