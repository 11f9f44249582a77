#include "lib/crawler/render_request.h"

#include "platform/base/strings.h"

namespace lk::crawler {

bool should_render(const RenderSettings& settings, std::string_view content_type) {
    return (settings.render_javascript || settings.extraction_script.has_value()) &&
           contains(content_type, "text/html");
}

Result<http::Client> make_renderer_client(std::chrono::seconds timeout) {
    http::ClientConfig config;
    config.proxy_mode = http::ProxyMode::kDirect;
    config.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(timeout);
    return http::Client::create(std::move(config));
}

std::optional<RenderedPage> request_render(const RenderSettings&, const http::Client&, std::string_view) {
    return std::nullopt;
}

}  // namespace lk::crawler
