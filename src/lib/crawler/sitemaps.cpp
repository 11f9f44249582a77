#include "lib/crawler/sitemaps.h"

namespace lk::crawler {

std::vector<std::string> extract_sitemap_locs(std::string_view text) {
    std::vector<std::string> locs;
    for_each_sitemap_loc(text, [&](std::string&& loc) { locs.push_back(std::move(loc)); });
    return locs;
}

void for_each_sitemap_loc(std::string_view, const std::function<void(std::string&&)>&) {}

bool sitemap_phase_runs(uint64_t limit) { return limit == 0 || limit > 100; }

void run_sitemap_phase(const SitemapPhaseInput&, const http::Client&, const std::function<void(url::Url)>&) {}

}  // namespace lk::crawler
