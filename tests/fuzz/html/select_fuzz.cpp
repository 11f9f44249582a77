// Parse-and-select on random markup and selectors: the input's first line is the selector
// list, the rest the page. Every parsed list must print to text that parses back to the same
// form, select_first must agree with select_all, and a list must match exactly the union of
// what its items match one by one (a long list is looked up by key and shares prefixes; one
// item alone is tried directly).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/html/matcher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t newline = input.find('\n');
    const std::string_view selector = input.substr(0, newline);
    const std::string_view markup = newline == std::string_view::npos ? "" : input.substr(newline + 1);
    const auto doc = lk::html::Document::parse(markup);
    auto list = lk::html::parse_selector_list(selector);
    if (!list) return 0;
    const std::string printed = lk::html::to_string(*list);
    auto again = lk::html::parse_selector_list(printed);
    if (!again || lk::html::to_string(*again) != printed) abort();
    const auto all = lk::html::select_all(doc, *list);
    const auto first = lk::html::select_first(doc, *list);
    if (first != (all.empty() ? lk::html::kNoNode : all.front())) abort();
    for (auto n : all) (void)doc.joined_text(n);
    if (list->selectors.size() > 1 && list->selectors.size() <= 64) {
        std::vector<lk::html::NodeId> expected;
        for (const auto& item : list->selectors) {
            auto alone = lk::html::parse_selector_list(lk::html::to_string(item));
            if (!alone) abort();
            for (auto n : lk::html::select_all(doc, *alone)) expected.push_back(n);
        }
        std::sort(expected.begin(), expected.end());
        expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
        if (expected != all) abort();
    }
    return 0;
}
