/*
 * Decodes, encodes, validates, repairs, counts and cuts UTF-8. The functions that read text share
 * decode_utf8_at, which reports at least one byte of length even for bad input, so loops that
 * advance by it always finish.
 */
#include "platform/text/utf8.h"

namespace lk::text {
namespace {

unsigned char byte_at(std::string_view text, size_t i) { return static_cast<unsigned char>(text[i]); }

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

// The offset must lie inside the text, as the lead byte is read unchecked.
Utf8Step decode_utf8_at(std::string_view text, size_t offset) {
    const unsigned char lead = byte_at(text, offset);
    if (lead < 0x80) return {lead, 1, true};

    size_t needed = 0;
    // Range of the next continuation byte. Some leads narrow it for the byte right after them; the
    // loop then widens it again.
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    char32_t value = 0;
    // C0 and C1 are left out because they could only begin overlong forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        value = lead & 0x0F;
        if (lead == 0xE0) lower = 0xA0;  // overlong
        if (lead == 0xED) upper = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        value = lead & 0x07;
        if (lead == 0xF0) lower = 0x90;  // overlong
        if (lead == 0xF4) upper = 0x8F;  // beyond U+10FFFF
    } else {
        return {kReplacementCharacter, 1, false};
    }

    size_t i = offset + 1;
    for (size_t k = 0; k < needed; ++k, ++i) {
        if (i >= text.size()) return {kReplacementCharacter, i - offset, false};
        const unsigned char b = byte_at(text, i);
        // The offending byte is not counted, so it is decoded afresh: E2 82 41 gives one U+FFFD of
        // length 2, then "A".
        if (b < lower || b > upper) return {kReplacementCharacter, i - offset, false};
        // Each byte adds six bits: E2 82 AC goes from 0x02 to 0x82 to 0x20AC.
        value = (value << 6) | (b & 0x3F);
        lower = 0x80;
        upper = 0xBF;
    }
    return {value, needed + 1, true};
}

void append_utf8(std::string& out, char32_t cp) {
    // Surrogates and values past U+10FFFF have no UTF-8 form; replacing them keeps the output
    // well-formed.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacementCharacter;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool is_valid_utf8(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        if (byte_at(bytes, i) < 0x80) {
            ++i;
            continue;
        }
        const Utf8Step step = decode_utf8_at(bytes, i);
        if (!step.valid) return false;
        i += step.length;
    }
    return true;
}

std::string repair_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        const Utf8Step step = decode_utf8_at(bytes, i);
        if (step.valid) {
            out.append(bytes.substr(i, step.length));
        } else {
            // One U+FFFD per bad sequence; a single bad byte grows to three, so the result can
            // outgrow the reserve.
            append_utf8(out, kReplacementCharacter);
        }
        i += step.length;
    }
    return out;
}

size_t char_count(std::string_view text) {
    size_t count = 0;
    // A bad sequence counts as one character, the same as after repair_utf8.
    for (size_t i = 0; i < text.size(); ++count) {
        i += byte_at(text, i) < 0x80 ? 1 : decode_utf8_at(text, i).length;
    }
    return count;
}

std::string_view first_chars(std::string_view text, size_t count) {
    size_t i = 0;
    for (size_t n = 0; n < count && i < text.size(); ++n) {
        i += byte_at(text, i) < 0x80 ? 1 : decode_utf8_at(text, i).length;
    }
    return text.substr(0, i);
}

std::string_view cut_bytes(std::string_view text, size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    // Find where the sequence straddling the cut begins (at most three bytes back) and keep it
    // only if it ends before the cut.
    size_t start = max_bytes;
    while (start > 0 && max_bytes - start < 3 && is_continuation(byte_at(text, start))) --start;
    // Either the cut falls on a boundary already, or three steps back found no lead byte and the
    // bytes are ill-formed anyway.
    if (start == max_bytes || is_continuation(byte_at(text, start))) return text.substr(0, max_bytes);
    const Utf8Step step = decode_utf8_at(text, start);
    // For 61 E2 82 AC and a limit of 3, start is 1 and 1 + 3 exceeds 3, so only "a" is kept.
    return text.substr(0, start + step.length > max_bytes ? start : max_bytes);
}

}  // namespace lk::text
