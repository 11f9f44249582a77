/*
 * Checks the text of a rule catalogue and decides whether a rule's condition holds for the facts
 * of one page. parse_catalogue turns away a rule with an unknown fact or operator, because
 * evaluate_condition answers plain false for an operator it does not know and the rule would
 * silently never match. evaluate_condition reads the field and operator as raw text, then compares
 * fact and target through text_form, number_form or count_form, according to the operator. It does
 * not look at page types; a caller asks applies_to for that. The only state kept between calls is
 * the embedded catalogue, parsed on first use.
 */
#include "services/web/seo_rules.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "platform/base/strings.h"
#include "platform/json/reader.h"
#include "platform/text/unicode.h"

namespace lk::web::seo {
namespace {

using json::Value;

// A number as the interface's script writes it (ECMAScript Number::toString), so that a
// number and the text the page sent for it compare equal on both sides.
std::string number_text(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-Infinity" : "Infinity";
    if (d == 0) return "0";
    std::string sign = d < 0 ? "-" : "";
    d = std::fabs(d);
    char buffer[64];
    // Without a precision, to_chars writes the fewest digits that read back as the same double; 64
    // bytes are ample for those and the exponent.
    auto done = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::scientific);
    std::string sci(buffer, done.ptr);
    // "d.ddde±XX": the shortest digits and the exponent.
    auto e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e)) {
        if (c != '.') digits.push_back(c);
    }
    // `n` is where the decimal point falls, counted from the start of the digits: 1234.5 is
    // "1.2345e+03", so the digits are "12345", n is 4 and k is 5.
    int n = std::atoi(sci.c_str() + e + 1) + 1;
    int k = static_cast<int>(digits.size());
    // A whole number, padded with zeros: 1200 has the digits "12" and n = 4, so two zeros follow.
    if (k <= n && n <= 21) return sign + digits + std::string(static_cast<size_t>(n - k), '0');
    if (0 < n && n <= 21) return sign + digits.substr(0, static_cast<size_t>(n)) + "." + digits.substr(static_cast<size_t>(n));
    // Small fractions: 0.00012 has the digits "12" and n = -3, which gives "0." then "000" then
    // "12". From 1e-7 down (n = -6) the exponent form below is used.
    if (-6 < n && n <= 0) return sign + "0." + std::string(static_cast<size_t>(-n), '0') + digits;
    std::string out = sign + digits.substr(0, 1);
    if (k > 1) out += "." + digits.substr(1);
    int exponent = n - 1;
    // The exponent is written without padding, unlike to_chars: "1e-7", not "1e-07".
    return cat(out, "e", exponent >= 0 ? "+" : "-", std::abs(exponent));
}

// A number too large for a double, such as 1e400, becomes infinity here.
double lexeme_value(const std::string& lexeme) { return std::strtod(lexeme.c_str(), nullptr); }

// A decimal number written in full ("12", "-1.5", ".5", "3e2"); nothing for any other text.
std::optional<double> parse_decimal(std::string_view text) {
    size_t i = 0;
    // Moves the shared position `i` past a run of digits and returns how many there were, so a
    // count of 0 means that the part is missing.
    auto digits = [&] {
        size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        return i - start;
    };
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t whole = digits();
    size_t fraction = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        fraction = digits();
    }
    // One side of the point is enough: "5." and ".5" pass, while "", "-" and "." do not.
    if (whole + fraction == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (digits() == 0) return std::nullopt;
    }
    // Text left over refuses the whole value, so "12px" is not read as 12.
    if (i != text.size()) return std::nullopt;
    // The copy supplies the terminator strtod needs, which a string_view does not promise. The
    // checks above keep out other forms strtod accepts, such as "inf" and "0x10".
    return std::strtod(std::string(text).c_str(), nullptr);
}

// The value as text, before trimming and lower-casing; lists join their elements with ",".
void append_raw_text(std::string& out, const Value* value) {
    // Null adds nothing, but its comma in a list stays: [1,null,2] becomes "1,,2".
    if (!value || value->is_null()) return;
    switch (value->kind()) {
        case json::Kind::string: out += value->as_string(); break;
        case json::Kind::number: out += number_text(lexeme_value(value->as_number().lexeme)); break;
        case json::Kind::boolean: out += value->as_bool() ? "true" : "false"; break;
        case json::Kind::array: {
            bool first = true;
            for (const Value& item : value->as_array()) {
                if (!first) out += ',';
                first = false;
                // Nested lists come out flat, because each level appends to the same text:
                // [1,[2,3]] becomes "1,2,3".
                append_raw_text(out, &item);
            }
            break;
        }
        case json::Kind::object: out += "[object Object]"; break;
        case json::Kind::null: break;
    }
}

