/*
 * Trims, splits and lower-cases UTF-8 text and classifies code points. Trimming and splitting step
 * through the string with decode_utf8_at and return views into the caller's buffer, so their
 * results are valid only as long as that buffer. The classifiers settle ASCII with plain
 * comparisons and ask ICU about the rest.
 */
#include "platform/text/unicode.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>

#include "platform/text/utf8.h"

namespace lk::text {
namespace {

struct Span {
    size_t begin;
    size_t end;
};

// Byte range of the text without its leading and trailing white space.
Span content_span(std::string_view text) {
    // The text's size stands for "no content seen yet"; no real position inside the loop can equal
    // it.
    size_t begin = text.size();
    size_t end = 0;
    size_t i = 0;
    while (i < text.size()) {
        const Utf8Step step = decode_utf8_at(text, i);
        if (!step.valid || !is_white_space(step.code_point)) {
            if (begin == text.size()) begin = i;
            // Moves on with every character that is not white space, so inner spaces stay in: " a
            // b " gives 1 to 4.
            end = i + step.length;
        }
        i += step.length;
    }
    if (begin == text.size()) return {0, 0};
    return {begin, end};
}

}  // namespace

bool is_white_space(char32_t cp) {
    if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D);
    return u_isUWhiteSpace(static_cast<UChar32>(cp)) != 0;
}

bool is_alphabetic(char32_t cp) {
    if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    return u_isUAlphabetic(static_cast<UChar32>(cp)) != 0;
}

bool is_numeric(char32_t cp) {
    if (cp < 0x80) return cp >= '0' && cp <= '9';
    // Covers more than digits: U+00BD, the fraction one half, is in category No and counts.
    const int8_t type = u_charType(static_cast<UChar32>(cp));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string_view trim(std::string_view text) {
    const Span span = content_span(text);
    return text.substr(span.begin, span.end - span.begin);
}

std::string_view trim_start(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const Utf8Step step = decode_utf8_at(text, i);
        if (!step.valid || !is_white_space(step.code_point)) break;
        i += step.length;
    }
    return text.substr(i);
}

std::string_view trim_end(std::string_view text) {
    const Span span = content_span(text);
    // Blank text has the span {0, 0}, so the result is empty.
    return text.substr(0, span.end);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> pieces;
    size_t piece_start = 0;
    bool in_piece = false;
    size_t i = 0;
    while (i < text.size()) {
        const Utf8Step step = decode_utf8_at(text, i);
        const bool space = step.valid && is_white_space(step.code_point);
        if (space && in_piece) {
            pieces.push_back(text.substr(piece_start, i - piece_start));
            in_piece = false;
        } else if (!space && !in_piece) {
            piece_start = i;
            in_piece = true;
        }
        i += step.length;
    }
    // Pieces are otherwise stored when a space ends them; the last one has none after it when the
    // text ends in content.
    if (in_piece) pieces.push_back(text.substr(piece_start));
    return pieces;
}

std::string to_lower(std::string_view text) {
    bool ascii = true;
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
        return out;
    }

    // Declared outside the branch because text is pointed at it and is read until the end of the
    // function.
    std::string repaired;
    if (!is_valid_utf8(text)) {
        repaired = repair_utf8(text);
        text = repaired;
    }
    std::string out;
    out.reserve(text.size());
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    // "" is the root locale: no Turkish or Lithuanian special cases, final sigma in context.
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())),
                              sink, nullptr, status);
    if (U_FAILURE(status)) return std::string(text);  // only on allocation failure
    return out;
}

}  // namespace lk::text
