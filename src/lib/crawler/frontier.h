#pragma once
// The crawl's queues of URLs still to fetch, first in first out. Taking from the front costs
// nothing and the storage grows as a ring, so a long crawl never shifts its queue.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "lib/crawler/key_table.h"
#include "platform/url/url.h"

namespace lk::crawler {

struct FrontierEntry {
    url::Url url;
    uint64_t depth = 0;
    uint64_t redirectHops = 0;
};

// A plain queue: what one page's discovery asks to queue, in its order.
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
    // The entries in their order, to be read (or moved from) in place.
    FrontierEntry& operator[](size_t i) { return entries_[i]; }
    const FrontierEntry& operator[](size_t i) const { return entries_[i]; }

private:
    std::deque<FrontierEntry> entries_;
};

// The crawl's own queue, which also owns the seen set (keys made by url_key).
//
// Taking entries from the front, the crawl drops an entry deeper than the depth limit (without
// marking it seen) and an entry whose key it has seen; it marks every other key it takes as
// seen. Whether an entry will be dropped that way is known when it is added: it is too deep,
// its key is seen already, or an earlier entry with the same key, not too deep, is waiting and
// will mark it seen first. Such an entry is only counted where it stands and never stored, so
// a site linking every page from every page keeps one entry per waiting URL, not one per link,
// while size() and the order of the entries that can be taken stay what the full queue gives.
//
// pop() gives the next entry that can be taken (its key counts as seen from then on) and drops
// the counted ones before it; dropping them has no other effect, so taking them one at a time
// would leave the same queue behind the entry.
class CrawlFrontier {
public:
    // `key` must give url_key's text; it is passed in so the tests can use a simpler one.
    using KeyFunction = std::string (*)(const url::Url&);

    CrawlFrontier(uint64_t max_depth, KeyFunction key) : max_depth_(max_depth), key_(key) {}

    // A key seen before the crawl adds anything (the rows a crawl resumes from). Must not be
    // called once an entry is waiting. Such keys keep a counter of 1; keys the crawl adds keep 0.
    void mark_seen(std::string_view key) { keys_.counter(key) = 1; }
    // Whether `key` was marked seen before the crawl, as opposed to added since.
    bool seen_before_crawl(std::string_view key) const { return keys_.count(key) == 1; }

    void push(url::Url url, uint64_t depth, uint64_t redirect_hops) {
        // An entry too deep is only counted: no key is made for it.
        const std::string key = depth > max_depth_ ? std::string() : key_(url);
        push(std::move(url), key, depth, redirect_hops);
    }
    // The same with the URL's key made beforehand (on another thread, say); `url` is moved
    // from only when the entry is stored.
    void push(url::Url&& url, std::string_view key, uint64_t depth, uint64_t redirect_hops) {
        if (depth > max_depth_ || !keys_.insert(key)) {
            ++dead_total_;
            if (live_.empty()) {
                ++dead_front_;
            } else {
                ++live_.back().dead_after;
            }
            return;
        }
        live_.push_back(Slot{FrontierEntry{std::move(url), depth, redirect_hops}, 0});
    }

    std::optional<FrontierEntry> pop() {
        dead_total_ -= dead_front_;
        dead_front_ = 0;
        if (live_.empty()) return std::nullopt;
        Slot front = std::move(live_.front());
        live_.pop_front();
        dead_front_ = front.dead_after;
        return std::move(front.entry);
    }

    // Every entry, the counted ones included: what the queue cap weighs.
    size_t size() const { return live_.size() + dead_total_; }
    // The distinct URLs still to be taken: one per waiting key that is not too deep. What the
    // progress shows as queued, where the links seen again would only inflate the count.
    size_t waiting_urls() const { return live_.size(); }
    bool empty() const { return size() == 0; }

private:
    struct Slot {
        FrontierEntry entry;
        uint64_t dead_after = 0;  // counted entries between this one and the next stored one
    };
    const uint64_t max_depth_;
    const KeyFunction key_;
    std::deque<Slot> live_;
    uint64_t dead_front_ = 0;  // counted entries before the first stored one
    uint64_t dead_total_ = 0;
    KeyTable keys_;  // seen, or held by a stored entry: each key's text once, in a flat table
};

// The most rows a crawl may make: its limit, or 2^62 - 1 for no limit, so that three times it
// still fits in 64 bits.
inline uint64_t effective_limit(uint64_t limit) { return limit == 0 ? (uint64_t{1} << 62) - 1 : limit; }

// Whether links and image sources of a page may still be queued: waiting entries plus rows
// stay below three times the limit, so link-heavy sites cannot grow the queue without end.
inline bool queue_cap_allows(size_t waiting, size_t rows, uint64_t limit) {
    return limit == 0 || waiting + rows < 3 * effective_limit(limit);
}
inline bool queue_cap_allows(const Frontier& frontier, size_t rows, uint64_t limit) {
    return queue_cap_allows(frontier.size(), rows, limit);
}

}  // namespace lk::crawler
