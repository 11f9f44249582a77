/*
 * Builds numbers as JSON text from C++ values and searches objects in member order; constructors
 * and lookups all work on the one variant, data_.
 */
#include "platform/json/value.h"

#include <cmath>

#include "platform/json/writer.h"

namespace lk::json {

bool Number::is_integer() const noexcept {
    return lexeme.find_first_of(".eE") == std::string::npos;
}

Value::Value(long long v) {
    std::string text;
    append_integer(text, static_cast<int64_t>(v));
    data_ = Number{std::move(text)};
}

Value::Value(unsigned long long v) {
    std::string text;
    append_integer(text, static_cast<uint64_t>(v));
    data_ = Number{std::move(text)};
}

Value::Value(double v) {
    // Returning early leaves data_ at its first alternative, monostate, which is the null kind.
    if (!std::isfinite(v)) return;
    std::string text;
    append_double(text, v);
    data_ = Number{std::move(text)};
}

const Value* Value::find(std::string_view key) const {
    if (!is_object()) return nullptr;
    for (const auto& [k, v] : as_object())
        if (k == key) return &v;
    return nullptr;
}

void Value::set(std::string key, Value value) {
    auto& members = as_object();
    // Stops at the first equal key, just as find does, so a later find returns the value written
    // here.
    for (auto& [k, v] : members) {
        if (k == key) {
            v = std::move(value);
            return;
        }
    }
    members.emplace_back(std::move(key), std::move(value));
}

}  // namespace lk::json
