#include <string>

#include "lib/config/app_config.h"
#include "lib/config/permissions.h"
#include "lib/config/window_icon.h"
#include "lib/shell/app_run.h"

namespace lk::shell {

AppContext build_app_context() {
    const auto& config = config::app_config();
    const auto& main = config.windows.at(0);
    AppContext context;
    auto& shell = context.shell;
    shell.scheme = "larkspan";
    shell.host = "localhost";
    shell.window.label = main.label;
    shell.window.title = main.title;
    shell.window.page = main.url;
    shell.window.width = main.width;
    shell.window.height = main.height;
    shell.window.min_width = main.min_width;
    shell.window.min_height = main.min_height;
    shell.window.resizable = main.resizable;
    shell.window.decorations = main.decorations;
    shell.window.visible = main.visible;
    shell.window.maximized = main.maximized;
    shell.window.fullscreen = main.fullscreen;
    shell.window.always_on_top = main.always_on_top;
    shell.window.skip_taskbar = main.skip_taskbar;
    shell.window.drag_drop = main.drag_drop;
    shell.window.devtools = main.devtools;
    shell.window.icon_rgba = config::window_icon_rgba();
    shell.window.icon_size = config::kWindowIconSize;
    // run() has refused a bad setting before the context is built.
    shell.content_security_policy = config::page_content_security_policy(
        config::web_service_origin().value_or(config::kDefaultWebServiceOrigin));
    shell.assets = larkspan_ui_assets();
    shell.operation_permitted = [](std::string_view op) {
        return config::shell_operation_permitted(op);
    };
    shell.not_allowed_text = [](std::string_view op) { return config::not_allowed_text(op); };
    shell.open_url_permitted = [](std::string_view url) { return config::open_url_in_scope(url); };
    return context;
}

}  // namespace lk::shell
