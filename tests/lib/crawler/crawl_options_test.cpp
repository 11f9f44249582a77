/*
 * Checks how crawl options are read from JSON, as an object or as an array of positional values,
 * and how they are written back. Reading has three outcomes that the tests keep apart: an error, a
 * null that yields no options, and an options struct whose fields may each be unset. The last test
 * also passes options through resumable_crawl_options, which drops the sensitive fields before the
 * text is stored.
 */
#include "lib/crawler/crawl_options.h"

#include <gtest/gtest.h>

#include <string>

namespace lk::crawler {
namespace {

// Builds an array of count nulls, with a comma before each but the first: nulls(2) is
// "[null,null]".
std::string nulls(int count) {
    std::string out = "[";
    for (int i = 0; i < count; ++i) out += i ? ",null" : "null";
    return out + "]";
}

TEST(CrawlOptions, ReadsObjectsArraysAndNull) {
    EXPECT_EQ(*parse_crawl_options("null"), std::nullopt);
    EXPECT_EQ(*parse_crawl_options("{}"), std::optional<CrawlOptions>(CrawlOptions{}));
    // Options stored before the last key was added (35 elements) still read.
    EXPECT_EQ(*parse_crawl_options(nulls(35)), std::optional<CrawlOptions>(CrawlOptions{}));
    EXPECT_EQ(*parse_crawl_options(nulls(36)), std::optional<CrawlOptions>(CrawlOptions{}));
    EXPECT_EQ((*parse_crawl_options(R"({"allowedLocalOrigin":"localhost:8080"})"))->allowedLocalOrigin,
              std::optional<std::string>("localhost:8080"));
    // Unknown keys are skipped, and zero, empty and blank values are kept as given instead of
    // being turned into unset ones.
    auto read = parse_crawl_options(R"({"timeout":0,"rendererUrl":"","unknown":{"a":[1]},"userAgent":"   ",)"
                                    R"("customExtractions":[{"name":"n","mode":"css","expression":"h1"}]})");
    ASSERT_TRUE(read.ok()) << read.message();
    EXPECT_EQ((*read)->timeout, std::optional<uint64_t>(0));
    EXPECT_EQ((*read)->rendererUrl, std::optional<std::string>(""));
    EXPECT_EQ((*read)->userAgent, std::optional<std::string>("   "));
    ASSERT_TRUE((*read)->customExtractions.has_value());
    EXPECT_EQ((*read)->customExtractions->at(0).expression, "h1");
}

TEST(CrawlOptions, RefusesUnreadableRecords) {
    // Lengths 34 and 37 lie just outside the accepted 35 and 36. A repeated key, a number in
    // quotes and an extraction without its expression fail as well.
    for (const std::string& text : {std::string(R"({"timeout":-1})"), std::string(R"({"timeout":2.5})"),
                                   std::string(R"({"concurrency":"4"})"), std::string(R"({"timeout":1,"timeout":2})"),
                                   std::string(R"({"customExtractions":[{"name":"n","mode":"css"}]})"),
                                   nulls(34), nulls(37), std::string("5")})
        EXPECT_FALSE(parse_crawl_options(text).ok()) << text;
    EXPECT_NE(parse_crawl_options(nulls(34)).message().find("expected struct CrawlOptions with 36 elements"),
              std::string::npos);
    EXPECT_NE(parse_crawl_options("\"x\"").message().find("expected struct CrawlOptions"), std::string::npos);
}

TEST(CrawlOptions, WritesAllKeysAndStoresNoSecrets) {
    EXPECT_EQ(crawl_options_to_json(std::nullopt), "null");
    CrawlOptions options;
    options.timeout = 30;
    std::string text = crawl_options_to_json(options);
    // Checks the start and the end of the text, so the key order is fixed and unset fields appear
    // as null.
    EXPECT_EQ(text.rfind(R"({"userAgent":null,"timeout":30,"respectRobots":null,)", 0), 0u) << text;
    EXPECT_TRUE(text.ends_with(R"("languageToolMaxChars":null,"allowedLocalOrigin":null})")) << text;

    auto full = parse_crawl_options(R"({"proxyUrl":"http://u:p@proxy:8080","pacScript":"s","cookies":"a=b",)"
                                    R"("loginUrl":"https://a.test/login","customHeaders":{"X":"y"},)"
                                    R"("loginFields":{"pw":"secret"},"rewriteRules":["a => b"],"maxDepth":3})");
    ASSERT_TRUE(full.ok()) << full.message();
    std::string stored = crawl_options_to_json(resumable_crawl_options(*full));
    // The sensitive keys stay in the text with null as their value; they are not left out.
    for (const char* key : {"proxyUrl", "pacScript", "cookies", "loginUrl", "customHeaders", "loginFields"})
        EXPECT_NE(stored.find(std::string("\"") + key + "\":null"), std::string::npos) << key;
    EXPECT_EQ(stored.find("secret"), std::string::npos);
    EXPECT_NE(stored.find(R"("maxDepth":3)"), std::string::npos);
    EXPECT_NE(stored.find(R"("rewriteRules":["a => b"])"), std::string::npos);
    // Reading the stored text must give back the same reduced options, or a resumed crawl would
    // run with different settings.
    EXPECT_EQ(*parse_crawl_options(stored), resumable_crawl_options(*full));
}

}  // namespace
}  // namespace lk::crawler
