/*
 * Keeps HTTP headers as one flat list searched from the front, and checks the characters of names
 * and values. Lookups hand out pointers and views into the stored strings, so a later change to
 * the list can leave them dangling. Adding and setting store text as given; the validators are
 * separate calls that a caller makes itself.
 */
#include "platform/http/headers.h"

#include "platform/base/strings.h"

namespace lk::http {

void Headers::add(std::string name, std::string value) {
    entries_.push_back({std::move(name), std::move(value)});
}

// Rebuilds the list in one pass: setting A on A, B, A gives A, B with the new value first. An
// absent name goes to the end.
void Headers::set(std::string name, std::string value) {
    bool placed = false;
    std::vector<Header> kept;
    kept.reserve(entries_.size() + 1);
    for (auto& entry : entries_) {
        if (!ascii_iequals(entry.name, name)) {
            kept.push_back(std::move(entry));
        } else if (!placed) {
            // Copied, not moved, because the name is still compared with the entries that follow.
            kept.push_back({name, value});
            placed = true;
        }
    }
    if (!placed) kept.push_back({std::move(name), std::move(value)});
    entries_ = std::move(kept);
}

void Headers::remove(std::string_view name) {
    std::erase_if(entries_, [&](const Header& h) { return ascii_iequals(h.name, name); });
}

const std::string* Headers::first(std::string_view name) const {
    for (const auto& entry : entries_)
        if (ascii_iequals(entry.name, name)) return &entry.value;
    return nullptr;
}

std::optional<std::string_view> Headers::first_text(std::string_view name) const {
    const std::string* value = first(name);
    if (!value || !is_header_text(*value)) return std::nullopt;
    return std::string_view(*value);
}

std::vector<std::string_view> Headers::all(std::string_view name) const {
    std::vector<std::string_view> out;
    for (const auto& entry : entries_)
        if (ascii_iequals(entry.name, name)) out.emplace_back(entry.value);
    return out;
}

bool is_header_text(std::string_view value) {
    // Read as unsigned, so that bytes from 0x80 up compare as large numbers and not as negative
    // ones.
    for (unsigned char c : value)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    return true;
}

namespace {
bool is_token_char(unsigned char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}
}  // namespace

Status validate_header_name(std::string_view name) {
    if (name.empty()) return Error("invalid HTTP header name: the name is empty");
    for (unsigned char c : name)
        if (!is_token_char(c)) return Error("invalid HTTP header name: it contains a character that is not allowed");
    return {};
}

// Looser than is_header_text: a value with byte 0xE9 passes here, yet first_text returns nothing
// for it. CR and LF fail, so a value cannot run on into another header line.
Status validate_header_value(std::string_view value) {
    for (unsigned char c : value)
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            return Error("failed to parse header value: it contains a control character");
    return {};
}

}  // namespace lk::http
