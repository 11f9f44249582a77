#include "lib/crawler/crawl_site.h"

namespace lk::crawler {

Result<std::vector<analysis::CrawlRow>> crawl_site(const std::string&, uint64_t,
                                                   const std::optional<CrawlOptions>&,
                                                   const std::optional<std::string>&,
                                                   const std::optional<std::string>&) {
    return Error("The crawl engine is not available yet");
}

}  // namespace lk::crawler
