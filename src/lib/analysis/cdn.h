#pragma once
// Naming the content delivery network that served a response, from its headers alone.

#include <string>
#include <utility>
#include <vector>

namespace lk::analysis {

// Response headers as received: name and value pairs, in order, names in any case.
using ResponseHeaders = std::vector<std::pair<std::string, std::string>>;

// One of "Cloudflare", "Vercel", "Amazon CloudFront", "Fastly", "Akamai", "Bunny CDN", or the
// empty text when no known network is recognised.
std::string detect_cdn(const ResponseHeaders& headers);

}  // namespace lk::analysis
