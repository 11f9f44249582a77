/*
 * Cuts a URL into scheme, host and port by plain text scanning, and resolves references through
 * the full URL parser. The splitter works from left to right and neither decodes nor checks the
 * host.
 */
#include "platform/http/url_parts.h"

#include "platform/base/strings.h"
#include "platform/url/url.h"

namespace lk::http {

std::optional<UrlParts> split_url(std::string_view url) {
    size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    UrlParts parts;
    parts.scheme = ascii_lower(url.substr(0, colon));
    for (char c : parts.scheme)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))
            return std::nullopt;
    std::string_view rest = url.substr(colon + 1);
    // Without "//" there is no authority to read: "localhost:8080" yields the scheme "localhost"
    // and no host.
    if (!starts_with(rest, "//")) return parts;
    rest.remove_prefix(2);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // The last @ ends the user info, so "u:p@x@host:81" leaves "host:81". The path was cut off
    // before, so an @ in it does not count.
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view port_text;
    // A bracketed address has colons of its own, so a port is looked for only after the bracket.
    // The brackets stay in the host.
    if (!authority.empty() && authority.front() == '[') {
        size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        parts.host = std::string(authority.substr(0, close + 1));
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port_text = after.substr(1);
        }
    } else {
        size_t port_colon = authority.rfind(':');
        parts.host = std::string(authority.substr(0, port_colon));
        if (port_colon != std::string_view::npos) port_text = authority.substr(port_colon + 1);
    }
    if (!port_text.empty()) {
        auto port = parse_u64(port_text);
        if (!port || *port > 65535) return std::nullopt;
        parts.port = static_cast<uint16_t>(*port);
    } else if (parts.scheme == "http") {
        parts.port = 80;
    } else if (parts.scheme == "https") {
        parts.port = 443;
    } else if (parts.scheme == "socks5" || parts.scheme == "socks5h") {
        parts.port = 1080;
    }
    return parts;
}

// The base must parse even when the reference is absolute, or there is no result.
std::optional<std::string> resolve_reference(const std::string& base, const std::string& reference) {
    auto base_url = url::parse(base);
    if (!base_url.ok()) return std::nullopt;
    auto target = url::parse(reference, &*base_url);
    if (!target.ok()) return std::nullopt;
    return std::string(target->href());
}

}  // namespace lk::http
