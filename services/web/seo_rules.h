#pragma once
// The SEO rule catalogue and its evaluator.
//
// The catalogue (seo_rules.json beside this file, embedded at build time so the service finds
// it wherever it runs) lists rules that each test one fact of a crawled page with one
// condition. The interface evaluates the same rules itself when the service cannot be reached,
// with the same operators and the same value forms (ui/src/data/seoRules.ts); a test runs one
// page set through both and compares the findings.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/json/value.h"

namespace lk::web::seo {

// The facts a rule may test, as the interface builds them from a crawled row.
inline constexpr std::string_view kFacts[] = {"url",       "status",         "title",
                                              "meta_description", "h1", "canonical",
                                              "word_count", "internal_inlinks", "structured_data_count"};
inline constexpr std::string_view kOperators[] = {"is_empty",  "missing",      "is_not_empty", "equals",
                                                  "not_equals", "contains",    "not_contains", "greater_than",
                                                  "less_than",  "between",     "count_gt",     "count_lt"};

struct Catalogue {
    int64_t version = 0;
    // The rules as the file holds them (objects, in file order).
    std::vector<json::Value> rules;
};

// The embedded catalogue's text.
std::string_view catalogue_text();
// Parses a catalogue and checks every rule: the texts the interface shows, a known fact and
// operator, page types "html" or "all", a unique code and a non-empty detector. The message of
// a refusal names the rule.
Result<Catalogue> parse_catalogue(std::string_view text);
// The embedded catalogue, parsed once.
const Result<Catalogue>& embedded_catalogue();

// The value forms the operators compare.
std::string text_form(const json::Value* value);  // trimmed, lower-cased; null or absent: ""
double number_form(const json::Value* value);     // 0 when not a number
double count_form(const json::Value* value);

// Whether `facts` (an object) satisfies `condition` ({field, operator, value}).
bool evaluate_condition(const json::Value& condition, const json::Value& facts);
// Whether a rule is evaluated on a page of `page_type` ("html" or "asset").
bool applies_to(const json::Value& rule, std::string_view page_type);

}  // namespace lk::web::seo
