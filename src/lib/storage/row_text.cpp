#include "lib/storage/row_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/analysis/crawl_row.h"
#include "platform/json/record.h"
#include "platform/base/strings.h"
#include "platform/json/writer.h"

namespace lk::storage {
namespace {

template <class>
inline constexpr bool kNoRule = false;
template <class T>
struct IsVector : std::false_type {};
template <class E, class A>
struct IsVector<std::vector<E, A>> : std::true_type {};
// Only ordered maps in byte order: an unordered map is written in no order a reader could check.
template <class T>
struct IsStringMap : std::false_type {};
template <class V, class A>
struct IsStringMap<std::map<std::string, V, std::less<std::string>, A>> : std::true_type {};

// Record keys are plain names, so the writer writes each as the name between quotes.
constexpr bool plain_key(std::string_view key) {
    for (char c : key)
        if (c < 0x20 || c == '"' || c == '\\' || static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;  // the writer writes lower case only
}

// Length of the well-formed UTF-8 sequence at p, or 0 (the writer would write U+FFFD there, and
// the reader refuses the text).
size_t utf8_length(const unsigned char* p, const unsigned char* end) {
    const unsigned char c = *p;
    auto cont = [&](ptrdiff_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
        return end - p > k && p[k] >= lo && p[k] <= hi;
    };
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
    if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
    if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
    if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
    if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
    if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
    return 0;
}

bool is_number_char(unsigned char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// Walks a text by the rules of the writer for a value of a given type: every token where and as
// the writer puts it, no white space, and each value one that reads back as itself. Types the
// walk has no rule for do not compile, so a new member type of the row gets a rule before rows
// holding it can be passed through.
class WrittenForm {
public:
    explicit WrittenForm(std::string_view text)
        : p_(reinterpret_cast<const unsigned char*>(text.data())), end_(p_ + text.size()) {}

    bool at_end() const { return p_ == end_; }

    template <class T>
    bool value() {
        if constexpr (std::is_same_v<T, std::string>) {
            return string();
        } else if constexpr (std::is_same_v<T, bool>) {
            return boolean();
        } else if constexpr (std::is_same_v<T, json::Uint128> || (std::is_integral_v<T> && !std::is_same_v<T, char>)) {
            return integer<T>();
        } else if constexpr (std::is_same_v<T, double>) {
            return floating();
        } else if constexpr (IsVector<T>::value) {
            return array<typename T::value_type>();
        } else if constexpr (IsStringMap<T>::value) {
            return object<typename T::mapped_type>();
        } else if constexpr (json::detail::is_record<T>::value) {
            return record<T>();
        } else {
            static_assert(kNoRule<T>, "no rule for the written form of this type");
            return false;
        }
    }

private:
    bool take(char c) {
        if (p_ == end_ || *p_ != static_cast<unsigned char>(c)) return false;
        ++p_;
        return true;
    }
    bool take(std::string_view s) {
        if (static_cast<size_t>(end_ - p_) < s.size() || std::memcmp(p_, s.data(), s.size()) != 0) return false;
        p_ += s.size();
        return true;
    }

    // One escape as the writer writes it: the short forms for the quotation mark, the reverse
    // solidus and \b \f \n \r \t, \u00xx (lower case) for the other controls, nothing else.
    bool escape() {
        if (end_ - p_ < 2) return false;
        switch (p_[1]) {
            case '"': case '\\': case 'b': case 'f': case 'n': case 'r': case 't': p_ += 2; return true;
            case 'u': {
                if (end_ - p_ < 6 || p_[2] != '0' || p_[3] != '0') return false;
                const int high = hex_digit(p_[4]);
                const int low = hex_digit(p_[5]);
                if (high < 0 || high > 1 || low < 0) return false;
                const int code = high * 16 + low;
                if (code == '\b' || code == '\f' || code == '\n' || code == '\r' || code == '\t') return false;
                p_ += 6;
                return true;
            }
            default: return false;
        }
    }

    // A string literal; `plain`, when given, says whether it held no escape (its bytes are then
    // the text itself) and `bytes` are those bytes.
    bool string(bool* plain = nullptr, std::string_view* bytes = nullptr) {
        if (!take('"')) return false;
        const unsigned char* start = p_;
        bool escaped = false;
        while (p_ != end_) {
            const unsigned char c = *p_;
            if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
                ++p_;
            } else if (c == '"') {
                if (plain) *plain = !escaped;
                if (bytes) *bytes = std::string_view(reinterpret_cast<const char*>(start), static_cast<size_t>(p_ - start));
                ++p_;
                return true;
            } else if (c == '\\') {
                escaped = true;
                if (!escape()) return false;
            } else if (c >= 0x80) {
                const size_t length = utf8_length(p_, end_);
                if (length == 0) return false;
                p_ += length;
            } else {
                return false;  // a raw control character
            }
        }
        return false;
    }

    std::string_view number_lexeme() {
        const unsigned char* start = p_;
        while (p_ != end_ && is_number_char(*p_)) ++p_;
        return {reinterpret_cast<const char*>(start), static_cast<size_t>(p_ - start)};
    }

    bool boolean() { return take("true") || take("false"); }

    // The decimal digits std::to_chars writes: no sign for zero or positive values, no leading
    // zero, and a value within the type's range.
    template <class I>
    bool integer() {
        const std::string_view lexeme = number_lexeme();
        const std::string_view digits = !lexeme.empty() && lexeme[0] == '-' ? lexeme.substr(1) : lexeme;
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return false;
        if (digits[0] == '0' && (digits.size() > 1 || digits.size() != lexeme.size())) return false;
        return json::detail::parse_integer<I>(lexeme).has_value();
    }

    // The writer's shortest spelling of the number the lexeme reads as (which reads back the same).
    bool floating() {
        const std::string_view lexeme = number_lexeme();
        if (lexeme.empty() || lexeme.size() > 32) return false;
        double value = 0;
        const auto read = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), value);
        if (read.ec != std::errc() || read.ptr != lexeme.data() + lexeme.size() || !std::isfinite(value)) return false;
        char written[40];
        const auto out = std::to_chars(written, written + 32, value);
        std::string_view shortest(written, static_cast<size_t>(out.ptr - written));
        if (shortest.find_first_of(".e") == std::string_view::npos) {
            written[shortest.size()] = '.';
            written[shortest.size() + 1] = '0';
            shortest = std::string_view(written, shortest.size() + 2);
        }
        return shortest == lexeme;
    }

