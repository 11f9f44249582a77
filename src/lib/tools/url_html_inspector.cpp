/*
 * Fetches a page's source and, when asked, replaces part of that answer with a rendered version. A
 * failed fetch ends the call through TRY, whereas every later failure returns the inspection as
 * filled so far. The fetch therefore has to complete and fill all its fields before rendering
 * starts.
 */
#include "lib/tools/url_html_inspector.h"

#include <utility>

#include "lib/network/renderer_protocol.h"
#include "platform/text/utf8.h"

namespace lk::tools {

Result<HtmlInspection> inspect_url_html(const std::string& url, bool render_javascript,
                                        const std::optional<std::string>& extraction_script,
                                        std::string_view render_url, const SiteAccess& access) {
    network::PageSourceFetch how{network::DestinationCheck::kPublicOnly, std::nullopt, access.policy(), access.user_agent};
    TRY(network::PageSource page, network::fetch_page_source(url, how));

    HtmlInspection inspection;
    inspection.sourceHtml = std::move(page.html);
    // A copy, so that renderedHtml holds the source whenever no render takes place or the render
    // fails.
    inspection.renderedHtml = inspection.sourceHtml;
    inspection.finalUrl = std::move(page.finalUrl);
    inspection.redirectChain = std::move(page.redirectChain);
    inspection.responseHeaders = std::move(page.responseHeaders);

    if (!render_javascript && !extraction_script) return inspection;

    // The walk's final URL is rendered, not the one asked for. The renderer is reached
    // directly, never through the environment's proxy.
    Result<http::Client> client = network::renderer_client(kInspectorRenderTimeout);
    if (!client.ok()) return inspection;
    std::optional<network::RenderOutput> rendered = network::request_render(
        *client, render_url, network::inspector_render_request_body(inspection.finalUrl, extraction_script, access.user_agent));
    if (!rendered) return inspection;
    // Only the HTML, final URL and extraction result are replaced. The redirect chain and response
    // headers still describe the plain fetch, even if the page's scripts navigated elsewhere.
    inspection.renderedHtml = std::string(text::first_chars(rendered->html, network::kPageSourceCharLimit));
    inspection.finalUrl = std::move(rendered->finalUrl);
    inspection.extractionResult = std::move(rendered->extractionResult);
    return inspection;
}

}  // namespace lk::tools
