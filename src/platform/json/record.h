#pragma once
// Typed reading and writing on top of the strict reader and the compact writer.
//
// Every type T that can be read or written has a Codec<T> with
//   static std::string expected();                 // how T is named in messages ("u16", ...)
//   static Status read(Reader&, T&);
//   static void write(Writer&, const T&);
// Codecs exist for std::string, bool, the integer types (u8 to u64, i8 to i64, Uint128), double
// (finite; an integer reads as the same float), std::vector<T>, std::map / std::unordered_map
// with string keys (a repeated key keeps its last value), std::optional<T> (null reads as
// absent, absent is written as null), Value (any value, passed through), and records.
//
// A record lists its fields once, in its JSON order:
//
//   template <> struct lk::json::Record<Sample> {
//       static constexpr std::string_view name = "Sample";
//       static constexpr auto fields = std::make_tuple(
//           lk::json::required("url", &Sample::url),
//           lk::json::defaulted("tags", &Sample::tags),
//           lk::json::optional("note", &Sample::note));
//   };
//
// and then reads with from_text<Sample>(text) or from_value<Sample>(value), and writes with
// to_text(sample). A record reads from an object (keys matched exactly; unknown keys skipped
// with any value; a known key twice is "duplicate field `k`"; after the last member the
// required keys are checked in field order, "missing field `k`") or from an array holding the
// values in field order. In the array form a `required` or `optional` element must be present
// ("invalid length N, expected struct Sample with M elements", N the elements present), a
// `defaulted` one may be left off the end; more elements than fields are "trailing characters"
// from text and "invalid length N, expected fewer elements in array" from a Value.
//
// Field kinds: `required` must be present; `defaulted` keeps the member's default when missing;
// `optional` (for std::optional members) is absent when the key is missing or null, but still
// takes its place in the array form. Records are written as objects with every field, in order.

#include <algorithm>
#include <array>
#include <cmath>
#include <charconv>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/base/result.h"
#include "platform/base/strings.h"
#include "platform/json/reader.h"
#include "platform/json/value.h"
#include "platform/json/writer.h"

