#pragma once
// One command call as a command's handler sees it: the injected state and typed readers for
// its arguments. Each reader looks its key up in the call's argument object and fails with
// "invalid args `{key}` for command `{name}`: {reason}"; a handler reads its arguments in the
// command's order and stops at the first failure (TRY), so the first bad argument is reported.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/shell/app_handle.h"
#include "lib/shell/dispatcher.h"
#include "platform/base/result.h"
#include "platform/json/value.h"

namespace lk::shell {

class LocalDb;

// The arguments as the transport delivered them.
struct Payload {
    PayloadKind kind = PayloadKind::Json;
    // Parsed arguments; null when the text was not JSON (see parse_error).
    json::Value value;
    // The reader's message when the text was not valid JSON; every argument then fails with it.
    std::optional<std::string> parse_error;

    static Payload parse(std::string_view text, PayloadKind kind);
};

class Call {
public:
    Call(AppHandle& app, std::string_view command, const Payload& payload)
        : app_(app), command_(command), payload_(payload) {}

    std::string_view command() const { return command_; }
    AppHandle& app() { return app_; }
    // The registered LocalDb; dispatch_command runs no command before setup has registered it.
    LocalDb& db();

    Result<std::string> text(std::string_view key) const;
    Result<int64_t> signed_integer(std::string_view key) const;
    Result<uint64_t> unsigned_integer(std::string_view key) const;
    Result<bool> boolean(std::string_view key) const;
    // A missing key and null are both "absent".
    Result<std::optional<std::string>> optional_text(std::string_view key) const;
    // Any JSON value, null included; only a missing key fails.
    Result<json::Value> value(std::string_view key) const;

    // A required record read by `reader` (a JSON reader of that record from a parsed value).
    template <class T, class Reader>
    Result<T> record(std::string_view key, Reader reader) const {
        TRY(const json::Value* found, required(key));
        Result<T> decoded = reader(*found);
        if (!decoded.ok()) return invalid(key, decoded.message());
        return decoded;
    }
    // A required JSON array whose elements are read by `reader`.
    template <class T, class Reader>
    Result<std::vector<T>> list(std::string_view key, Reader reader) const {
        TRY(const json::Value* found, required(key));
        if (!found->is_array()) return invalid(key, expected_sequence_reason(*found));
        std::vector<T> items;
        items.reserve(found->as_array().size());
        for (const json::Value& element : found->as_array()) {
            Result<T> decoded = reader(element);
            if (!decoded.ok()) return invalid(key, decoded.message());
            items.push_back(std::move(decoded).value());
        }
        return items;
    }
    // An optional record: a missing key and null give nullopt without calling `reader`.
    template <class T, class Reader>
    Result<std::optional<T>> optional_record(std::string_view key, Reader reader) const {
        TRY(const json::Value* found, optional(key));
        if (found == nullptr || found->is_null()) return std::optional<T>();
        Result<T> decoded = reader(*found);
        if (!decoded.ok()) return invalid(key, decoded.message());
        return std::optional<T>(std::move(decoded).value());
    }

    Error invalid(std::string_view key, std::string_view reason) const;

private:
    // The value under a required key, or the decoding error for a missing one.
    Result<const json::Value*> required(std::string_view key) const;
    // The value under an optional key (nullptr when missing).
    Result<const json::Value*> optional(std::string_view key) const;
    static std::string expected_sequence_reason(const json::Value& found);

    AppHandle& app_;
    std::string_view command_;
    const Payload& payload_;
};

}  // namespace lk::shell
