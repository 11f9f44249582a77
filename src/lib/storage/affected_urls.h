#pragma once
// The number of distinct URLs a crawl's issue groups name (the Overview's "Affected URLs" and the
// health it decides), and what is kept with a crawl so that the number does not take a walk over
// every group's list: a million-row crawl's lists hold millions of entries, seconds of the core.
//
// While a crawl is stored, each row's set of groups is known. Kept with the crawl: the groups'
// keys, every distinct set of groups a URL is named by with how many distinct URLs have it, and
// each row's set. Which groups the project ignores changes at any time, so the count is made when
// asked: the URLs of the sets with a group not ignored. Groups written afterwards that the kept
// sets do not cover (findings of the analysis) are read from their lists, and each of their URLs
// counts unless the kept rows of that URL already do. A change to a covered group (a retest, a
// rebuild) drops what was kept, by trigger, and the crawl is counted from its lists as before.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/storage/url_lists.h"
#include "platform/base/result.h"
#include "platform/db/connection.h"

namespace lk::storage {

// The table and the triggers that drop a crawl's kept sets when one of the groups they cover is
// written or removed (crawl_issue_groups must exist).
Status ensure_affected_urls_table(db::Connection& connection);

struct KeptAffectedUrls {
    // False when a URL or a key would not read back from the stored lists as it is (not UTF-8, or
    // holding a NUL): such a crawl is counted from its lists.
    bool kept = true;
    std::string groups_json;  // the covered groups' keys, by list index
    std::string sets_json;    // [[distinct URLs, list index...], ...]: the set numbered k is the k-th
    std::string row_sets;     // one varint a row, in position order: its set, 0 for none
};

// Gathers the sets row by row, in position order, beside the groups' lists.
class AffectedUrlCollector {
public:
    // `lists`: the lists the row joined (any order, repeats allowed; sorted here); `entry`: the
    // row's URL in the lists' UrlLists.
    void add(std::vector<uint32_t>& lists, uint32_t entry, std::string_view url);
    // Rows that did not read leave their positions without a set: the next row added is at `position`.
    void skip_to(uint64_t position);
    // `keys`: each list's group key, by list index.
    KeptAffectedUrls finish(const UrlLists& urls, const std::vector<std::string>& keys) &&;

private:
    uint32_t set_of(const std::vector<uint32_t>& lists);

    std::map<std::vector<uint32_t>, uint32_t> sets_;
    std::vector<const std::vector<uint32_t>*> by_number_;  // set k at k - 1
    std::string row_sets_;
    uint64_t rows_ = 0;
    // The rows with a set: their URL entry and set.
    std::vector<std::pair<uint32_t, uint32_t>> named_;
    bool plain_ = true;
};

// Writes (or replaces) the crawl's kept sets; nothing for a crawl that cannot keep them.
Status store_affected_urls(db::Connection& connection, int64_t crawl_id, const KeptAffectedUrls& kept);

// How many distinct URLs the groups of one of the project's crawls name, leaving out the groups the
// project ignores: the pages that need attention. Counted in the core, so no list leaves it; a
// list that does not read as a list of texts names no URL, as in the group reader. 0 for another
// project's crawl or an unknown one.
Result<int64_t> count_affected_urls(db::Connection& connection, const std::string& project_id, int64_t crawl_id);

}  // namespace lk::storage
