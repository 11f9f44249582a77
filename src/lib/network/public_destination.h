#pragma once
// The public-destination policy: before the core fetches an address that a user typed or a
// page linked to, only plain http and https without credentials pass, and only when every
// address the host resolves to is public. ALLOW_PRIVATE_OUTBOUND=true (exactly) lifts the
// address part for intranet and local crawls.

#include <array>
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

struct IpAddress {
    bool is_v6 = false;
    std::array<uint8_t, 16> bytes{};  // IPv4 in the first four bytes

    static IpAddress v4(uint32_t address);
    static IpAddress v6(const std::array<uint8_t, 16>& address);
    // Dotted IPv4 or compressed IPv6 (without brackets).
    std::string text() const;
};

// Whether the environment lifts the address checks; read anew at every call.
bool private_outbound_allowed();

// Whether an address is refused. An IPv4-mapped (::ffff:a.b.c.d) or IPv4-compatible
// (::a.b.c.d, other than :: and ::1) IPv6 address is judged by its IPv4 address.
bool is_refused_address(const IpAddress& address);

// The destination addresses the check approved, in resolver order; empty when the override
// ended the check before any lookup. A host name is looked up by a job on the blocking pool
// while the calling thread waits for it, so callers on the event loop run the check in a task.
Result<std::vector<IpAddress>> resolve_public_destination(const url::Url& url);

// Success or one of the texts above, without prefix and without the URL.
Status validate_public_url(const url::Url& url);

// A destination guard for HTTP clients: every URL a client sends (redirect targets included)
// passes the policy, and its connection is pinned to the addresses that passed it.
http::DestinationGuard public_destination_guard();

}  // namespace lk::network
