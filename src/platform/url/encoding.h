#pragma once
// Percent-encoding with the URL encode sets, and application/x-www-form-urlencoded.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lk::url {

// Each set encodes everything the previous one does, plus a few characters; every set encodes
// the C0 controls and all bytes above 0x7E.
enum class EncodeSet {
    c0_control,       // opaque paths and hosts
    fragment,         // + space " < > `
    query,            // C0 + space " # < >
    special_query,    // query + '  (queries of special schemes)
    path,             // query + ? ^ ` { }
    userinfo,         // path + / : ; = @ [ \ ] |
    component,        // userinfo + $ % & + ,
    form_urlencoded,  // component + ! ' ( ) ~ : leaves only ASCII alphanumerics and *-._
};

// Appends input to out with every byte of the set written as %XX (upper-case hex).
void percent_encode_append(std::string& out, std::string_view input, EncodeSet set);
std::string percent_encode(std::string_view input, EncodeSet set);
// Decodes every "%" followed by two hex digits; any other "%" stays as written. The result is
// bytes, not necessarily UTF-8.
std::string percent_decode(std::string_view input);

// Bytes to UTF-8, each invalid sequence replaced by U+FFFD as the WHATWG UTF-8 decoder does.
std::string utf8_with_replacement(std::string_view bytes);

using QueryPair = std::pair<std::string, std::string>;

// Splits at "&" (empty pieces skipped), each piece at its first "=", reads "+" as a space,
// decodes percent escapes (malformed ones kept) and decodes UTF-8 with U+FFFD. Order is kept.
std::vector<QueryPair> parse_form_urlencoded(std::string_view query);
// name=value pairs joined by "&"; space as "+", everything but ASCII alphanumerics and *-._
// percent-encoded with upper-case hex; an empty value keeps its "=".
std::string serialize_form_urlencoded(const std::vector<QueryPair>& pairs);

}  // namespace lk::url
