/*
 * Tests the saving, listing and deleting of named crawl configurations, with a StorageDb of its
 * own for each test. Rejected input is checked by its exact message, and accepted input by listing
 * the project's profiles afterwards. Where order matters, the tests overwrite updated_at with SQL,
 * because saves made within one second would otherwise tie.
 */
#include "lib/storage/config_profiles.h"

#include <gtest/gtest.h>

#include "storage_b_support.h"

namespace lk::storage {
namespace {

using test::StorageDb;

// A JSON object text of exactly `chars` characters, its filler made of `unit`.
std::string config_of(size_t chars, const std::string& unit = "a") {
    // Head and tail take 8 characters, so a request for 100,000 adds 99,992 units of filler. With
    // a two-byte unit the character count is the same and only the byte count grows.
    const std::string head = R"({"k":")";
    const std::string tail = R"("})";
    std::string text = head;
    for (size_t i = head.size() + tail.size(); i < chars; ++i) text += unit;
    return text + tail;
}

// A failed listing is recorded as a test failure before the empty list is returned, so a caller
// that expects no profiles cannot pass by mistake.
std::vector<CrawlConfigProfile> list(StorageDb& db, const std::string& project) {
    auto listed = list_crawl_config_profiles(db.shared(), project);
    EXPECT_TRUE(listed.ok()) << listed.message();
    return listed.value_or(std::vector<CrawlConfigProfile>{});
}

TEST(CrawlConfigProfiles, SizeLimitCountsCharactersBeforeParsing) {
    StorageDb db;
    // The limit is inclusive: exactly 100,000 characters are accepted, and one more is refused
    // below.
    EXPECT_TRUE(save_crawl_config_profile(db.shared(), "p", "exact", config_of(100000)).ok());
    // Characters, not bytes: two-byte letters fill 100,000 characters in about 200,000 bytes.
    EXPECT_TRUE(save_crawl_config_profile(db.shared(), "p", "wide", config_of(100000, "\xC3\xA9")).ok());
    EXPECT_EQ(save_crawl_config_profile(db.shared(), "p", "over", config_of(100001)).message(),
              "Crawl configuration exceeds 100,000 characters");
    // Not even valid JSON: the size is still what is reported.
    EXPECT_EQ(save_crawl_config_profile(db.shared(), "p", "over", std::string(100001, '{')).message(),
              "Crawl configuration exceeds 100,000 characters");
}

