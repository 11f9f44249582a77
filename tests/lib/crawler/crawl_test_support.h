#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "lib/analysis/crawl_row.h"

namespace lk::crawler {

// Lets a crawl under test reach the loopback servers the destination check would refuse.
struct PrivateOutbound {
    PrivateOutbound() { ::setenv("ALLOW_PRIVATE_OUTBOUND", "true", 1); }
    ~PrivateOutbound() { ::unsetenv("ALLOW_PRIVATE_OUTBOUND"); }
};

// The row of a URL, or none.
inline const analysis::CrawlRow* find(const std::vector<analysis::CrawlRow>& rows,
                                      const std::string& url) {
    for (const analysis::CrawlRow& row : rows)
        if (row.url == url) return &row;
    return nullptr;
}

}  // namespace lk::crawler
