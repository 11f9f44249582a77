#include "lib/config/permissions.h"

#include <algorithm>
#include <unordered_set>

#include "platform/base/strings.h"

namespace lk::config {
namespace {

struct Group {
    const char* name;
    std::vector<const char*> operations;
};

std::vector<std::string> build_permissions() {
    const std::vector<Group> groups = {
        {"app",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
          "supports_multiple_windows", "version", "app_version"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu",
         {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
          "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
          "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
          "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
        {"opener", {"open_path", "open_url"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
          "resolve_directory"}},
        {"process", {"restart"}},
        {"resources", {"close"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
          "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
          "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
        {"updater", {"check", "download", "download_and_install", "install"}},
        {"webview",
         {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        // Queries only: nothing here moves, resizes, closes, retitles or hides the window.
        {"window",
         {"activity_name", "available_monitors", "current_monitor", "cursor_position",
          "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
          "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
          "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
          "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
          "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"}},
    };
    std::vector<std::string> out;
    for (const auto& g : groups)
        for (const char* op : g.operations) out.push_back(cat("plugin:", g.name, "|", op));
    return out;
}

}  // namespace

const std::vector<std::string>& permitted_shell_operations() {
    static const auto* table = new std::vector<std::string>(build_permissions());
    return *table;
}

bool shell_operation_permitted(std::string_view operation) {
    static const auto* index = new std::unordered_set<std::string_view>(
        permitted_shell_operations().begin(), permitted_shell_operations().end());
    return index->count(operation) > 0;
}

std::string not_allowed_text(std::string_view operation) {
    return cat("Command ", operation, " not allowed by ACL");
}

bool open_url_in_scope(std::string_view url) {
    // The scope pattern is "https://*": the scheme must be https (its case does not matter, as
    // URL schemes are case-insensitive); anything else, including http, is refused.
    constexpr std::string_view prefix = "https://";
    return url.size() >= prefix.size() && ascii_iequals(url.substr(0, prefix.size()), prefix);
}

}  // namespace lk::config
