#include "lib/config/app_config.h"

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
    c.version = "0.1.0";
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

    c.csp = {
        {"base-uri", {"'none'"}},
        {"default-src", {"'self'"}},
        {"connect-src",
         {"ipc:", "http://ipc.localhost", "http://localhost:18080", "http://127.0.0.1:18080",
          "http://localhost:18081", "http://127.0.0.1:18081", LARKSPAN_MAKER_SITE_ORIGIN,
          LARKSPAN_SERVICE_ORIGIN}},
        {"font-src", {"'self'", "data:"}},
        {"frame-ancestors", {"'none'"}},
        {"img-src", {"'self'", "asset:", "http://asset.localhost", "blob:", "data:"}},
        {"object-src", {"'none'"}},
        {"style-src", {"'self'", "'unsafe-inline'"}},
    };
    c.update_endpoint = cat(LARKSPAN_MAKER_SITE_ORIGIN, "/api/larkspan/releases/latest.json");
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

std::string page_content_security_policy() {
    auto directives = app_config().csp;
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
