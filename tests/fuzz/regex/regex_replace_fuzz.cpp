// Rewrite rules run over every URL a crawl meets: pattern, template and text come from the
// input split at the first two NUL bytes. Replacing must terminate and, for well-formed input,
// give well-formed UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/regex/regex.h"
#include "platform/text/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t first = input.find('\0');
    if (first == std::string_view::npos) return 0;
    const size_t second = input.find('\0', first + 1);
    if (second == std::string_view::npos) return 0;
    const std::string_view pattern = input.substr(0, first);
    const std::string_view replacement = input.substr(first + 1, second - first - 1);
    const std::string_view text = input.substr(second + 1);

    auto compiled = lk::regex::Regex::compile(pattern);
    if (!compiled.ok()) return 0;
    const std::string out = compiled->replace_all(text, replacement);
    // \C matches a single byte and may split a sequence on purpose; only other patterns promise it.
    const bool whole_characters = pattern.find("\\C") == std::string_view::npos;
    if (whole_characters && lk::text::is_valid_utf8(replacement) && lk::text::is_valid_utf8(text) &&
        !lk::text::is_valid_utf8(out))
        std::abort();
    (void)compiled->find(text);
    return 0;
}
