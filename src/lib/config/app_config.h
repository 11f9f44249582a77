#pragma once
// The built-in application configuration: identity, the one window, the page's content-security
// policy and the update endpoint. Fixed at build time; nothing here changes at run time. Read by
// the start-up code that builds the window and by tools that need the product name or the
// per-user data directory.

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

// The policy sent with every page: the built-in directives plus the script-src the shell needs.
// The shell injects its bridge as a user script (which policies do not govern) and no inline
// script, so script-src carries no hash and inline scripts in the page never run.
std::string page_content_security_policy();

// The per-user data directory: $XDG_DATA_HOME (when absolute), else $HOME/.local/share,
// followed by the identifier. Fails with "unknown path" when HOME is needed and unset or empty.
Result<std::string> app_data_dir();

}  // namespace lk::config
