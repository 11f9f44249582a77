#pragma once
// The crawl's queue of URLs still to fetch, first in first out. Taking from the front costs
// nothing and the storage grows as a ring, so a long crawl never shifts its queue.

#include <cstdint>
#include <deque>
#include <optional>

#include "platform/url/url.h"

namespace lk::crawler {

struct FrontierEntry {
    url::Url url;
    uint64_t depth = 0;
    uint64_t redirectHops = 0;
};

class Frontier {
public:
    void push(url::Url url, uint64_t depth, uint64_t redirect_hops) {
        entries_.push_back(FrontierEntry{std::move(url), depth, redirect_hops});
    }
    std::optional<FrontierEntry> pop() {
        if (entries_.empty()) return std::nullopt;
        FrontierEntry front = std::move(entries_.front());
        entries_.pop_front();
        return front;
    }
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

private:
    std::deque<FrontierEntry> entries_;
};

// The most rows a crawl may make: its limit, or 2^62 - 1 for no limit, so that three times it
// still fits in 64 bits.
inline uint64_t effective_limit(uint64_t limit) { return limit == 0 ? (uint64_t{1} << 62) - 1 : limit; }

// Whether links and image sources of a page may still be queued: waiting entries plus rows
// stay below three times the limit, so link-heavy sites cannot grow the queue without end.
inline bool queue_cap_allows(const Frontier& frontier, size_t rows, uint64_t limit) {
    return limit == 0 || frontier.size() + rows < 3 * effective_limit(limit);
}

}  // namespace lk::crawler
