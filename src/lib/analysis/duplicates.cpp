#include "lib/analysis/duplicates.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <string_view>
#include <unordered_map>

#include "lib/analysis/classification.h"
#include "platform/base/strings.h"

namespace lk::analysis {
namespace {

using Counts = std::unordered_map<std::string_view, size_t>;

// One cross-row check: which rows take part, the text they are compared by, and the label
// that rows sharing a text get.
struct SharedTextCheck {
    bool (*takes_part)(const CrawlRow&);
    const std::string& (*key)(const CrawlRow&);
    std::string_view tab;
    std::string_view label;
};

// Error pages, redirects and files share their empty or boilerplate content with one another;
// only pages with words of their own can be copies of each other.
bool compares_content(const CrawlRow& row) {
    return is_checked_page(row) && row.wordCount > 0 && !row.contentHash.empty();
}

// A title or description shared by pages that are not meant to be indexed competes with
// nothing, so only indexable pages are compared.
bool compares_title(const CrawlRow& row) {
    return is_checked_page(row) && row.indexability == "Indexable" && !row.title.empty();
}

bool compares_description(const CrawlRow& row) {
    return is_checked_page(row) && row.indexability == "Indexable" && !row.description.empty();
}

const SharedTextCheck kChecks[] = {
    {compares_content, [](const CrawlRow& row) -> const std::string& { return row.contentHash; }, "Duplicates",
     "Exact duplicate"},
    {compares_title, [](const CrawlRow& row) -> const std::string& { return row.title; }, "Page Titles",
     "Duplicate title"},
    {compares_description, [](const CrawlRow& row) -> const std::string& { return row.description; },
     "Meta Description", "Duplicate description"},
};

bool holds(const std::vector<std::string>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Adds the label and its "Issue Pages" entry; true when the row did not carry both already.
bool mark(CrawlRow& row, std::string_view tab, std::string_view label) {
    const std::string entry = cat(tab, ": ", label);
    std::vector<std::string>& labels = row.issues[std::string(tab)];
    std::vector<std::string>& pages = row.issues["Issue Pages"];
    const bool added = !holds(labels, label) || !holds(pages, entry) || !holds(row.tabs, tab) ||
                       !holds(row.tabs, "Issue Pages");
    labels.emplace_back(label);
    pages.push_back(entry);
    row.tabs.emplace_back(tab);
    row.tabs.emplace_back("Issue Pages");
    return added;
}

// Marks the row for every check whose text it shares (`shared(c)`); true when a mark was new.
template <class Shared>
bool mark_shared(CrawlRow& row, Shared shared) {
    bool touched = false;
    bool added = false;
    for (size_t c = 0; c < std::size(kChecks); ++c) {
        const SharedTextCheck& check = kChecks[c];
        if (!check.takes_part(row) || !shared(c)) continue;
        added |= mark(row, check.tab, check.label);
        touched = true;
    }
    if (!touched) return false;
    sort_unique(row.tabs);
    for (auto& entry : row.issues) sort_unique(entry.second);
    return added;
}

crypto::SipKey random_key() {
    std::random_device random;
    crypto::SipKey key{};
    for (size_t i = 0; i < key.size(); i += 4) {
        const uint32_t word = random();
        std::memcpy(key.data() + i, &word, 4);
    }
    return key;
}

}  // namespace

void materialize_cross_row_issues(std::vector<CrawlRow>& rows, std::vector<size_t>* marked) {
    Counts counts[std::size(kChecks)];
    for (const CrawlRow& row : rows) {
        for (size_t c = 0; c < std::size(kChecks); ++c)
            if (kChecks[c].takes_part(row)) ++counts[c][kChecks[c].key(row)];
    }

    for (size_t index = 0; index < rows.size(); ++index) {
        CrawlRow& row = rows[index];
        const bool added = mark_shared(row, [&](size_t c) { return counts[c][kChecks[c].key(row)] >= 2; });
        if (added && marked) marked->push_back(index);
    }
}

void carry_cross_row_marks(const CrawlRow& stored, CrawlRow& row) {
    mark_shared(row, [&](size_t c) {
        const SharedTextCheck& check = kChecks[c];
        const auto labels = stored.issues.find(std::string(check.tab));
        return labels != stored.issues.end() && holds(labels->second, check.label) && check.takes_part(stored) &&
               check.key(stored) == check.key(row);
    });
}

CrossRowCounts::CrossRowCounts() : first_(random_key()), second_(random_key()) {}

CrossRowCounts::Hash128 CrossRowCounts::hash_of(std::string_view text) const {
    return Hash128{crypto::siphash13(first_, text), crypto::siphash13(second_, text)};
}

void CrossRowCounts::add(const CrawlRow& row) {
    for (size_t c = 0; c < std::size(kChecks); ++c) {
        if (!kChecks[c].takes_part(row)) continue;
        uint8_t& count = counts_[c][hash_of(kChecks[c].key(row))];
        if (count < 2) ++count;
    }
}

bool CrossRowCounts::mark(CrawlRow& row) const {
    return mark_shared(row, [&](size_t c) {
        auto found = counts_[c].find(hash_of(kChecks[c].key(row)));
        return found != counts_[c].end() && found->second >= 2;
    });
}

}  // namespace lk::analysis
