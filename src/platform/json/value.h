#pragma once
// A parsed JSON value of our own. Objects keep their members in document order, and numbers
// keep the text they were written with, so that 2, 2.0 and 1e2 stay apart and integers wider
// than 64 bits survive unchanged.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace lk::json {

class Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;
using Object = std::vector<Member>;

// The lexeme of a JSON number, exactly as written ("2", "-0.5", "1e2").
struct Number {
    std::string lexeme;
    // True when the lexeme has neither fraction nor exponent.
    bool is_integer() const noexcept;
    bool operator==(const Number&) const = default;
};

enum class Kind : uint8_t { null, boolean, number, string, array, object };

class Value {
public:
    using Kind = json::Kind;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : data_(b) {}
    Value(int v) : Value(static_cast<long long>(v)) {}
    Value(long v) : Value(static_cast<long long>(v)) {}
    Value(long long v);
    Value(unsigned v) : Value(static_cast<unsigned long long>(v)) {}
    Value(unsigned long v) : Value(static_cast<unsigned long long>(v)) {}
    Value(unsigned long long v);
    Value(double v);  // shortest round-trip form; non-finite values become null
    Value(Number n) : data_(std::move(n)) {}
    Value(std::string s) : data_(std::move(s)) {}
    Value(std::string_view s) : data_(std::string(s)) {}
    Value(const char* s) : data_(std::string(s)) {}
    Value(Array a) : data_(std::move(a)) {}
    Value(Object o) : data_(std::move(o)) {}

    // A number from its lexeme; the caller vouches that it is valid JSON number syntax.
    static Value number(std::string lexeme) { return Value(Number{std::move(lexeme)}); }

    Kind kind() const noexcept { return static_cast<Kind>(data_.index()); }
    bool is_null() const noexcept { return kind() == Kind::null; }
    bool is_bool() const noexcept { return kind() == Kind::boolean; }
    bool is_number() const noexcept { return kind() == Kind::number; }
    bool is_string() const noexcept { return kind() == Kind::string; }
    bool is_array() const noexcept { return kind() == Kind::array; }
    bool is_object() const noexcept { return kind() == Kind::object; }

    // Accessors; calling one for another kind is a programmer error.
    bool as_bool() const { return std::get<bool>(data_); }
    const Number& as_number() const { return std::get<Number>(data_); }
    const std::string& as_string() const { return std::get<std::string>(data_); }
    std::string& as_string() { return std::get<std::string>(data_); }
    const Array& as_array() const { return std::get<Array>(data_); }
    Array& as_array() { return std::get<Array>(data_); }
    const Object& as_object() const { return std::get<Object>(data_); }
    Object& as_object() { return std::get<Object>(data_); }

    // The member's value of an object, or nullptr (also for non-objects).
    const Value* find(std::string_view key) const;
    // Sets a member of an object: replaces the value of an existing key in place, else appends.
    void set(std::string key, Value value);

    bool operator==(const Value&) const = default;

private:
    std::variant<std::monostate, bool, Number, std::string, Array, Object> data_;
};

}  // namespace lk::json
