#pragma once
// Lists of a crawl's URLs gathered row by row (the URLs of each issue group, of each failed
// requirement), kept compact for crawls of a million rows: a row's URL is copied once, however
// many lists it joins, and each list holds 32-bit references to the URLs. A vector of strings
// per list spends about 80 bytes an entry; this spends 4, plus each URL once.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/writer.h"

namespace lk::storage {

class UrlLists {
public:
    // A new list; answers its index.
    size_t add_list();
    size_t lists() const { return lists_.size(); }

    // Adds `url` to `list` and answers its entry. A row adding to several lists passes the same
    // text each time, one row after the other: the URL is copied once, at its row's first addition.
    uint32_t add(size_t list, std::string_view url);
    std::string_view url(uint32_t entry) const { return url_at(entry); }

    size_t size(size_t list) const { return lists_[list].size(); }
    // The list as a JSON array of strings, exactly as a vector of the strings is written.
    void write(json::Writer& out, size_t list) const;
    std::string json(size_t list) const;
    std::vector<std::string> strings(size_t list) const;

private:
    std::string_view url_at(uint32_t index) const;

    std::string text_;              // every URL, one after the other
    std::vector<uint64_t> ends_;    // where each URL ends in text_
    std::vector<std::vector<uint32_t>> lists_;
};

}  // namespace lk::storage
