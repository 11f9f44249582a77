#include "lib/network/proxy_pool.h"

#include <unordered_set>
#include <utility>

#include "lib/network/public_destination.h"
#include "lib/network/renderer_protocol.h"
#include "platform/base/strings.h"
#include "platform/http/client.h"
#include "platform/http/status.h"
#include "platform/text/unicode.h"
#include "platform/url/url.h"

namespace lk::network {

namespace {

bool is_proxy_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "socks5" || scheme == "socks5h";
}

std::optional<std::string_view> pac_scheme(std::string_view keyword) {
    if (keyword == "PROXY" || keyword == "HTTP") return "http";
    if (keyword == "HTTPS") return "https";
    if (keyword == "SOCKS" || keyword == "SOCKS5") return "socks5";
    if (keyword == "SOCKS5H") return "socks5h";
    return std::nullopt;
}

using http::is_success;

// A pool line as it may appear in a message: a user name and password written before the
// host ("scheme://user:password@host") are replaced by "***", so a typo in the port does not
// put the proxy's password on screen.
std::string without_credentials(std::string_view line) {
    const size_t scheme_end = line.find("://");
    if (scheme_end == std::string_view::npos) return std::string(line);
    const size_t authority = scheme_end + 3;
    const size_t authority_end = line.find_first_of("/?#\\", authority);
    const size_t at = line.substr(authority, authority_end == std::string_view::npos ? std::string_view::npos
                                                                                       : authority_end - authority)
                          .rfind('@');
    if (at == std::string_view::npos) return std::string(line);
    return cat(line.substr(0, authority), "***", line.substr(authority + at));
}

}  // namespace

Result<std::vector<std::string>> parse_proxy_urls(const std::optional<std::string>& text) {
    std::vector<std::string> proxies;
    if (!text) return proxies;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        std::string_view line = text::trim(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty()) continue;
        Result<url::Url> parsed = url::parse(line);
        if (!parsed.ok()) return Error(cat("Invalid proxy URL: ", without_credentials(line)));
        if (!is_proxy_scheme(parsed->scheme())) return Error(cat("Unsupported proxy scheme: ", parsed->scheme()));
        if (parsed->host().empty()) return Error(cat("Proxy hostname is required: ", without_credentials(line)));
        proxies.emplace_back(line);
    }
    return proxies;
}

Result<PacResolution> parse_pac_result(std::string_view answer) {
    PacResolution resolution;
    std::unordered_set<std::string> seen;
    std::string_view rest = answer;
    for (bool last = false; !last;) {
        const size_t end = rest.find(';');
        last = end == std::string_view::npos;
        std::string_view piece = text::trim(rest.substr(0, end));
        if (!last) rest = rest.substr(end + 1);
        if (piece.empty()) continue;
        std::vector<std::string_view> words = text::split_white_space(piece);
        const std::string keyword = ascii_upper(words[0]);
        if (keyword == "DIRECT") {
            resolution.allowsDirect = true;
            continue;
        }
        if (words.size() < 2) return Error(cat("PAC directive requires an endpoint: ", piece));
        const std::string_view endpoint = words[1];
        if (words.size() > 2 || endpoint.find(':') == std::string_view::npos) {
            return Error(cat("Invalid PAC proxy endpoint: ", endpoint));
        }
        std::optional<std::string_view> scheme = pac_scheme(keyword);
        if (!scheme) return Error(cat("Unsupported PAC directive: ", keyword));
        std::string proxy = cat(*scheme, "://", endpoint);
        if (!url::parse(proxy).ok()) return Error(cat("Invalid PAC proxy endpoint: ", endpoint));
        if (seen.insert(proxy).second) resolution.proxies.push_back(std::move(proxy));
    }
    if (resolution.proxies.empty() && !resolution.allowsDirect) {
        return Error("PAC returned no usable PROXY, SOCKS or DIRECT directive");
    }
    resolution.raw = std::string(text::trim(answer));
    return resolution;
}

Result<PacResolution> request_pac_resolution(std::string_view renderer_url, std::string_view script,
                                             std::string_view test_url) {
    if (text::trim(script).empty() || script.size() > kMaxPacScriptBytes) {
        return Error(std::string(kPacScriptLengthText));
    }
    Result<url::Url> target = url::parse(test_url);
    if (!target.ok()) return Error("Enter a valid absolute PAC test URL");
    TRY_STATUS(validate_public_url(*target));

    TRY(http::Client client, renderer_client(kRendererExchangeTimeout));
    Result<http::Response> response = client.fetch(http::Request::json_post(
        renderer_endpoint(renderer_url, kRendererResolvePacPath), pac_request_body(script, test_url)));
    if (!response.ok()) return Error(cat("PAC resolver is unavailable: ", response.message()));
    if (!is_success(response->status)) {
        return Error(cat("PAC resolution failed: ", response->text().value_or(std::string())));
    }
    TRY(std::string body, response->body_result());
    TRY(PacOutput output, read_pac_output(body));
    return parse_pac_result(output.result);
}

}  // namespace lk::network