TEST(CrawlConfigProfiles, ShapeAndSecretChecks) {
    StorageDb db;
    struct Case {
        std::string name, config, message;
    };
    // The checks go by the presence of a top-level key, not its value: null and an empty list are
    // refused too. With both proxyUrl and cookies present the message names cookies, although
    // proxyUrl comes first in the text.
    const std::vector<Case> cases = {
        {" ", "{}", "Project and profile name are required"},
        {"n", "[1]", "Crawl configuration must be a JSON object"},
        {"n", "\"text\"", "Crawl configuration must be a JSON object"},
        {"n", " 42 ", "Crawl configuration must be a JSON object"},
        {"n", "{} x", "Invalid crawl configuration JSON: trailing characters at line 1 column 4"},
        {"n", "{\"a\":", "Invalid crawl configuration JSON: EOF while parsing a value at line 1 column 5"},
        {"n", R"({"proxyUrl":"http://u:p@proxy","cookies":"a=b"})",
         "Crawl profiles must not contain secret field cookies"},
        {"n", R"({"customHeaders":{},"loginFields":[]})",
         "Crawl profiles must not contain secret field loginFields"},
        {"n", R"({"proxyUrl":null})", "Crawl profiles must not contain secret field proxyUrl"},
    };
    // Every case must fail, and the configuration is printed to tell which one did not give its
    // message.
    for (const Case& c : cases) {
        EXPECT_EQ(save_crawl_config_profile(db.shared(), "p", c.name, c.config).message(), c.message)
            << c.config;
    }
    EXPECT_EQ(save_crawl_config_profile(db.shared(), "", "n", "{}").message(),
              "Project and profile name are required");
    // None of the refused saves left a profile behind.
    EXPECT_TRUE(list(db, "p").empty());

    // Keys other than the four, and secrets nested below the top level, are stored.
    EXPECT_TRUE(save_crawl_config_profile(db.shared(), "p", "pac",
                                          R"({"pacScript":"function x(){}","loginUrl":"https://a/","nested":{"cookies":1}})")
                    .ok());
}

TEST(CrawlConfigProfiles, SavingANameAgainKeepsTheIdAndMovesItFirst) {
    StorageDb db;
    // Uneven spacing, a line break and keys out of alphabetical order would all show if the text
    // were parsed and written out again.
    const std::string config = "{ \"b\" : 1,\n  \"a\":[ ] }";
    auto first = save_crawl_config_profile(db.shared(), "p", "Fast", config);
    auto second = save_crawl_config_profile(db.shared(), "p", "Slow", "{}");
    ASSERT_TRUE(first.ok() && second.ok());
    // Ages both profiles so that the next save gets a visibly newer time. Without this, a tie
    // within one second would put Slow first by its higher id.
    db.exec("UPDATE crawl_config_profiles SET updated_at='2020-01-01 00:00:00'");

    // The blanks around the name are trimmed before the lookup, so this updates Fast and returns
    // its id instead of adding a third profile.
    auto again = save_crawl_config_profile(db.shared(), "p", "  Fast ", R"({"depth":3})");
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *first);
    auto profiles = list(db, "p");
    ASSERT_EQ(profiles.size(), 2u);
    EXPECT_EQ(profiles[0].id, *first);
    EXPECT_EQ(profiles[0].configJson, R"({"depth":3})");
    EXPECT_NE(profiles[0].updatedAt, "2020-01-01 00:00:00");
    EXPECT_EQ(profiles[1].configJson, "{}");

    // The text comes back as sent, as one JSON string.
    ASSERT_TRUE(save_crawl_config_profile(db.shared(), "q", "Raw", config).ok());
    auto raw = list(db, "q");
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_EQ(raw[0].configJson, config);
    // The configuration is written as an escaped string, not as a nested object, so its spacing
    // and key order survive the outer JSON.
    EXPECT_EQ(json::to_text(raw[0]),
              lk::cat(R"({"id":)", raw[0].id, R"(,"projectId":"q","name":"Raw","configJson":"{ \"b\" : 1,\n  \"a\":[ ] }","updatedAt":")",
                      raw[0].updatedAt, "\"}"));
}

TEST(CrawlConfigProfiles, ListsTheFiftyNewestByTimeThenId) {
    StorageDb db;
    // One profile more than the list returns, so that exactly one has to drop out.
    for (int i = 0; i < 51; ++i) {
        ASSERT_TRUE(save_crawl_config_profile(db.shared(), "p", lk::cat("profile ", i), "{}").ok());
    }
    // All in the same second except the first, which is older.
    db.exec("UPDATE crawl_config_profiles SET updated_at='2024-05-01 10:00:00'");
    // The other 50 share one time and are ordered by id, highest first: profile 50 leads and
    // profile 1 is last. The older profile 0 would be the 51st.
    db.exec("UPDATE crawl_config_profiles SET updated_at='2024-05-01 09:00:00' WHERE name='profile 0'");
    auto profiles = list(db, "p");
    ASSERT_EQ(profiles.size(), 50u);
    EXPECT_EQ(profiles.front().name, "profile 50");
    EXPECT_EQ(profiles.back().name, "profile 1");
}

TEST(CrawlConfigProfiles, DeleteTouchesOnlyTheProjectsProfile) {
    StorageDb db;
    auto id = save_crawl_config_profile(db.shared(), "p", "Fast", "{}");
    ASSERT_TRUE(id.ok());
    // Deleting under the wrong project reports success but removes nothing, so a caller cannot
    // tell from the result whether a profile was there.
    ASSERT_TRUE(delete_crawl_config_profile(db.shared(), "other", *id).ok());
    EXPECT_EQ(list(db, "p").size(), 1u);
    ASSERT_TRUE(delete_crawl_config_profile(db.shared(), "p", *id).ok());
    EXPECT_TRUE(list(db, "p").empty());
}

}  // namespace
}  // namespace lk::storage
