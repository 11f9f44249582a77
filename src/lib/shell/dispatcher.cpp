#include "lib/shell/dispatcher.h"

#include <exception>
#include <memory>
#include <utility>

#include "lib/shell/command_table.h"
#include "platform/base/strings.h"
#include "platform/runtime/runtime.h"

namespace lk::shell {
namespace {

// Runs one handler. An exception escaping a command is a fault of the command, not of the call:
// it becomes the call's failure message, and any lock it held is left poisoned (Guarded).
CommandReply run_handler(const CommandSpec& spec, AppHandle& app, const std::string& payload_text,
                         PayloadKind kind) {
    try {
        Payload payload = Payload::parse(payload_text, kind);
        Call call(app, spec.name, payload);
        Result<std::string> outcome = spec.handler(call);
        if (!outcome.ok()) return CommandReply::failure(outcome.message());
        return CommandReply::success(std::move(outcome).value());
    } catch (const std::exception& failure) {
        return CommandReply::failure(lk::cat("command ", spec.name, " failed: ", failure.what()));
    } catch (...) {
        return CommandReply::failure(lk::cat("command ", spec.name, " failed"));
    }
}

void run_call(const CommandSpec& spec, AppHandle& app, std::string payload, Reply reply,
              PayloadKind kind) {
    if (spec.mode == CommandMode::Sync) {
        reply(run_handler(spec, app, payload, kind));
        return;
    }
    // The task owns the call from here on and answers it through the event loop.
    auto shared_reply = std::make_shared<Reply>(std::move(reply));
    runtime::spawn([&spec, &app, payload = std::move(payload), shared_reply, kind] {
        CommandReply answer = run_handler(spec, app, payload, kind);
        auto deliver = [shared_reply, answer]() mutable { (*shared_reply)(std::move(answer)); };
        if (!runtime::post_to_main_loop(deliver)) deliver();
    });
}

}  // namespace

bool dispatch_with_table(const CommandTable& table, AppHandle& app, std::string name,
                         std::string payload_json, Reply reply, PayloadKind kind) {
    const CommandSpec* spec = table.find(name);
    if (spec == nullptr) return false;
    // Held until setup has registered LocalDb; in the window shell setup runs first anyway.
    app.run_when_ready([spec, &app, payload = std::move(payload_json), reply = std::move(reply),
                        kind]() mutable { run_call(*spec, app, std::move(payload), std::move(reply), kind); });
    return true;
}

bool dispatch_command(AppHandle& app, std::string name, std::string payload_json, Reply reply,
                      PayloadKind kind) {
    return dispatch_with_table(command_table(), app, std::move(name), std::move(payload_json),
                               std::move(reply), kind);
}

std::string command_not_found_text(std::string_view name) {
    return lk::cat("Command ", name, " not found");
}

}  // namespace lk::shell
