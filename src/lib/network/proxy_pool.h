#pragma once
// Proxy pools and PAC answers. A manual pool is free text with one proxy URL per line, kept as
// typed; a PAC script is evaluated by the local renderer service (the core runs no
// JavaScript), and its answer string ("PROXY a:1; SOCKS5 b:2; DIRECT") becomes proxy URLs
// plus whether a direct connection is allowed. Nothing here keeps state.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/json/record.h"

namespace lk::network {

inline constexpr size_t kMaxPacScriptBytes = 100'000;
inline constexpr std::string_view kPacScriptLengthText = "PAC script must contain 1\u2013100,000 characters";

struct PacResolution {
    std::string raw;                   // the answer, trimmed
    std::vector<std::string> proxies;  // in order of first appearance, each once
    bool allowsDirect = false;
    bool operator==(const PacResolution&) const = default;
};

// The pool's proxy URLs in order (duplicates kept), each line trimmed and otherwise as typed;
// absent text is an empty pool. The first bad line fails the whole pool with
// "Invalid proxy URL: {line}", "Unsupported proxy scheme: {scheme}" or
// "Proxy hostname is required: {line}"; a user and password in the line show as "***".
Result<std::vector<std::string>> parse_proxy_urls(const std::optional<std::string>& text);

// A PAC answer string. Fails with "PAC directive requires an endpoint: {directive}",
// "Invalid PAC proxy endpoint: {endpoint}", "Unsupported PAC directive: {KEYWORD}" or
// "PAC returned no usable PROXY, SOCKS or DIRECT directive".
Result<PacResolution> parse_pac_result(std::string_view answer);

// Has the renderer evaluate `script` for `test_url` and parses its answer. The test URL must
// pass the public-destination policy; the renderer's own address is not checked. The
// exchange goes directly to the renderer and is bounded by kRendererExchangeTimeout. Blocks
// the calling thread.
Result<PacResolution> request_pac_resolution(std::string_view renderer_url, std::string_view script,
                                             std::string_view test_url);

}  // namespace lk::network

template <>
struct lk::json::Record<lk::network::PacResolution> {
    using P = lk::network::PacResolution;
    static constexpr std::string_view name = "PacResolution";
    static constexpr auto fields =
        std::make_tuple(lk::json::required("raw", &P::raw), lk::json::required("proxies", &P::proxies),
                        lk::json::required("allowsDirect", &P::allowsDirect));
};
