/*
 * Decides whether a page goes to the renderer, asks for the render and turns the answer into the
 * page's new text, final URL, findings and extracted values.
 */
#include "lib/crawler/render_request.h"

#include "lib/network/renderer_protocol.h"
#include "platform/base/strings.h"
#include "platform/json/writer.h"

namespace lk::crawler {

// Stricter than body_may_be_html: "application/xhtml+xml", "Text/HTML" or a missing type gives
// false here, though such a body is still analysed as HTML.
bool should_render(const RenderSettings& settings, std::string_view content_type) {
    return (settings.render_javascript || settings.extraction_script.has_value()) &&
           contains(content_type, "text/html");
}

Result<http::Client> make_renderer_client(std::chrono::seconds timeout) {
    return network::renderer_client(std::chrono::duration_cast<std::chrono::milliseconds>(timeout));
}

std::optional<RenderedPage> request_render(const RenderSettings& settings, const http::Client& renderer_client,
                                           std::string_view page_url) {
    http::Headers headers;
    for (const auto& [name, value] : settings.custom_headers) headers.set(name, value);
    std::string body = network::crawl_render_request_body(page_url, settings.user_agent, settings.timeout_seconds,
                                                          headers, settings.extraction_script);
    std::optional<network::RenderOutput> output =
        network::request_render(renderer_client, settings.renderer_url, std::move(body));
    if (!output) return std::nullopt;

    RenderedPage page;
    page.html = std::move(output->html);
    page.final_url = std::move(output->finalUrl);
    page.accessibility_issues = std::move(output->accessibilityIssues);
    page.javascript_errors = std::move(output->javascriptErrors);
    // Any other kind, null included, leaves the extractions empty; the rendered page is still
    // returned.
    if (output->extractionResult.kind() == json::Kind::object) {
        for (const auto& [name, value] : output->extractionResult.as_object()) {
            // A string is stored without its quotes, so the string "12" and the number 12 both end
            // up as 12, while a list keeps its JSON form, as in ["a","b"].
            page.custom_extractions[name] =
                value.kind() == json::Kind::string ? value.as_string() : json::to_text(value);
        }
    }
    return page;
}

}  // namespace lk::crawler
