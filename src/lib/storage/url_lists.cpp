/*
 * Appends URLs to one shared text and turns list entries back into slices of it when a list is
 * written or copied out. A list must come from add_list before its index is passed to add or to a
 * reader.
 */
#include "lib/storage/url_lists.h"

namespace lk::storage {

size_t UrlLists::add_list() {
    lists_.emplace_back();
    return lists_.size() - 1;
}

// With ends_ holding 3 and 7, index 1 is the bytes from 3 up to 7. The view points into text_, so
// a later add that grows the text can invalidate it.
std::string_view UrlLists::url_at(uint32_t index) const {
    const uint64_t begin = index == 0 ? 0 : ends_[index - 1];
    return std::string_view(text_).substr(begin, ends_[index] - begin);
}

uint32_t UrlLists::add(size_t list, std::string_view url) {
    // The row before is the last URL copied: the same text means the same row.
    if (ends_.empty() || url_at(static_cast<uint32_t>(ends_.size() - 1)) != url) {
        text_.append(url);
        ends_.push_back(text_.size());
    }
    // Adding a, a, b, a gives entries 0, 0, 1, 2: only the latest URL is compared, so one that
    // returns later is copied again.
    const auto entry = static_cast<uint32_t>(ends_.size() - 1);
    lists_[list].push_back(entry);
    return entry;
}

void UrlLists::write(json::Writer& out, size_t list) const {
    out.begin_array();
    for (uint32_t index : lists_[list]) out.string(url_at(index));
    out.end_array();
}

std::string UrlLists::json(size_t list) const {
    json::Writer out;
    write(out, list);
    return std::move(out).text();
}

std::vector<std::string> UrlLists::strings(size_t list) const {
    std::vector<std::string> urls;
    urls.reserve(lists_[list].size());
    for (uint32_t index : lists_[list]) urls.emplace_back(url_at(index));
    return urls;
}

}  // namespace lk::storage
