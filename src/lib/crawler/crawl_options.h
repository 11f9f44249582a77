#pragma once
// CrawlOptions: the configuration of one crawl as the interface sends it. Every field is
// optional, and so is the record: no options crawls with every default. The readers keep the
// values as sent (blank texts included); defaults and clamps are applied when a crawl starts.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/analysis/extraction.h"
#include "platform/base/result.h"
#include "platform/json/record.h"
#include "platform/json/value.h"

namespace lk::crawler {

struct CrawlOptions {
    std::optional<std::string> userAgent;
    std::optional<uint64_t> timeout;
    std::optional<bool> respectRobots;
    std::optional<bool> renderJavascript;
    std::optional<std::string> rendererUrl;
    std::optional<std::string> includeRegex;
    std::optional<std::string> excludeRegex;
    std::optional<uint64_t> maxDepth;
    std::optional<bool> removeQuery;
    std::optional<std::map<std::string, std::string>> customHeaders;
    std::optional<uint64_t> concurrency;
    std::optional<std::string> proxyUrl;
    std::optional<std::string> pacScript;
    std::optional<std::string> cookies;
    std::optional<std::vector<std::string>> stripParameters;
    std::optional<std::vector<std::string>> preserveParameters;
    std::optional<std::string> stripParameterRegex;
    std::optional<bool> sortQueryParameters;
    std::optional<bool> removeEmptyParameters;
    std::optional<std::string> rewritePattern;
    std::optional<std::string> rewriteReplacement;
    std::optional<std::vector<std::string>> rewriteRules;
    std::optional<std::string> loginUrl;
    std::optional<std::map<std::string, std::string>> loginFields;
    std::optional<std::string> contentAreaSelector;
    std::optional<std::vector<std::string>> excludeContentSelectors;
    std::optional<std::vector<analysis::CrawlExtractionRule>> customExtractions;
    std::optional<std::vector<std::string>> customRobotsRules;
    std::optional<uint64_t> maxPageSizeKb;
    std::optional<uint64_t> maxLinksPerPage;
    std::optional<uint64_t> maxRedirects;
    std::optional<bool> languageToolEnabled;
    std::optional<std::string> languageToolUrl;
    std::optional<std::string> languageToolLanguage;
    std::optional<uint64_t> languageToolMaxChars;
    // "host:port" of a site on the user's own machine or network that they allowed this crawl
    // to reach; it counts only when it is the start URL's own host and port.
    std::optional<std::string> allowedLocalOrigin;

    bool operator==(const CrawlOptions&) const = default;
};

// Stored JSON text (crawl_jobs.options_json) to options; "null" gives none. A key given twice
// makes the text unreadable.
Result<std::optional<CrawlOptions>> parse_crawl_options(std::string_view text);
// An already parsed value (a command's `options` argument); null gives none.
Result<std::optional<CrawlOptions>> crawl_options_from_value(const json::Value& value);
// Compact JSON with all 36 keys in order, absent ones as null; no options is "null".
std::string crawl_options_to_json(const std::optional<CrawlOptions>& options);
// The copy a job may store: the six fields that can carry secrets are made absent.
std::optional<CrawlOptions> resumable_crawl_options(const std::optional<CrawlOptions>& options);

}  // namespace lk::crawler

template <>
struct lk::json::Record<lk::crawler::CrawlOptions> {
    using O = lk::crawler::CrawlOptions;
    static constexpr std::string_view name = "CrawlOptions";
    static constexpr auto fields = std::make_tuple(
        lk::json::optional("userAgent", &O::userAgent),
        lk::json::optional("timeout", &O::timeout),
        lk::json::optional("respectRobots", &O::respectRobots),
        lk::json::optional("renderJavascript", &O::renderJavascript),
        lk::json::optional("rendererUrl", &O::rendererUrl),
        lk::json::optional("includeRegex", &O::includeRegex),
        lk::json::optional("excludeRegex", &O::excludeRegex),
        lk::json::optional("maxDepth", &O::maxDepth),
        lk::json::optional("removeQuery", &O::removeQuery),
        lk::json::optional("customHeaders", &O::customHeaders),
        lk::json::optional("concurrency", &O::concurrency),
        lk::json::optional("proxyUrl", &O::proxyUrl),
        lk::json::optional("pacScript", &O::pacScript),
        lk::json::optional("cookies", &O::cookies),
        lk::json::optional("stripParameters", &O::stripParameters),
        lk::json::optional("preserveParameters", &O::preserveParameters),
        lk::json::optional("stripParameterRegex", &O::stripParameterRegex),
        lk::json::optional("sortQueryParameters", &O::sortQueryParameters),
        lk::json::optional("removeEmptyParameters", &O::removeEmptyParameters),
        lk::json::optional("rewritePattern", &O::rewritePattern),
        lk::json::optional("rewriteReplacement", &O::rewriteReplacement),
        lk::json::optional("rewriteRules", &O::rewriteRules),
        lk::json::optional("loginUrl", &O::loginUrl),
        lk::json::optional("loginFields", &O::loginFields),
        lk::json::optional("contentAreaSelector", &O::contentAreaSelector),
        lk::json::optional("excludeContentSelectors", &O::excludeContentSelectors),
        lk::json::optional("customExtractions", &O::customExtractions),
        lk::json::optional("customRobotsRules", &O::customRobotsRules),
        lk::json::optional("maxPageSizeKb", &O::maxPageSizeKb),
        lk::json::optional("maxLinksPerPage", &O::maxLinksPerPage),
        lk::json::optional("maxRedirects", &O::maxRedirects),
        lk::json::optional("languageToolEnabled", &O::languageToolEnabled),
        lk::json::optional("languageToolUrl", &O::languageToolUrl),
        lk::json::optional("languageToolLanguage", &O::languageToolLanguage),
        lk::json::optional("languageToolMaxChars", &O::languageToolMaxChars),
        // Added after stored options were written: a record without it still reads.
        lk::json::defaulted("allowedLocalOrigin", &O::allowedLocalOrigin));
};
