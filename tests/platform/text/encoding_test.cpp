#include "platform/text/encoding.h"

#include <gtest/gtest.h>

#include "platform/text/utf8.h"

namespace lk::text {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

TEST(Encoding, LabelsFollowTheEncodingTable) {
    const struct {
        const char* label;
        std::optional<Encoding> expected;
    } cases[] = {
        {"utf-8", Encoding::Utf8},          {" UTF8 ", Encoding::Utf8},
        {"latin1", Encoding::Windows1252},  {"ISO-8859-1", Encoding::Windows1252},
        {"ascii", Encoding::Windows1252},   {"us-ascii", Encoding::Windows1252},
        {"iso-8859-9", Encoding::Windows1254}, {"tis-620", Encoding::Windows874},
        {"gb2312", Encoding::Gbk},          {"sjis", Encoding::ShiftJis},
        {"utf-16", Encoding::Utf16Le},      {"iso-2022-kr", Encoding::Replacement},
        {"\tKOI8-R\n", Encoding::Koi8R},    {"utf-7", std::nullopt},
        {"", std::nullopt},                 {"latin-1", std::nullopt},
        {"u\xC2\xA0tf-8", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(encoding_for_label(c.label), c.expected) << c.label;
}

TEST(Encoding, EveryCanonicalNameIsItsOwnLabel) {
    for (int i = 0; i <= static_cast<int>(Encoding::XUserDefined); ++i) {
        const auto encoding = static_cast<Encoding>(i);
        EXPECT_EQ(encoding_for_label(encoding_name(encoding)), encoding) << encoding_name(encoding);
    }
}

TEST(Encoding, ContentTypeCharsetParameter) {
    const struct {
        const char* header;
        std::optional<std::string> charset;
    } cases[] = {
        {"text/html; charset=ISO-8859-1", "ISO-8859-1"},
        {"text/html;CHARSET=utf-8 ", "utf-8"},
        {"text/html; q=\"a;charset=x\"; charset=\"latin1\"", "latin1"},
        {"text/html; charset=\"a\\\"b\"", "a\"b"},
        {"text/html; charset=a; charset=b", "a"},
        {"text/html; foo; charset=koi8-r", "koi8-r"},
        {"text/html", std::nullopt},
        {"", std::nullopt},
        {"text/html; charsetx=latin1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(content_type_charset(c.header), c.charset) << c.header;
}

TEST(Encoding, BodyTextDecoding) {
    const struct {
        const char* name;
        std::string content_type;
        std::string body;
        std::string expected;
    } cases[] = {
        {"latin1 0x80 is the euro sign", "text/html; charset=latin1", "\x80 \xE9", "\xE2\x82\xAC \xC3\xA9"},
        {"windows-1252 C1 holes stay controls", "text/plain;charset=windows-1252", "\x81\x9D", "\xC2\x81\xC2\x9D"},
        {"UTF-16LE BOM beats charset=utf-8", "text/html; charset=utf-8", std::string("\xFF\xFE" "h\0i\0", 6), "hi"},
        {"UTF-16BE BOM beats latin1", "text/html; charset=latin1", std::string("\xFE\xFF\0h\xD8\x3D\xDE\x00", 8),
         "h\xF0\x9F\x98\x80"},
        {"UTF-8 BOM beats latin1 and is dropped", "text/html; charset=latin1", "\xEF\xBB\xBF\xC3\xA9", "\xC3\xA9"},
        {"no charset is UTF-8, repaired", "text/html", "a\xF0\x9F\x98" "a", "a" + kFffd + "a"},
        {"unknown charset is UTF-8", "text/html; charset=bogus", "\xC3\xA9", "\xC3\xA9"},
        {"UTF-16LE lone surrogate and odd byte", "text/plain; charset=utf-16le",
         std::string("\x00\xD8" "a\0" "b", 5), kFffd + "a" + kFffd},
        {"UTF-16LE lead surrogate, then one odd byte at the end", "text/plain; charset=utf-16le",
         std::string("a\0\x00\xD8" "b", 5), "a" + kFffd},
        {"UTF-16LE lone trail surrogate", "text/plain; charset=utf-16le", std::string("\x00\xDC" "a\0", 4),
         kFffd + "a"},
        {"Shift_JIS through ICU", "text/html; charset=shift_jis", "\x82\xA0" "a", "\xE3\x81\x82" "a"},
        {"EUC-KR through ICU", "text/html; charset=euc-kr", "\xB0\xA1", "\xEA\xB0\x80"},
        {"KOI8-R through ICU", "text/html; charset=koi8-r", "\xC1", "\xD0\xB0"},
        {"gb18030 four-byte", "text/html; charset=gb18030", "\x81\x30\x81\x30", "\xC2\x80"},
        {"gbk reads gb18030 four-byte too", "text/html; charset=gb2312", "\x81\x30\x81\x30", "\xC2\x80"},
        {"gbk lone 0x80 is the euro sign", "text/html; charset=gbk", "a\x80" "b", "a\xE2\x82\xAC" "b"},
        {"gb18030 lone 0x80 at the end", "text/html; charset=gb18030", "a\x80", "a\xE2\x82\xAC"},
        {"Shift_JIS lone 0x80 is U+0080", "text/html; charset=shift_jis", "a\x80" "b", "a\xC2\x80" "b"},
        {"KOI8-U short u between ICU runs", "text/html; charset=koi8-u", "\xAE\xC1\xBE",
         "\xD1\x9E\xD0\xB0\xD0\x8E"},
        {"windows-1253 unassigned byte", "text/html; charset=windows-1253", "a\xD2" "b", "a" + kFffd + "b"},
        {"Shift_JIS truncated", "text/html; charset=shift_jis", "a\x82", "a" + kFffd},
        {"replacement encoding", "text/html; charset=iso-2022-kr", "abc", kFffd},
        {"replacement encoding, empty body", "text/html; charset=iso-2022-kr", "", ""},
        {"x-user-defined high byte", "text/html; charset=x-user-defined", "a\x80", "a\xEF\x9E\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_body_text(c.content_type, c.body), c.expected) << c.name;
}

TEST(Encoding, EveryLegacyEncodingHasItsTable) {
    // One characteristic sequence per encoding: a missing converter or a wrong table shows here.
    const struct {
        Encoding encoding;
        std::string bytes;
        char32_t expected;
    } cases[] = {
        {Encoding::Ibm866, "\x80", 0x0410},       {Encoding::Iso8859_2, "\xA1", 0x0104},
        {Encoding::Iso8859_3, "\xA1", 0x0126},    {Encoding::Iso8859_4, "\xA2", 0x0138},
        {Encoding::Iso8859_5, "\xB0", 0x0410},    {Encoding::Iso8859_6, "\xC7", 0x0627},
        {Encoding::Iso8859_7, "\xC1", 0x0391},    {Encoding::Iso8859_8, "\xE0", 0x05D0},
        {Encoding::Iso8859_8I, "\xE0", 0x05D0},   {Encoding::Iso8859_10, "\xA2", 0x0112},
        {Encoding::Iso8859_13, "\xA1", 0x201D},   {Encoding::Iso8859_14, "\xA1", 0x1E02},
        {Encoding::Iso8859_15, "\xA4", 0x20AC},   {Encoding::Iso8859_16, "\xAA", 0x0218},
        {Encoding::Koi8R, "\xC1", 0x0430},        {Encoding::Koi8U, "\xA4", 0x0454},
        {Encoding::Macintosh, "\x80", 0x00C4},    {Encoding::Windows874, "\xA1", 0x0E01},
        {Encoding::Windows1250, "\x8A", 0x0160},  {Encoding::Windows1251, "\xC0", 0x0410},
        {Encoding::Windows1253, "\xC1", 0x0391},  {Encoding::Windows1254, "\xD0", 0x011E},
        {Encoding::Windows1255, "\xE0", 0x05D0},  {Encoding::Windows1256, "\xC7", 0x0627},
        {Encoding::Windows1257, "\xC0", 0x0104},  {Encoding::Windows1258, "\xC3", 0x0102},
        {Encoding::XMacCyrillic, "\x80", 0x0410}, {Encoding::Gbk, "\xB0\xA1", 0x554A},
        {Encoding::Big5, "\xA4\x40", 0x4E00},    {Encoding::EucJp, "\xA4\xA2", 0x3042},
        {Encoding::Iso2022Jp, "\x1B$B$\"\x1B(B", 0x3042},
    };
    for (const auto& c : cases) {
        std::string expected;
        append_utf8(expected, c.expected);
        EXPECT_EQ(decode_without_bom(c.bytes, c.encoding), expected) << encoding_name(c.encoding);
    }
}

TEST(Encoding, ExplicitDecodeIgnoresBomOnlyWhenAsked) {
    const std::string body = "\xEF\xBB\xBF" "a";
    EXPECT_EQ(decode(body, Encoding::Windows1252), "a");
    EXPECT_EQ(decode_without_bom(body, Encoding::Utf8), "\xEF\xBB\xBF" "a");
    EXPECT_EQ(decode_without_bom(body, Encoding::Windows1252), "\xC3\xAF\xC2\xBB\xC2\xBF" "a");
    const auto bom = sniff_bom("\xFF\xFE");
    ASSERT_TRUE(bom);
    EXPECT_EQ(bom->encoding, Encoding::Utf16Le);
    EXPECT_EQ(bom->length, 2u);
    EXPECT_FALSE(sniff_bom("\xEF\xBB"));
}

TEST(Encoding, LargeBodiesThroughIcuAreDecodedWhole) {
    // Longer than one conversion buffer.
    std::string body;
    for (int i = 0; i < 10000; ++i) body += "\x82\xA0";
    const std::string text = decode_body_text("text/html; charset=shift_jis", body);
    EXPECT_EQ(text.size(), 30000u);
}

}  // namespace
}  // namespace lk::text
