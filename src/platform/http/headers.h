#pragma once
// HTTP header lists as they travel: in order, repeated names kept, names compared without
// regard to ASCII case. Response headers are kept raw (bytes as received).

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/result.h"

namespace lk::http {

struct Header {
    std::string name;
    std::string value;
    bool operator==(const Header&) const = default;
};

class Headers {
public:
    Headers() = default;
    Headers(std::initializer_list<Header> entries) : entries_(entries) {}

    // Appends, keeping any earlier value of the same name.
    void add(std::string name, std::string value);
    // Replaces every earlier value of the same name; the first one's position is kept.
    void set(std::string name, std::string value);
    void remove(std::string_view name);
    // Room for this many entries without moving the ones already held.
    void reserve(size_t count) { entries_.reserve(count); }

    // The first value of the name, or null.
    const std::string* first(std::string_view name) const;
    // The first value when it is header text (see is_header_text); a value that is not
    // counts as missing, and later values are not consulted.
    std::optional<std::string_view> first_text(std::string_view name) const;
    std::vector<std::string_view> all(std::string_view name) const;
    bool contains(std::string_view name) const { return first(name) != nullptr; }

    const std::vector<Header>& entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }
    size_t size() const { return entries_.size(); }
    bool operator==(const Headers&) const = default;

private:
    std::vector<Header> entries_;
};

// Visible ASCII (0x20 to 0x7E) and horizontal tab only.
bool is_header_text(std::string_view value);

// A field name is a non-empty token (RFC 9110); the error describes the fault without
// naming the header.
Status validate_header_name(std::string_view name);
// A field value has no control characters other than tab (bytes above 0x7F are allowed).
Status validate_header_value(std::string_view value);

}  // namespace lk::http
