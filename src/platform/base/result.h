/*
 * Lets functions report failure through their return value, with the caller testing ok() before
 * touching the value or the error. Result<T> keeps one of the two in a variant, and Result<void>
 * needs only an optional error. The TRY macros do the test and return the Error early, which
 * converts implicitly into the enclosing function's own Result type.
 */
#pragma once
// Failures are values: a Result<T> holds either a T or an Error with a display message.

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace lk {

class Error {
public:
    Error() = default;
    explicit Error(std::string message) : message_(std::move(message)) {}
    const std::string& message() const noexcept { return message_; }
    bool operator==(const Error&) const = default;

private:
    std::string message_;
};

template <class T>
class [[nodiscard]] Result {
    // With T equal to Error, success and failure could not be told apart by the constructor's
    // argument.
    static_assert(!std::is_same_v<T, Error>, "Result<Error> is ambiguous");

public:
    using value_type = T;

    // Accepts anything T can be built from, so a function returning Result<std::string> can return
    // a literal. Error is excluded so that it reaches the failure constructor, and Result itself
    // so that this template does not take over copying from a non-const Result.
    template <class U = T,
              std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                   !std::is_same_v<std::decay_t<U>, Error> &&
                                   !std::is_same_v<std::decay_t<U>, Result>,
                               int> = 0>
    Result(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    // std::get throws std::bad_variant_access when the result holds an Error, and error() does the
    // same when it holds a value.
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const& { return std::get<1>(state_); }
    Error&& error() && { return std::get<1>(std::move(state_)); }
    // The message of the failure; empty when the result holds a value.
    const std::string& message() const {
        // Static, because the function returns a reference that must outlive the call.
        static const std::string empty;
        return ok() ? empty : error().message();
    }

    template <class U>
    T value_or(U&& fallback) const& {
        return ok() ? value() : static_cast<T>(std::forward<U>(fallback));
    }

private:
    std::variant<T, Error> state_;
};

// A variant cannot hold void, so an absent error means success and a default-constructed result is
// a success. Here error() dereferences the optional without a check: call it only after ok() has
// returned false.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}

    bool ok() const noexcept { return !error_.has_value(); }
    explicit operator bool() const noexcept { return ok(); }
    const Error& error() const& { return *error_; }
    Error&& error() && { return std::move(*error_); }
    const std::string& message() const {
        static const std::string empty;
        return ok() ? empty : error_->message();
    }

private:
    std::optional<Error> error_;
};

using Status = Result<void>;

inline Status ok_status() { return {}; }
inline Error make_error(std::string message) { return Error(std::move(message)); }

}  // namespace lk

#define LK_CONCAT_INNER(a, b) a##b
#define LK_CONCAT(a, b) LK_CONCAT_INNER(a, b)

// TRY(decl, expr): evaluates expr (a Result); on failure returns its Error from the enclosing
// function, otherwise moves the value into decl, e.g. TRY(auto rows, load_rows(db));
#define TRY(decl, expr) TRY_IMPL(LK_CONCAT(lk_try_, __LINE__), decl, expr)
// Expands to several statements, since decl has to stay visible afterwards. It therefore cannot be
// the unbraced body of an if, and two uses on one source line would declare the same temporary
// twice.
#define TRY_IMPL(tmp, decl, expr)                   \
    auto tmp = (expr);                              \
    if (!tmp.ok()) return std::move(tmp).error();   \
    decl = std::move(tmp).value()

// TRY_STATUS(expr): for results without a value (or whose value is not needed).
#define TRY_STATUS(expr) TRY_STATUS_IMPL(LK_CONCAT(lk_try_, __LINE__), expr)
// The do-while makes this a single statement that takes a semicolon, and it keeps the temporary in
// its own scope.
#define TRY_STATUS_IMPL(tmp, expr)                  \
    do {                                            \
        auto tmp = (expr);                          \
        if (!tmp.ok()) return std::move(tmp).error(); \
    } while (0)
