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

namespace {

// What a byte means to the normaliser: ASCII white space, an ASCII letter or digit (kept, as
// the lower-case byte the table holds), other ASCII (a word break), or part of a non-ASCII
// character.
enum : uint8_t { kSpace = 0, kOther = 1, kNonAscii = 2 };  // any other value is a kept byte
constexpr std::array<uint8_t, 256> kByteClass = [] {
    std::array<uint8_t, 256> table{};
    for (size_t b = 0; b < 256; ++b) {
        const auto c = static_cast<char>(b);
        if (b >= 0x80) table[b] = kNonAscii;
        else if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') table[b] = kSpace;
        else if (c >= 'A' && c <= 'Z') table[b] = static_cast<uint8_t>(b + ('a' - 'A'));
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) table[b] = static_cast<uint8_t>(b);
        else table[b] = kOther;
    }
    return table;
}();

// Builds normalised text piece by piece. Lower-casing is done per run between ASCII white
// space: white space is neither cased nor case-ignorable, so no lower-casing context (the final
// sigma) reaches across it, and runs of plain ASCII need no Unicode tables at all. A run is
// read once: its ASCII bytes are kept as they come, and only a run that turns out to hold a
// non-ASCII character is taken back and lower-cased as a whole.
class Normalizer {
public:
    void add(std::string_view text) {
        const size_t n = text.size();
        size_t i = 0;
        // Every run ends with a word break, so none is pending when a run starts.
        in_word_ = false;
        while (i < n) {
            while (i < n && kByteClass[static_cast<unsigned char>(text[i])] == kSpace) ++i;
            if (i == n) break;
            const size_t run_start = i;
            const size_t out_mark = out_.size();
            bool ascii = true;
            for (; i < n; ++i) {
                const uint8_t kind = kByteClass[static_cast<unsigned char>(text[i])];
                if (kind == kSpace) break;
                if (kind == kNonAscii) {
                    ascii = false;
                    break;
                }
                if (kind == kOther) {
                    in_word_ = false;
                    continue;
                }
                if (!in_word_ && !out_.empty()) out_.push_back(' ');
                out_.push_back(static_cast<char>(kind));
                in_word_ = true;
            }
            if (!ascii) {
                out_.resize(out_mark);
                in_word_ = false;
                while (i < n && kByteClass[static_cast<unsigned char>(text[i])] != kSpace) ++i;
                scan(lk::text::to_lower(text.substr(run_start, i - run_start)));
            }
            in_word_ = false;
        }
    }
    void word_break() { in_word_ = false; }
    void reserve(size_t bytes) { out_.reserve(bytes); }
    std::string take() { return std::move(out_); }

private:
    void keep_or_break(char c) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            if (!in_word_ && !out_.empty()) out_.push_back(' ');
            out_.push_back(c);
            in_word_ = true;
        } else {
            in_word_ = false;
        }
    }

    void scan(const std::string& lower) {
        for (size_t i = 0; i < lower.size();) {
            const auto byte = static_cast<unsigned char>(lower[i]);
            if (byte < 0x80) {
                keep_or_break(lower[i]);
                ++i;
                continue;
            }
            const lk::text::Utf8Step step = lk::text::decode_utf8_at(lower, i);
            const bool keep = step.valid && (lk::text::is_alphabetic(step.code_point) ||
                                             lk::text::is_numeric(step.code_point));
            if (keep) {
                if (!in_word_ && !out_.empty()) out_.push_back(' ');
                out_.append(lower, i, step.length);
            }
            in_word_ = keep;
            i += step.length;
        }
    }

    std::string out_;
    bool in_word_ = false;
};

}  // namespace

std::string normalize_content(std::string_view text) {
    Normalizer normalizer;
    normalizer.add(text);
    return normalizer.take();
}

namespace {

// Replaces every occurrence of `needle`, leftmost first and without overlaps, by one space.
// The search is one Knuth-Morris-Pratt pass: a page whose excluded text nearly repeats in
// its content (a long run of one letter, say) must not make the scan quadratic.
bool replace_occurrences(std::string& content, std::string_view needle) {
    const size_t m = needle.size();
    std::vector<size_t> fallback(m, 0);  // longest proper border of needle[0..i]
    for (size_t i = 1, k = 0; i < m; ++i) {
        while (k > 0 && needle[i] != needle[k]) k = fallback[k - 1];
        if (needle[i] == needle[k]) ++k;
        fallback[i] = k;
    }
    std::string out;
    size_t from = 0;  // content before this is already in `out`
    bool replaced = false;
    for (size_t i = 0, k = 0; i < content.size(); ++i) {
        while (k > 0 && content[i] != needle[k]) k = fallback[k - 1];
        if (content[i] == needle[k]) ++k;
        if (k < m) continue;
        if (!replaced) out.reserve(content.size());
        replaced = true;
        out.append(content, from, i + 1 - m - from);
        out.push_back(' ');
        from = i + 1;
        k = 0;  // occurrences do not overlap
    }
    if (!replaced) return false;
    out.append(content, from, std::string::npos);
    content = std::move(out);
    return true;
}

}  // namespace

std::string page_content_text(const lk::html::Document& document,
                              const lk::html::SelectorList* content_area,
                              const std::vector<lk::html::SelectorList>& exclusions) {
    // Normalising the pieces one by one, with a word break between them, is the same as
    // normalising them joined with spaces, without the copy.
    Normalizer normalizer;
    // The text nodes of a subtree are the text-kind nodes of its document-order range; walking
    // the range directly spares a list of pieces per element.
    auto add_text_of = [&](lk::html::NodeId element) {
        const lk::html::NodeId end = document.subtree_end(element);
        for (lk::html::NodeId n = element; n < end; ++n) {
            if (document.kind(n) != lk::html::NodeKind::text) continue;
            normalizer.add(document.data(n));
            normalizer.word_break();
        }
    };
    if (content_area) {
        // An element inside another matching element contributes its text a second time.
        for (lk::html::NodeId element : lk::html::select_all(document, *content_area)) add_text_of(element);
    } else {
        // The body's text. Collapsing its white space first, as `text` does, would change
        // nothing here: normalising treats every run of white space as one word break.
        static const lk::html::SelectorList kBody = *lk::html::parse_selector_list("body");
        const lk::html::NodeId body = lk::html::select_first(document, kBody);
        if (body != lk::html::kNoNode) {
            // The text and a separator per piece: the usual size of the result, reserved once
            // rather than grown by doubling.
            size_t bytes = 0;
            const lk::html::NodeId end = document.subtree_end(body);
            for (lk::html::NodeId n = body; n < end; ++n)
                if (document.kind(n) == lk::html::NodeKind::text) bytes += document.data(n).size() + 1;
            normalizer.reserve(bytes);
            add_text_of(body);
        }
    }
    std::string content = normalizer.take();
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
