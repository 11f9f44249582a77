#pragma once
// The text side of the command bridge between the page and the shell: what the page's answers
// and events look like, and who may call. Kept apart from the window code so it can be tested
// without a display.

#include <cstdint>
#include <string>
#include <string_view>

namespace lk::desktop {

// A JSON string literal for `text` (quotes included). Invalid UTF-8 is passed through byte for
// byte; the core never produces it.
std::string json_quote(std::string_view text);

// The bridge's answer to one call: {"ok":true,"value":<json>} or {"ok":false,"message":"..."}.
std::string reply_json(bool ok, std::string_view body);

// One event for one page listener.
std::string event_json(uint64_t handler, std::string_view event, uint64_t event_id,
                       std::string_view payload_json);

// True when `uri` is a page of the application's own origin, scheme://host/...
bool is_app_uri(std::string_view uri, std::string_view scheme, std::string_view host);

// "plugin:<group>|<operation>" names the shell's own operations; everything else is a command
// of the core.
bool is_shell_operation(std::string_view name);

}  // namespace lk::desktop