namespace lk::json {

template <class T, class Enable = void>
struct Codec;

template <class T>
struct Record;  // specialised by every record type

enum class FieldKind : uint8_t { Required, Defaulted, Optional };

template <class T, class M>
struct Field {
    std::string_view key;
    M T::*member;
    FieldKind kind;
};

template <class T, class M>
constexpr Field<T, M> required(std::string_view key, M T::*member) {
    return {key, member, FieldKind::Required};
}
template <class T, class M>
constexpr Field<T, M> defaulted(std::string_view key, M T::*member) {
    return {key, member, FieldKind::Defaulted};
}
template <class T, class M>
constexpr Field<T, std::optional<M>> optional(std::string_view key, std::optional<M> T::*member) {
    return {key, member, FieldKind::Optional};
}

namespace detail {

template <class T, class = void>
struct is_record : std::false_type {};
template <class T>
struct is_record<T, std::void_t<decltype(Record<T>::fields)>> : std::true_type {};

// Width and sign of the integer types (std::numeric_limits does not cover Uint128 in strict
// C++ mode).
template <class I>
struct IntTraits {
    static constexpr bool is_unsigned = std::is_unsigned_v<I>;
    static constexpr Uint128 max = static_cast<Uint128>(std::numeric_limits<I>::max());
};
template <>
struct IntTraits<Uint128> {
    static constexpr bool is_unsigned = true;
    static constexpr Uint128 max = ~static_cast<Uint128>(0);
};

// Parses an integer lexeme into I; nullopt when it does not fit.
template <class I>
std::optional<I> parse_integer(std::string_view lexeme) {
    bool negative = !lexeme.empty() && lexeme[0] == '-';
    std::string_view digits = negative ? lexeme.substr(1) : lexeme;
    Uint128 limit = IntTraits<I>::max;
    if (negative) {
        // "-0" is zero for every type; other negative numbers fit only signed types.
        if (digits.find_first_not_of('0') == std::string_view::npos) return I{0};
        if (IntTraits<I>::is_unsigned) return std::nullopt;
        limit += 1;
    }
    Uint128 value = 0;
    for (char c : digits) {
        auto d = static_cast<Uint128>(c - '0');
        if (value > (limit - d) / 10) return std::nullopt;
        value = value * 10 + d;
    }
    if (negative) return static_cast<I>(-static_cast<I>(value - 1) - 1);
    return static_cast<I>(value);
}

inline bool is_integer_lexeme(std::string_view lexeme) {
    return lexeme.find_first_of(".eE") == std::string_view::npos;
}

// Whether a number lexeme that std::from_chars called out of range is too small rather than too
// large: from_chars refuses both, but a magnitude below the smallest denormal is a valid number
// that reads as zero. Only the decimal exponent of the first significant digit matters.
inline bool is_underflow_lexeme(std::string_view lexeme) {
    if (!lexeme.empty() && lexeme[0] == '-') lexeme.remove_prefix(1);
    const size_t e = lexeme.find_first_of("eE");
    std::string_view mantissa = lexeme.substr(0, e);
    const size_t dot = mantissa.find('.');
    std::string_view whole = mantissa.substr(0, dot);
    std::string_view fraction = dot == std::string_view::npos ? std::string_view() : mantissa.substr(dot + 1);
    int64_t exponent = 0;
    if (const size_t first = whole.find_first_not_of('0'); first != std::string_view::npos) {
        exponent = static_cast<int64_t>(whole.size() - first) - 1;
    } else if (const size_t first_f = fraction.find_first_not_of('0');
               first_f != std::string_view::npos) {
        exponent = -static_cast<int64_t>(first_f) - 1;
    }
    if (e != std::string_view::npos) {
        std::string_view digits = lexeme.substr(e + 1);
        const bool negative = !digits.empty() && digits[0] == '-';
        if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
        int64_t written = 0;
        for (char c : digits) written = std::min<int64_t>(written * 10 + (c - '0'), 1'000'000'000);
        exponent += negative ? -written : written;
    }
    return exponent < 0;
}

template <class I>
constexpr std::string_view integer_name() {
    constexpr bool u = IntTraits<I>::is_unsigned;
    if constexpr (sizeof(I) == 1) return u ? "u8" : "i8";
    if constexpr (sizeof(I) == 2) return u ? "u16" : "i16";
    if constexpr (sizeof(I) == 4) return u ? "u32" : "i32";
    if constexpr (sizeof(I) == 8) return u ? "u64" : "i64";
    return u ? "u128" : "i128";
}

template <class I>
Status read_integer(Reader& r, I& out) {
    const Token& t = r.next();
    if (t.kind != Tok::Number || !is_integer_lexeme(r.view(t))) {
        return r.invalid_type(t, integer_name<I>());
    }
    auto v = parse_integer<I>(r.view(t));
    if (!v) return r.invalid_value(t, integer_name<I>());
    out = *v;
    return ok_status();
}

}  // namespace detail

template <>
struct Codec<std::string> {
    static std::string expected() { return "a string"; }
    static Status read(Reader& r, std::string& out) {
        const Token& t = r.next();
        if (t.kind != Tok::String) return r.invalid_type(t, expected());
        out.assign(r.view(t));
        return ok_status();
    }
    static void write(Writer& w, const std::string& v) { w.string(v); }
};

template <>
struct Codec<bool> {
    static std::string expected() { return "a boolean"; }
    static Status read(Reader& r, bool& out) {
        const Token& t = r.next();
        if (t.kind == Tok::True) out = true;
        else if (t.kind == Tok::False) out = false;
        else return r.invalid_type(t, expected());
        return ok_status();
    }
    static void write(Writer& w, bool v) { w.boolean(v); }
};

template <class I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> &&
                                 !std::is_same_v<I, char>>> {
    static std::string expected() { return std::string(detail::integer_name<I>()); }
    static Status read(Reader& r, I& out) { return detail::read_integer(r, out); }
    static void write(Writer& w, I v) { w.integer(v); }
};

template <>
struct Codec<Uint128> {
    static std::string expected() { return "u128"; }
    static Status read(Reader& r, Uint128& out) { return detail::read_integer(r, out); }
    static void write(Writer& w, Uint128 v) { w.integer(v); }
};

template <>
struct Codec<double> {
    static std::string expected() { return "f64"; }
    static Status read(Reader& r, double& out) {
        const Token& t = r.next();
        if (t.kind != Tok::Number) return r.invalid_type(t, expected());
        std::string_view s = r.view(t);
        double v = 0;
        auto res = std::from_chars(s.data(), s.data() + s.size(), v);
        if (res.ec == std::errc::result_out_of_range && detail::is_underflow_lexeme(s)) {
            v = s[0] == '-' ? -0.0 : 0.0;
        } else if (res.ec != std::errc() || !std::isfinite(v)) {
            return r.error_at(t, "number out of range");
        }
        out = v;
        return ok_status();
    }
    static void write(Writer& w, double v) { w.number(v); }
};

template <>
struct Codec<Value> {
    static std::string expected() { return "any valid JSON value"; }
    static Status read(Reader& r, Value& out) {
        TRY(out, r.read_value());
        return ok_status();
    }
    static void write(Writer& w, const Value& v) { w.value(v); }
};

template <class E, class A>
struct Codec<std::vector<E, A>> {
    static std::string expected() { return "a sequence"; }
    static Status read(Reader& r, std::vector<E, A>& out) {
        const Token& t = r.next();
        if (t.kind != Tok::BeginArray) return r.invalid_type(t, expected());
        out.clear();
        while (r.peek().kind != Tok::EndArray) {
            if (r.peek().kind == Tok::Fail) return r.failure();
            E item{};
            TRY_STATUS(Codec<E>::read(r, item));
            out.push_back(std::move(item));
        }
        r.next();
        return ok_status();
    }
    static void write(Writer& w, const std::vector<E, A>& v) {
        w.begin_array();
        for (const auto& e : v) Codec<E>::write(w, e);
        w.end_array();
    }
};

namespace detail {

template <class M>
struct MapCodec {
    using V = typename M::mapped_type;
    static std::string expected() { return "a map"; }
    static Status read(Reader& r, M& out) {
        const Token& t = r.next();
        if (t.kind != Tok::BeginObject) return r.invalid_type(t, expected());
        out.clear();
        for (;;) {
            const Token& k = r.next();
            if (k.kind == Tok::EndObject) break;
            if (k.kind != Tok::Key) return r.failure();
            std::string key(r.view(k));
            V item{};
            TRY_STATUS(Codec<V>::read(r, item));
            out.insert_or_assign(std::move(key), std::move(item));
        }
        return ok_status();
    }
    static void write(Writer& w, const M& m) {
        w.begin_object();
        for (const auto& [k, v] : m) {
            w.key(k);
            Codec<V>::write(w, v);
        }
        w.end_object();
    }
};

}  // namespace detail

template <class V, class C, class A>
struct Codec<std::map<std::string, V, C, A>> : detail::MapCodec<std::map<std::string, V, C, A>> {};
template <class V, class H, class E, class A>
struct Codec<std::unordered_map<std::string, V, H, E, A>>
    : detail::MapCodec<std::unordered_map<std::string, V, H, E, A>> {};

template <class E>
struct Codec<std::optional<E>> {
    static std::string expected() { return Codec<E>::expected(); }
    static Status read(Reader& r, std::optional<E>& out) {
        if (r.peek().kind == Tok::Null) {
            r.next();
            out.reset();
            return ok_status();
        }
        out.emplace();
        return Codec<E>::read(r, *out);
    }
    static void write(Writer& w, const std::optional<E>& v) {
        if (v) Codec<E>::write(w, *v);
        else w.null();
    }
};


namespace detail {

template <class T>
constexpr size_t field_count = std::tuple_size_v<std::decay_t<decltype(Record<T>::fields)>>;

template <class T>
struct RecordInfo {
    static constexpr size_t N = field_count<T>;
    static_assert(N <= 64, "records have at most 64 fields");

