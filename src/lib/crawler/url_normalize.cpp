/*
 * Brings URLs to the form the crawl works with and derives the key that tells whether one was
 * seen. Normalising edits the parsed URL first and applies the rewrite rules last, on its text,
 * which is then parsed again. The key is computed separately and changes nothing in the URL it is
 * given.
 */
#include "lib/crawler/url_normalize.h"

#include <algorithm>

#include "platform/url/encoding.h"

namespace lk::crawler {

namespace {

void rebuild_query(url::Url& url, const UrlNormalization& s) {
    std::vector<url::QueryPair> pairs = url::parse_form_urlencoded(url.query().value_or(std::string_view()));
    // The tests run in this order and one hit drops the pair, so a name in both preserve and strip
    // is removed.
    std::erase_if(pairs, [&](const url::QueryPair& pair) {
        const auto& [name, value] = pair;
        if (!s.preserve.empty() && !s.preserve.contains(name)) return true;
        if (s.strip.contains(name)) return true;
        if (s.strip_pattern && s.strip_pattern->is_match(name)) return true;
        return s.remove_empty && value.empty();
    });
    if (s.sort_parameters) std::stable_sort(pairs.begin(), pairs.end());
    // Without this, a query emptied by the filters could leave a bare "?" behind.
    if (pairs.empty()) url.set_query(std::nullopt);
    else url.set_query(url::serialize_form_urlencoded(pairs));
}

}  // namespace

std::optional<url::Url> normalize_crawl_url(url::Url url, const UrlNormalization& settings) {
    url.set_fragment(std::nullopt);
    if (settings.remove_query) url.set_query(std::nullopt);
    else if (settings.rebuilds_query()) rebuild_query(url, settings);
    if (settings.rewrites.empty()) return url;
    std::string text(url.href());
    // Each rule works on the output of the one before, so their order matters.
    for (const RewriteRule& rule : settings.rewrites) text = rule.pattern.replace_all(text, rule.replacement);
    auto parsed = url::parse(text);
    if (!parsed.ok()) return std::nullopt;
    return std::move(*parsed);
}

std::string url_key(const url::Url& url) {
    // Most URLs are their key already, but for the trailing slashes: no copy to re-serialise.
    if (!url.fragment() && !url.path().empty()) {
        std::string_view text = url.href();
        while (!text.empty() && text.back() == '/') text.remove_suffix(1);
        return std::string(text);
    }
    url::Url copy = url;
    copy.set_fragment(std::nullopt);
    if (copy.path().empty()) copy.set_path("/");
    std::string key(copy.href());
    while (!key.empty() && key.back() == '/') key.pop_back();
    return key;
}

}  // namespace lk::crawler
