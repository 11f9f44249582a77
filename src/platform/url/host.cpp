#include "platform/url/host.h"

#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utypes.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/url/encoding.h"
#include "platform/url/encoding_sets.h"

namespace lk::url {

namespace {

// Numbers above 2^32 all fail the same way, so they are clamped to keep the arithmetic small.
constexpr uint64_t kTooBig = uint64_t{1} << 33;

// One part of an IPv4 address: decimal, "0x" hex or "0" octal; "0x" alone is zero.
std::optional<uint64_t> parse_ipv4_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    unsigned radix = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        radix = 16;
    } else if (text.size() >= 2 && text[0] == '0') {
        text.remove_prefix(1);
        radix = 8;
    }
    uint64_t value = 0;
    for (char c : text) {
        int digit = hex_value(c);
        if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
        value = value * radix + static_cast<unsigned>(digit);
        if (value > kTooBig) value = kTooBig;
    }
    return value;
}

// Whether the last label (ignoring one trailing dot) is a number, which makes the whole host
// an IPv4 address or a failure.
bool ends_in_a_number(std::string_view text) {
    if (!text.empty() && text.back() == '.') {
        if (text.size() == 1) return false;
        text.remove_suffix(1);
    }
    size_t dot = text.rfind('.');
    std::string_view last = dot == std::string_view::npos ? text : text.substr(dot + 1);
    if (last.empty()) return false;
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_digit(c);
    if (all_digits) return true;
    return parse_ipv4_number(last).has_value();
}

std::optional<uint32_t> ipv4_from_parts(std::string_view text) {
    if (!text.empty() && text.back() == '.' && text.size() > 1) text.remove_suffix(1);
    uint64_t numbers[4];
    size_t count = 0;
    size_t start = 0;
    for (;;) {
        size_t dot = text.find('.', start);
        std::string_view part =
            text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (count == 4) return std::nullopt;
        auto number = parse_ipv4_number(part);
        if (!number) return std::nullopt;
        numbers[count++] = *number;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    for (size_t i = 0; i + 1 < count; ++i)
        if (numbers[i] > 255) return std::nullopt;
    uint64_t last = numbers[count - 1];
    if (last >= (uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
    uint64_t address = last;
    for (size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
    return static_cast<uint32_t>(address);
}

const UIDNA* uts46() {
    // The domain-to-ASCII options of URLs: no hyphen, STD3 or DNS-length checks, bidi and
    // joiner checks on, non-transitional mapping (so ß and ZWJ/ZWNJ survive).
    static const UIDNA* instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                          UIDNA_NONTRANSITIONAL_TO_ASCII |
                                          UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                      &status);
        return U_SUCCESS(status) ? idna : nullptr;
    }();
    return instance;
}

// ICU reports these even though URLs ask not to check them.
constexpr uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                        UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                                        UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                        UIDNA_ERROR_HYPHEN_3_4;

// Punycode turns a code point into at most a few ASCII letters, so four bytes of output per
// byte of input (plus the "xn--" prefixes) is enough for one pass in practice; a longer answer
// is still handled by a second pass.
size_t ascii_capacity(size_t input_size) { return input_size * 4 + 64; }

// The whole domain in one call: the reference behaviour, used for domains of ordinary length.
Result<std::string> icu_name_to_ascii(std::string_view domain) {
    const UIDNA* idna = uts46();
    if (idna == nullptr) return make_error(std::string(kInvalidIdn));
    std::string out(ascii_capacity(domain.size()), '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                                out.data(), static_cast<int32_t>(out.size()), &info,
                                                &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
            out.assign(static_cast<size_t>(length) + 1, '\0');
            continue;
        }
        if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0)
            return make_error(std::string(kInvalidIdn));
        out.resize(static_cast<size_t>(length));
        return out;
    }
    return make_error(std::string(kInvalidIdn));
}

// Runs an ICU call that writes UTF-16 into out, growing out once when it is too small.
template <typename Call>
bool run_into(std::u16string& out, size_t capacity, UIDNAInfo& info, Call call) {
    out.resize(capacity);
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        info = UIDNA_INFO_INITIALIZER;
        const int32_t length = call(out.data(), static_cast<int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
            out.resize(static_cast<size_t>(length) + 1);
            continue;
        }
        if (U_FAILURE(status)) return false;
        out.resize(static_cast<size_t>(length));
        return true;
    }
    return false;
}

// Whether a label holds a right-to-left character (R, AL or AN), which makes the whole domain
// subject to the Bidi rule.
bool has_rtl(std::u16string_view label) {
    for (size_t i = 0; i < label.size();) {
        UChar32 c;
        U16_NEXT(label.data(), i, label.size(), c);
        const UCharDirection direction = u_charDirection(c);
        if (direction == U_RIGHT_TO_LEFT || direction == U_RIGHT_TO_LEFT_ARABIC || direction == U_ARABIC_NUMBER)
            return true;
    }
    return false;
}

