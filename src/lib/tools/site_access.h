#pragma once
// How a site tool may reach a project's site: the one local origin (loopback, private or
// local-only host) the person allowed for the project, and the User-Agent the application is
// configured to send. Every other private destination stays refused, with a text that says
// where the permission is given.

#include <optional>
#include <string>

#include "lib/network/public_destination.h"
#include "lib/network/renderer_protocol.h"

namespace lk::tools {

struct SiteAccess {
    // "host:port" as the crawl option carries it; none when nothing local is allowed.
    std::optional<std::string> allowed_local_origin;
    std::string user_agent{network::kDefaultRenderUserAgent};

    network::DestinationPolicy policy() const {
        return network::site_tool_destination_policy(allowed_local_origin);
    }
};

}  // namespace lk::tools