    template <class E>
    bool array() {
        if (!take('[')) return false;
        if (take(']')) return true;
        do {
            if (!value<E>()) return false;
        } while (take(','));
        return take(']');
    }

    // std::map writes its members in key order, each key once. Keys that hold an escape are left
    // to the reader: their order is that of the text they stand for, not of their bytes here.
    template <class V>
    bool object() {
        if (!take('{')) return false;
        if (take('}')) return true;
        std::string_view previous;
        bool first = true;
        do {
            bool plain = false;
            std::string_view key;
            if (!string(&plain, &key) || !plain) return false;
            if (!first && !(previous < key)) return false;
            previous = key;
            first = false;
            if (!take(':') || !value<V>()) return false;
        } while (take(','));
        return take('}');
    }

    // One field; with `values`, the text of its value is kept at the field's index.
    template <class R, size_t I>
    bool field(std::string_view* values) {
        constexpr const auto& f = std::get<I>(json::Record<R>::fields);
        static_assert(plain_key(f.key), "record keys are plain names");
        using M = std::remove_cv_t<std::remove_reference_t<decltype(std::declval<R&>().*(f.member))>>;
        if (I != 0 && !take(',')) return false;
        if (!take('"') || !take(f.key) || !take("\":")) return false;
        const unsigned char* start = p_;
        if (!value<M>()) return false;
        if (values) values[I] = std::string_view(reinterpret_cast<const char*>(start), static_cast<size_t>(p_ - start));
        return true;
    }
    template <class R, size_t... I>
    bool fields(std::string_view* values, std::index_sequence<I...>) {
        return (field<R, I>(values) && ...);
    }

public:
    // A record: every field in its order (the writer leaves none out).
    template <class R>
    bool record(std::string_view* values = nullptr) {
        return take('{') && fields<R>(values, std::make_index_sequence<json::detail::field_count<R>>{}) && take('}');
    }

private:

    const unsigned char* p_;
    const unsigned char* end_;
};

// With `values`, the text of each member's value at its field index.
bool check_row_text(std::string_view text, std::string_view* values) {
    // The reader refuses texts this long whatever they hold.
    if (text.size() >= std::numeric_limits<uint32_t>::max()) return false;
    WrittenForm form(text);
    return form.record<analysis::CrawlRow>(values) && form.at_end();
}

using RowInfo = json::detail::RecordInfo<analysis::CrawlRow>;

template <size_t... I>
void write_kept(json::Writer& writer, const analysis::CrawlRow& row, const RowMembers& members, std::index_sequence<I...>) {
    ((members.kept[I] ? RowInfo::write_one<I>(writer, row) : void()), ...);
}

}  // namespace

bool is_written_row_text(std::string_view text) { return check_row_text(text, nullptr); }

Result<RowMembers> row_members(std::string_view names) {
    RowMembers members;
    if (names.empty()) return members;
    size_t start = 0;
    for (;;) {
        const size_t comma = names.find(',', start);
        const std::string_view name = names.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        const auto at = std::find(RowInfo::keys.begin(), RowInfo::keys.end(), name);
        if (at == RowInfo::keys.end()) return Error(lk::cat("unknown row member `", name, "`"));
        bool& kept = members.kept[static_cast<size_t>(at - RowInfo::keys.begin())];
        if (kept) return Error(lk::cat("row member `", name, "` named twice"));
        kept = true;
        if (comma == std::string_view::npos) return members;
        start = comma + 1;
    }
}

bool write_row_members(json::Writer& writer, std::string_view text, const RowMembers& members) {
    std::array<std::string_view, kRowMemberCount> values;
    if (check_row_text(text, values.data())) {
        writer.begin_object();
        for (size_t i = 0; i < kRowMemberCount; ++i)
            if (members.kept[i]) writer.key(RowInfo::keys[i]).raw(values[i]);
        writer.end_object();
        return true;
    }
    Result<analysis::CrawlRow> row = analysis::crawl_row_from_json_text(text);
    if (!row.ok()) return false;
    writer.begin_object();
    write_kept(writer, *row, members, std::make_index_sequence<kRowMemberCount>{});
    writer.end_object();
    return true;
}

}  // namespace lk::storage
