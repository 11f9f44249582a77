#pragma once
// The few URL facts the client needs of URLs that are already serialised: scheme, host and
// port for pinning, and redirect targets resolved against the URL that answered.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lk::http {

struct UrlParts {
    std::string scheme;  // lower case
    std::string host;    // as written; IPv6 literals keep their brackets
    uint16_t port = 0;   // the explicit port, or the scheme's default (0 when unknown)
};

std::optional<UrlParts> split_url(std::string_view url);

// The serialised absolute URL of `reference` resolved against `base` by the URL parser, or
// nothing when it does not resolve.
std::optional<std::string> resolve_reference(const std::string& base, const std::string& reference);

}  // namespace lk::http