    template <size_t I>
    static constexpr const auto& field() {
        return std::get<I>(Record<T>::fields);
    }

    template <size_t... I>
    static constexpr std::array<std::string_view, N> keys_of(std::index_sequence<I...>) {
        return {field<I>().key...};
    }
    template <size_t... I>
    static constexpr std::array<FieldKind, N> kinds_of(std::index_sequence<I...>) {
        return {field<I>().kind...};
    }
    static constexpr std::array<std::string_view, N> keys = keys_of(std::make_index_sequence<N>{});
    static constexpr std::array<FieldKind, N> kinds = kinds_of(std::make_index_sequence<N>{});

    template <size_t I>
    static Status read_one(Reader& r, T& out) {
        constexpr const auto& f = field<I>();
        using M = std::remove_reference_t<decltype(out.*(f.member))>;
        return Codec<M>::read(r, out.*(f.member));
    }
    template <size_t I>
    static void write_one(Writer& w, const T& v) {
        constexpr const auto& f = field<I>();
        using M = std::remove_cv_t<std::remove_reference_t<decltype(v.*(f.member))>>;
        w.key(f.key);
        Codec<M>::write(w, v.*(f.member));
    }
    using ReadFn = Status (*)(Reader&, T&);
    template <size_t... I>
    static constexpr std::array<ReadFn, N> readers_of(std::index_sequence<I...>) {
        return {&read_one<I>...};
    }
    static constexpr std::array<ReadFn, N> readers = readers_of(std::make_index_sequence<N>{});

