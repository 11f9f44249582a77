#pragma once
// One request to a provider: the destination checked on every hop (public addresses only,
// except the provider's own configured origin, never this service's), a time-out over the
// whole request and a cap on the body. Failures come back as a short reason that never repeats
// the address (it may carry a key) and never holds a secret.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/http/client.h"

namespace lk::web::providers {

struct Outbound {
    // The provider's configured address: its origin passes the destination check whatever
    // addresses it has (a server of the user's own on this machine or its network); redirects
    // elsewhere must be public.
    std::string base_url;
    // This web service's origin, which no provider call may reach.
    std::string own_origin;
    std::chrono::milliseconds timeout{30'000};
    size_t body_limit = size_t{8} * 1024 * 1024;
    // Texts to blank out of any failure message (keys, passwords).
    std::vector<std::string> secrets;
};

struct Answer {
    int status = 0;
    std::string body;
    http::Headers headers;
};

// Sends `request`; an answer of any status is a success (the caller reads it), a failure to
// get one is an error with the reason.
Result<Answer> send(const Outbound& outbound, http::Request request);

// `text` with every secret replaced by "***".
std::string scrub(std::string text, const std::vector<std::string>& secrets);

// A provider's Retry-After, to pass on as it is: delta-seconds or an HTTP-date; "" when the
// answer has none or its value is neither (a header value is never copied blindly into ours).
std::string retry_after_of(const http::Headers& headers);

// Percent-encodes a query value.
std::string query_escape(std::string_view value);

}  // namespace lk::web::providers
