#pragma once
// Fetching one page's source the way a user's single-URL check does: a client of its own for
// the call (the caller's User-Agent, no other default headers, no cookies; only the
// environment's proxy variables), redirects followed by hand so that every response is seen, at most ten requests,
// the body decoded as text and, unless the caller keeps it whole, cut to 300,000 scalar values.
//
// Whether every hop must pass the public-destination policy, and which one, is the caller's
// choice: a check whose answer is written into stored data and a tool acting on a project's
// site ask for it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/network/public_destination.h"
#include "platform/base/result.h"
#include "platform/http/headers.h"
#include "platform/json/record.h"

namespace lk::network {

inline constexpr size_t kMaxPageSourceRequests = 10;
inline constexpr size_t kPageSourceCharLimit = 300'000;
inline constexpr std::chrono::seconds kPageSourceRequestTimeout{30};
inline constexpr const char* kInvalidUrlText = "Invalid URL";

// One response met on the way: the URL requested, its status and its Location value (empty
// when there is none or when it holds anything but visible ASCII and tabs).
struct RedirectHop {
    std::string url;
    uint16_t status = 0;
    std::string location;
    bool operator==(const RedirectHop&) const = default;
};

struct PageSource {
    // The decoded body, cut; empty when the last response was still a redirect or the body
    // could not be read.
    std::string html;
    // The URL the source belongs to; after ten redirects, the eleventh target, never requested.
    std::string finalUrl;
    std::vector<RedirectHop> redirectChain;
    // The headers of the last response received, in order and as received (repeated names
    // kept); after ten redirects, those of the tenth.
    std::vector<http::Header> responseHeaders;
};

enum class DestinationCheck { kNone, kPublicOnly };

struct PageSourceFetch {
    DestinationCheck check = DestinationCheck::kNone;
    // When set, no request outlives this much time from the start of the call, and a call that
    // runs out of it fails with "request timed out". A caller that gives up earlier can so
    // leave the call behind without it lingering.
    std::optional<std::chrono::milliseconds> give_up_after;
    // The policy every hop passes when the check is on.
    DestinationPolicy policy{};
    // Sent on every request; none when empty.
    std::string user_agent{};
    // The scalar values of the body kept; none keeps the whole body (within the client's body
    // cap), as a crawl reads it.
    std::optional<size_t> char_limit = kPageSourceCharLimit;
};

// Blocks the calling thread. Messages: the client library's text when the client cannot be
// made or a request gets no response, "Invalid URL" for a `url` that is not absolute, the URL
// parser's text for a Location that does not resolve, the policy's text for a refused hop.
Result<PageSource> fetch_page_source(const std::string& url, const PageSourceFetch& how = {});

}  // namespace lk::network

template <>
struct lk::json::Record<lk::network::RedirectHop> {
    using T = lk::network::RedirectHop;
    static constexpr std::string_view name = "RedirectHop";
    static constexpr auto fields = std::make_tuple(required("url", &T::url), required("status", &T::status),
                                                   required("location", &T::location));
};
