/*
 * Checks how crawl options rewrite a URL and how url_key reduces URLs to a form for comparison.
 * CrawlOptions are first compiled by url_normalization, which reports bad patterns, and the result
 * is then applied to a parsed URL by normalize_crawl_url. The tables run both steps through
 * normalized(), while the message and key tests call their functions directly.
 */
#include "lib/crawler/url_normalize.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/crawler/crawl_settings.h"

namespace lk::crawler {
namespace {

std::string normalized(const std::string& input, const CrawlOptions& options) {
    auto settings = url_normalization(options);
    EXPECT_TRUE(settings.ok()) << settings.message();
    auto parsed = url::parse(input);
    EXPECT_TRUE(parsed.ok()) << input;
    auto out = normalize_crawl_url(std::move(*parsed), *settings);
    return out ? std::string(out->href()) : std::string("<none>");
}

struct Case {
    const char* input;
    CrawlOptions options;
    const char* expected;
};

TEST(NormalizeCrawlUrl, QueryOptions) {
    CrawlOptions sort;
    sort.sortQueryParameters = true;
    CrawlOptions empty;
    empty.removeEmptyParameters = true;
    CrawlOptions remove;
    remove.removeQuery = true;
    // Shows that removeQuery wins: the parameter named here is dropped with the rest.
    remove.preserveParameters = std::vector<std::string>{"a"};
    CrawlOptions keep_b;
    keep_b.preserveParameters = std::vector<std::string>{"b", "a"};
    // Parameter a is both preserved and stripped, and stripping wins, so only b remains.
    keep_b.stripParameters = std::vector<std::string>{"a"};
    CrawlOptions keep_z;
    keep_z.preserveParameters = std::vector<std::string>{"z"};
    CrawlOptions strip_lower;
    strip_lower.stripParameters = std::vector<std::string>{"utm"};
    CrawlOptions pattern;
    pattern.stripParameterRegex = "^utm_|sess";
    // Once an option works on the parameters, the query is written anew in form encoding: "%20"
    // becomes "+", "/" becomes "%2F" and a stray "%" becomes "%25". Without options it stays byte
    // for byte. Sorting compares values when names are equal, and a query left empty loses its
    // "?".
    const Case cases[] = {
        {"http://h/p?b=2&a=1#frag", sort, "http://h/p?a=1&b=2"},
        {"http://h/p?a=2&a=1", sort, "http://h/p?a=1&a=2"},
        {"http://h/p?x=a%20b&y=a/b&z=%zz", sort, "http://h/p?x=a+b&y=a%2Fb&z=%25zz"},
        {"http://h/p?x=a%20b&y=a/b&z=%zz", CrawlOptions{}, "http://h/p?x=a%20b&y=a/b&z=%zz"},
        {"http://h/p?a&b=", empty, "http://h/p"},
        {"http://h/p?", sort, "http://h/p"},
        {"http://h/p?", CrawlOptions{}, "http://h/p?"},
        {"http://h/p?a=1&b=2", remove, "http://h/p"},
        {"http://h/p?a=1&b=2&c=3", keep_b, "http://h/p?b=2"},
        {"http://h/p?a=1&b=2", keep_z, "http://h/p"},
        {"http://h/p?UTM=1&utm=2", strip_lower, "http://h/p?UTM=1"},
        {"http://h/p?utm_source=x&mysession=1&keep=%C3%A9", pattern, "http://h/p?keep=%C3%A9"},
    };
    for (const Case& c : cases) EXPECT_EQ(normalized(c.input, c.options), c.expected) << c.input;
}

TEST(NormalizeCrawlUrl, RewriteRules) {
    auto with = [](std::optional<std::string> pattern, std::optional<std::string> replacement,
                   std::vector<std::string> rules = {}) {
        CrawlOptions o;
        o.rewritePattern = std::move(pattern);
        o.rewriteReplacement = std::move(replacement);
        if (!rules.empty()) o.rewriteRules = std::move(rules);
        return o;
    };
    const Case cases[] = {
        {"http://h/a/1", with("^http://(.*)$", "https://$1"), "https://h/a/1"},
        {"http://h/a/1", with("/(\\d)$", "/${1}x"), "http://h/a/1x"},
        {"http://h/a/1", with("/(?P<n>\\d)$", "/$n$$"), "http://h/a/1$"},
        {"http://h/a/1", with("/(\\d)$", "/$1x"), "http://h/a/"},  // $1x names group "1x"
        {"http://h/ab", with("x*", "-"), "<none>"},                // empty matches everywhere
        {"http://h/a", with(std::nullopt, std::nullopt, {" /a$ => /b ", "h/b => h/c?q=1#f"}), "http://h/c?q=1#f"},
        {"http://h/a", with("^http://", ""), "<none>"},
        {"http://h/a", with("   ", "x"), "http://h/a"},  // a blank pattern is no rule
        {"http://h/a", with(std::nullopt, std::nullopt, {" => z"}), "zhztztzpz:z/z/zhz/zaz"},  // matches everywhere
    };
    for (const Case& c : cases) EXPECT_EQ(normalized(c.input, c.options), c.expected) << c.input;
}

TEST(NormalizeCrawlUrl, BadPatternsAndRulesHaveTheirMessages) {
    CrawlOptions o;
    o.stripParameterRegex = "(";
    // Only the start of the message is compared, since rfind from position 0 acts as a prefix
    // test. What follows describes the pattern's own error.
    EXPECT_EQ(url_normalization(o).message().rfind("Invalid parameter regex: ", 0), 0u);
    o = {};
    o.rewritePattern = "[";
    EXPECT_EQ(url_normalization(o).message().rfind("Invalid rewrite regex: ", 0), 0u);
    o = {};
    // The first rule is valid, so the message must quote the entry that failed.
    o.rewriteRules = std::vector<std::string>{"a => b", "no arrow here"};
    EXPECT_EQ(url_normalization(o).message(), "Invalid rewrite rule (expected regex => replacement): no arrow here");
    o.rewriteRules = std::vector<std::string>{"( => b"};
    EXPECT_EQ(url_normalization(o).message().rfind("Invalid rewrite regex: ", 0), 0u);
}

TEST(UrlKey, TrailingSlashesFragmentsAndQueryOrder) {
    auto key = [](const char* text) { return url_key(*url::parse(text)); };
    EXPECT_EQ(key("http://h.com/"), "http://h.com");
    EXPECT_EQ(key("http://h.com/#top"), "http://h.com");
    EXPECT_EQ(key("http://h.com/a/"), key("http://h.com/a//"));
    EXPECT_EQ(key("http://h.com/a/"), key("http://h.com/a"));
    // Trailing slashes are stripped from the whole address, query included, so "?q=/" and "?q="
    // share a key. Parameter order is kept and still tells two addresses apart.
    EXPECT_EQ(key("http://h.com/?q=/"), key("http://h.com/?q="));
    EXPECT_NE(key("http://h.com/?a=1&b=2"), key("http://h.com/?b=2&a=1"));
    EXPECT_EQ(key("HTTP://H.com:80/x"), "http://h.com/x");
    // Not special: an empty path counts as "/", and an opaque path keeps its own slashes.
    EXPECT_EQ(key("foo://h"), key("foo://h/"));
    EXPECT_EQ(key("foo://h/a/#x"), "foo://h/a");
    EXPECT_EQ(key("mailto:a//#x"), "mailto:a");
}

}  // namespace
}  // namespace lk::crawler
