#pragma once
// Decoding bytes to UTF-8 text by the WHATWG Encoding rules: labels name encodings (latin1,
// ascii and iso-8859-1 all mean windows-1252), a byte-order mark beats any declared charset,
// and undecodable bytes become U+FFFD. Decoding never fails.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lk::text {

enum class Encoding {
    Utf8,
    Ibm866,
    Iso8859_2,
    Iso8859_3,
    Iso8859_4,
    Iso8859_5,
    Iso8859_6,
    Iso8859_7,
    Iso8859_8,
    Iso8859_8I,
    Iso8859_10,
    Iso8859_13,
    Iso8859_14,
    Iso8859_15,
    Iso8859_16,
    Koi8R,
    Koi8U,
    Macintosh,
    Windows874,
    Windows1250,
    Windows1251,
    Windows1252,
    Windows1253,
    Windows1254,
    Windows1255,
    Windows1256,
    Windows1257,
    Windows1258,
    XMacCyrillic,
    Gbk,
    Gb18030,
    Big5,
    EucJp,
    Iso2022Jp,
    ShiftJis,
    EucKr,
    Replacement,
    Utf16Be,
    Utf16Le,
    XUserDefined,
};

// The encoding's canonical name ("UTF-8", "windows-1252", "Shift_JIS", ...).
std::string_view encoding_name(Encoding encoding);

// Looks a label up after trimming ASCII white space and ignoring ASCII case; nullopt when the
// label names no encoding.
std::optional<Encoding> encoding_for_label(std::string_view label);

struct BomMatch {
    Encoding encoding;
    size_t length;
};
// The UTF-8, UTF-16BE or UTF-16LE byte-order mark at the start of the bytes, if any.
std::optional<BomMatch> sniff_bom(std::string_view bytes);

// Decodes with exactly this encoding; a byte-order mark is not looked for.
std::string decode_without_bom(std::string_view bytes, Encoding encoding);

// Decodes with the encoding of a leading byte-order mark (which is dropped), else `fallback`.
std::string decode(std::string_view bytes, Encoding fallback);

// The charset parameter of a Content-Type value, unquoted, as written; nullopt when absent.
std::optional<std::string> content_type_charset(std::string_view content_type);

// Text of an HTTP body: the byte-order mark decides first, then the Content-Type's charset,
// and UTF-8 when there is none or it names no known encoding.
std::string decode_body_text(std::string_view content_type, std::string_view body);

}  // namespace lk::text
