/*
 * Asks the renderer service for a picture of one page and returns the data URL from its answer.
 * The address is parsed and checked against the access policy before a client is made, and a
 * failure at one step ends the call before the next.
 */
#include "lib/tools/screenshot.h"

#include <utility>

#include "lib/network/public_destination.h"
#include "lib/network/renderer_protocol.h"
#include "platform/base/strings.h"
#include "platform/url/url.h"

namespace lk::tools {

Result<std::string> capture_url_screenshot(const std::string& url, std::string_view render_url,
                                           const SiteAccess& access) {
    Result<url::Url> parsed = url::parse(url);
    if (!parsed.ok()) return Error("Invalid URL");
    // Also refuses every scheme but http and https.
    TRY_STATUS(network::validate_public_url(*parsed, access.policy()));

    TRY(http::Client client, renderer_tool_client(kScreenshotTimeout));
    // The parsed form is sent, so the renderer gets the same address that the policy checked.
    http::Request request = http::Request::json_post(
        std::string(render_url), network::screenshot_render_request_body(
                                     parsed->href(), access.user_agent, kRenderPageTimeoutSeconds));
    // Bodies outside 200 to 299 are skipped: for a 503 only the status is needed, which the test
    // below turns into the error.
    request.on_head = [](const http::ResponseHead& head) {
        return head.status >= 200 && head.status <= 299 ? http::HeadAction::kReadBody : http::HeadAction::kSkipBody;
    };
    Result<http::Response> response = client.fetch(std::move(request));
    if (!response.ok()) return Error(cat(kRendererUnavailablePrefix, response.message()));
    if (response->status < 200 || response->status > 299) {
        return Error(cat(kRendererStatusPrefix, std::to_string(response->status)));
    }
    TRY(std::string body, response->body_result());
    TRY(network::RenderOutput output, network::read_render_output(body));
    if (output.screenshotDataUrl.empty()) return Error(std::string(kNoScreenshotText));
    // A member of a local object is not moved by a plain return, so std::move spares a copy of the
    // image text.
    return std::move(output.screenshotDataUrl);
}

}  // namespace lk::tools
