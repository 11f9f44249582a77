#pragma once
// inspect_indexer_access: whether seven well-known search and AI crawlers are shut out of a
// whole site by its robots.txt, which sitemaps it announces and whether it mentions IndexNow.
// robots.txt is read as the crawl reads it (groups, product tokens, longest match); the
// judgement stays coarse: a crawler counts as blocked only when a rule shuts it out of the
// whole site. The request passes the site access's policy and carries its User-Agent.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/tools/site_access.h"
#include "platform/base/result.h"
#include "platform/json/record.h"

namespace lk::tools {

// In the order they are judged.
inline constexpr std::array<std::string_view, 7> kIndexerNames = {
    "Googlebot", "Bingbot", "OAI-SearchBot", "GPTBot", "ClaudeBot", "PerplexityBot", "Google-Extended"};

struct IndexerAccess {
    std::string robotsUrl;
    uint16_t robotsStatus = 0;
    std::vector<std::string> sitemaps;
    // Every name of kIndexerNames: true when that crawler is not shut out.
    std::map<std::string, bool> botAccess;
    bool indexnowHint = false;
};

// What a robots.txt text says, without robotsUrl and robotsStatus: the crawl's reading for
// each crawler (the first 500 KiB, as the crawl reads), the Sitemap values as the crawl takes
// them. Linear in the text's length; never fails.
IndexerAccess judge_indexer_access(std::string_view robots_txt);

// "{origin}/robots.txt" of the start URL, its port included as the crawl asks: no path, query
// or user. Fails with "Invalid project URL" or "URL has no host".
Result<std::string> indexer_robots_url(const std::string& start_url);

// Blocks the calling thread. Fails with the two texts above, the policy's text, or the
// client's text when the request gets no response. As for the crawl, only a 2xx body is read
// as robots.txt; any other status sets no rules.
Result<IndexerAccess> inspect_indexer_access(const std::string& start_url, const SiteAccess& site = {});

}  // namespace lk::tools

template <>
struct lk::json::Record<lk::tools::IndexerAccess> {
    using T = lk::tools::IndexerAccess;
    static constexpr std::string_view name = "IndexerAccess";
    static constexpr auto fields = std::make_tuple(
        required("robotsUrl", &T::robotsUrl), required("robotsStatus", &T::robotsStatus),
        required("sitemaps", &T::sitemaps), required("botAccess", &T::botAccess),
        required("indexnowHint", &T::indexnowHint));
};