// Label by label, for long domains: ICU rewrites its whole buffer for every label it turns into
// Punycode, which is quadratic in the number of labels. The domain is mapped and normalised in
// one pass (which also turns the other full stops into "."), then each label goes to ICU on its
// own. The Bidi rule depends on the whole domain: once a label holds a right-to-left
// character, every other label must pass the rule too, which ICU checks for a label followed by
// a fixed right-to-left one.
Result<std::string> icu_labels_to_ascii(std::string_view domain) {
    const UIDNA* idna = uts46();
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* mapping = unorm2_getInstance(nullptr, "uts46", UNORM2_COMPOSE, &status);
    if (idna == nullptr || U_FAILURE(status)) return make_error(std::string(kInvalidIdn));
    const auto invalid = [] { return make_error(std::string(kInvalidIdn)); };

    // Ill-formed UTF-8 becomes U+FFFD, which the mapping refuses as the one-pass call does.
    std::u16string utf16(domain.size() + 1, u'\0');
    int32_t utf16_length = 0;
    int32_t substitutions = 0;
    status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(utf16.data(), static_cast<int32_t>(utf16.size()), &utf16_length, domain.data(),
                         static_cast<int32_t>(domain.size()), 0xFFFD, &substitutions, &status);
    if (U_FAILURE(status)) return invalid();
    utf16.resize(static_cast<size_t>(utf16_length));

    std::u16string mapped(utf16.size() * 3 + 16, u'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        status = U_ZERO_ERROR;
        const int32_t length = unorm2_normalize(mapping, utf16.data(), static_cast<int32_t>(utf16.size()),
                                                mapped.data(), static_cast<int32_t>(mapped.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
            mapped.resize(static_cast<size_t>(length) + 1);
            continue;
        }
        if (U_FAILURE(status)) return invalid();
        mapped.resize(static_cast<size_t>(length));
        break;
    }

    std::string out;
    out.reserve(ascii_capacity(domain.size()));
    std::vector<std::u16string_view> left_to_right;
    bool bidi_domain = false;
    std::u16string label_out, unicode;
    UIDNAInfo info;
    const std::u16string_view all(mapped);
    for (size_t start = 0;;) {
        const size_t dot = all.find(u'.', start);
        const std::u16string_view label =
            all.substr(start, dot == std::u16string_view::npos ? std::u16string_view::npos : dot - start);
        if (!label.empty()) {
            const bool converted = run_into(label_out, ascii_capacity(label.size()), info,
                                            [&](UChar* dest, int32_t capacity, UIDNAInfo* i, UErrorCode* e) {
                                                return uidna_labelToASCII(idna, label.data(),
                                                                          static_cast<int32_t>(label.size()),
                                                                          dest, capacity, i, e);
                                            });
            if (!converted || (info.errors & ~kIgnoredIdnaErrors) != 0) return invalid();
            for (char16_t c : label_out) {
                if (c >= 0x80) return invalid();
                out.push_back(static_cast<char>(c));
            }
            // An ACE label's characters are those it decodes to.
            bool rtl;
            if (label.size() >= 4 && label.substr(0, 4) == u"xn--") {
                if (!run_into(unicode, label.size() + 16, info,
                              [&](UChar* dest, int32_t capacity, UIDNAInfo* i, UErrorCode* e) {
                                  return uidna_labelToUnicode(idna, label.data(), static_cast<int32_t>(label.size()),
                                                              dest, capacity, i, e);
                              }))
                    return invalid();
                rtl = has_rtl(unicode);
            } else {
                rtl = has_rtl(label);
            }
            if (rtl) bidi_domain = true;
            else left_to_right.push_back(label);
        }
        if (dot == std::u16string_view::npos) break;
        out.push_back('.');
        start = dot + 1;
    }

    if (bidi_domain) {
        // Right-to-left labels were checked against the rule on their own; the others are
        // checked beside a right-to-left label, which makes ICU apply the rule to them.
        std::u16string pair;
        for (std::u16string_view label : left_to_right) {
            pair.assign(label);
            pair += u".\u05D0";
            if (!run_into(label_out, ascii_capacity(pair.size()), info,
                          [&](UChar* dest, int32_t capacity, UIDNAInfo* i, UErrorCode* e) {
                              return uidna_nameToASCII(idna, pair.data(), static_cast<int32_t>(pair.size()), dest,
                                                       capacity, i, e);
                          }) ||
                (info.errors & UIDNA_ERROR_BIDI) != 0)
                return invalid();
        }
    }
    return out;
}

// Domains up to this length go to ICU whole; its cost there is small whatever the labels.
constexpr size_t kWholeDomainLimit = 1024;

Result<std::string> icu_to_ascii(std::string_view domain, bool by_label) {
    if (domain.size() > INT32_MAX / 4) return make_error(std::string(kInvalidIdn));
    if (!by_label && domain.size() <= kWholeDomainLimit) return icu_name_to_ascii(domain);
    return icu_labels_to_ascii(domain);
}

bool has_forbidden(std::string_view text, const ByteSet& set) {
    for (char c : text)
        if (set.contains(static_cast<unsigned char>(c))) return true;
    return false;
}

// The common case: a host already in its final form (lower-case letters, digits, "-", "."),
// which every later step would leave as it is apart from the IPv4 test.
bool is_plain_domain(std::string_view text) {
    for (char c : text) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'))
            return false;
    }
    return true;
}

