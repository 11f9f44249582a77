#include "services/web/providers/outbound.h"

#include "lib/network/public_destination.h"
#include "platform/base/strings.h"
#include "platform/url/url.h"
#include "services/web/providers/settings.h"

namespace lk::web::providers {

std::string scrub(std::string text, const std::vector<std::string>& secrets) {
    for (const auto& secret : secrets) {
        if (secret.size() < 4) continue;
        for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
            text.replace(at, secret.size(), "***");
        }
    }
    return text;
}

std::string query_escape(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : value) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

Result<Answer> send(const Outbound& outbound, http::Request request) {
    network::DestinationPolicy policy;
    if (outbound.allow_loopback) {
        auto base = url::parse(outbound.base_url);
        if (base.ok() && is_loopback_host(base->host())) policy.allowed_origin = network::LocalOrigin::of(*base);
    }
    http::ClientConfig config;
    config.timeout = outbound.timeout;
    config.connect_timeout = std::min(outbound.timeout, std::chrono::milliseconds(10'000));
    config.stall_timeout = outbound.timeout;
    config.body_limit = outbound.body_limit;
    config.redirect_limit = 3;
    config.user_agent = "Larkspan web service";
    config.destination_guard = network::public_destination_guard(policy);
    auto client = http::Client::create(std::move(config));
    if (!client.ok()) return Error("could not prepare the request");
    auto response = client->fetch(std::move(request));
    if (!response.ok()) return Error(scrub(response.message(), outbound.secrets));
    if (response->body_state() == http::BodyState::kTooLarge) return Error("the answer is too large");
    if (!response->body_readable()) return Error(scrub(response->body_error(), outbound.secrets));
    return Answer{response->status, response->body(), response->headers};
}

}  // namespace lk::web::providers

namespace lk::web::providers {

std::string retry_after_of(const http::Headers& headers) {
    const std::string* raw = headers.first("retry-after");
    if (!raw) return {};
    std::string_view v = trim_ascii_whitespace(*raw);
    if (v.empty() || v.size() > 40) return {};
    bool digits = v.find_first_not_of("0123456789") == std::string_view::npos;
    if (digits) return v.size() <= 10 ? std::string(v) : std::string();
    // An HTTP-date ("Wed, 21 Oct 2026 07:28:00 GMT"): letters, digits, spaces, commas, colons.
    for (char ch : v) {
        bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == ' ' ||
                  ch == ',' || ch == ':';
        if (!ok) return {};
    }
    return std::string(v);
}

}  // namespace lk::web::providers
