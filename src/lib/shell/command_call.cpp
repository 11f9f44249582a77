#include "lib/shell/command_call.h"

#include <limits>

#include "lib/shell/local_db.h"
#include "platform/base/strings.h"
#include "platform/json/reader.h"
#include "platform/json/record.h"

namespace lk::shell {
namespace {

// The reader's own naming of a value in type messages (integer `5`, string "a", sequence ...).
Error wrong_type(const json::Value& value, std::string_view expected) {
    json::Reader reader = json::Reader::from_value(value);
    return reader.invalid_type(reader.peek(), expected);
}

Error wrong_value(const json::Value& value, std::string_view expected) {
    json::Reader reader = json::Reader::from_value(value);
    return reader.invalid_value(reader.peek(), expected);
}

// The same integer rule as the record readers: -0 is zero for every type, and a value that does
// not fit (a negative one for an unsigned type) is refused.
template <class Int>
bool parse_whole(const std::string& lexeme, Int& out) {
    std::optional<Int> parsed = json::detail::parse_integer<Int>(lexeme);
    if (!parsed) return false;
    out = *parsed;
    return true;
}

}  // namespace

Payload Payload::parse(std::string_view text, PayloadKind kind) {
    Payload payload;
    payload.kind = kind;
    if (kind == PayloadKind::Bytes) return payload;
    Result<json::Value> parsed = json::parse(text, json::DuplicateKeys::KeepLast);
    if (parsed.ok())
        payload.value = std::move(parsed).value();
    else
        payload.parse_error = parsed.message();
    return payload;
}

LocalDb& Call::db() { return *app_.local_db(); }

Error Call::invalid(std::string_view key, std::string_view reason) const {
    return Error(lk::cat("invalid args `", key, "` for command `", command_, "`: ", reason));
}

Result<const json::Value*> Call::optional(std::string_view key) const {
    if (payload_.kind == PayloadKind::Bytes)
        return invalid(key, lk::cat("command ", command_, " expected a value for key ", key,
                                    " but the IPC call used a bytes payload"));
    if (payload_.parse_error) return invalid(key, *payload_.parse_error);
    // Not an object: every key is missing.
    return payload_.value.find(key);
}

Result<const json::Value*> Call::required(std::string_view key) const {
    TRY(const json::Value* found, optional(key));
    if (found == nullptr)
        return invalid(key, lk::cat("command ", command_, " missing required key ", key));
    return found;
}

std::string Call::expected_sequence_reason(const json::Value& found) {
    return wrong_type(found, "a sequence").message();
}

Result<std::string> Call::text(std::string_view key) const {
    TRY(const json::Value* found, required(key));
    if (!found->is_string()) return invalid(key, wrong_type(*found, "a string").message());
    return found->as_string();
}

Result<int64_t> Call::signed_integer(std::string_view key) const {
    TRY(const json::Value* found, required(key));
    if (!found->is_number() || !found->as_number().is_integer())
        return invalid(key, wrong_type(*found, "i64").message());
    int64_t out = 0;
    if (!parse_whole(found->as_number().lexeme, out))
        return invalid(key, wrong_value(*found, "i64").message());
    return out;
}

Result<uint64_t> Call::unsigned_integer(std::string_view key) const {
    TRY(const json::Value* found, required(key));
    if (!found->is_number() || !found->as_number().is_integer())
        return invalid(key, wrong_type(*found, "u64").message());
    uint64_t out = 0;
    // A negative integer does not fit, which is a value error here.
    if (!parse_whole(found->as_number().lexeme, out))
        return invalid(key, wrong_value(*found, "u64").message());
    return out;
}

Result<bool> Call::boolean(std::string_view key) const {
    TRY(const json::Value* found, required(key));
    if (!found->is_bool()) return invalid(key, wrong_type(*found, "a boolean").message());
    return found->as_bool();
}

Result<std::optional<std::string>> Call::optional_text(std::string_view key) const {
    TRY(const json::Value* found, optional(key));
    if (found == nullptr || found->is_null()) return std::optional<std::string>();
    if (!found->is_string()) return invalid(key, wrong_type(*found, "a string").message());
    return std::optional<std::string>(found->as_string());
}

Result<json::Value> Call::value(std::string_view key) const {
    TRY(const json::Value* found, required(key));
    return *found;
}

}  // namespace lk::shell
