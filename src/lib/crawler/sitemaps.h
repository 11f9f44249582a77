#pragma once
// Sitemap discovery: before the first batch, the crawl reads the sitemaps robots.txt and the
// default address name, follows sitemap indexes, and queues every listed page of the crawl's
// host at depth 0.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/network/public_destination.h"
#include "platform/http/client.h"
#include "platform/url/url.h"

namespace lk::crawler {

// At most this many sitemap addresses are fetched (or attempted) per crawl.
inline constexpr size_t kMaxSitemapAttempts = 100;

// The text between each "<loc>" and the next "</loc>" (or the end of its part), trimmed, with
// "&amp;" read as "&". No other markup is interpreted. Linear in the text's length.
std::vector<std::string> extract_sitemap_locs(std::string_view text);

// The same locations handed over one at a time, without building the list.
void for_each_sitemap_loc(std::string_view text, const std::function<void(std::string&&)>& visit);

// Whether the sitemap phase runs for this URL limit: 0 (no limit) or above 100.
bool sitemap_phase_runs(uint64_t limit);

struct SitemapPhaseInput {
    // From the robots phase, in order.
    std::vector<std::string> candidates;
    // The host of the start URL as the URL parser gives it; page URLs are kept only on it.
    std::string crawl_host;
    // The URL limit of the crawl (0: none); the phase does nothing for 1 to 100.
    uint64_t limit = 0;
    // Default header names of the crawl clients (Cookie and the custom headers) that requests
    // to another host must leave out.
    std::vector<std::string> private_header_names;
    // The crawl's destination policy.
    network::DestinationPolicy destinations{};
};

// Runs the phase through the primary client; every page URL found is handed to
// `add_to_frontier` (fragment removed, in document order) for the frontier at depth 0 with
// no redirect hops. Nothing fails and nothing is reported.
void run_sitemap_phase(const SitemapPhaseInput& input, const http::Client& primary_client,
                       const std::function<void(url::Url)>& add_to_frontier);

}  // namespace lk::crawler
