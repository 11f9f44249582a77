#include "platform/desktop/protocol.h"

#include "platform/base/strings.h"
#include "platform/json/writer.h"

namespace lk::desktop {

std::string json_quote(std::string_view text) {
    std::string out;
    json::append_string(out, text);
    // U+2028 and U+2029 end lines in older script parsers; the text goes into evaluated script.
    out = replace_all(out, "\xE2\x80\xA8", "\\u2028");
    return replace_all(out, "\xE2\x80\xA9", "\\u2029");
}

std::string reply_json(bool ok, std::string_view body) {
    if (ok) return cat("{\"ok\":true,\"value\":", body.empty() ? "null" : body, "}");
    return cat("{\"ok\":false,\"message\":", json_quote(body), "}");
}

std::string event_json(uint64_t handler, std::string_view event, uint64_t event_id,
                       std::string_view payload_json) {
    return cat("{\"handler\":", handler, ",\"event\":", json_quote(event), ",\"id\":", event_id,
               ",\"payload\":", payload_json.empty() ? "null" : payload_json, "}");
}

bool is_app_uri(std::string_view uri, std::string_view scheme, std::string_view host) {
    std::string origin = cat(scheme, "://", host);
    if (!starts_with(uri, origin)) return false;
    // The host must end right there: "larkspan://localhost.evil/" is another origin.
    return uri.size() == origin.size() || uri[origin.size()] == '/';
}

bool is_shell_operation(std::string_view name) { return starts_with(name, "plugin:"); }

}  // namespace lk::desktop
