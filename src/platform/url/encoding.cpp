/*
 * Turns bytes into %XX escapes and back, and builds form-encoded name/value lists on top of that.
 * Encoding asks a ByteSet which bytes to escape; decoding uses hex_value to tell a real escape
 * from a stray percent sign. Form parsing unescapes to raw bytes first and repairs UTF-8 last,
 * while percent_decode leaves that repair to its caller.
 */
#include "platform/url/encoding.h"

#include <array>
#include <cstdint>

#include "platform/text/utf8.h"
#include "platform/url/encoding_sets.h"

namespace lk::url {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// "+" as space, then percent-decoding, then UTF-8 with replacement.
std::string decode_form_component(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            bytes.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            bytes.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            bytes.push_back(c);
        }
    }
    // Repair waits until the escapes are gone: "%C3%A9" is one character spread over two escapes,
    // so checking them singly would reject both halves.
    return utf8_with_replacement(bytes);
}

void append_form_component(std::string& out, std::string_view text) {
    for (char c : text) {
        // The form set also contains the space, so it must be caught here or it would become
        // "%20".
        if (c == ' ') {
            out.push_back('+');
        } else {
            percent_encode_append(out, std::string_view(&c, 1), EncodeSet::form_urlencoded);
        }
    }
}

}  // namespace

// The input must not point into out, whose buffer may move as it grows.
void percent_encode_append(std::string& out, std::string_view input, EncodeSet set) {
    const ByteSet& bytes = byte_set(set);
    size_t run = 0;  // start of the current run of bytes written as they are
    for (size_t i = 0; i < input.size(); ++i) {
        auto b = static_cast<unsigned char>(input[i]);
        if (!bytes.contains(b)) continue;
        out.append(input.data() + run, i - run);
        out.push_back('%');
        // High nibble first: byte 0xE9 gives E, then 9.
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xF]);
        run = i + 1;
    }
    out.append(input.data() + run, input.size() - run);
}

std::string percent_encode(std::string_view input, EncodeSet set) {
    std::string out;
    out.reserve(input.size());
    percent_encode_append(out, input, set);
    return out;
}

std::string percent_decode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '%' && i + 2 < input.size() && hex_value(input[i + 1]) >= 0 &&
            hex_value(input[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2])));
            // Skips both digits, so decoded output is not scanned again: "%2541" gives "%41".
            i += 2;
        } else {
            out.push_back(input[i]);
        }
    }
    return out;
}

std::string utf8_with_replacement(std::string_view bytes) { return text::repair_utf8(bytes); }

std::vector<QueryPair> parse_form_urlencoded(std::string_view query) {
    std::vector<QueryPair> pairs;
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        std::string_view piece = query.substr(start, end - start);
        if (!piece.empty()) {
            size_t eq = piece.find('=');
            // Without "=", eq is npos and the name is the whole piece; "a=b=c" gives "a" and
            // "b=c".
            std::string_view name = piece.substr(0, eq);
            std::string_view value =
                eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
            pairs.emplace_back(decode_form_component(name), decode_form_component(value));
        }
        start = end + 1;
    }
    return pairs;
}

std::string serialize_form_urlencoded(const std::vector<QueryPair>& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        // Each written pair leaves at least "=", so a non-empty out means a pair came before, even
        // a blank one.
        if (!out.empty()) out.push_back('&');
        append_form_component(out, name);
        out.push_back('=');
        append_form_component(out, value);
    }
    return out;
}

}  // namespace lk::url
