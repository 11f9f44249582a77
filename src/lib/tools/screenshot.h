#pragma once
// capture_url_screenshot: the local renderer service loads one public page and answers a data
// URL of its image. The page must pass the public-destination policy first. Nothing is stored.

#include <string>
#include <string_view>

#include "lib/tools/renderer_calls.h"
#include "lib/tools/site_access.h"
#include "platform/base/result.h"

namespace lk::tools {

inline constexpr std::string_view kRendererUnavailablePrefix = "Renderer unavailable: ";
inline constexpr std::string_view kRendererStatusPrefix = "Renderer returned HTTP ";
inline constexpr std::string_view kNoScreenshotText = "Renderer did not return a screenshot";

// Blocks the calling thread (the policy may look the host up). Answers the data URL exactly as
// the renderer sent it. Fails with "Invalid URL", the policy's text, "Renderer unavailable:
// <client text>", "Renderer returned HTTP <status>", the reader's text for an answer that is
// not a render answer, or "Renderer did not return a screenshot".
// The render body carries the access's User-Agent.
Result<std::string> capture_url_screenshot(const std::string& url,
                                           std::string_view render_url = kScreenshotRenderUrl,
                                           const SiteAccess& access = {});

}  // namespace lk::tools
