#pragma once
// The wire format of the local renderer service: its addresses, the request bodies the core
// sends and the strict readers of its answers. Every renderer exchange goes straight to the
// service: never through a crawl's proxies, and without the crawl's cookies or headers on the
// HTTP request itself.
//
// Answer records read strictly: unknown keys are skipped, a listed key given twice, a required
// key missing or a value of another type (null included, except for `extractionResult`) makes
// the whole answer unreadable, with the JSON reader's message.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/http/client.h"
#include "platform/json/record.h"
#include "platform/json/value.h"

namespace lk::network {

inline constexpr std::string_view kDefaultRendererUrl = "http://localhost:18081/render";
inline constexpr std::string_view kRendererHealthPath = "/health";
inline constexpr std::string_view kRendererResolvePacPath = "/resolve-pac";
inline constexpr std::string_view kRendererCaptureSessionPath = "/capture-session";
inline constexpr std::string_view kDefaultRenderUserAgent = "Larkspan/0.1";
// This installation has no container service: the application starts the renderer itself.
inline constexpr std::string_view kRendererUnavailableText =
    "JavaScript renderer is unavailable. Restart Larkspan, which starts its local renderer service (it needs "
    "Node.js 20 or later), and try again.";

// PAC resolution and session capture have no budget of their own in the protocol; a service
// that never answers must not hold a command forever.
inline constexpr std::chrono::seconds kRendererExchangeTimeout{60};

// The renderer service's origin: LARKSPAN_RENDERER when set and not empty (a loopback http
// origin, so tests can start their own service on a free port), else the built-in one; read once
// per process. Pages and scripts travel to it, so it stays on this machine.
inline constexpr const char* kRendererVariable = "LARKSPAN_RENDERER";
inline constexpr std::string_view kDefaultRendererOrigin = "http://localhost:18081";
Result<std::string> renderer_origin();

// `path` at the renderer's origin, for the exchanges whose address is not a crawl option.
Result<std::string> renderer_address(std::string_view path);

// A given address is used exactly as given (even empty); none means "/render" at the renderer's
// origin (the built-in address when LARKSPAN_RENDERER is refused; start-up refuses it first).
std::string renderer_url_or_default(const std::optional<std::string>& renderer_url);

// The render address without every whole trailing "/render" (nothing else is trimmed).
std::string renderer_service_base(std::string_view render_url);
// The base followed by an endpoint path ("/health", "/resolve-pac", "/capture-session").
std::string renderer_endpoint(std::string_view render_url, std::string_view endpoint_path);

// Render request bodies, members in ascending key order.
// The crawl's: extractionScript (script or null), headers (an empty object when none; a name
// given twice keeps its last value at its first place), timeout, url, userAgent.
std::string crawl_render_request_body(std::string_view url, std::string_view user_agent,
                                      uint64_t timeout_seconds, const http::Headers& headers,
                                      const std::optional<std::string>& extraction_script);
// The HTML inspector's: extractionScript, timeout 30, url, userAgent ("Larkspan/0.1" unless
// another one is configured).
std::string inspector_render_request_body(std::string_view url,
                                          const std::optional<std::string>& extraction_script,
                                          std::string_view user_agent = kDefaultRenderUserAgent);
// Page screenshots: screenshot true, timeout, url, userAgent.
std::string screenshot_render_request_body(std::string_view url, std::string_view user_agent,
                                           uint64_t timeout_seconds);
// {"script","url"} and {"actions","url"}.
std::string pac_request_body(std::string_view script, std::string_view url);
std::string capture_request_body(const json::Value& actions, std::string_view url);

struct RenderOutput {
    std::string html;
    std::string finalUrl;
    uint16_t status = 0;
    std::vector<std::string> accessibilityIssues;
    std::vector<std::string> javascriptErrors;
    std::string screenshotDataUrl;
    json::Value extractionResult;  // null when absent
    bool operator==(const RenderOutput&) const = default;
};

struct PacOutput {
    std::string result;
};

struct BrowserSessionCookie {
    std::string name;
    std::string value;
    std::string domain;
    bool operator==(const BrowserSessionCookie&) const = default;
};

struct BrowserSessionOutput {
    std::string finalUrl;
    std::vector<BrowserSessionCookie> cookies;
    std::string screenshotDataUrl;
};

Result<RenderOutput> read_render_output(std::string_view body);
Result<PacOutput> read_pac_output(std::string_view body);
Result<BrowserSessionOutput> read_browser_session_output(std::string_view body);

// A client for renderer exchanges: direct (the proxy environment is ignored), no cookie
// store, no redirects followed, the given whole-request time-out.
Result<http::Client> renderer_client(std::chrono::milliseconds timeout);

// The crawl set-up's health check: GET base + "/health" on a direct client with the given
// time-out; any 2xx passes and the body is not read. Every failure (no answer, another
// status, an address that is no URL) answers kRendererUnavailableText.
Status check_renderer_health(std::string_view render_url, std::chrono::milliseconds timeout);

// POSTs a render body to the render address through `client` and reads the answer. Render
// failures never reach the user: no answer, a status outside 2xx and an unreadable body all
// give nothing, and the caller keeps the page it fetched.
std::optional<RenderOutput> request_render(const http::Client& client, std::string_view render_url,
                                           std::string body);

}  // namespace lk::network

template <>
struct lk::json::Record<lk::network::RenderOutput> {
    using P = lk::network::RenderOutput;
    static constexpr std::string_view name = "RenderOutput";
    static constexpr auto fields = std::make_tuple(
        lk::json::required("html", &P::html), lk::json::required("finalUrl", &P::finalUrl),
        lk::json::required("status", &P::status),
        lk::json::defaulted("accessibilityIssues", &P::accessibilityIssues),
        lk::json::defaulted("javascriptErrors", &P::javascriptErrors),
        lk::json::defaulted("screenshotDataUrl", &P::screenshotDataUrl),
        lk::json::defaulted("extractionResult", &P::extractionResult));
};

template <>
struct lk::json::Record<lk::network::PacOutput> {
    using P = lk::network::PacOutput;
    static constexpr std::string_view name = "PacOutput";
    static constexpr auto fields = std::make_tuple(lk::json::required("result", &P::result));
};

template <>
struct lk::json::Record<lk::network::BrowserSessionCookie> {
    using P = lk::network::BrowserSessionCookie;
    static constexpr std::string_view name = "BrowserSessionCookie";
    static constexpr auto fields =
        std::make_tuple(lk::json::required("name", &P::name), lk::json::required("value", &P::value),
                        lk::json::required("domain", &P::domain));
};

template <>
struct lk::json::Record<lk::network::BrowserSessionOutput> {
    using P = lk::network::BrowserSessionOutput;
    static constexpr std::string_view name = "BrowserSessionOutput";
    static constexpr auto fields = std::make_tuple(
        lk::json::required("finalUrl", &P::finalUrl), lk::json::required("cookies", &P::cookies),
        lk::json::required("screenshotDataUrl", &P::screenshotDataUrl));
};
