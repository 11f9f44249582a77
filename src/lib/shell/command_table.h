#pragma once
// The table of the application's commands: name, mode and handler. A handler reads its
// arguments in the command's order (Call), calls the command's operation and answers the
// result as compact JSON text, or fails with the operation's message.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/shell/command_call.h"
#include "platform/base/result.h"

namespace lk::shell {

enum class CommandMode { Sync, Async };

using CommandHandler = std::function<Result<std::string>(Call&)>;

struct CommandSpec {
    std::string name;
    CommandMode mode;
    CommandHandler handler;
};

// Commands looked up by name: unknown at once by length, then an exact byte comparison with
// the few names of the same length.
class CommandTable {
public:
    explicit CommandTable(std::vector<CommandSpec> commands);
    const CommandSpec* find(std::string_view name) const;
    const std::vector<CommandSpec>& commands() const { return commands_; }

private:
    static constexpr std::size_t kMaxName = 64;
    std::vector<CommandSpec> commands_;
    std::vector<std::vector<std::size_t>> by_length_;
};

// The application's commands.
const CommandTable& command_table();

// The dispatcher's work on a given table (tests use tables of their own).
bool dispatch_with_table(const CommandTable& table, AppHandle& app, std::string name,
                         std::string payload_json, Reply reply, PayloadKind kind);

}  // namespace lk::shell
