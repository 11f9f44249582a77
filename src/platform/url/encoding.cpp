#include "platform/url/encoding.h"

#include <array>
#include <cstdint>

#include "platform/url/encoding_sets.h"

namespace lk::url {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void append_utf8(std::string& out, uint32_t cp) {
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
    return utf8_with_replacement(bytes);
}

void append_form_component(std::string& out, std::string_view text) {
    for (char c : text) {
        if (c == ' ') {
            out.push_back('+');
        } else {
            percent_encode_append(out, std::string_view(&c, 1), EncodeSet::form_urlencoded);
        }
    }
}

}  // namespace

void percent_encode_append(std::string& out, std::string_view input, EncodeSet set) {
    const ByteSet& bytes = byte_set(set);
    size_t run = 0;  // start of the current run of bytes written as they are
    for (size_t i = 0; i < input.size(); ++i) {
        auto b = static_cast<unsigned char>(input[i]);
        if (!bytes.contains(b)) continue;
        out.append(input.data() + run, i - run);
        out.push_back('%');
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
            i += 2;
        } else {
            out.push_back(input[i]);
        }
    }
    return out;
}

std::string utf8_with_replacement(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    const size_t n = bytes.size();
    auto byte = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
    while (i < n) {
        unsigned char b = byte(i);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        // The lead byte fixes the length and the allowed range of the first continuation byte,
        // so overlong forms, surrogates and values above U+10FFFF are refused byte by byte.
        size_t need = 0;
        unsigned char lower = 0x80;
        unsigned char upper = 0xBF;
        uint32_t cp = 0;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
            cp = b & 0x1Fu;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            cp = b & 0x0Fu;
            if (b == 0xE0) lower = 0xA0;
            if (b == 0xED) upper = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            cp = b & 0x07u;
            if (b == 0xF0) lower = 0x90;
            if (b == 0xF4) upper = 0x8F;
        } else {
            append_utf8(out, 0xFFFD);
            ++i;
            continue;
        }
        size_t k = i + 1;
        bool good = true;
        for (size_t seen = 0; seen < need; ++seen, ++k) {
            if (k >= n || byte(k) < lower || byte(k) > upper) {
                good = false;
                break;
            }
            cp = (cp << 6) | (byte(k) & 0x3Fu);
            lower = 0x80;
            upper = 0xBF;
        }
        if (good) {
            out.append(bytes.data() + i, k - i);
        } else {
            // The bytes consumed so far form one maximal subpart: one replacement for them,
            // and the offending byte is read again as the start of the next sequence.
            append_utf8(out, 0xFFFD);
        }
        i = k;
    }
    return out;
}

std::vector<QueryPair> parse_form_urlencoded(std::string_view query) {
    std::vector<QueryPair> pairs;
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        std::string_view piece = query.substr(start, end - start);
        if (!piece.empty()) {
            size_t eq = piece.find('=');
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
        if (!out.empty()) out.push_back('&');
        append_form_component(out, name);
        out.push_back('=');
        append_form_component(out, value);
    }
    return out;
}

}  // namespace lk::url
