#include "lib/analysis/cdn.h"

#include "platform/base/strings.h"

namespace lk::analysis {
namespace {

bool present(const ResponseHeaders& headers, std::string_view name) {
    for (const auto& header : headers)
        if (ascii_iequals(header.first, name)) return true;
    return false;
}

// The first server header, lower-cased; empty when absent or when it holds anything but
// visible ASCII and tabs (such a value cannot be read as text reliably).
std::string server_text(const ResponseHeaders& headers) {
    for (const auto& header : headers) {
        if (!ascii_iequals(header.first, "server")) continue;
        for (char c : header.second) {
            auto byte = static_cast<unsigned char>(c);
            if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return {};
        }
        return ascii_lower(header.second);
    }
    return {};
}

}  // namespace

std::string detect_cdn(const ResponseHeaders& headers) {
    const std::string server = server_text(headers);
    if (present(headers, "cf-ray") || contains(server, "cloudflare")) return "Cloudflare";
    if (present(headers, "x-vercel-id") || contains(server, "vercel")) return "Vercel";
    if (present(headers, "x-amz-cf-id") || contains(server, "cloudfront")) return "Amazon CloudFront";
    if (present(headers, "x-fastly-request-id") || present(headers, "fastly-debug-digest")) return "Fastly";
    if (present(headers, "akamai-grn") || present(headers, "x-akamai-transformed")) return "Akamai";
    if (contains(server, "bunnycdn") || present(headers, "cdn-pullzone")) return "Bunny CDN";
    return {};
}

}  // namespace lk::analysis
