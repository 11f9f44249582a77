#include "lib/config/app_config.h"

#include <algorithm>
#include <cstdlib>

#include "platform/base/strings.h"

#ifndef LARKSPAN_MAKER_SITE_ORIGIN
#define LARKSPAN_MAKER_SITE_ORIGIN "https://velmora.example"
#endif
#ifndef LARKSPAN_SERVICE_ORIGIN
#define LARKSPAN_SERVICE_ORIGIN "https://api.velmora.example"
#endif
#ifndef LARKSPAN_UPDATE_PUBLIC_KEY
#define LARKSPAN_UPDATE_PUBLIC_KEY ""
#endif
#ifndef LARKSPAN_AUTHORS
#define LARKSPAN_AUTHORS "Velmora"
#endif

namespace lk::config {
namespace {

AppConfig build() {
    AppConfig c;
    c.product_name = "Larkspan";
    c.version = LARKSPAN_VERSION;
    c.identifier = "com.velmora.larkspan";
    c.description = "AI-powered SEO intelligence desktop app";
    c.authors = LARKSPAN_AUTHORS;

    WindowConfig w;
    w.label = "main";
    w.url = "index.html";
    w.title = "Larkspan - AI Powered SEO Automation";
    w.width = 1440;
    w.height = 920;
    w.min_width = 1240;
    w.min_height = 900;
    c.windows.push_back(w);

    std::vector<std::string> connect = {"ipc:", "http://ipc.localhost"};
    for (auto& source : web_service_sources(kDefaultWebServiceOrigin)) connect.push_back(std::move(source));
    for (const char* source : {"http://localhost:18081", "http://127.0.0.1:18081", LARKSPAN_MAKER_SITE_ORIGIN,
                               LARKSPAN_SERVICE_ORIGIN})
        connect.emplace_back(source);
    c.csp = {
        {"base-uri", {"'none'"}},
        {"default-src", {"'self'"}},
        {"connect-src", std::move(connect)},
        {"font-src", {"'self'", "data:"}},
        {"frame-ancestors", {"'none'"}},
        {"img-src", {"'self'", "asset:", "http://asset.localhost", "blob:", "data:"}},
        {"object-src", {"'none'"}},
        {"style-src", {"'self'", "'unsafe-inline'"}},
    };
    c.update_endpoint = LARKSPAN_UPDATE_ENDPOINT;
    c.update_public_key = LARKSPAN_UPDATE_PUBLIC_KEY;
    return c;
}

}  // namespace

const AppConfig& app_config() {
    static const AppConfig* config = new AppConfig(build());
    return *config;
}

std::string csp_header_text(const std::vector<CspDirective>& directives) {
    std::string out;
    for (const auto& d : directives) {
        if (!out.empty()) out += "; ";
        out += d.name;
        for (const auto& s : d.sources) out += cat(" ", s);
    }
    return out;
}

Result<std::string> parse_web_service_origin(std::string_view text) {
    return parse_loopback_origin(text, kWebServiceVariable, kDefaultWebServiceOrigin);
}

Result<std::string> parse_loopback_origin(std::string_view text, std::string_view variable, std::string_view example) {
    auto refused = [&] {
        return Error(cat(variable, " must be a loopback http origin such as ", example,
                         " or http://localhost:PORT, not \"", text, "\""));
    };
    std::string value = ascii_lower(text);
    constexpr std::string_view scheme = "http://";
    if (!starts_with(value, scheme)) return refused();
    std::string_view rest = std::string_view(value).substr(scheme.size());
    if (ends_with(rest, "/")) rest.remove_suffix(1);
    std::string_view host = rest;
    std::string port;
    if (auto colon = rest.find(':'); colon != std::string_view::npos) {
        host = rest.substr(0, colon);
        std::string_view digits = rest.substr(colon + 1);
        bool all_digits = !digits.empty() && digits.size() <= 5 &&
                          std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
        auto n = all_digits ? parse_u64(digits) : std::nullopt;
        if (!n || *n == 0 || *n > 65535) return refused();
        port = cat(":", std::to_string(*n));
    }
    if (host != "127.0.0.1" && host != "localhost") return refused();
    return cat(scheme, host, port);
}

Result<std::string> web_service_origin() {
    static const Result<std::string>* origin = [] {
        const char* set = std::getenv(kWebServiceVariable);
        return new Result<std::string>(set && set[0] ? parse_web_service_origin(set)
                                                     : Result<std::string>(std::string(kDefaultWebServiceOrigin)));
    }();
    return *origin;
}

UpdateSettings update_settings() {
    UpdateSettings s{app_config().update_endpoint, app_config().update_public_key, false};
#if LARKSPAN_UPDATE_TEST_SETTINGS
    s.test_build = true;
    if (const char* v = std::getenv("LARKSPAN_UPDATE_ENDPOINT"); v && v[0]) s.endpoint = v;
    if (const char* v = std::getenv("LARKSPAN_UPDATE_PUBLIC_KEY"); v && v[0]) s.public_key = v;
#endif
    return s;
}

std::vector<std::string> web_service_sources(std::string_view origin) {
    auto host_end = origin.find(':', std::string_view("http://").size());
    std::string port = host_end == std::string_view::npos ? "" : std::string(origin.substr(host_end));
    return {cat("http://localhost", port), cat("http://127.0.0.1", port)};
}

std::string page_content_security_policy(std::string_view web_origin) {
    auto directives = app_config().csp;
    const auto built_in = web_service_sources(kDefaultWebServiceOrigin);
    for (auto& d : directives) {
        if (d.name != "connect-src") continue;
        auto at = std::search(d.sources.begin(), d.sources.end(), built_in.begin(), built_in.end());
        at = d.sources.erase(at, at + static_cast<std::ptrdiff_t>(built_in.size()));
        auto wanted = web_service_sources(web_origin);
        d.sources.insert(at, wanted.begin(), wanted.end());
    }
    directives.push_back({"script-src", {"'self'"}});
    return csp_header_text(directives);
}

Result<std::string> app_data_dir() {
    std::string base;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !home[0]) return Error("unknown path");
        base = cat(home, "/.local/share");
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return cat(base, "/", app_config().identifier);
}

}  // namespace lk::config
