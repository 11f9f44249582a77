#include "lib/network/public_destination.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/runtime/runtime.h"

namespace lk::network {

IpAddress IpAddress::v4(uint32_t address) {
    IpAddress ip;
    ip.bytes[0] = static_cast<uint8_t>(address >> 24);
    ip.bytes[1] = static_cast<uint8_t>(address >> 16);
    ip.bytes[2] = static_cast<uint8_t>(address >> 8);
    ip.bytes[3] = static_cast<uint8_t>(address);
    return ip;
}

IpAddress IpAddress::v6(const std::array<uint8_t, 16>& address) {
    IpAddress ip;
    ip.is_v6 = true;
    ip.bytes = address;
    return ip;
}

std::string IpAddress::text() const {
    char buffer[INET6_ADDRSTRLEN] = {};
    inet_ntop(is_v6 ? AF_INET6 : AF_INET, bytes.data(), buffer, sizeof buffer);
    return buffer;
}

std::optional<LocalOrigin> LocalOrigin::of(const url::Url& url) {
    if (url.scheme() != "http" && url.scheme() != "https") return std::nullopt;
    if (!url.has_host() || url.host().empty()) return std::nullopt;
    auto port = url.port_or_default();
    if (!port) return std::nullopt;
    return LocalOrigin{std::string(url.host()), *port};
}

std::string LocalOrigin::text() const { return host + ":" + std::to_string(port); }

std::optional<LocalOrigin> LocalOrigin::parse(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // Read as the authority of an http URL, then written back: anything more than a host and
    // a port (a path, a user, a second colon) does not survive the round trip.
    auto url = url::parse(std::string("http://").append(text));
    if (!url.ok()) return std::nullopt;
    auto origin = of(*url);
    if (!origin || origin->text() != text) return std::nullopt;
    return origin;
}

DestinationPolicy crawl_destination_policy(std::optional<LocalOrigin> allowed) {
    return DestinationPolicy{std::move(allowed), std::string(kAllowLocalSiteHint)};
}

DestinationPolicy site_tool_destination_policy(const std::optional<std::string>& allowed_origin) {
    std::optional<LocalOrigin> allowed;
    if (allowed_origin) allowed = LocalOrigin::parse(*allowed_origin);
    return DestinationPolicy{std::move(allowed), std::string(kAllowLocalSiteToolHint)};
}

bool private_outbound_allowed() {
    const char* value = std::getenv("ALLOW_PRIVATE_OUTBOUND");
    return value && std::strcmp(value, "true") == 0;
}

namespace {

bool in_v4(uint32_t address, uint32_t network, int prefix) {
    uint32_t mask = prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix);
    return (address & mask) == network;
}

bool is_refused_v4(uint32_t a) {
    return in_v4(a, 0x0A000000, 8)         // 10.0.0.0/8
           || in_v4(a, 0xAC100000, 12)     // 172.16.0.0/12
           || in_v4(a, 0xC0A80000, 16)     // 192.168.0.0/16
           || in_v4(a, 0x7F000000, 8)      // 127.0.0.0/8
           || in_v4(a, 0xA9FE0000, 16)     // 169.254.0.0/16
           || in_v4(a, 0xE0000000, 4)      // 224.0.0.0/4
           || a == 0 || a == 0xFFFFFFFF;   // unspecified, broadcast
}

uint32_t v4_of(const uint8_t* b) {
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

Error refusal(const DestinationPolicy& policy) {
    return Error(std::string(kPrivateDestinationText) + policy.refusal_hint);
}

bool is_allowed_origin(const url::Url& url, const DestinationPolicy& policy) {
    return policy.allowed_origin && LocalOrigin::of(url) == policy.allowed_origin;
}

// The addresses pass when the URL is the allowed origin or when every one of them is public.
Result<std::vector<IpAddress>> judge(std::vector<IpAddress> addresses, bool allowed, const DestinationPolicy& policy) {
    if (addresses.empty()) return refusal(policy);
    if (allowed) return addresses;
    for (const auto& address : addresses)
        if (is_refused_address(address)) return refusal(policy);
    return addresses;
}

// Every address the system resolver gives for the host, in its order; nothing when the
// lookup fails (the resolver's own error is of no use to the caller).
std::optional<std::vector<IpAddress>> lookup(const std::string& host, const std::string& service) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return std::nullopt;
    std::vector<IpAddress> addresses;
    for (addrinfo* ai = found; ai; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET) {
            const auto* sa = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
            addresses.push_back(IpAddress::v4(ntohl(sa->sin_addr.s_addr)));
        } else if (ai->ai_family == AF_INET6) {
            const auto* sa = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
            std::array<uint8_t, 16> bytes{};
            std::memcpy(bytes.data(), &sa->sin6_addr, 16);
            addresses.push_back(IpAddress::v6(bytes));
        }
    }
    freeaddrinfo(found);
    return addresses;
}

}  // namespace

