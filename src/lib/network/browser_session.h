#pragma once
// Browser-session capture: the renderer opens the login page in a real browser, plays the
// user's actions (fill, click, wait, navigate, ...) and reports the cookies it holds at the
// end; the cookies of the login address's host (and its parent domains) become one Cookie
// header value for the crawl options. Nothing is stored.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/network/renderer_protocol.h"
#include "platform/base/result.h"
#include "platform/json/record.h"
#include "platform/json/value.h"

namespace lk::network {

inline constexpr size_t kMaxSessionActions = 30;
inline constexpr size_t kMaxSessionActionBytes = 100'000;

struct CapturedBrowserSession {
    std::string finalUrl;
    std::string cookieHeader;
    uint64_t cookieCount = 0;
    std::string screenshotDataUrl;
};

struct CookieHeader {
    std::string header;  // "a=1; b=2"
    size_t count = 0;
};

// The cookies whose domain, without its leading dots, equals the host or is a parent domain
// of it (exact bytes: no case folding, no public-suffix list), in the renderer's order.
CookieHeader cookie_header_for_host(std::string_view host, std::vector<BrowserSessionCookie> cookies);

// Checks the login address (an absolute URL passing the public-destination policy) and the
// actions (a JSON array of at most 30 elements, at most 100,000 bytes as compact JSON), has
// the renderer replay them and answers the session. The exchange goes directly to the
// renderer and is bounded by kRendererExchangeTimeout. Blocks the calling thread.
Result<CapturedBrowserSession> capture_browser_session(std::string_view login_url, const json::Value& actions,
                                                       const std::optional<std::string>& renderer_url);

}  // namespace lk::network

template <>
struct lk::json::Record<lk::network::CapturedBrowserSession> {
    using P = lk::network::CapturedBrowserSession;
    static constexpr std::string_view name = "CapturedBrowserSession";
    static constexpr auto fields = std::make_tuple(
        lk::json::required("finalUrl", &P::finalUrl), lk::json::required("cookieHeader", &P::cookieHeader),
        lk::json::required("cookieCount", &P::cookieCount),
        lk::json::required("screenshotDataUrl", &P::screenshotDataUrl));
};
