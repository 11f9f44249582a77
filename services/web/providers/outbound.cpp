#include "services/web/providers/outbound.h"

#include "lib/network/public_destination.h"
#include "platform/base/strings.h"
#include "platform/crypto/base64.h"
#include "platform/crypto/secrets.h"
#include "platform/url/url.h"
#include "services/web/outside.h"
#include "services/web/providers/settings.h"

namespace lk::web::providers {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The length of a percent-encoding of `want` at `at` ("%2F"), also encoded again, as often as
// any ("%252F": an address put into a query or a message that encodes once more); 0 when there
// is none.
size_t percent_encoded_at(std::string_view text, size_t at, char want) {
    if (at >= text.size() || text[at] != '%') return 0;
    for (size_t i = at + 1; i + 1 < text.size(); i += 2) {
        int high = hex_value(text[i]);
        int low = hex_value(text[i + 1]);
        if (high < 0 || low < 0) return 0;
        if (static_cast<char>(high * 16 + low) == want) return i + 2 - at;
        if (high != 2 || low != 5) return 0;  // not "%25": nothing encoded again follows
    }
    return 0;
}

// The length of the text at `at` that spells `secret` with each byte as it is, percent-encoded
// once or more (either case of hex digits), "+" for a space (form encoding) or "\/" for a slash
// (JSON); 0 when it does not. Mixed forms match too: encoders differ in which bytes they leave
// alone.
size_t spelled_at(std::string_view text, size_t at, std::string_view secret) {
    size_t i = at;
    for (char want : secret) {
        if (i >= text.size()) return 0;
        if (text[i] == want) {
            ++i;
        } else if (size_t n = percent_encoded_at(text, i, want)) {
            i += n;
        } else if (want == ' ' && text[i] == '+') {
            ++i;
        } else if (want == '/' && text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '/') {
            i += 2;
        } else {
            return 0;
        }
    }
    return i - at;
}

// The length of the text at `at` that spells `hex` (lower case) in either case; 0 when it does not.
size_t hex_at(std::string_view text, size_t at, std::string_view hex) {
    if (text.size() - at < hex.size()) return 0;
    return ascii_iequals(text.substr(at, hex.size()), hex) ? hex.size() : 0;
}

// Replaces each spelling of `secret` (as `spelled` finds them) with "***".
template <typename Spelled>
void blank_spelled(std::string& text, std::string_view secret, Spelled spelled) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (size_t n = spelled(text, i, secret)) {
            out += "***";
            i += n;
        } else {
            out.push_back(text[i++]);
        }
    }
    text = std::move(out);
}

void blank(std::string& text, std::string_view secret) { blank_spelled(text, secret, spelled_at); }

}  // namespace

std::string scrub(std::string text, const std::vector<std::string>& secrets) {
    for (const auto& secret : secrets) {
        if (secret.size() < 4) continue;
        blank(text, secret);
        // Its bytes in hex, either case (a provider or a library that dumps what it sent).
        blank_spelled(text, crypto::to_hex(secret), hex_at);
        // Base64, standard and URL-safe, with and without its padding.
        std::string b64 = crypto::base64_encode(secret);
        std::string url = crypto::base64url_encode(secret);
        for (std::string form : {b64, url}) {
            blank(text, form);
            while (!form.empty() && form.back() == '=') form.pop_back();
            if (form.size() >= 4) blank(text, form);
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

constexpr std::string_view kOwnOrigin = "the address points at this Larkspan web service itself";

Result<Answer> send(const Outbound& outbound, http::Request request) {
    network::DestinationPolicy policy;
    if (auto base = url::parse(outbound.base_url); base.ok()) {
        policy.allowed_origin = network::LocalOrigin::of(*base);
        // A name of this machine at the service's own port is the service itself.
        auto port = base->port_or_default();
        if (port && is_own_origin(base->host(), *port, outbound.own_origin)) return Error(std::string(kOwnOrigin));
        auto own = url::parse(outbound.own_origin);
        if (port && own.ok() && own->port_or_default() == port) {
            auto addresses = network::resolve_public_destination(*base, policy);
            if (addresses.ok()) {
                for (const auto& a : *addresses) {
                    if (is_loopback_host(a.text())) return Error(std::string(kOwnOrigin));
                }
            }
        }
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
    OutsideCall outside;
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
