#pragma once
// Cross-row issues: the classifications that need the whole crawl.

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "platform/crypto/siphash.h"

#include "lib/analysis/crawl_row.h"

namespace lk::analysis {

// Marks the rows that share a text with another row of the list: "Duplicates" / "Exact
// duplicate" for pages (2xx HTML) with words whose content hash is shared, "Page Titles" /
// "Duplicate title" and "Meta Description" / "Duplicate description" for indexable pages whose
// non-empty title or description is shared, each with its "Issue Pages" entry. Only adds:
// marks from an earlier run stay, and running it twice changes nothing. With `marked`, the
// indexes of the rows that gained a mark are appended to it in list order.
void materialize_cross_row_issues(std::vector<CrawlRow>& rows, std::vector<size_t>* marked = nullptr);

// The marks `stored` carried that `row`, a fresh reading of the same page, still earns by
// its texts: whether a text is shared depends on the other rows, which one page's fetch does
// not see, so a mark stays while the text it was given for is unchanged.
void carry_cross_row_marks(const CrawlRow& stored, CrawlRow& row);

// The same marks for a crawl too large to hold: each row is added once, then each is marked on
// its own, in any order. Only whether a text is shared matters, so a text is kept as a 128-bit
// hash under keys drawn when the counts are made (a few dozen bytes a row whatever the texts'
// length); two texts would be taken for one only on a collision of all 128 bits.
class CrossRowCounts {
public:
    CrossRowCounts();
    void add(const CrawlRow& row);
    // Adds the marks the row's shared texts call for, as materialize_cross_row_issues does; true
    // when the row gained one.
    bool mark(CrawlRow& row) const;

private:
    struct Hash128 {
        uint64_t high = 0, low = 0;
        bool operator==(const Hash128&) const = default;
    };
    struct Bucket {
        size_t operator()(const Hash128& h) const noexcept { return static_cast<size_t>(h.low); }
    };
    Hash128 hash_of(std::string_view text) const;
    crypto::SipKey first_{}, second_{};
    // Per check: how many rows share each text, counted up to 2.
    std::unordered_map<Hash128, uint8_t, Bucket> counts_[3];
};

}  // namespace lk::analysis
