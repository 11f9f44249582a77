// Crawled bodies reach the decoder byte for byte: whatever the bytes and the declared charset,
// the result must be well-formed UTF-8, and the Unicode operations must keep it so.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/text/encoding.h"
#include "platform/text/unicode.h"
#include "platform/text/utf8.h"

namespace {

constexpr std::string_view kCharsets[] = {
    "utf-8", "latin1", "utf-16le", "utf-16be", "shift_jis", "euc-jp", "iso-2022-jp", "gb18030",
    "gbk", "big5", "euc-kr", "koi8-r", "windows-1253", "iso-8859-16", "x-user-defined", "iso-2022-kr",
};

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view charset = kCharsets[data[0] % std::size(kCharsets)];
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

    const std::string text = lk::text::decode_body_text("text/html; charset=" + std::string(charset), body);
    require(lk::text::is_valid_utf8(text));
    require(lk::text::is_valid_utf8(lk::text::repair_utf8(body)));
    require(lk::text::is_valid_utf8(lk::text::to_lower(body)));
    for (std::string_view piece : lk::text::split_white_space(text)) require(!piece.empty());
    const size_t limit = data[0];
    require(lk::text::is_valid_utf8(lk::text::cut_bytes(text, limit)));
    require(lk::text::char_count(lk::text::first_chars(text, limit)) == std::min(limit, lk::text::char_count(text)));
    return 0;
}
