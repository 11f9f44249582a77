// Runs link and image discovery over fuzz input as a page, with the URL options chosen by the
// first byte, and checks what the crawl relies on: the lists and counts agree, every listed
// link reads back as the same URL, the queue cap holds, and keys never end in "/".

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/crawler/link_discovery.h"
#include "platform/html/document.h"

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

lk::crawler::UrlNormalization settings_for(uint8_t choice) {
    lk::crawler::UrlNormalization n;
    n.remove_query = choice & 1;
    n.sort_parameters = choice & 2;
    n.remove_empty = choice & 4;
    if (choice & 8) n.strip.insert("utm_source");
    if (choice & 16) n.preserve.insert("id");
    if (choice & 32) n.strip_pattern = *lk::regex::Regex::compile("^(utm|ref)");
    if (choice & 64) n.rewrites.push_back({*lk::regex::Regex::compile("^http://"), "https://"});
    if (choice & 128) n.rewrites.push_back({*lk::regex::Regex::compile("(a*)"), "${1}$$"});
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const lk::crawler::UrlNormalization normalization = settings_for(data[0]);
    const uint64_t limit = data[0] % 5;  // 0: no cap
    std::string_view page_text(reinterpret_cast<const char*>(data) + 1, size - 1);
    static const lk::url::Url page = *lk::url::parse("http://site.test/dir/page?x=1");
    lk::html::Document document = lk::html::Document::parse(page_text);
    lk::crawler::Frontier frontier;
    lk::analysis::CrawlRow row;
    const std::string robots = (data[0] & 3) == 3 ? "nofollow" : "";
    lk::crawler::LinkDiscoveryContext context{page, 1, "site.test", data[0] & 16 ? 3u : UINT64_MAX, normalization,
                                              frontier, 1, limit};
    lk::crawler::discover_links(document, robots, context, row);

    require(row.outgoingUrls.size() == row.internalLinks);
    require(row.externalOutgoingUrls.size() == row.externalLinks);
    if (limit != 0) require(frontier.size() + 1 <= 3 * limit);
    for (const std::string& link : row.outgoingUrls) {
        auto again = lk::url::parse(link);
        require(again.ok() && again->href() == link && again->host() == "site.test");
        const std::string key = lk::crawler::url_key(*again);
        require(key.empty() || key.back() != '/');
    }
    while (auto entry = frontier.pop()) {
        require(entry->depth == 2 && entry->redirectHops == 0);
        require(entry->url.host() == "site.test");
    }
    return 0;
}