    template <size_t... I>
    static void write_all(Writer& w, const T& v, std::index_sequence<I...>) {
        (write_one<I>(w, v), ...);
    }

    // The field whose key is `key`; members usually come in field order, so the field after
    // the previous one is tried first.
    static size_t find(std::string_view key, size_t hint) {
        if (hint < N && keys[hint] == key) return hint;
        for (size_t i = 0; i < N; ++i)
            if (keys[i] == key) return i;
        return N;
    }

    static Status read_object(Reader& r, T& out) {
        uint64_t seen = 0;
        size_t hint = 0;
        for (;;) {
            const Token& k = r.next();
            if (k.kind == Tok::EndObject) {
                for (size_t i = 0; i < N; ++i) {
                    if (kinds[i] == FieldKind::Required && !(seen >> i & 1)) {
                        return r.error_at(k, lk::cat("missing field `", keys[i], "`"));
                    }
                }
                return ok_status();
            }
            if (k.kind != Tok::Key) return r.failure();
            size_t i = find(r.view(k), hint);
            if (i == N) {
                TRY_STATUS(r.skip_value());
                continue;
            }
            if (seen >> i & 1) return r.error_at(k, lk::cat("duplicate field `", keys[i], "`"));
            seen |= uint64_t{1} << i;
            TRY_STATUS(readers[i](r, out));
            hint = i + 1;
        }
    }

    static Status read_array(Reader& r, T& out) {
        size_t i = 0;
        for (; i < N; ++i) {
            const Token& t = r.peek();
            if (t.kind == Tok::Fail) return r.failure();
            if (t.kind == Tok::EndArray) break;
            TRY_STATUS(readers[i](r, out));
        }
        if (i < N) {
            // The array ended early: allowed only when every field left is defaulted.
            for (size_t j = i; j < N; ++j) {
                if (kinds[j] != FieldKind::Defaulted) {
                    return r.error_at(r.peek(), lk::cat("invalid length ", i, ", expected struct ",
                                                        Record<T>::name, " with ", N,
                                                        N == 1 ? " element" : " elements"));
                }
            }
            r.next();
            return ok_status();
        }
        const Token& t = r.peek();
        if (t.kind == Tok::EndArray) {
            r.next();
            return ok_status();
        }
        if (t.kind == Tok::Fail) return r.failure();
        if (r.has_positions()) return r.error_at(t, "trailing characters");
        size_t count = N;
        while (r.peek().kind != Tok::EndArray) {
            TRY_STATUS(r.skip_value());
            ++count;
        }
        return r.error_at(r.next(), lk::cat("invalid length ", count,
                                            ", expected fewer elements in array"));
    }
};

}  // namespace detail

template <class T>
struct Codec<T, std::enable_if_t<detail::is_record<T>::value>> {
    using Info = detail::RecordInfo<T>;
    static std::string expected() { return lk::cat("struct ", Record<T>::name); }
    static Status read(Reader& r, T& out) {
        const Token& t = r.next();
        if (t.kind == Tok::BeginObject) return Info::read_object(r, out);
        if (t.kind == Tok::BeginArray) return Info::read_array(r, out);
        return r.invalid_type(t, expected());
    }
    static void write(Writer& w, const T& v) {
        w.begin_object();
        Info::write_all(w, v, std::make_index_sequence<Info::N>{});
        w.end_object();
    }
};

// Reads one value of T from the whole text (only whitespace may follow it).
template <class T>
Result<T> from_text(std::string_view text) {
    Reader r = Reader::from_text(text);
    T out{};
    TRY_STATUS(Codec<T>::read(r, out));
    TRY_STATUS(r.finish());
    return out;
}

// Reads one value of T from an already parsed value; messages carry no position.
template <class T>
Result<T> from_value(const Value& value) {
    Reader r = Reader::from_value(value);
    T out{};
    TRY_STATUS(Codec<T>::read(r, out));
    return out;
}

template <class T>
void write(Writer& w, const T& v) {
    Codec<T>::write(w, v);
}

// Writes one value of T as compact JSON text.
template <class T>
std::string to_text(const T& v) {
    Writer w;
    Codec<T>::write(w, v);
    return std::move(w).text();
}

// A value of T as a parsed Value (written, then read back).
template <class T>
Value to_value(const T& v) {
    auto parsed = parse(to_text(v));
    return parsed.ok() ? std::move(parsed).value() : Value();
}

}  // namespace lk::json
