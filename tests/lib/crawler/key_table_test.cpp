#include "lib/crawler/key_table.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>

namespace lk::crawler {
namespace {

// Against a map of strings: texts that share a prefix, differ only in length, are empty or
// longer than a block's share, through many growths of the table.
TEST(KeyTable, CountsEveryTextApartThroughGrowth) {
    KeyTable table;
    std::unordered_map<std::string, uint32_t> want;
    auto text_of = [](size_t i) {
        switch (i % 5) {
            case 0: return std::string();
            case 1: return "https://example.com/p/" + std::to_string(i % 7919);
            case 2: return std::string(i % 300, 'a');
            case 3: return i % 1000 == 3 ? std::string(300'000 + i % 3000, 'x') : std::string(i % 50, 'b');
            default: return "https://example.com/p/" + std::to_string(i % 7919) + "/";
        }
    };
    for (size_t i = 0; i < 60'000; ++i) {
        const std::string text = text_of(i);
        bool added = false;
        ++table.counter(text, &added);
        EXPECT_EQ(added, ++want[text] == 1) << i;
    }
    EXPECT_EQ(table.size(), want.size());
    for (const auto& [text, count] : want) {
        EXPECT_EQ(table.count(text), count) << text.substr(0, 40);
        EXPECT_FALSE(table.insert(text));
    }
    EXPECT_EQ(table.count("https://example.com/p/"), 0u);
    EXPECT_FALSE(table.contains("https://example.com/p/7919"));
    EXPECT_TRUE(table.insert("https://example.com/p/7919"));
}

}  // namespace
}  // namespace lk::crawler
