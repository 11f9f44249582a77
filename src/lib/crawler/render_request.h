#pragma once
// Render requests of a crawl: an HTML page is sent to the renderer service when JavaScript
// rendering is on or an extraction script exists, and a usable answer replaces the page text
// the analysis works on. Every failure is silent: the page is then analysed as fetched.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/http/client.h"

namespace lk::crawler {

struct RenderSettings {
    bool render_javascript = false;
    // Built from customExtractions at set-up; absent when there are no rules.
    std::optional<std::string> extraction_script;
    // The render address itself (rendererUrl, or the default one), used as given.
    std::string renderer_url;
    // The userAgent option as sent (a blank one included), else the crawl's default agent.
    std::string user_agent;
    // The crawl's request time-out in whole seconds.
    uint64_t timeout_seconds = 20;
    // customHeaders as given; they travel inside the request body, never as HTTP headers.
    std::map<std::string, std::string> custom_headers;
};

// What a usable render answer gives the page.
struct RenderedPage {
    std::string html;
    std::string final_url;
    std::vector<std::string> accessibility_issues;
    std::vector<std::string> javascript_errors;
    // extractionResult's members: strings as they are, any other value as compact JSON.
    std::map<std::string, std::string> custom_extractions;
};

// Whether the page is rendered: rendering or an extraction script is on, and the content
// type contains "text/html" (case-sensitive, anywhere).
bool should_render(const RenderSettings& settings, std::string_view content_type);

// The client render requests go through: direct (never the crawl's proxies), with the
// crawl's time-out and none of the crawl's Cookie or custom headers. Renderer traffic stays
// on the user's machine, so it carries no destination check.
Result<http::Client> make_renderer_client(std::chrono::seconds timeout);

// Sends the render request for the page URL (serialised) and reads the answer; none when the
// request fails, the status is not 2xx or the body is not a readable render answer.
std::optional<RenderedPage> request_render(const RenderSettings& settings, const http::Client& renderer_client,
                                           std::string_view page_url);

}  // namespace lk::crawler
