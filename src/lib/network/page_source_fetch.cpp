/*
 * Fetches the text of one page while recording each response on the way to it. One client serves
 * the whole call, and a loop requests the current URL, notes the hop, then either moves to the
 * redirect's target or reads the body and stops. Running out of requests is not an error: the
 * result then has an empty body and the full chain.
 */
#include "lib/network/page_source_fetch.h"

#include <algorithm>

#include "lib/network/public_destination.h"
#include "platform/http/client.h"
#include "platform/text/encoding.h"
#include "platform/text/utf8.h"
#include "platform/url/url.h"

namespace lk::network {

namespace {

using Clock = std::chrono::steady_clock;

bool is_redirect(uint16_t status) { return status >= 300 && status <= 399; }

// A missing Location and one without a text value both come back empty, which the callers treat as
// no redirect.
std::string location_of(const http::Headers& headers) {
    std::optional<std::string_view> value = headers.first_text("Location");
    return value ? std::string(*value) : std::string();
}

}  // namespace

Result<PageSource> fetch_page_source(const std::string& url, const PageSourceFetch& how) {
    const Clock::time_point started = Clock::now();
    http::ClientConfig config;
    config.proxy_mode = http::ProxyMode::kEnvironment;
    std::chrono::milliseconds per_request = kPageSourceRequestTimeout;
    if (how.give_up_after) per_request = std::min(per_request, *how.give_up_after);
    config.timeout = per_request;
    // Set on the client rather than tested once on the starting URL, because the loop below sends
    // every hop through this same client.
    if (how.check == DestinationCheck::kPublicOnly) config.destination_guard = public_destination_guard(how.policy);
    if (!how.user_agent.empty()) config.user_agent = how.user_agent;
    TRY(http::Client client, http::Client::create(std::move(config)));

    Result<url::Url> parsed = url::parse(url);
    if (!parsed.ok()) return Error(kInvalidUrlText);
    url::Url current = std::move(parsed).value();

    PageSource source;
    std::string body;
    for (size_t request = 0; request < kMaxPageSourceRequests; ++request) {
        if (how.give_up_after && Clock::now() - started >= *how.give_up_after) return Error("request timed out");
        http::Request get = http::Request::get(std::string(current.href()));
        // A redirect's body is never looked at: it is not read.
        get.on_head = [](const http::ResponseHead& head) {
            // Must agree with the test after the fetch. A 304 or a 302 without a Location has
            // nowhere to go, so its body is read and it becomes the final answer.
            return is_redirect(head.status) && !location_of(head.headers).empty() ? http::HeadAction::kSkipBody
                                                                                 : http::HeadAction::kReadBody;
        };
        TRY(http::Response response, client.fetch(std::move(get)));
        std::string location = location_of(response.headers);
        // The final response is recorded too, so a page without redirects has a chain of one
        // entry; the headers on the next line are overwritten on each pass.
        source.redirectChain.push_back(RedirectHop{std::string(current.href()), response.status, location});
        source.responseHeaders = response.headers.entries();
        if (is_redirect(response.status) && !location.empty()) {
            TRY(url::Url next, url::parse(location, &current));
            current = std::move(next);
            continue;
        }
        // The byte-order mark decides first, then the Content-Type's charset, then UTF-8; an
        // unreadable body counts as empty text.
        Result<std::string> text = response.text();
        if (text.ok()) body = std::move(text).value();
        break;
    }
    source.html = how.char_limit ? std::string(text::first_chars(body, *how.char_limit)) : std::move(body);
    source.finalUrl = std::string(current.href());
    return source;
}

}  // namespace lk::network