bool is_refused_address(const IpAddress& address) {
    const auto& b = address.bytes;
    if (!address.is_v6) return is_refused_v4(v4_of(b.data()));
    bool first_80_zero = std::all_of(b.begin(), b.begin() + 10, [](uint8_t x) { return x == 0; });
    if (first_80_zero && b[10] == 0xFF && b[11] == 0xFF) return is_refused_v4(v4_of(&b[12]));  // mapped
    if (first_80_zero && b[10] == 0 && b[11] == 0) {
        uint32_t low = v4_of(&b[12]);
        if (low == 0 || low == 1) return true;  // :: unspecified, ::1 loopback
        return is_refused_v4(low);              // IPv4-compatible
    }
    return (b[0] & 0xFE) == 0xFC                      // fc00::/7
           || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80)  // fe80::/10
           || b[0] == 0xFF;                            // ff00::/8
}

namespace {

// The verdict when it needs no name lookup (a refused scheme or credentials, the override,
// an address literal, no host or port); nothing when the host is a name to look up.
std::optional<Result<std::vector<IpAddress>>> judge_without_lookup(const url::Url& url, const DestinationPolicy& policy) {
    using Verdict = Result<std::vector<IpAddress>>;
    if (url.scheme() != "http" && url.scheme() != "https") return Verdict(Error(std::string(kOnlyHttpUrlsText)));
    if (!url.username().empty() || !url.password().empty()) return Verdict(Error(std::string(kCredentialsText)));
    if (private_outbound_allowed()) return Verdict(std::vector<IpAddress>{});
    if (!url.has_host() || url.host().empty()) return Verdict(Error(std::string(kHostRequiredText)));
    if (!url.port_or_default()) return Verdict(Error(std::string(kPortRequiredText)));

    const bool allowed = is_allowed_origin(url, policy);
    if (auto v4 = url.ipv4_address()) return judge({IpAddress::v4(*v4)}, allowed, policy);
    if (auto v6 = url.ipv6_address()) {
        std::array<uint8_t, 16> bytes{};
        for (size_t i = 0; i < 8; ++i) {
            bytes[2 * i] = static_cast<uint8_t>((*v6)[i] >> 8);
            bytes[2 * i + 1] = static_cast<uint8_t>((*v6)[i]);
        }
        return judge({IpAddress::v6(bytes)}, allowed, policy);
    }
    return std::nullopt;
}

// The guard's answer: the approved addresses as distinct IP literals.
Result<std::vector<std::string>> pins_of(Result<std::vector<IpAddress>> verdict) {
    if (!verdict.ok()) return std::move(verdict).error();
    std::vector<std::string> pins;
    for (const auto& address : *verdict) {
        std::string pin = address.text();
        if (std::find(pins.begin(), pins.end(), pin) == pins.end()) pins.push_back(std::move(pin));
    }
    return pins;
}

}  // namespace

Result<std::vector<IpAddress>> resolve_public_destination(const url::Url& url, const DestinationPolicy& policy) {
    if (auto verdict = judge_without_lookup(url, policy)) return std::move(*verdict);
    auto port = url.port_or_default();

    // The lookup is a job of the blocking pool; this check waits for it. Should the job fail
    // (no thread to run it, an exception inside), the host counts as unresolved.
    std::optional<std::vector<IpAddress>> addresses;
    try {
        addresses = runtime::run_blocking([host = std::string(url.host()), service = std::to_string(*port)] {
            return lookup(host, service);
        }).get();
    } catch (...) {
        addresses.reset();
    }
    if (!addresses) return Error(std::string(kUnresolvedText));
    return judge(std::move(*addresses), is_allowed_origin(url, policy), policy);
}

Status validate_public_url(const url::Url& url, const DestinationPolicy& policy) {
    auto checked = resolve_public_destination(url, policy);
    if (!checked.ok()) return std::move(checked).error();
    return {};
}

http::DestinationGuard public_destination_guard(DestinationPolicy policy) {
    http::StagedDestinationGuard guard;
    // Literals and the override are judged at once; only a name to look up waits.
    guard.immediate = [policy](const std::string& text) -> std::optional<Result<std::vector<std::string>>> {
        auto url = url::parse(text);
        if (!url.ok()) return Result<std::vector<std::string>>(std::move(url).error());
        auto verdict = judge_without_lookup(*url, policy);
        if (!verdict) return std::nullopt;
        return pins_of(std::move(*verdict));
    };
    guard.check = [policy = std::move(policy)](const std::string& text) -> Result<std::vector<std::string>> {
        TRY(url::Url url, url::parse(text));
        return pins_of(resolve_public_destination(url, policy));
    };
    return guard;
}

}  // namespace lk::network
