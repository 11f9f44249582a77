#pragma once
// Checking one URL of a stored crawl again without a crawl: its stored row is found (trailing
// slashes aside), the page is fetched afresh through the single-page source fetch (every hop
// held to the public-destination policy, since the answer is written into the crawl), the
// fields one fetch can tell are derived again, the row is classified again and written back
// over the stored one. Only crawl_rows changes; the crawl's derived tables wait for the
// interface's finalize call.

#include <chrono>
#include <cstdint>
#include <string>

#include "lib/analysis/crawl_row.h"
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

// The re-derived row: `row` with the fields one fetch of the page can tell replaced, classified
// again. Fails only with "Invalid final URL".
Result<analysis::CrawlRow> reanalyze_retested_row(analysis::CrawlRow row, const network::PageSource& page);

}  // namespace lk::crawler
