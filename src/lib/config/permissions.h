#pragma once
// Which built-in shell operations ("plugin:<group>|<operation>") the interface may call. The
// application's own commands are not governed by this table; every shell operation missing
// from it is refused before it runs.

#include <string>
#include <string_view>
#include <vector>

namespace lk::config {

// The permitted operations, in table order.
const std::vector<std::string>& permitted_shell_operations();

bool shell_operation_permitted(std::string_view operation);

// "Command <operation> not allowed by ACL"
std::string not_allowed_text(std::string_view operation);

// The scope of "plugin:opener|open_url": https URLs only.
bool open_url_in_scope(std::string_view url);

// The only window the interface's shell operations may come from.
inline constexpr std::string_view kPermittedWindowLabel = "main";

}  // namespace lk::config
