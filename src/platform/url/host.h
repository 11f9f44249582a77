#pragma once
// Hosts as URLs carry them: domains (through UTS #46 to ASCII), IPv4 addresses in every number
// form browsers accept, bracketed IPv6 addresses, and the opaque hosts of non-special schemes.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace lk::url {

// Failure texts of host parsing; stable, documented in docs/url.md.
inline constexpr std::string_view kInvalidDomainCharacter = "invalid domain character";
inline constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
inline constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";
inline constexpr std::string_view kInvalidIdn = "invalid international domain name";

// none: the URL has no host (e.g. "mailto:x"); empty: "file:///x" or "sc:///x".
enum class HostKind : uint8_t { none, empty, domain, ipv4, ipv6, opaque };

// The eight 16-bit pieces of an IPv6 address, most significant first.
using Ipv6Address = std::array<uint16_t, 8>;

struct Host {
    HostKind kind = HostKind::empty;
    std::string text;  // serialised: lower-case ASCII domain, dotted IPv4, "[v6]", opaque
};

// Parses a host as a URL's authority carries it (percent escapes decoded for domains). A
// special scheme's host is a domain or an address; is_opaque is for the other schemes.
Result<Host> parse_host(std::string_view input, bool is_opaque = false);

// The domain-to-ASCII step of host parsing (no percent-decoding, no IPv4 step).
Result<std::string> domain_to_ascii(std::string_view domain);

// IPv4 text in any form URLs accept (dotted, fewer parts, octal, hex); absent when the text is
// not one. Text that does not end in a number is not an IPv4 address either.
std::optional<uint32_t> parse_ipv4(std::string_view text);
// IPv6 text without brackets.
std::optional<Ipv6Address> parse_ipv6(std::string_view text);

std::string serialize_ipv4(uint32_t address);
// Compressed, lower-case hexadecimal, without brackets.
std::string serialize_ipv6(const Ipv6Address& address);

namespace detail {
// domain_to_ascii as it works for long domains, one label at a time, whatever the length; it
// must agree with the one-pass conversion that shorter domains get.
Result<std::string> domain_to_ascii_by_label(std::string_view domain);
// Appends the serialised host to out and answers its kind; out is unchanged on failure.
Result<HostKind> append_host(std::string& out, std::string_view input, bool is_opaque);
}  // namespace detail

}  // namespace lk::url
