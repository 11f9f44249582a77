// Parses fuzz input as a URL, alone and against a base taken from the same input, and checks
// the properties every caller relies on: no crash, a serialisation that parses back to itself,
// setters that keep the URL readable, and form data that survives a rebuild. The base text is
// also a domain: its label-by-label conversion (what long domains get) must agree with the
// one-pass conversion.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/url/encoding.h"
#include "platform/url/host.h"
#include "platform/url/url.h"

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

void check_reparses(const lk::url::Url& url) {
    auto again = lk::url::parse(url.href());
    require(again.ok());
    require(again->href() == url.href());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // Up to the first newline is the base, the rest the input to resolve against it.
    size_t split = input.find('\n');
    std::string_view base_text = split == std::string_view::npos ? input : input.substr(0, split);
    std::string_view relative = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

    auto one_pass = lk::url::domain_to_ascii(base_text);
    auto by_label = lk::url::detail::domain_to_ascii_by_label(base_text);
    require(one_pass.ok() == by_label.ok());
    if (one_pass.ok()) require(*one_pass == *by_label);
    else require(one_pass.message() == by_label.message());

    auto base = lk::url::parse(base_text);
    if (base) check_reparses(*base);
    auto alone = lk::url::parse(relative);
    if (alone) check_reparses(*alone);

    if (base) {
        auto joined = lk::url::parse(relative, &*base);
        if (joined) {
            check_reparses(*joined);
            lk::url::Url edited = *joined;
            edited.set_fragment(std::nullopt);
            edited.set_query(lk::url::serialize_form_urlencoded(
                lk::url::parse_form_urlencoded(joined->query().value_or(""))));
            edited.set_path(relative);
            check_reparses(edited);
            (void)edited.origin();
        }
    }

    auto pairs = lk::url::parse_form_urlencoded(input);
    require(lk::url::parse_form_urlencoded(lk::url::serialize_form_urlencoded(pairs)) == pairs);
    return 0;
}
