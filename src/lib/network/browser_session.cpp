/*
 * Turns a scripted login into a Cookie header value for one host. The address and actions are
 * checked first, then one JSON POST hands them to the renderer, and its answer is read into
 * cookies, a final URL and a screenshot. Cookies are filtered by the login address's host, not the
 * final URL's, so a login that ends on another site keeps only what applies where it began. A
 * failure at any step returns an error, not a partial session.
 */
#include "lib/network/browser_session.h"

#include "lib/network/public_destination.h"
#include "platform/base/strings.h"
#include "platform/http/client.h"
#include "platform/http/status.h"
#include "platform/json/writer.h"
#include "platform/url/url.h"

namespace lk::network {

namespace {

using http::is_success;

bool cookie_applies(std::string_view host, std::string_view domain) {
    while (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
    if (host == domain) return true;
    return host.size() > domain.size() && ends_with(host, domain) && host[host.size() - domain.size() - 1] == '.';
}

}  // namespace

CookieHeader cookie_header_for_host(std::string_view host, std::vector<BrowserSessionCookie> cookies) {
    CookieHeader result;
    for (const BrowserSessionCookie& cookie : cookies) {
        if (!cookie_applies(host, cookie.domain)) continue;
        // Keyed to the pairs already written, so the separator stands only between pairs; with no
        // matching cookie the header stays empty and the count 0.
        if (result.count > 0) result.header += "; ";
        result.header += cookie.name;
        result.header += '=';
        result.header += cookie.value;
        ++result.count;
    }
    return result;
}

Result<CapturedBrowserSession> capture_browser_session(std::string_view login_url, const json::Value& actions,
                                                       const std::optional<std::string>& renderer_url) {
    Result<url::Url> login = url::parse(login_url);
    if (!login.ok()) return Error("Enter a valid absolute login URL");
    TRY_STATUS(validate_public_url(*login));
    if (!actions.is_array()) return Error("Session actions must be a JSON array");
    if (actions.as_array().size() > kMaxSessionActions) return Error("A session may contain at most 30 actions");
    if (json::to_text(actions).size() > kMaxSessionActionBytes) return Error("Session actions exceed 100,000 bytes");

    const std::string endpoint =
        renderer_endpoint(renderer_url_or_default(renderer_url), kRendererCaptureSessionPath);
    TRY(http::Client client, renderer_client(kRendererExchangeTimeout));
    Result<http::Response> response =
        client.fetch(http::Request::json_post(endpoint, capture_request_body(actions, login_url)));
    if (!response.ok()) return Error(cat("Browser session renderer is unavailable: ", response.message()));
    if (!is_success(response->status)) {
        // When the error body cannot be read as text, the message simply ends after the colon.
        return Error(cat("Browser session capture failed: ", response->text().value_or(std::string())));
    }
    TRY(std::string body, response->body_result());
    TRY(BrowserSessionOutput output, read_browser_session_output(body));

    CookieHeader cookies = cookie_header_for_host(login->host(), std::move(output.cookies));
    CapturedBrowserSession session;
    session.finalUrl = std::move(output.finalUrl);
    session.cookieHeader = std::move(cookies.header);
    session.cookieCount = cookies.count;
    session.screenshotDataUrl = std::move(output.screenshotDataUrl);
    return session;
}

}  // namespace lk::network
