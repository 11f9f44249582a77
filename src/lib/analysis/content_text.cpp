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
        const auto byte = static_cast<unsigned char>(lower[i]);
        bool keep;
        size_t length = 1;
        if (byte < 0x80) {
            keep = (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z');
        } else {
            const lk::text::Utf8Step step = lk::text::decode_utf8_at(lower, i);
            keep = step.valid && (lk::text::is_alphabetic(step.code_point) || lk::text::is_numeric(step.code_point));
            length = step.length;
        }
        if (keep) {
            if (!in_word && !out.empty()) out.push_back(' ');
            out.append(lower, i, length);
        }
        in_word = keep;
        i += length;
    }
    return out;
}

namespace {

// Replaces every occurrence of `needle`, leftmost first and without overlaps, by one space.
bool replace_occurrences(std::string& content, std::string_view needle) {
    size_t at = content.find(needle);
    if (at == std::string::npos) return false;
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
    content = std::move(out);
    return true;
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
        // The body's text. Collapsing its white space first, as `text` does, would change
        // nothing here: normalising treats every run of white space as one word break.
        static const lk::html::SelectorList kBody = *lk::html::parse_selector_list("body");
        const lk::html::NodeId body = lk::html::select_first(document, kBody);
        if (body != lk::html::kNoNode) base = document.joined_text(body);
    }
    std::string content = normalize_content(base);
    bool replaced = false;
    for (const lk::html::SelectorList& exclusion : exclusions) {
        for (lk::html::NodeId element : lk::html::select_all(document, exclusion)) {
            const std::string excluded = normalize_content(document.joined_text(element));
            if (excluded.empty()) continue;
            replaced |= replace_occurrences(content, excluded);
        }
    }
    // Normalising is idempotent, so only a replacement makes the last pass necessary.
    return replaced ? normalize_content(content) : content;
}

std::string simhash(std::string_view text) {
    // The 64 signed counters of the fingerprint are kept as counts of set bits: counter i is
    // 2 * ones[i] - tokens, so it is non-negative exactly when 2 * ones[i] >= tokens. The set
    // bits are summed eight positions at a time in the bytes of `lanes`, flushed before a byte
    // can overflow.
    static const std::array<uint64_t, 256> kSpread = [] {
        std::array<uint64_t, 256> table{};
        for (size_t b = 0; b < 256; ++b)
            for (size_t i = 0; i < 8; ++i)
                if ((b >> i) & 1) table[b] |= uint64_t{1} << (8 * i);
        return table;
    }();
    std::array<uint64_t, 64> ones{};
    std::array<uint64_t, 8> lanes{};
    uint64_t tokens = 0;
    unsigned pending = 0;
    auto flush = [&] {
        for (size_t j = 0; j < 8; ++j) {
            for (size_t i = 0; i < 8; ++i) ones[8 * j + i] += (lanes[j] >> (8 * i)) & 0xFF;
            lanes[j] = 0;
        }
        pending = 0;
    };
    auto add = [&](std::string_view token) {
        const uint64_t hash = lk::crypto::standard_text_hash(token);
        for (size_t j = 0; j < 8; ++j) lanes[j] += kSpread[(hash >> (8 * j)) & 0xFF];
        ++tokens;
        if (++pending == 255) flush();
    };
    // Tokens are the runs between Unicode white space, found without building a list.
    size_t start = 0;
    bool in_token = false;
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        bool space;
        size_t length = 1;
        if (byte < 0x80) {
            space = byte == ' ' || (byte >= 0x09 && byte <= 0x0D);
        } else {
            const lk::text::Utf8Step step = lk::text::decode_utf8_at(text, i);
            space = step.valid && lk::text::is_white_space(step.code_point);
            length = step.length;
        }
        if (space && in_token) add(text.substr(start, i - start));
        if (!space && !in_token) start = i;
        in_token = !space;
        i += length;
    }
    if (in_token) add(text.substr(start));
    flush();
    uint64_t value = 0;
    for (size_t bit = 0; bit < 64; ++bit)
        if (2 * ones[bit] >= tokens) value |= uint64_t{1} << bit;
    return hex_lower(value, 16);
}

}  // namespace lk::analysis
