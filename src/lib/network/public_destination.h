#pragma once
// The public-destination policy: before the core fetches an address that a user typed or a
// page linked to, only plain http and https without credentials pass, and only when every
// address the host resolves to is public. ALLOW_PRIVATE_OUTBOUND=true (exactly) lifts the
// address part for tests and scripts. A crawl the user allowed to reach a site on their own
// machine or network lets that one host and port through, and only for that crawl.

#include <array>
#include <optional>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/http/client.h"
#include "platform/url/url.h"

namespace lk::network {

inline constexpr std::string_view kOnlyHttpUrlsText = "Only HTTP(S) URLs are allowed";
inline constexpr std::string_view kCredentialsText = "URLs with embedded credentials are not allowed";
inline constexpr std::string_view kHostRequiredText = "URL hostname is required";
inline constexpr std::string_view kPortRequiredText = "URL port is required";
inline constexpr std::string_view kUnresolvedText = "URL hostname could not be resolved";
inline constexpr std::string_view kPrivateDestinationText =
    "Private, local and special-use destinations are not allowed";
// Appended to a crawl's refusal: the crawl options can allow the site it starts on.
inline constexpr std::string_view kAllowLocalSiteHint =
    ". To crawl a site on your own machine or network, allow it in the crawl options.";
// Appended to the refusal of a tool acting on a project's site (inspectors, Lighthouse,
// monitors, screenshots): the permission is the one Site Crawl keeps for the project.
inline constexpr std::string_view kAllowLocalSiteToolHint =
    ". To use a site on your own machine or network, allow it for this project in Site Crawl's "
    "crawl options.";

// A host (as the URL parser writes it) and port that one crawl may reach whatever addresses
// the host has. Its text form, as the crawl options carry it, is "host:port".
struct LocalOrigin {
    std::string host;
    uint16_t port = 0;

    bool operator==(const LocalOrigin&) const = default;
    // The origin of an http(s) URL with a host, its port written out.
    static std::optional<LocalOrigin> of(const url::Url& url);
    std::string text() const;
    // The origin a "host:port" text names (as text() writes it); none for any other text.
    static std::optional<LocalOrigin> parse(std::string_view text);
};

// What a check lets through besides public addresses, and how its refusal reads. The default
// is the plain public-only policy.
struct DestinationPolicy {
    std::optional<LocalOrigin> allowed_origin;
    std::string refusal_hint;  // appended to kPrivateDestinationText
};

// A crawl's policy: the refusal names the crawl option, and `allowed` (when given) passes.
DestinationPolicy crawl_destination_policy(std::optional<LocalOrigin> allowed);
// A site tool's policy: the project's allowed origin ("host:port", as the crawl option carries
// it) passes, and the refusal says where that permission is given. A text that names no
// origin allows nothing.
DestinationPolicy site_tool_destination_policy(const std::optional<std::string>& allowed_origin);

struct IpAddress {
    bool is_v6 = false;
    std::array<uint8_t, 16> bytes{};  // IPv4 in the first four bytes

    static IpAddress v4(uint32_t address);
    static IpAddress v6(const std::array<uint8_t, 16>& address);
    // Dotted IPv4 or compressed IPv6 (without brackets).
    std::string text() const;
    // The origin a "host:port" text names (as text() writes it); none for any other text.
    static std::optional<LocalOrigin> parse(std::string_view text);
};

// Whether the environment lifts the address checks; read anew at every call.
bool private_outbound_allowed();

// Whether an address is refused. An IPv4-mapped (::ffff:a.b.c.d) or IPv4-compatible
// (::a.b.c.d, other than :: and ::1) IPv6 address is judged by its IPv4 address.
bool is_refused_address(const IpAddress& address);

// The destination addresses the check approved, in resolver order; empty when the override
// ended the check before any lookup. A host name is looked up by a job on the blocking pool
// while the calling thread waits for it, so callers on the event loop run the check in a task.
// The allowed origin of the policy is resolved too, and the connection pinned to what it
// resolves to, but its addresses are not judged.
Result<std::vector<IpAddress>> resolve_public_destination(const url::Url& url, const DestinationPolicy& policy = {});

// Success or one of the texts above, without prefix and without the URL.
Status validate_public_url(const url::Url& url, const DestinationPolicy& policy = {});

// A destination guard for HTTP clients: every URL a client sends (redirect targets included)
// passes the policy, and its connection is pinned to the addresses that passed it.
http::DestinationGuard public_destination_guard(DestinationPolicy policy = {});

}  // namespace lk::network
