/*
 * Turns a start URL and the options sent with it into the CrawlSettings a crawl reads, stopping at
 * the first error. prepare_crawl drives it: the destination policy is fixed and the start URL
 * checked, page_rules compiles what needs no request, then the text checker, headers, proxies and
 * clients are added, and the form login and renderer check come last. Each step reads what earlier
 * ones left in the same settings, so their order matters: clients need the headers and the policy,
 * and the login needs the clients.
 */
#include "lib/crawler/crawl_settings.h"

#include <algorithm>
#include <chrono>

#include "lib/analysis/extraction.h"
#include "lib/network/proxy_pool.h"
#include "lib/network/public_destination.h"
#include "lib/network/renderer_protocol.h"
#include "platform/text/unicode.h"

namespace lk::crawler {

namespace {

// The detail is appended as it is, so the text passed in must end with its own separator.
Error fail(std::string_view text, std::string_view detail) {
    std::string message(text);
    message += detail;
    return Error(std::move(message));
}

// A blank text is a success without a pattern; only a text that is there and does not compile
// fails. It is compiled as sent, surrounding white space included.
Result<std::optional<regex::Regex>> compile_unless_blank(const std::optional<std::string>& text,
                                                         std::string_view failure) {
    if (is_blank(text)) return std::optional<regex::Regex>();
    auto compiled = regex::Regex::compile(*text);
    if (!compiled.ok()) return fail(failure, compiled.message());
    return std::optional<regex::Regex>(std::move(*compiled));
}

// The fallback stands in only for an absent value. A sent 0 is clamped like any other: for the
// timeout, 0 becomes 1, 500 becomes 120 and absent gives 20.
uint64_t clamp_sent(const std::optional<uint64_t>& sent, uint64_t fallback, uint64_t low, uint64_t high) {
    return sent ? std::clamp(*sent, low, high) : fallback;
}

}  // namespace

// Absent counts as blank, so a caller told that a text is not blank may dereference it.
bool is_blank(const std::optional<std::string>& text) { return !text || text::trim(*text).empty(); }

EffectiveOptions effective_options(const std::optional<CrawlOptions>& options) {
    EffectiveOptions e;
    // No options gives the member initialisers of EffectiveOptions. The fallbacks below repeat
    // those values, so change both together, or an empty record would crawl differently from none.
    if (!options) return e;
    const CrawlOptions& o = *options;
    if (!is_blank(o.userAgent)) e.user_agent = *o.userAgent;
    e.timeout_seconds = clamp_sent(o.timeout, 20, 1, 120);
    e.respect_robots = o.respectRobots.value_or(true);
    e.render_javascript = o.renderJavascript.value_or(false);
    // A sent 0 stays a depth of 0; for the page size and link limits below, 0 means no limit.
    e.max_depth = o.maxDepth.value_or(kUnlimited);
    e.concurrency = clamp_sent(o.concurrency, 4, 1, 32);
    if (o.maxPageSizeKb && *o.maxPageSizeKb != 0) {
        // The option is in KB and the limit in bytes: 512 gives 524,288. Above kUnlimited / 1024
        // the product would wrap round to a small limit, so it is capped instead.
        e.page_size_limit = *o.maxPageSizeKb > kUnlimited / 1024 ? kUnlimited : *o.maxPageSizeKb * 1024;
    }
    if (o.maxLinksPerPage && *o.maxLinksPerPage != 0) e.max_links_per_page = *o.maxLinksPerPage;
    // Only the top is bounded: 0 stays 0, and 80 becomes 50.
    e.max_redirects = o.maxRedirects ? std::min<uint64_t>(*o.maxRedirects, 50) : 10;
    e.language_tool_max_chars = clamp_sent(o.languageToolMaxChars, 20000, 1000, 50000);
    if (!is_blank(o.languageToolLanguage)) e.language_tool_language = *o.languageToolLanguage;
    return e;
}

Result<UrlNormalization> url_normalization(const CrawlOptions& o) {
    UrlNormalization n;
    n.remove_query = o.removeQuery.value_or(false);
    if (o.stripParameters) n.strip.insert(o.stripParameters->begin(), o.stripParameters->end());
    if (o.preserveParameters) n.preserve.insert(o.preserveParameters->begin(), o.preserveParameters->end());
    TRY(n.strip_pattern, compile_unless_blank(o.stripParameterRegex, "Invalid parameter regex: "));
    n.sort_parameters = o.sortQueryParameters.value_or(false);
    n.remove_empty = o.removeEmptyParameters.value_or(false);
    TRY(auto first, compile_unless_blank(o.rewritePattern, "Invalid rewrite regex: "));
    // This pair goes into the list ahead of rewriteRules. Without a replacement the match is
    // replaced by nothing, and a replacement sent without a pattern is ignored.
    if (first) n.rewrites.push_back({std::move(*first), o.rewriteReplacement.value_or(std::string())});
    for (const std::string& rule : o.rewriteRules.value_or(std::vector<std::string>())) {
        // The first arrow splits the rule, so a replacement may contain "=>" but a pattern may
        // not: "a => b => c" gives the pattern "a" and the replacement "b => c". A blank rule has
        // no arrow and is an error, not skipped.
        const size_t arrow = rule.find("=>");
        if (arrow == std::string::npos) return fail("Invalid rewrite rule (expected regex => replacement): ", rule);
        auto pattern = regex::Regex::compile(text::trim(std::string_view(rule).substr(0, arrow)));
        if (!pattern.ok()) return fail("Invalid rewrite regex: ", pattern.message());
        // The arrow was found, so arrow + 2 is at most the rule's length and substr cannot throw;
        // a rule ending in "=>" gets an empty replacement.
        n.rewrites.push_back({std::move(*pattern), std::string(text::trim(std::string_view(rule).substr(arrow + 2)))});
    }
    return n;
}

}  // namespace lk::crawler

