/*
 * Answers whether a byte must be percent-encoded, or is barred from a host, by a lookup in a
 * 256-bit table. The tables are built at compile time by adding characters to smaller sets, so a
 * change to one set reaches those derived from it. Encoders pick a table through byte_set; host
 * checks name theirs directly.
 */
#pragma once
// Byte tables shared by the parser, host parsing and percent-encoding (internal to platform_url).

#include <cstdint>
#include <string_view>

#include "platform/url/encoding.h"

namespace lk::url {

struct ByteSet {
    uint64_t bits[4] = {0, 0, 0, 0};

    // The top two bits pick the word and the low six the bit: 'a' is 97, so word 1, bit 33.
    constexpr bool contains(unsigned char b) const { return (bits[b >> 6] >> (b & 63)) & 1u; }
    constexpr ByteSet& add(unsigned char b) {
        bits[b >> 6] |= uint64_t{1} << (b & 63);
        return *this;
    }
    constexpr ByteSet& add(std::string_view chars) {
        for (char c : chars) add(static_cast<unsigned char>(c));
        return *this;
    }
    constexpr ByteSet& add_range(unsigned lo, unsigned hi) {
        // Both ends are included. The counter is wider than a byte because an unsigned char could
        // never pass 0xFF to end the loop.
        for (unsigned b = lo; b <= hi; ++b) add(static_cast<unsigned char>(b));
        return *this;
    }
};

namespace sets {

constexpr ByteSet c0_control() { return ByteSet{}.add_range(0x00, 0x1F).add_range(0x7F, 0xFF); }
constexpr ByteSet fragment() { return c0_control().add(" \"<>`"); }
// Starts from c0_control, not fragment, since a query leaves the backtick as it is.
constexpr ByteSet query() { return c0_control().add(" \"#<>"); }
constexpr ByteSet special_query() { return query().add('\''); }
constexpr ByteSet path() { return query().add("?^`{}"); }
constexpr ByteSet userinfo() { return path().add("/:;=@[\\]|"); }
constexpr ByteSet component() { return userinfo().add("$%&+,"); }
constexpr ByteSet form_urlencoded() { return component().add("!'()~"); }

constexpr ByteSet forbidden_host() {
    ByteSet s;
    // NUL goes in as a byte because a string literal turned into a string_view would stop at it.
    s.add(0x00).add("\t\n\r #/:<>?@[\\]^|");
    return s;
}
// "%" is refused here but not in forbidden_host, so opaque hosts can keep their escapes.
constexpr ByteSet forbidden_domain() { return forbidden_host().add_range(0x01, 0x1F).add("%").add(0x7F); }

}  // namespace sets

inline constexpr ByteSet kC0ControlSet = sets::c0_control();
inline constexpr ByteSet kFragmentSet = sets::fragment();
inline constexpr ByteSet kQuerySet = sets::query();
inline constexpr ByteSet kSpecialQuerySet = sets::special_query();
inline constexpr ByteSet kPathSet = sets::path();
inline constexpr ByteSet kUserinfoSet = sets::userinfo();
inline constexpr ByteSet kComponentSet = sets::component();
inline constexpr ByteSet kFormSet = sets::form_urlencoded();
inline constexpr ByteSet kForbiddenHost = sets::forbidden_host();
inline constexpr ByteSet kForbiddenDomain = sets::forbidden_domain();

inline const ByteSet& byte_set(EncodeSet set) {
    switch (set) {
        case EncodeSet::c0_control: return kC0ControlSet;
        case EncodeSet::fragment: return kFragmentSet;
        case EncodeSet::query: return kQuerySet;
        case EncodeSet::special_query: return kSpecialQuerySet;
        case EncodeSet::path: return kPathSet;
        case EncodeSet::userinfo: return kUserinfoSet;
        case EncodeSet::component: return kComponentSet;
        case EncodeSet::form_urlencoded: break;
    }
    return kFormSet;
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The value of a hex digit, or -1.
inline int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Callers test for this before combining digits, as a negative value would corrupt the byte.
    return -1;
}

}  // namespace lk::url
