/*
 * Builds the pieces of the calls to the renderer: the token from the environment, a client that
 * connects directly, and the Lighthouse POST with its JSON body. Nothing is sent here; the caller
 * passes the request to a client.
 */
#include "lib/tools/renderer_calls.h"

#include <cstdlib>
#include <utility>

#include "platform/json/writer.h"
#include "platform/text/unicode.h"

namespace lk::tools {

namespace {
constexpr unsigned kRendererRedirectLimit = 10;
}  // namespace

std::optional<std::string> renderer_api_token() {
    const char* value = std::getenv(kRendererTokenVariable);
    // A null pointer must not reach the std::string constructor, so an unset variable is answered
    // first.
    if (value == nullptr) return std::nullopt;
    std::string token(value);
    if (text::trim(token).empty()) return std::nullopt;
    return token;
}

Result<http::Client> renderer_tool_client(std::chrono::milliseconds timeout) {
    http::ClientConfig config;
    config.proxy_mode = http::ProxyMode::kDirect;
    config.redirect_limit = kRendererRedirectLimit;
    config.timeout = timeout;
    return http::Client::create(std::move(config));
}

std::string lighthouse_request_body(std::string_view url) {
    json::Writer w;
    // The JSON writer quotes the address, so it is passed as plain text and not escaped
    // beforehand.
    w.begin_object().key("url").string(url).end_object();
    return std::move(w).text();
}

http::Request lighthouse_request(std::string_view lighthouse_url, std::string_view page_url) {
    http::Request request = http::Request::json_post(std::string(lighthouse_url), lighthouse_request_body(page_url));
    if (std::optional<std::string> token = renderer_api_token()) {
        request.headers.set("Authorization", "Bearer " + *token);
    }
    return request;
}

}  // namespace lk::tools
