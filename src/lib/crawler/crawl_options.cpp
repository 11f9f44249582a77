/*
 * Reads and writes crawl options as JSON through the field list in their json Record, so no key is
 * named here, and makes the copy a job may store.
 */
#include "lib/crawler/crawl_options.h"

#include "platform/json/reader.h"

namespace lk::crawler {

Result<std::optional<CrawlOptions>> parse_crawl_options(std::string_view text) {
    return json::from_text<std::optional<CrawlOptions>>(text);
}

Result<std::optional<CrawlOptions>> crawl_options_from_value(const json::Value& value) {
    return json::from_value<std::optional<CrawlOptions>>(value);
}

std::string crawl_options_to_json(const std::optional<CrawlOptions>& options) {
    return json::to_text(options);
}

std::optional<CrawlOptions> resumable_crawl_options(const std::optional<CrawlOptions>& options) {
    if (!options) return std::nullopt;
    // Only the copy loses fields; the caller's options keep them for the running crawl.
    CrawlOptions copy = *options;
    copy.proxyUrl.reset();
    copy.pacScript.reset();
    copy.cookies.reset();
    copy.loginUrl.reset();
    copy.customHeaders.reset();
    copy.loginFields.reset();
    return copy;
}

}  // namespace lk::crawler
