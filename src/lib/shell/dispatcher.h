#pragma once
// The command dispatcher: the one entry through which the page reaches the core.
//
// Who calls it: the desktop shell's command bridge (app_*.cpp) and the headless test host, on
// the event-loop thread, once per command call whose name does not begin with "plugin:".
//
// dispatch_command selects the command by name. An unknown name returns false without replying;
// the caller then answers command_not_found_text(name). A known name returns true and `reply` is
// called exactly once: synchronous commands reply before dispatch_command returns; asynchronous
// ones reply later, on the event-loop thread, through runtime::post_to_main_loop. Calls that come
// before setup_app has finished are held and run once it has (AppHandle::run_when_ready).

#include <functional>
#include <string>
#include <string_view>

#include "lib/shell/app_handle.h"

namespace lk::shell {

struct CommandReply {
    bool ok = false;
    // ok: the result as compact JSON text. Not ok: the message text itself (not JSON-encoded;
    // the transport turns it into a JSON string for the page).
    std::string body;

    static CommandReply success(std::string json) { return {true, std::move(json)}; }
    static CommandReply failure(std::string message) { return {false, std::move(message)}; }
    bool operator==(const CommandReply&) const = default;
};

using Reply = std::function<void(CommandReply)>;

// How the transport carried the arguments. The page always sends JSON; a raw byte body fails
// every argument of the command at decoding.
enum class PayloadKind { Json, Bytes };

bool dispatch_command(AppHandle& app, std::string name, std::string payload_json, Reply reply,
                      PayloadKind kind = PayloadKind::Json);

// "Command {} not found", with the name as sent.
std::string command_not_found_text(std::string_view name);

}  // namespace lk::shell