namespace lk::crawler {

namespace {

// The result becomes the default headers of each client, so a bad name or value ends the set-up
// here, before a page is requested.
Result<http::Headers> build_header_map(const CrawlOptions& o) {
    http::Headers map;
    if (o.customHeaders) {
        for (const auto& [name, value] : *o.customHeaders) {
            if (auto valid = http::validate_header_name(name); !valid.ok())
                return fail("Invalid header name: ", valid.message());
            if (auto valid = http::validate_header_value(value); !valid.ok())
                return fail("Invalid header value: ", valid.message());
            map.set(name, value);
        }
    }
    if (!is_blank(o.cookies)) {
        if (auto valid = http::validate_header_value(*o.cookies); !valid.ok())
            return fail("Invalid cookie header: ", valid.message());
        map.set("Cookie", *o.cookies);
    }
    return map;
}

Result<http::Client> build_client(const CrawlSettings& s, const ProxyEntry& proxy) {
    http::ClientConfig config;
    // The crawl handles page redirects itself: each gets its own row and its target goes back to
    // the frontier, with max_redirects weighed there.
    config.redirect_limit.reset();
    config.user_agent = s.effective.user_agent;
    config.default_headers = s.header_map;
    // Cookies set by the form login's answer stay in this client for its later page requests.
    config.cookie_store = true;
    config.timeout = std::chrono::seconds(s.effective.timeout_seconds);
    if (proxy) {
        if (auto valid = http::validate_proxy_url(*proxy); !valid.ok()) return fail("Invalid proxy: ", valid.message());
        config.proxy_mode = http::ProxyMode::kUrl;
        config.proxy = *proxy;
    } else {
        config.proxy_mode = http::ProxyMode::kDirect;
    }
    // The policy is read here, so s.destinations must be set before the first client is built.
    config.destination_guard = network::public_destination_guard(s.destinations);
    return http::Client::create(std::move(config));
}

// Needs loginFields to be present, which prepare_crawl checks first. Each client keeps its own
// cookies and the pages are spread over all of them, so each one logs in: three proxies mean three
// posts, and one failure ends the set-up.
Status form_login(const CrawlSettings& s, const url::Url& login_url) {
    std::vector<std::pair<std::string, std::string>> fields(s.options.loginFields->begin(),
                                                            s.options.loginFields->end());
    for (const http::Client& client : s.clients) {
        http::Request request = http::Request::form_post(std::string(login_url.href()), fields);
        // Only the status matters; a body the site sends along is never waited for.
        request.on_head = [](const http::ResponseHead&) { return http::HeadAction::kSkipBody; };
        auto answer = client.fetch(std::move(request));
        if (!answer.ok()) return fail("Form login failed: ", answer.message());
        // A redirect counts as success, as many login forms answer with one: 302 passes, 401 does
        // not.
        if (answer->status < 200 || answer->status > 399)
            return Error("Form login returned HTTP " + std::to_string(answer->status));
    }
    return ok_status();
}

// The manual pool, or the PAC answer for the start URL (with a direct entry at the end when
// it allows one), or one direct entry.
Result<std::vector<ProxyEntry>> proxy_list(const CrawlSettings& s, const CrawlOptions& o) {
    // Parsed even when a PAC script is given, so that sending both can be refused below.
    TRY(std::vector<std::string> manual, network::parse_proxy_urls(o.proxyUrl));
    std::vector<ProxyEntry> entries;
    bool allows_direct = false;
    if (!is_blank(o.pacScript)) {
        if (!manual.empty()) return Error("Use either a PAC script or a manual proxy pool, not both");
        // Asked once, for the normalised start URL; the answer serves the whole crawl.
        TRY(network::PacResolution pac,
            network::request_pac_resolution(s.renderer_url, *o.pacScript, s.start_url.href()));
        for (std::string& proxy : pac.proxies) entries.emplace_back(std::move(proxy));
        allows_direct = pac.allowsDirect;
    } else {
        for (std::string& proxy : manual) entries.emplace_back(std::move(proxy));
    }
    // Keeps the list from being empty, so that there is a client for primary_client(). A PAC
    // answer of two proxies that allows direct gives three entries; a manual pool of two stays at
    // two.
    if (entries.empty() || allows_direct) entries.emplace_back(std::nullopt);
    return entries;
}

}  // namespace

network::DestinationPolicy crawl_destinations(const url::Url& start_url, const std::optional<CrawlOptions>& sent) {
    std::optional<network::LocalOrigin> allowed;
    // The permission was given for one site; carried over to another start URL (a stored
    // profile, a changed address) it allows nothing.
    if (sent && sent->allowedLocalOrigin) {
        // Host and port must both match: permission for "localhost:3000" does nothing for a start
        // URL on "localhost:8080".
        auto start = network::LocalOrigin::of(start_url);
        if (start && start->text() == *sent->allowedLocalOrigin) allowed = std::move(start);
    }
    return network::crawl_destination_policy(std::move(allowed));
}

Result<CrawlSettings> page_rules(const url::Url& start_url, const std::optional<CrawlOptions>& sent) {
    if (!start_url.has_host() || start_url.host().empty()) return Error("The URL must include a hostname");
    CrawlSettings s{.options = sent.value_or(CrawlOptions{}), .start_url = start_url,
                    .crawl_host = std::string(start_url.host())};
    const CrawlOptions& o = s.options;
    s.effective = effective_options(sent);
    TRY(s.normalization, url_normalization(o));
    // A rewrite rule can leave something that is no longer a URL, and then there is nothing to
    // start from. crawl_host was taken above and keeps the host from before the rewrite.
    auto start = normalize_crawl_url(url::Url(start_url), s.normalization);
    if (!start) return Error("URL rewrite produced an invalid absolute URL");
    s.start_url = std::move(*start);
    TRY(s.include_pattern, compile_unless_blank(o.includeRegex, "Invalid include regex: "));
    TRY(s.exclude_pattern, compile_unless_blank(o.excludeRegex, "Invalid exclude regex: "));
    // An empty list must leave the script absent: the crawl makes a renderer client whenever one
    // is set, even with render_javascript off.
    if (o.customExtractions && !o.customExtractions->empty()) {
        TRY(s.extraction_script, analysis::extraction_script(*o.customExtractions));
    }
    if (!is_blank(o.contentAreaSelector)) {
        auto selector = html::parse_selector_list(*o.contentAreaSelector);
        if (!selector.ok()) return fail("Invalid content area selector: ", *o.contentAreaSelector);
        s.content_area = std::move(*selector);
    }
    for (const std::string& entry : o.excludeContentSelectors.value_or(std::vector<std::string>())) {
        // Blank entries are skipped, while an entry that does not parse ends the set-up.
        if (is_blank(entry)) continue;
        auto selector = html::parse_selector_list(entry);
        if (!selector.ok()) return fail("Invalid content exclusion selector: ", entry);
        s.content_exclusions.push_back(std::move(*selector));
    }
    s.renderer_url = network::renderer_url_or_default(o.rendererUrl);
    return s;
}

// Call this once the settings are in their final place: the pointers lead to members of `s` and do
// not follow it when it is moved. A missing content area is null; missing exclusions are an empty
// list.
PageAnalysisSettings page_analysis_settings(const CrawlSettings& s) {
    PageAnalysisSettings analysis;
    analysis.content_area = s.content_area ? &*s.content_area : nullptr;
    analysis.content_exclusions = &s.content_exclusions;
    analysis.page_size_limit = s.effective.page_size_limit;
    analysis.language_tool = s.checker;
    return analysis;
}

Result<CrawlSettings> prepare_crawl(const std::string& start_text, const std::optional<CrawlOptions>& sent) {
    auto parsed = url::parse(start_text);
    if (!parsed.ok()) return Error("Enter a valid absolute URL");
    // Made from the URL as sent, before any rewrite. It waits in a local because page_rules builds
    // the settings without a policy, and is moved in afterwards.
    network::DestinationPolicy destinations = crawl_destinations(*parsed, sent);
    TRY_STATUS(network::validate_public_url(*parsed, destinations));
    TRY(CrawlSettings s, page_rules(*parsed, sent));
    s.destinations = std::move(destinations);
    const CrawlOptions& o = s.options;
    // The endpoint is looked at only when the checker is on, so a bad address left in a
    // switched-off option does not stop the crawl.
    if (o.languageToolEnabled.value_or(false)) {
        if (is_blank(o.languageToolUrl)) return Error("Enter a LanguageTool-compatible check endpoint");
        auto endpoint = url::parse(*o.languageToolUrl);
        if (!endpoint.ok()) return Error("LanguageTool URL must be an absolute HTTP(S) URL");
        if (endpoint->scheme() != "http" && endpoint->scheme() != "https")
            return Error("LanguageTool URL must use HTTP or HTTPS");
        s.checker = LanguageToolSettings{*o.languageToolUrl, s.effective.language_tool_language,
                                         s.effective.language_tool_max_chars};
    }
    // Must come before the clients, since build_client puts this map into each one's
    // configuration.
    TRY(s.header_map, build_header_map(o));
    TRY(s.proxies, proxy_list(s, o));
    // Clients keep the order of the proxies, and the crawl takes them in turn: with three clients,
    // the first four pages use 0, 1, 2 and 0.
    for (const ProxyEntry& proxy : s.proxies) {
        TRY(auto client, build_client(s, proxy));
        s.clients.push_back(std::move(client));
    }
    if (s.clients.empty()) return Error("No HTTP client could be created");

    if (!is_blank(o.loginUrl)) {
        auto login = url::parse(*o.loginUrl);
        if (!login.ok()) return Error("Enter a valid absolute login URL");
        TRY_STATUS(network::validate_public_url(*login, s.destinations));
        // The hosts must be equal: a login on "login.example.com" is refused for a crawl of
        // "example.com".
        if (!login->has_host() || login->host() != s.crawl_host)
            return Error("Form authentication URL must use the crawled hostname");
        if (o.loginFields && !o.loginFields->empty()) {
            // Fields are posted even when cookies were sent too. Without fields the cookies,
            // already in the header map, serve as the session; with neither, a login URL is an
            // error.
            TRY_STATUS(form_login(s, *login));
        } else if (is_blank(o.cookies)) {
            return Error("Add form login fields or capture a browser cookie session");
        }
    }
    // Comes last, so a failure in an earlier step is reported first. An extraction script alone
    // does not bring on this check.
    if (s.effective.render_javascript) {
        // Straight to the renderer on the user's machine, never through the crawl's proxies
        // or with its cookies and headers.
        TRY_STATUS(network::check_renderer_health(s.renderer_url, std::chrono::seconds(s.effective.timeout_seconds)));
    }
    return s;
}

}  // namespace lk::crawler
