#pragma once
// Checking one URL of a stored crawl again without a crawl: its stored row is found (trailing
// slashes aside), the page is fetched afresh through the single-page source fetch (every hop
// held to the public-destination policy, since the answer is written into the crawl) and kept
// whole, the row is made again as the crawl makes a page's row and written back over the
// stored one. Only crawl_rows changes; the crawl's derived tables wait for the
// interface's finalize call.

#include <chrono>
#include <cstdint>
#include <string>

#include "lib/analysis/crawl_row.h"
#include "lib/crawler/crawl_settings.h"
#include "lib/network/page_source_fetch.h"
#include "platform/base/guarded.h"
#include "platform/base/result.h"
#include "platform/db/connection.h"

namespace lk::crawler {

inline constexpr std::chrono::seconds kRetestTimeLimit{12};
inline constexpr const char* kRetestTimedOutText = "Fresh URL check timed out after 12 seconds";
inline constexpr const char* kRetestUrlMissingText = "The URL is not present in the selected crawl";
inline constexpr const char* kRetestCrawlMissingPrefix = "The selected crawl is no longer available: ";
inline constexpr const char* kInvalidFinalUrlText = "Invalid final URL";

// Holds the shared connection only while it looks the row up (copying a crawl stored before
// crawl_rows existed, in one transaction, the first time) and while it writes the row back;
// never during the fetch.
Result<analysis::CrawlRow> retest_crawl_url(Guarded<db::Connection>& db, const std::string& project_id,
                                            int64_t crawl_id, const std::string& url);

// The retested row: the page read as its crawl reads a page (the crawl's `rules`: content
// selectors, page-size limit, link rules and host), with what one fetch cannot know taken from
// `stored` (depth, inlinks, the renderer's and the text checker's findings, and the marks of
// texts shared with other rows while those texts are unchanged), classified again. An unchanged
// page gives `stored` back but for responseTimeMs. Fails only with "Invalid final URL".
Result<analysis::CrawlRow> reanalyze_retested_row(const analysis::CrawlRow& stored, const network::PageSource& page,
                                                  const CrawlSettings& rules, analysis::Uint128 response_time_ms);

}  // namespace lk::crawler
