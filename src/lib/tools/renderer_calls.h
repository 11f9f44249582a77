#pragma once
// The three fixed exchanges the site tools have with the local renderer service: the HTML
// inspector's render, the page screenshot's render and the Lighthouse audit. The addresses
// are not settings; the functions take them as parameters only so that tests can put a
// scripted service in its place.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/http/client.h"

namespace lk::tools {

inline constexpr std::string_view kInspectorRenderUrl = "http://localhost:18081/render";
inline constexpr std::string_view kScreenshotRenderUrl = "http://localhost:18081/render";
inline constexpr std::string_view kLighthouseUrl = "http://127.0.0.1:18081/lighthouse";

inline constexpr std::chrono::seconds kInspectorRenderTimeout{30};
inline constexpr std::chrono::seconds kScreenshotTimeout{45};
inline constexpr std::chrono::seconds kLighthouseTimeout{180};
// The page time limit the render bodies carry, in seconds.
inline constexpr uint64_t kRenderPageTimeoutSeconds = 30;

inline constexpr const char* kRendererTokenVariable = "RENDERER_API_TOKEN";

// The value of RENDERER_API_TOKEN, read anew on every call, untrimmed; none when the variable
// is unset or holds only white space.
std::optional<std::string> renderer_api_token();

// A client for the screenshot and Lighthouse exchanges: straight to the service (never through
// a proxy), redirects followed up to 10, the given whole-exchange time-out.
Result<http::Client> renderer_tool_client(std::chrono::milliseconds timeout);

// {"url": url}
std::string lighthouse_request_body(std::string_view url);
// POST of the Lighthouse body, with "Authorization: Bearer <token>" when a token is set.
http::Request lighthouse_request(std::string_view lighthouse_url, std::string_view page_url);

}  // namespace lk::tools
