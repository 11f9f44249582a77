// robots.txt texts come from any site a user names. The one-scan judgement must answer what
// judging each crawler in a pass of its own answers, and the IndexNow hint what a search of
// the fully lower-cased text answers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/tools/indexer_access.h"
#include "platform/base/strings.h"
#include "platform/text/unicode.h"
#include "platform/text/utf8.h"

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (true) {
        size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        if (newline == std::string_view::npos) {
            lines.push_back(line);
            return lines;
        }
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        text.remove_prefix(newline + 1);
    }
}

bool allowed_by_own_pass(const std::vector<std::string_view>& lines, std::string_view name) {
    bool allowed = true;
    bool applies = false;
    for (std::string_view line : lines) {
        std::string_view rule = lk::text::trim(line.substr(0, line.find('#')));
        size_t colon = rule.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view key = lk::text::trim(rule.substr(0, colon));
        std::string_view value = lk::text::trim(rule.substr(colon + 1));
        if (lk::ascii_iequals(key, "user-agent")) {
            applies = value == "*" || lk::ascii_iequals(value, name);
        } else if (applies && lk::ascii_iequals(key, "disallow") && value == "/") {
            allowed = false;
        }
    }
    return allowed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The judged text is always decoded text, so valid UTF-8.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!lk::text::is_valid_utf8(text)) return 0;
    const lk::tools::IndexerAccess access = lk::tools::judge_indexer_access(text);
    const std::vector<std::string_view> lines = lines_of(text);
    require(access.botAccess.size() == lk::tools::kIndexerNames.size());
    for (std::string_view name : lk::tools::kIndexerNames)
        require(access.botAccess.at(std::string(name)) == allowed_by_own_pass(lines, name));
    size_t sitemap_lines = 0;
    for (std::string_view line : lines) {
        size_t colon = line.find(':');
        if (colon != std::string_view::npos && lk::ascii_iequals(lk::text::trim(line.substr(0, colon)), "sitemap"))
            ++sitemap_lines;
    }
    require(access.sitemaps.size() == sitemap_lines);
    require(access.indexnowHint == (lk::text::to_lower(text).find("indexnow") != std::string::npos));
    return 0;
}