std::string raw_text(const Value* value) {
    std::string out;
    append_raw_text(out, value);
    return out;
}

}  // namespace

std::string text_form(const Value* value) { return text::to_lower(text::trim(raw_text(value))); }

// Text counts only when all of it is a decimal number once trimmed, so "1,200" gives 0. Lists,
// objects and null give 0 as well.
double number_form(const Value* value) {
    if (!value) return 0;
    if (value->is_number()) return lexeme_value(value->as_number().lexeme);
    if (value->is_bool()) return value->as_bool() ? 1 : 0;
    if (value->is_string()) return parse_decimal(text::trim(value->as_string())).value_or(0);
    return 0;
}

// A list counts its elements, null ones included. Text counts its comma-separated parts, empty
// ones too: "a,,b" is 3, and blank text is 0. Any other value is taken as the count itself, so the
// number 7 is 7.
double count_form(const Value* value) {
    if (value && value->is_array()) return static_cast<double>(value->as_array().size());
    if (value && value->is_string()) {
        const std::string& text = value->as_string();
        if (text::trim(text).empty()) return 0;
        return static_cast<double>(std::count(text.begin(), text.end(), ',') + 1);
    }
    return number_form(value);
}

bool evaluate_condition(const Value& condition, const Value& facts) {
    const std::string field = raw_text(condition.find("field"));
    const std::string op = raw_text(condition.find("operator"));
    if (field.empty() || op.empty()) return false;
    const Value* value = facts.is_object() ? facts.find(field) : nullptr;
    const bool present = value != nullptr;
    const Value* target = condition.find("value");
    // 0 and false are not empty, since their texts are "0" and "false"; an empty list is.
    const bool empty = !present || value->is_null() || text_form(value).empty();

    if (op == "is_empty" || op == "missing") return empty;
    if (op == "is_not_empty") return !empty;
    // An absent fact satisfies none of the operators below, not even `not_equals`. A null fact
    // does go on, as "" or 0, so `less_than` 10 holds for it.
    if (!present) return false;
    if (op == "equals") return text_form(value) == text_form(target);
    if (op == "not_equals") return text_form(value) != text_form(target);
    // With no target the text searched for is "", which is found in everything: `contains` then
    // holds for a present fact and `not_contains` does not.
    if (op == "contains") return text_form(value).find(text_form(target)) != std::string::npos;
    if (op == "not_contains") return text_form(value).find(text_form(target)) == std::string::npos;
    if (op == "greater_than") return number_form(value) > number_form(target);
    if (op == "less_than") return number_form(value) < number_form(target);
    if (op == "between") {
        // The target may be the text "30, 60" or the list [30,60], as both split into the same two
        // parts. Parts after the second are ignored.
        auto parts = split(raw_text(target), ',');
        if (parts.size() < 2) return false;
        auto lower = parse_decimal(text::trim(parts[0]));
        auto upper = parse_decimal(text::trim(parts[1]));
        // A bound such as "1e999" parses to infinity, hence the finite check.
        if (!lower || !upper || !std::isfinite(*lower) || !std::isfinite(*upper)) return false;
        double v = number_form(value);
        // Both ends belong to the range: 30 and 60 satisfy "30,60". Bounds given in reverse order
        // match nothing.
        return *lower <= v && v <= *upper;
    }
    if (op == "count_gt") return count_form(value) > number_form(target);
    if (op == "count_lt") return count_form(value) < number_form(target);
    return false;
}

// A rule without a list of types is for html pages only. "all" matches whatever the page type is,
// and an empty list matches none.
bool applies_to(const Value& rule, std::string_view page_type) {
    const Value* types = rule.find("applicablePageTypes");
    if (!types || !types->is_array()) return page_type == "html";
    for (const Value& type : types->as_array()) {
        if (!type.is_string()) continue;
        if (type.as_string() == "all" || (type.as_string() == "html" && page_type == "html")) return true;
    }
    return false;
}

