/*
 * Builds the JSON bodies the core posts to the local renderer, works out the addresses they go to
 * and reads the answers back into records. Addresses come either from one origin fixed at first
 * use or from a render address the caller supplies, whose trailing "/render" gives way to another
 * endpoint path. The body builders and readers only convert text; the health check and the render
 * request are what send anything. Both fold their failures into a single outcome, so a caller
 * cannot tell one cause from another.
 */
#include "lib/network/renderer_protocol.h"

#include <cstdlib>
#include <utility>

#include "lib/config/app_config.h"

#include "platform/base/strings.h"
#include "platform/http/status.h"
#include "platform/json/writer.h"

namespace lk::network {

namespace {

// Appended to the origin to form the default render address and stripped again to find the service
// base, so both directions must use the same text.
constexpr std::string_view kRenderSuffix = "/render";
constexpr uint64_t kInspectorRenderTimeoutSeconds = 30;

using http::is_success;

}  // namespace

Result<std::string> renderer_origin() {
    // The first call settles the answer for the process, an error included: later changes to the
    // environment have no effect. The object is never deleted, so the pointer stays valid even
    // while other statics are being destroyed.
    static const Result<std::string>* origin = [] {
        const char* set = std::getenv(kRendererVariable);
        return new Result<std::string>(set && set[0]
                                           ? config::parse_loopback_origin(set, kRendererVariable, kDefaultRendererOrigin)
                                           : Result<std::string>(std::string(kDefaultRendererOrigin)));
    }();
    return *origin;
}

Result<std::string> renderer_address(std::string_view path) {
    // A refused origin is returned from here as the error. The path is joined without a separator
    // and must bring its own slash.
    TRY(std::string origin, renderer_origin());
    return cat(origin, path);
}

std::string renderer_url_or_default(const std::optional<std::string>& renderer_url) {
    if (renderer_url) return *renderer_url;
    return renderer_address(kRenderSuffix).value_or(std::string(kDefaultRendererUrl));
}

std::string renderer_service_base(std::string_view render_url) {
    while (ends_with(render_url, kRenderSuffix)) render_url.remove_suffix(kRenderSuffix.size());
    return std::string(render_url);
}

std::string renderer_endpoint(std::string_view render_url, std::string_view endpoint_path) {
    std::string endpoint = renderer_service_base(render_url);
    endpoint += endpoint_path;
    return endpoint;
}

std::string crawl_render_request_body(std::string_view url, std::string_view user_agent,
                                      uint64_t timeout_seconds, const http::Headers& headers,
                                      const std::optional<std::string>& extraction_script) {
    // One member per name: a repeated name keeps the last value where the name first appeared.
    http::Headers unique;
    // Entries A=1, B=2, A=3 come out as A=3, B=2, so the object written below has one member for
    // each name.
    for (const http::Header& header : headers.entries()) unique.set(header.name, header.value);
    json::Writer w;
    w.begin_object();
    w.key("extractionScript");
    if (extraction_script) w.string(*extraction_script);
    else w.null();
    w.key("headers").begin_object();
    for (const http::Header& header : unique.entries()) w.key(header.name).string(header.value);
    w.end_object();
    // This limit, in seconds, only travels in the body; the exchange itself is bounded by the
    // client's own time-out, given in milliseconds.
    w.key("timeout").integer(timeout_seconds);
    w.key("url").string(url);
    w.key("userAgent").string(user_agent);
    w.end_object();
    return std::move(w).text();
}

std::string inspector_render_request_body(std::string_view url,
                                          const std::optional<std::string>& extraction_script,
                                          std::string_view user_agent) {
    json::Writer w;
    w.begin_object();
    w.key("extractionScript");
    if (extraction_script) w.string(*extraction_script);
    else w.null();
    w.key("timeout").integer(kInspectorRenderTimeoutSeconds);
    w.key("url").string(url);
    w.key("userAgent").string(user_agent);
    w.end_object();
    return std::move(w).text();
}

std::string screenshot_render_request_body(std::string_view url, std::string_view user_agent,
                                           uint64_t timeout_seconds) {
    json::Writer w;
    w.begin_object();
    w.key("screenshot").boolean(true);
    w.key("timeout").integer(timeout_seconds);
    w.key("url").string(url);
    w.key("userAgent").string(user_agent);
    w.end_object();
    return std::move(w).text();
}

std::string pac_request_body(std::string_view script, std::string_view url) {
    json::Writer w;
    w.begin_object().key("script").string(script).key("url").string(url).end_object();
    return std::move(w).text();
}

// The actions are written as nested JSON, not as a quoted string.
std::string capture_request_body(const json::Value& actions, std::string_view url) {
    json::Writer w;
    w.begin_object().key("actions").value(actions).key("url").string(url).end_object();
    return std::move(w).text();
}

// An answer with just html, finalUrl and status is enough; the lists and the screenshot then stay
// empty and the extraction result null.
Result<RenderOutput> read_render_output(std::string_view body) {
    return json::from_text<RenderOutput>(body);
}

Result<PacOutput> read_pac_output(std::string_view body) { return json::from_text<PacOutput>(body); }

Result<BrowserSessionOutput> read_browser_session_output(std::string_view body) {
    return json::from_text<BrowserSessionOutput>(body);
}

Result<http::Client> renderer_client(std::chrono::milliseconds timeout) {
    http::ClientConfig config;
    config.proxy_mode = http::ProxyMode::kDirect;
    config.timeout = timeout;
    return http::Client::create(std::move(config));
}

Status check_renderer_health(std::string_view render_url, std::chrono::milliseconds timeout) {
    Result<http::Client> client = renderer_client(timeout);
    if (!client.ok()) return Error(std::string(kRendererUnavailableText));
    http::Request request = http::Request::get(renderer_endpoint(render_url, kRendererHealthPath));
    // The status alone decides, so what the body holds cannot fail the check.
    request.on_head = [](const http::ResponseHead&) { return http::HeadAction::kSkipBody; };
    Result<http::Response> response = client->fetch(std::move(request));
    if (!response.ok() || !is_success(response->status)) {
        return Error(std::string(kRendererUnavailableText));
    }
    return ok_status();
}

std::optional<RenderOutput> request_render(const http::Client& client, std::string_view render_url,
                                           std::string body) {
    // The address is used unchanged here, whereas the health check first reduces it to the service
    // base.
    http::Request request = http::Request::json_post(std::string(render_url), std::move(body));
    // Skipping the body still yields a response, which is why the status is tested again after the
    // fetch.
    request.on_head = [](const http::ResponseHead& head) {
        return is_success(head.status) ? http::HeadAction::kReadBody : http::HeadAction::kSkipBody;
    };
    Result<http::Response> response = client.fetch(std::move(request));
    // The order matters: the response must exist before its status is read, and its body must be
    // readable before it is parsed below.
    if (!response.ok() || !is_success(response->status) || !response->body_readable()) return std::nullopt;
    Result<RenderOutput> output = read_render_output(response->body());
    if (!output.ok()) return std::nullopt;
    return std::move(output).value();
}

}  // namespace lk::network