Result<std::string> domain_to_ascii_as(std::string_view domain, bool by_label) {
    bool ascii = true;
    for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    std::string result;
    if (ascii) {
        // ASCII domains are only lower-cased; their labels, "xn--" ones included, are taken as
        // written.
        result.assign(domain);
        for (char& c : result)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    } else {
        TRY(result, icu_to_ascii(domain, by_label));
    }
    if (result.empty()) return make_error(std::string(kInvalidIdn));
    if (has_forbidden(result, kForbiddenDomain)) return make_error(std::string(kInvalidDomainCharacter));
    return result;
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain) { return domain_to_ascii_as(domain, false); }

std::optional<uint32_t> parse_ipv4(std::string_view text) {
    if (!ends_in_a_number(text)) return std::nullopt;
    return ipv4_from_parts(text);
}

std::optional<Ipv6Address> parse_ipv6(std::string_view text) {
    Ipv6Address address{};
    size_t piece = 0;
    std::optional<size_t> compress;
    size_t p = 0;
    const size_t n = text.size();
    auto at = [&](size_t i) -> int { return i < n ? static_cast<unsigned char>(text[i]) : -1; };

    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (at(p) != -1) {
        if (piece == 8) return std::nullopt;
        if (at(p) == ':') {
            if (compress) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        size_t length = 0;
        while (length < 4 && at(p) != -1 && hex_value(text[p]) >= 0) {
            value = value * 16 + static_cast<unsigned>(hex_value(text[p]));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            // An embedded IPv4 address fills the last two pieces.
            if (length == 0) return std::nullopt;
            p -= length;
            if (piece > 6) return std::nullopt;
            int numbers_seen = 0;
            while (at(p) != -1) {
                std::optional<unsigned> part;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return std::nullopt;
                    }
                }
                if (at(p) == -1 || !is_digit(text[p])) return std::nullopt;
                while (at(p) != -1 && is_digit(text[p])) {
                    unsigned digit = static_cast<unsigned>(text[p] - '0');
                    if (!part) {
                        part = digit;
                    } else if (*part == 0) {
                        return std::nullopt;
                    } else {
                        part = *part * 10 + digit;
                    }
                    if (*part > 255) return std::nullopt;
                    ++p;
                }
                address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + *part);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (at(p) == ':') {
            ++p;
            if (at(p) == -1) return std::nullopt;
        } else if (at(p) != -1) {
            return std::nullopt;
        }
        address[piece] = static_cast<uint16_t>(value);
        ++piece;
    }
    if (compress) {
        size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv4(uint32_t address) {
    std::string out;
    out.reserve(15);
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift > 0) out.push_back('.');
    }
    return out;
}

std::string serialize_ipv6(const Ipv6Address& address) {
    // The first longest run of two or more zero pieces becomes "::".
    size_t best_start = 8, best_length = 1;
    for (size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best_length) {
            best_start = i;
            best_length = j - i;
        }
        i = j;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(39);
    bool ignore0 = false;
    for (size_t i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (i == best_start) {
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        uint16_t v = address[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            unsigned d = (v >> shift) & 0xF;
            if (d != 0 || started || shift == 0) {
                out.push_back(kDigits[d]);
                started = true;
            }
        }
        if (i != 7) out.push_back(':');
    }
    return out;
}

namespace detail {

Result<std::string> domain_to_ascii_by_label(std::string_view domain) { return domain_to_ascii_as(domain, true); }

Result<HostKind> append_host(std::string& out, std::string_view input, bool is_opaque) {
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return make_error(std::string(kInvalidIpv6));
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return make_error(std::string(kInvalidIpv6));
        out.push_back('[');
        out += serialize_ipv6(*address);
        out.push_back(']');
        return HostKind::ipv6;
    }
    if (is_opaque) {
        if (has_forbidden(input, kForbiddenHost)) return make_error(std::string(kInvalidDomainCharacter));
        if (input.empty()) return HostKind::empty;
        percent_encode_append(out, input, EncodeSet::c0_control);
        return HostKind::opaque;
    }
    std::string domain;
    if (is_plain_domain(input)) {
        // Nothing to decode, map or refuse: skip straight to the IPv4 test.
        if (input.empty()) return make_error(std::string(kInvalidIdn));
        if (!ends_in_a_number(input)) {
            out += input;
            return HostKind::domain;
        }
        domain.assign(input);
    } else {
        std::string decoded = input.find('%') == std::string_view::npos ? std::string(input)
                                                                       : percent_decode(input);
        TRY(domain, domain_to_ascii(decoded));
        if (!ends_in_a_number(domain)) {
            out += domain;
            return HostKind::domain;
        }
    }
    auto address = ipv4_from_parts(domain);
    if (!address) return make_error(std::string(kInvalidIpv4));
    out += serialize_ipv4(*address);
    return HostKind::ipv4;
}

}  // namespace detail

Result<Host> parse_host(std::string_view input, bool is_opaque) {
    Host host;
    TRY(host.kind, detail::append_host(host.text, input, is_opaque));
    return host;
}

}  // namespace lk::url
