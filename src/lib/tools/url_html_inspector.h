#pragma once
// inspect_url_html: one URL as a crawler first meets it. Plain GETs with redirects followed by
// hand (every hop recorded), the HTML the server sent, and on request the final URL rendered
// by the local renderer service, optionally with an extraction script run in the page. Every
// hop passes the access's policy: public addresses and the project's allowed local site.
// Nothing is stored.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/network/page_source_fetch.h"
#include "lib/tools/renderer_calls.h"
#include "lib/tools/site_access.h"
#include "platform/base/result.h"
#include "platform/json/record.h"
#include "platform/json/value.h"

namespace lk::tools {

struct HtmlInspection {
    std::string sourceHtml;
    std::string renderedHtml;
    std::string finalUrl;
    std::vector<network::RedirectHop> redirectChain;
    json::Value extractionResult;  // null when there is none
    // The final response's headers as name and value pairs, in the order received. Written
    // after the other keys, so a reader of the earlier record finds every key where it was.
    std::vector<http::Header> responseHeaders;
};

// Blocks the calling thread. A render is asked for when render_javascript is true or a script
// is given (an empty one too); a render that fails in any way leaves the fetched answer as it
// is, without a message. Fails with the client's text, "Invalid URL" or the URL parser's text
// for a Location that does not resolve, or the policy's text for a refused hop. The requests
// and the render body carry the access's User-Agent.
Result<HtmlInspection> inspect_url_html(const std::string& url, bool render_javascript,
                                        const std::optional<std::string>& extraction_script,
                                        std::string_view render_url = kInspectorRenderUrl,
                                        const SiteAccess& access = {});

}  // namespace lk::tools

template <>
struct lk::json::Record<lk::http::Header> {
    using T = lk::http::Header;
    static constexpr std::string_view name = "ResponseHeader";
    static constexpr auto fields = std::make_tuple(required("name", &T::name), required("value", &T::value));
};

template <>
struct lk::json::Record<lk::tools::HtmlInspection> {
    using T = lk::tools::HtmlInspection;
    static constexpr std::string_view name = "HtmlInspection";
    static constexpr auto fields = std::make_tuple(
        required("sourceHtml", &T::sourceHtml), required("renderedHtml", &T::renderedHtml),
        required("finalUrl", &T::finalUrl), required("redirectChain", &T::redirectChain),
        required("extractionResult", &T::extractionResult), required("responseHeaders", &T::responseHeaders));
};
