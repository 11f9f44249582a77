#pragma once
// The built-in application configuration: identity, the one window, the page's content-security
// policy and the update endpoint. Fixed at build time; the one run-time setting is the web
// service's address (LARKSPAN_WEB_SERVICE), which the page policy follows. Read by the start-up
// code that builds the window and by tools that need the product name or the per-user data
// directory.

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace lk::config {

struct WindowConfig {
    std::string label;
    std::string url;  // the embedded page the window loads
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool visible = true;
    bool focus = true;
    bool fullscreen = false;
    bool maximized = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool drag_drop = true;
    bool devtools = false;
    bool zoom_hotkeys = false;
    bool incognito = false;
    bool javascript = true;
};

struct CspDirective {
    std::string name;
    std::vector<std::string> sources;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string description;
    std::string authors;
    std::vector<WindowConfig> windows;
    std::vector<CspDirective> csp;
    std::string update_endpoint;
    std::string update_public_key;
};

// The configuration, built once on first use.
const AppConfig& app_config();

// "directive src src; directive src ..." for the given directives, in their order.
std::string csp_header_text(const std::vector<CspDirective>& directives);

// The web service the interface talks to, as an origin. The built-in one is the local service;
// LARKSPAN_WEB_SERVICE names another (tests start theirs on a free port).
inline constexpr std::string_view kDefaultWebServiceOrigin = "http://127.0.0.1:18080";
inline constexpr const char* kWebServiceVariable = "LARKSPAN_WEB_SERVICE";

// `text` as a web service origin: http, host 127.0.0.1 or localhost (any ASCII case), an optional
// port 1-65535, nothing after it but an optional "/". Answers the origin in lower case with the
// port in plain decimal; anything else fails with the message start-up prints. Accounts and
// tokens travel in the clear to this address and the page policy allows it, so it stays on this
// machine.
Result<std::string> parse_web_service_origin(std::string_view text);

// The same reading for any loopback service setting: `variable` and `example` name the setting
// and a value it accepts in the refusal.
Result<std::string> parse_loopback_origin(std::string_view text, std::string_view variable, std::string_view example);

// The origin from LARKSPAN_WEB_SERVICE (unset or empty: the built-in one), read once per process.
Result<std::string> web_service_origin();

// The connect-src entries of a web service origin: for 127.0.0.1 and localhost both names at the
// origin's port, as the built-in policy lists them.
std::vector<std::string> web_service_sources(std::string_view origin);

// The policy sent with every page: the built-in directives, with connect-src allowing the web
// service at `web_origin` in place of the built-in one, plus the script-src the shell needs.
// The shell injects its bridge as a user script (which policies do not govern) and no inline
// script, so script-src carries no hash and inline scripts in the page never run.
std::string page_content_security_policy(std::string_view web_origin = kDefaultWebServiceOrigin);

// Where updates come from and the key they must be signed with. A test build (and only a test
// build) takes LARKSPAN_UPDATE_ENDPOINT and LARKSPAN_UPDATE_PUBLIC_KEY from the environment and
// may fetch from a loopback http address.
struct UpdateSettings {
    std::string endpoint;
    std::string public_key;
    bool test_build = false;
};
UpdateSettings update_settings();

// The per-user data directory: $XDG_DATA_HOME (when absolute), else $HOME/.local/share,
// followed by the identifier. Fails with "unknown path" when HOME is needed and unset or empty.
Result<std::string> app_data_dir();

}  // namespace lk::config
