/*
 * Turns bytes in a named or detected encoding into UTF-8 text. A static table ties each encoding
 * to its name, its labels and, where ICU does the conversion, a converter name; the label map is
 * built from that table on first use. Control runs from decode_body_text, which takes a fallback
 * encoding from the Content-Type value, through decode, where a byte-order mark overrides that
 * fallback, to decode_without_bom, which picks a decoder written here or an ICU converter. Neither
 * the table nor the map changes once built, and converters are opened per call, so calls leave no
 * state behind for one another.
 */
#include "platform/text/encoding.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>
#include <unicode/unistr.h>

#include <array>
#include <memory>
#include <unordered_map>

#include "platform/base/strings.h"
#include "platform/text/utf8.h"

namespace lk::text {
namespace {

struct EncodingInfo {
    Encoding encoding;
    std::string_view name;
    const char* icu_name;  // nullptr: decoded here without ICU
    // Only views a backing array. That array lives as long as the table because the rows are
    // brace-initialized in place as aggregates; giving this struct a constructor would end that
    // and leave the lists dangling.
    std::initializer_list<std::string_view> labels;
};

// The Encoding Standard's names and labels. Encodings decoded through ICU carry the name of
// the ICU converter whose table matches theirs.
const std::array<EncodingInfo, 40>& encodings() {
    // Rows must follow the order of the Encoding enum, because info() uses the enum value as the
    // index. A new encoding needs its enumerator and its row at the same position and a larger
    // array size; a row out of place would give its neighbours the wrong name and converter
    // without any compile error.
    static const std::array<EncodingInfo, 40> table{{
        {Encoding::Utf8, "UTF-8", nullptr,
         {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"}},
        {Encoding::Ibm866, "IBM866", "ibm-866_P100-1995", {"866", "cp866", "csibm866", "ibm866"}},
        {Encoding::Iso8859_2, "ISO-8859-2", "ISO-8859-2",
         {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2",
          "iso_8859-2:1987", "l2", "latin2"}},
        {Encoding::Iso8859_3, "ISO-8859-3", "ISO-8859-3",
         {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3",
          "iso_8859-3:1988", "l3", "latin3"}},
        {Encoding::Iso8859_4, "ISO-8859-4", "ISO-8859-4",
         {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4",
          "iso_8859-4:1988", "l4", "latin4"}},
        {Encoding::Iso8859_5, "ISO-8859-5", "ISO-8859-5",
         {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595",
          "iso_8859-5", "iso_8859-5:1988"}},
        {Encoding::Iso8859_6, "ISO-8859-6", "ISO-8859-6",
         {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114",
          "iso-8859-6", "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596",
          "iso_8859-6", "iso_8859-6:1987"}},
        {Encoding::Iso8859_7, "ISO-8859-7", "ISO-8859-7",
         {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126",
          "iso8859-7", "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"}},
        {Encoding::Iso8859_8, "ISO-8859-8", "ISO-8859-8",
         {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138",
          "iso8859-8", "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual"}},
        {Encoding::Iso8859_8I, "ISO-8859-8-I", "ISO-8859-8", {"csiso88598i", "iso-8859-8-i", "logical"}},
        {Encoding::Iso8859_10, "ISO-8859-10", "ISO-8859-10",
         {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"}},
        {Encoding::Iso8859_13, "ISO-8859-13", "ISO-8859-13", {"iso-8859-13", "iso8859-13", "iso885913"}},
        {Encoding::Iso8859_14, "ISO-8859-14", "ISO-8859-14", {"iso-8859-14", "iso8859-14", "iso885914"}},
        {Encoding::Iso8859_15, "ISO-8859-15", "ISO-8859-15",
         {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"}},
        {Encoding::Iso8859_16, "ISO-8859-16", nullptr, {"iso-8859-16"}},
        {Encoding::Koi8R, "KOI8-R", "KOI8-R", {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
        {Encoding::Koi8U, "KOI8-U", "KOI8-U", {"koi8-ru", "koi8-u"}},
        {Encoding::Macintosh, "macintosh", "macos-0_2-10.2", {"csmacintosh", "mac", "macintosh", "x-mac-roman"}},
        {Encoding::Windows874, "windows-874", "windows-874",
         {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"}},
        {Encoding::Windows1250, "windows-1250", "windows-1250", {"cp1250", "windows-1250", "x-cp1250"}},
        {Encoding::Windows1251, "windows-1251", "windows-1251", {"cp1251", "windows-1251", "x-cp1251"}},
        {Encoding::Windows1252, "windows-1252", nullptr,
         {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1",
          "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1",
          "us-ascii", "windows-1252", "x-cp1252"}},
        {Encoding::Windows1253, "windows-1253", "windows-1253", {"cp1253", "windows-1253", "x-cp1253"}},
        {Encoding::Windows1254, "windows-1254", "windows-1254",
         {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9",
          "iso_8859-9:1989", "l5", "latin5", "windows-1254", "x-cp1254"}},
        {Encoding::Windows1255, "windows-1255", "windows-1255", {"cp1255", "windows-1255", "x-cp1255"}},
        {Encoding::Windows1256, "windows-1256", "windows-1256", {"cp1256", "windows-1256", "x-cp1256"}},
        {Encoding::Windows1257, "windows-1257", "windows-1257", {"cp1257", "windows-1257", "x-cp1257"}},
        {Encoding::Windows1258, "windows-1258", "windows-1258", {"cp1258", "windows-1258", "x-cp1258"}},
        {Encoding::XMacCyrillic, "x-mac-cyrillic", "macos-7_3-10.2", {"x-mac-cyrillic", "x-mac-ukrainian"}},
        {Encoding::Gbk, "GBK", "gb18030",  // the GBK decoder is the gb18030 one
         {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk",
          "iso-ir-58", "x-gbk"}},
        {Encoding::Gb18030, "gb18030", "gb18030", {"gb18030"}},
        {Encoding::Big5, "Big5", "Big5-HKSCS", {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
        {Encoding::EucJp, "EUC-JP", "EUC-JP", {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
        {Encoding::Iso2022Jp, "ISO-2022-JP", "ISO-2022-JP", {"csiso2022jp", "iso-2022-jp"}},
        {Encoding::ShiftJis, "Shift_JIS", "windows-31j",
         {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j", "x-sjis"}},
        {Encoding::EucKr, "EUC-KR", "windows-949",
         {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987",
          "ks_c_5601-1989", "ksc5601", "ksc_5601", "windows-949"}},
        {Encoding::Replacement, "replacement", nullptr,
         {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr", "replacement"}},
        {Encoding::Utf16Be, "UTF-16BE", nullptr, {"unicodefffe", "utf-16be"}},
        {Encoding::Utf16Le, "UTF-16LE", nullptr,
         {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"}},
        {Encoding::XUserDefined, "x-user-defined", nullptr, {"x-user-defined"}},
    }};
    return table;
}

// Ibm866 has the value 1 and so gets the second row. The index is not checked, so the argument
// must be one of the declared enumerators.
const EncodingInfo& info(Encoding encoding) {
    // The table is in enum order.
    return encodings()[static_cast<size_t>(encoding)];
}

const std::unordered_map<std::string_view, Encoding>& labels() {
    // Built once and never destroyed: decoding may run on detached threads at exit.
    static const auto* map = [] {
        auto* m = new std::unordered_map<std::string_view, Encoding>();
        // The keys view the table's literals, so the map owns no text. Labels have to be lower
        // case in the table, since encoding_for_label lower-cases what it looks up; if a label
        // stood in two rows, emplace would keep the first.
        for (const EncodingInfo& e : encodings())
            for (std::string_view label : e.labels) m->emplace(label, e.encoding);
        return m;
    }();
    return *map;
}

// ASCII bytes stand for themselves in every single-byte encoding decoded here; `high` gives
// the code point of each byte from 0x80 on.
template <class High>
std::string decode_single_byte(std::string_view bytes, High high) {
    std::string out;
    // A lower bound only: a byte from 0x80 on grows to two or three bytes of UTF-8.
    out.reserve(bytes.size());
    for (char c : bytes) {
        // Plain char may be signed. Without the cast the bytes from 0x80 on would be negative,
        // pass the ASCII test and be copied raw into the UTF-8 output.
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out.push_back(c);
        } else {
            append_utf8(out, high(b));
        }
    }
    return out;
}

// The upper half of windows-1252; the lower half and 0xA0-0xFF are Latin-1. 0x81, 0x8D, 0x8F,
// 0x90 and 0x9D map to the C1 controls of the same value.
constexpr std::array<char16_t, 32> kWindows1252High{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Bytes arrive here only from 0x80 on, so the index runs from 0 to 31. Byte 0x93 takes entry 19,
// U+201C; byte 0xE9 is past the table and stands for U+00E9.
std::string decode_windows_1252(std::string_view bytes) {
    return decode_single_byte(bytes, [](unsigned char b) -> char32_t {
        return b < 0xA0 ? kWindows1252High[b - 0x80] : b;
    });
}

// ISO-8859-16 from 0xA0 on (ICU's data as shipped has no converter for it); 0x80-0x9F are
// the C1 controls.
constexpr std::array<char16_t, 96> kIso8859_16High{
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161, 0x00A9, 0x0218, 0x00AB,
    0x0179, 0x00AD, 0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7,
    0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C, 0x00C0, 0x00C1, 0x00C2, 0x0102,
    0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A, 0x0170, 0x00D9, 0x00DA, 0x00DB,
    0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0x015B, 0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF};

// The table starts at 0xA0, so byte 0xA4 takes entry 4, U+20AC, and 0xFF takes the last one, entry
// 95.
std::string decode_iso_8859_16(std::string_view bytes) {
    return decode_single_byte(bytes, [](unsigned char b) -> char32_t {
        return b < 0xA0 ? b : kIso8859_16High[b - 0xA0];
    });
}

// Moves the upper half into the Private Use Area: 0x80 becomes U+F780 and 0xFF becomes U+F7FF. The
// low eight bits of the code point still equal the byte, so the original value can be recovered
// from the text.
std::string decode_x_user_defined(std::string_view bytes) {
    return decode_single_byte(bytes, [](unsigned char b) -> char32_t { return 0xF780 + b - 0x80; });
}

std::string decode_utf16(std::string_view bytes, bool big_endian) {
    std::string out;
    out.reserve(bytes.size());
    // Reads two bytes without a check, so callers first make sure that i + 1 is inside the input.
    // The bytes 20 AC give 0x20AC in big-endian order and 0xAC20 in little-endian order.
    auto unit_at = [&](size_t i) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        return static_cast<char16_t>(big_endian ? (a << 8) | b : (b << 8) | a);
    };
    size_t i = 0;
    while (i + 1 < bytes.size()) {
        const char16_t unit = unit_at(i);
        // Step past the unit before looking at surrogates: from here on i is the position of the
        // next unit, which the pair test reads and consumes only when it is a trail.
        i += 2;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 < bytes.size()) {
                const char16_t next = unit_at(i);
                if (next >= 0xDC00 && next <= 0xDFFF) {
                    // Each half of the pair carries ten bits. For D83D DE00 that is 0x10000 +
                    // (0x3D << 10) + 0x200 = U+1F600.
                    append_utf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(next) - 0xDC00));
                    i += 2;
                    continue;
                }
            } else {
                // The text ends after a lead surrogate: it and an odd byte after it are one
                // error together, not two.
                append_utf8(out, kReplacementCharacter);
                // Moving to the end keeps the odd-byte check after the loop from adding a second
                // U+FFFD.
                i = bytes.size();
                break;
            }
            // A lead surrogate without its trail: the next unit is decoded on its own.
            append_utf8(out, kReplacementCharacter);
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            // A trail surrogate with no lead before it; a trail that follows a lead was already
            // consumed with it above.
            append_utf8(out, kReplacementCharacter);
        } else {
            append_utf8(out, unit);
        }
    }
    if (i < bytes.size()) append_utf8(out, kReplacementCharacter);  // odd trailing byte
    return out;
}

// Lets unique_ptr close the converter on every way out of decode_with_icu.
struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};

// Unassigned and illegal sequences both become one U+FFFD (ICU's own substitution writes
// U+001A for unassigned bytes of some single-byte tables). The context, when set, is what a
// lone byte 0x80 stands for: ICU's gb18030 and windows-31j tables leave it unmapped, while
// browsers read it as U+20AC (GBK, gb18030) and U+0080 (Shift_JIS).
void write_replacement(const void* context, UConverterToUnicodeArgs* args, const char* units,
                       int32_t length, UConverterCallbackReason reason, UErrorCode* status) {
    if (reason > UCNV_IRREGULAR) return;  // reset, close, clone: nothing to write
    *status = U_ZERO_ERROR;
    UChar replacement = 0xFFFD;
    // Only a sequence of exactly one byte takes the special character; a longer bad sequence that
    // starts with 0x80 still becomes U+FFFD.
    if (context != nullptr && length == 1 && units[0] == '\x80') {
        replacement = *static_cast<const UChar*>(context);
    }
    // Writing through ICU rather than to the target directly covers a full buffer: ICU holds back
    // what does not fit and reports an overflow, and the loop in decode_with_icu collects it in
    // its next round.
    ucnv_cbToUWriteUChars(args, &replacement, 1, 0, status);
}

// Handed to ICU by address as the callback's context, so both constants must outlive the
// converter; at namespace scope they have static storage.
constexpr UChar kGbLone80 = 0x20AC;
constexpr UChar kShiftJisLone80 = 0x0080;

// Pumps the input through a fixed UTF-16 buffer and appends each filled part to the result as
// UTF-8. The converter is new for each call, so the shift state of a stateful encoding such as
// ISO-2022-JP starts fresh and cannot leak into the next text.
std::string decode_with_icu(std::string_view bytes, const char* converter_name,
                            const UChar* lone_80 = nullptr) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(converter_name, &status));
    // Reading the bytes as UTF-8 keeps the ASCII part legible and still returns well-formed text,
    // so callers have no failure to handle.
    if (U_FAILURE(status) || !converter) return repair_utf8(bytes);  // converter data missing
    // Has to be in place before the first conversion, or ICU's default substitution would handle
    // the bad sequences.
    ucnv_setToUCallBack(converter.get(), write_replacement, lone_80, nullptr, nullptr, &status);
    status = U_ZERO_ERROR;

    std::string out;
    out.reserve(bytes.size());
    std::array<UChar, 4096> buffer{};
    // ICU advances this pointer as it consumes input. It lives outside the loop so that each round
    // goes on where the last one stopped, while the target starts again at the front of the
    // buffer.
    const char* source = bytes.data();
    const char* source_end = bytes.data() + bytes.size();
    for (;;) {
        UChar* target = buffer.data();
        // An overflow left from the previous round must be cleared, because ICU functions return
        // at once when the status they are given is already a failure.
        status = U_ZERO_ERROR;
        // With flush set, ICU treats the input as complete: a sequence cut off at the end is
        // reported to the callback instead of being held back for more bytes.
        ucnv_toUnicode(converter.get(), &target, buffer.data() + buffer.size(), &source, source_end,
                       nullptr, /*flush=*/true, &status);
        const auto produced = static_cast<int32_t>(target - buffer.data());
        // This constructor borrows the buffer without copying it (false: not null-terminated), so
        // the chunk must be converted before the next round overwrites the buffer.
        icu::UnicodeString chunk(false, buffer.data(), produced);
        chunk.toUTF8String(out);
        // Overflow only means that the buffer filled up: 10000 characters of one unit each take
        // rounds of 4096, 4096 and 1808. Any other status ends the loop with what has been decoded
        // so far.
        if (status == U_BUFFER_OVERFLOW_ERROR) continue;
        break;
    }
    return out;
}

// KOI8-U as browsers read it: ICU's table, except that 0xAE and 0xBE are the Belarusian
// short u (U+045E, U+040E) where ICU keeps the box-drawing characters of the original table.
std::string decode_koi8_u(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t run = 0;
    // One round more than there are bytes, so that the run after the last special byte is flushed
    // by the same code. For 41 AE 42, the round at 1 decodes the first byte and appends U+045E,
    // and the round at 3 decodes the last byte.
    for (size_t i = 0; i <= bytes.size(); ++i) {
        const bool end = i == bytes.size();
        if (!end && bytes[i] != '\xAE' && bytes[i] != '\xBE') continue;
        // Runs can be converted separately because each byte is a whole character in this
        // encoding. The test skips empty runs, which would open a converter for nothing.
        if (i > run) out += decode_with_icu(bytes.substr(run, i - run), info(Encoding::Koi8U).icu_name);
        if (!end) append_utf8(out, bytes[i] == '\xAE' ? 0x045E : 0x040E);
        run = i + 1;
    }
    return out;
}

}  // namespace

// The view points at a literal in the table, so it stays valid after the call.
std::string_view encoding_name(Encoding encoding) { return info(encoding).name; }

// " Latin1 " is looked up as "latin1" and gives Windows1252. The lower-cased key is needed only
// during the lookup, as the result is a plain enum value.
std::optional<Encoding> encoding_for_label(std::string_view label) {
    const std::string key = ascii_lower(trim_ascii_whitespace(label));
    const auto& map = labels();
    const auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

// The size tests keep shorter input from matching. UTF-32 is not told apart: FF FE 00 00 counts as
// a UTF-16LE mark of two bytes.
std::optional<BomMatch> sniff_bom(std::string_view bytes) {
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return BomMatch{Encoding::Utf8, 3};
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") return BomMatch{Encoding::Utf16Be, 2};
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") return BomMatch{Encoding::Utf16Le, 2};
    return std::nullopt;
}

std::string decode_without_bom(std::string_view bytes, Encoding encoding) {
    switch (encoding) {
        case Encoding::Utf8:
            // Well-formed input is copied in one piece; only input with an error pays for the
            // rebuild sequence by sequence.
            return is_valid_utf8(bytes) ? std::string(bytes) : repair_utf8(bytes);
        case Encoding::Windows1252:
            return decode_windows_1252(bytes);
        case Encoding::Utf16Be:
            return decode_utf16(bytes, true);
        case Encoding::Utf16Le:
            return decode_utf16(bytes, false);
        case Encoding::XUserDefined:
            return decode_x_user_defined(bytes);
        case Encoding::Iso8859_16:
            return decode_iso_8859_16(bytes);
        case Encoding::Gbk:
        case Encoding::Gb18030:
            // Both encodings share one converter, and the context makes a lone 0x80 the euro sign.
            return decode_with_icu(bytes, info(encoding).icu_name, &kGbLone80);
        case Encoding::ShiftJis:
            return decode_with_icu(bytes, info(encoding).icu_name, &kShiftJisLone80);
        case Encoding::Koi8U:
            return decode_koi8_u(bytes);
        case Encoding::Replacement:
            // These labels name encodings that are refused outright: any content is one error.
            return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
        // Every encoding that gets here must have a converter name in its row. One whose name is
        // nullptr needs a case of its own above, since ucnv_open takes a null name as a request
        // for the default converter.
        default:
            return decode_with_icu(bytes, info(encoding).icu_name);
    }
}

// EF BB BF 41 gives "A" as UTF-8 even when the fallback is Windows1252. Only one mark is removed;
// a second one stays in the text as U+FEFF.
std::string decode(std::string_view bytes, Encoding fallback) {
    if (const auto bom = sniff_bom(bytes)) return decode_without_bom(bytes.substr(bom->length), bom->encoding);
    return decode_without_bom(bytes, fallback);
}

std::optional<std::string> content_type_charset(std::string_view content_type) {
    // type/subtype *( ";" name "=" value ), value a token or a quoted string; the first charset
    // parameter counts. Quoted values are skipped whole so that a ";" inside one is no break.
    size_t i = content_type.find(';');
    // At the top of each round i stands on the ';' that opens a parameter, or is npos when none is
    // left; each path that goes on to another round has to restore this.
    while (i != std::string_view::npos && i < content_type.size()) {
        ++i;  // past ';'
        while (i < content_type.size() && is_ascii_whitespace(content_type[i])) ++i;
        const size_t name_start = i;
        while (i < content_type.size() && content_type[i] != '=' && content_type[i] != ';') ++i;
        // Trimmed and lower-cased, so "Charset =" also matches.
        const std::string name = ascii_lower(trim_ascii_whitespace(content_type.substr(name_start, i - name_start)));
        if (i >= content_type.size()) break;
        // A parameter without '='. The ';' is left unconsumed because the next round starts on it.
        if (content_type[i] == ';') continue;
        ++i;  // past '='
        std::string value;
        if (i < content_type.size() && content_type[i] == '"') {
            ++i;
            while (i < content_type.size() && content_type[i] != '"') {
                // A backslash makes the next character literal, so an escaped quote does not end
                // the value. A backslash that is the very last byte is kept as itself.
                if (content_type[i] == '\\' && i + 1 < content_type.size()) ++i;
                value.push_back(content_type[i]);
                ++i;
            }
            // Anything between the closing quote and the next ';' is ignored.
            i = content_type.find(';', i);
        } else {
            const size_t value_start = i;
            // npos marks the last parameter, whose value then runs to the end of the input.
            i = content_type.find(';', i);
            value = std::string(trim_ascii_whitespace(content_type.substr(
                value_start, i == std::string_view::npos ? std::string_view::npos : i - value_start)));
        }
        // Tested only after the value has been read, so a charset inside another parameter's
        // quotes is never taken: a="x;charset=y"; charset=utf-8 gives utf-8. An empty value is
        // returned as an empty string, not as nullopt.
        if (name == "charset") return value;
    }
    return std::nullopt;
}

// With charset=latin1 the body byte E9 decodes to U+00E9. Without a charset the same lone byte is
// read as UTF-8, is ill-formed there and becomes U+FFFD.
std::string decode_body_text(std::string_view content_type, std::string_view body) {
    Encoding encoding = Encoding::Utf8;
    if (const auto charset = content_type_charset(content_type)) {
        if (const auto named = encoding_for_label(*charset)) encoding = *named;
    }
    return decode(body, encoding);
}

}  // namespace lk::text
