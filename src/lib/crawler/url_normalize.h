#pragma once
// The canonical form of every URL a crawl considers (the start URL, links, redirect targets)
// and the key under which the crawl records a URL as seen. Both are pure; the settings are
// built once per crawl and only read afterwards.

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/regex/regex.h"
#include "platform/url/url.h"

namespace lk::crawler {

struct RewriteRule {
    regex::Regex pattern;
    std::string replacement;
};

struct UrlNormalization {
    bool remove_query = false;
    // Parameter names exactly as the user gave them: no trimming, no case folding.
    std::unordered_set<std::string> strip;
    std::unordered_set<std::string> preserve;
    std::optional<regex::Regex> strip_pattern;
    bool sort_parameters = false;
    bool remove_empty = false;
    std::vector<RewriteRule> rewrites;

    // Whether the query is rebuilt at all; without any of these options it is left untouched.
    bool rebuilds_query() const {
        return !strip.empty() || !preserve.empty() || strip_pattern || sort_parameters || remove_empty;
    }
};

// Fragment dropped, query filtered (or dropped), then the rewrite rules over the serialised
// text; none when the rewritten text is no absolute URL.
std::optional<url::Url> normalize_crawl_url(url::Url url, const UrlNormalization& settings);

// The seen-set key: the URL without fragment, an empty path as "/", every trailing "/" of the
// whole text removed.
std::string url_key(const url::Url& url);

}  // namespace lk::crawler