// Stops at the first problem and returns its message, so a catalogue is accepted whole or not at
// all.
Result<Catalogue> parse_catalogue(std::string_view text) {
    auto parsed = json::parse(text, json::DuplicateKeys::Refuse);
    if (!parsed.ok()) return Error(cat("The rule catalogue is not valid JSON: ", parsed.message()));
    const Value* version = parsed->find("version");
    const Value* rules = parsed->find("rules");
    if (!version || !version->is_number() || !version->as_number().is_integer()) {
        return Error("The rule catalogue needs a whole-number `version`");
    }
    if (!rules || !rules->is_array()) return Error("The rule catalogue needs a list of `rules`");
    Catalogue catalogue;
    // A whole number outside the int64_t range leaves the version at 0.
    catalogue.version = parse_i64(version->as_number().lexeme).value_or(0);
    std::set<std::string> codes;
    // One call hands all findings of a class to the core, which keeps one group per name.
    std::set<std::string> names;
    // Counted from 1, to name a rule that has no code of its own in a message.
    size_t index = 0;
    for (const Value& rule : rules->as_array()) {
        ++index;
        // An absent member and one that is not text both read as "", so the checks below refuse
        // the two alike.
        auto text_of = [&](std::string_view key) -> std::string {
            const Value* v = rule.find(key);
            return v && v->is_string() ? v->as_string() : "";
        };
        std::string code = text_of("code");
        std::string where = code.empty() ? cat("rule ", index) : cat("rule ", code);
        if (!rule.is_object()) return Error(cat(where, " is not an object"));
        for (std::string_view key : {"code", "name", "severity", "confidence", "recommendation", "impact", "detectorId"}) {
            if (trim_ascii_whitespace(text_of(key)).empty()) return Error(cat(where, " needs a non-empty `", key, "`"));
        }
        if (!codes.insert(code).second) return Error(cat(where, " repeats its code"));
        if (!names.insert(text_of("name")).second) return Error(cat(where, " repeats the name of another rule"));
        if (text_of("executionMode") != "local") return Error(cat(where, " must have executionMode \"local\""));
        if (text_of("status") != "executable") return Error(cat(where, " must have status \"executable\""));
        // The list may be left out, which applies_to reads as html only; an empty one is refused,
        // as the rule would then apply to no page.
        if (const Value* types = rule.find("applicablePageTypes")) {
            if (!types->is_array() || types->as_array().empty()) return Error(cat(where, " needs a list of page types"));
            for (const Value& type : types->as_array()) {
                if (!type.is_string() || (type.as_string() != "html" && type.as_string() != "all")) {
                    return Error(cat(where, " has a page type other than \"html\" or \"all\""));
                }
            }
        }
        const Value* condition = rule.find("condition");
        if (!condition || !condition->is_object()) return Error(cat(where, " needs a `condition`"));
        std::string field = raw_text(condition->find("field"));
        std::string op = raw_text(condition->find("operator"));
        // The comparison is exact, without trimming or lower-casing, just as evaluate_condition
        // looks the fact up.
        if (std::find(std::begin(kFacts), std::end(kFacts), field) == std::end(kFacts)) {
            return Error(cat(where, " tests an unknown fact `", field, "`"));
        }
        if (std::find(std::begin(kOperators), std::end(kOperators), op) == std::end(kOperators)) {
            return Error(cat(where, " uses an unknown operator `", op, "`"));
        }
        const Value* fix = rule.find("fixPattern");
        const Value* validation = fix ? fix->find("validation") : nullptr;
        if (!validation || !validation->is_array()) return Error(cat(where, " needs `fixPattern.validation`"));
        for (const Value& step : validation->as_array()) {
            if (!step.is_string()) return Error(cat(where, " has a validation step that is not a text"));
        }
        catalogue.rules.push_back(rule);
    }
    return catalogue;
}

// The static is initialised once, even when threads call at the same time, and the reference stays
// valid afterwards. A parse failure is kept too, so callers must check the result.
const Result<Catalogue>& embedded_catalogue() {
    static const Result<Catalogue> kCatalogue = parse_catalogue(catalogue_text());
    return kCatalogue;
}

}  // namespace lk::web::seo
