#pragma once
// WHATWG URL records: parsing (with or without a base), serialisation, origin and the few
// setters the crawler needs. A Url keeps its serialisation in one string and the component
// boundaries as offsets into it, so parsing costs one allocation and href() costs none.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/url/host.h"

namespace lk::url {

// Failure texts of the parser, one per kind of failure. They are stable: callers hand them on
// as "the URL parser's error text".
inline constexpr std::string_view kRelativeWithoutBase = "relative URL without a base";
inline constexpr std::string_view kEmptyHost = "empty host";
inline constexpr std::string_view kInvalidPort = "invalid port number";

class Url {
public:
    Url(const Url&) = default;
    Url(Url&&) noexcept = default;
    Url& operator=(const Url&) = default;
    Url& operator=(Url&&) noexcept = default;

    // The serialisation (with fragment).
    std::string_view href() const { return href_; }
    // The scheme, lower case, without ":".
    std::string_view scheme() const { return std::string_view(href_).substr(0, scheme_end_); }
    // http, https, ws, wss, ftp or file.
    bool is_special() const { return scheme_kind_ != SchemeKind::other; }

    std::string_view username() const;
    std::string_view password() const;
    bool has_credentials() const { return has_host() && host_start_ > scheme_end_ + 3; }

    HostKind host_kind() const { return host_kind_; }
    bool has_host() const { return host_kind_ != HostKind::none; }
    // The serialised host: a domain, dotted IPv4, bracketed IPv6 or an opaque host; empty when
    // the host is empty or absent.
    std::string_view host() const { return slice(host_start_, host_end_); }
    // The IPv4 or IPv6 address of the host, when the host is one.
    std::optional<uint32_t> ipv4_address() const;
    std::optional<Ipv6Address> ipv6_address() const;

    // The port written in the URL; a scheme's default port is never kept.
    std::optional<uint16_t> port() const { return port_; }
    // The port, or the scheme's default port (http 80, https 443, ws 80, wss 443, ftp 21).
    std::optional<uint16_t> port_or_default() const;

    bool has_opaque_path() const { return opaque_path_; }
    // The serialised path: "/a/b" for a list of segments (empty for an empty list), the whole
    // text for an opaque path.
    std::string_view path() const { return slice(path_start_, path_end()); }
    // The path's segments (empty for an opaque path).
    std::vector<std::string_view> path_segments() const;

    // The query without "?"; absent differs from empty ("a?" has an empty query).
    std::optional<std::string_view> query() const;
    // The fragment without "#"; absent differs from empty.
    std::optional<std::string_view> fragment() const;

    // The serialised origin: "scheme://host[:port]" for http(s), ws(s) and ftp, the inner URL's
    // origin for blob: URLs over http(s), and "null" (an opaque origin) otherwise.
    std::string origin() const;

    // Replaces or removes (nullopt) the query; the text is written without the leading "?"
    // and is percent-encoded as the parser would.
    void set_query(std::optional<std::string_view> query);
    // Replaces or removes (nullopt) the fragment; the text is written without "#".
    void set_fragment(std::optional<std::string_view> fragment);
    // Replaces the path as the parser reads a path ("." and ".." resolved, "?" and "#"
    // encoded); a URL with an opaque path is left as it is.
    void set_path(std::string_view path);

    bool operator==(const Url& other) const { return href_ == other.href_; }

private:
    friend class Parser;
    friend Result<Url> parse(std::string_view input, const Url* base);
    enum class SchemeKind : uint8_t { other, http, https, ws, wss, ftp, file };
    static constexpr size_t npos = std::string::npos;

    Url() = default;
    std::string_view slice(size_t begin, size_t end) const {
        return std::string_view(href_).substr(begin, end - begin);
    }
    size_t path_end() const {
        return query_start_ != npos ? query_start_
               : fragment_start_ != npos ? fragment_start_
                                         : href_.size();
    }

    // Layout: scheme ":" ["//" [username [":" password] "@"] host [":" port]] ["/."] path
    // ["?" query] ["#" fragment]. "/." only stands before a path starting with "//" in a URL
    // without a host, so that the text reads back as the same URL.
    std::string href_;
    size_t scheme_end_ = 0;      // the ":" after the scheme
    size_t username_end_ = 0;    // end of the username (":" of the password, "@" or host)
    size_t host_start_ = 0;
    size_t host_end_ = 0;
    size_t path_start_ = 0;
    size_t query_start_ = npos;     // the "?", when there is a query
    size_t fragment_start_ = npos;  // the "#", when there is a fragment
    std::optional<uint16_t> port_;
    HostKind host_kind_ = HostKind::none;
    SchemeKind scheme_kind_ = SchemeKind::other;
    bool opaque_path_ = false;
};

// Parses input as a URL, relative to base when one is given. Leading and trailing C0 controls
// and spaces are ignored, and tabs and newlines anywhere.
Result<Url> parse(std::string_view input, const Url* base = nullptr);

// The scheme's default port (http 80, https 443, ws 80, wss 443, ftp 21).
std::optional<uint16_t> default_port(std::string_view scheme);

}  // namespace lk::url
