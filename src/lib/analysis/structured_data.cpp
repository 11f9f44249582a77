#include "lib/analysis/structured_data.h"

#include <array>
#include <utility>

#include "platform/base/strings.h"
#include "platform/json/reader.h"
#include "platform/regex/regex.h"
#include "platform/text/unicode.h"
#include "platform/url/url.h"

namespace lk::analysis {
namespace {

using lk::json::Value;
using Properties = std::vector<std::string_view>;

struct TypeRule {
    std::string_view type;
    Properties required;
};

const std::vector<TypeRule>& type_table() {
    static const std::vector<TypeRule> table = {
        {"Event", {"name", "startDate", "location"}},
        {"Movie", {"name", "image"}},
        {"Offer", {"price", "priceCurrency"}},
        {"HowTo", {"name", "step"}},
        {"Recipe", {"name", "image", "recipeIngredient"}},
        {"Course", {"name", "description"}},
        {"QAPage", {"mainEntity"}},
        {"Review", {"itemReviewed", "reviewRating", "author"}},
        {"Article", {"headline", "image", "datePublished", "author"}},
        {"Product", {"name"}},
        {"FAQPage", {"mainEntity"}},
        {"Dataset", {"name", "description"}},
        {"WebSite", {"name", "url"}},
        {"ItemList", {"itemListElement"}},
        {"JobPosting", {"title", "description", "datePosted", "hiringOrganization", "jobLocation"}},
        {"NewsArticle", {"headline", "image", "datePublished", "author"}},
        {"BlogPosting", {"headline", "image", "datePublished", "author"}},
        {"VideoObject", {"name", "description", "thumbnailUrl", "uploadDate"}},
        {"ProfilePage", {"mainEntity"}},
        {"Organization", {"name", "url"}},
        {"LocalBusiness", {"name", "address"}},
        {"BreadcrumbList", {"itemListElement"}},
        {"AggregateOffer", {"lowPrice", "priceCurrency"}},
        {"AggregateRating", {"ratingValue"}},
        {"SocialMediaPosting", {"headline", "datePublished", "author"}},
        {"SoftwareApplication", {"name", "offers"}},
        {"DiscussionForumPosting", {"headline", "datePublished", "author"}},
        {"EmployerAggregateRating", {"itemReviewed", "ratingValue", "ratingCount"}},
    };
    return table;
}

const Properties* required_properties(std::string_view type) {
    for (const auto& rule : type_table())
        if (rule.type == type) return &rule.required;
    return nullptr;
}

bool filled(const Value& node, std::string_view property) {
    const Value* value = node.find(property);
    if (!value || value->is_null()) return false;
    if (value->is_array()) return !value->as_array().empty();
    if (value->is_string()) return !lk::text::trim(value->as_string()).empty();
    return true;
}

// The objects a property points at: the value itself when it is an object, the elements of a
// non-empty array (of any kind), nothing otherwise.
std::vector<const Value*> candidates(const Value& node, std::string_view property) {
    std::vector<const Value*> out;
    const Value* value = node.find(property);
    if (!value) return out;
    if (value->is_object()) out.push_back(value);
    else if (value->is_array())
        for (const auto& element : value->as_array()) out.push_back(&element);
    return out;
}

bool has_key(const Value& node, std::string_view key) { return node.find(key) != nullptr; }

void type_specific_checks(const Value& node, const std::string& type, std::vector<std::string>& issues) {
    if (type == "HowTo") {
        size_t k = 0;
        for (const Value* step : candidates(node, "step"))
            require_any_schema_property(*step, cat("HowTo step ", ++k), {"text", "name"}, issues);
    } else if (type == "QAPage") {
        for (const Value* question : candidates(node, "mainEntity")) {
            require_schema_properties(*question, "QAPage Question", {"name"}, issues);
            require_any_schema_property(*question, "QAPage Question",
                                        {"acceptedAnswer", "suggestedAnswer"}, issues);
        }
    } else if (type == "Product") {
        require_any_schema_property(node, type, {"review", "aggregateRating", "offers"}, issues);
    } else if (type == "FAQPage") {
        size_t k = 0;
        for (const Value* question : candidates(node, "mainEntity")) {
            ++k;
            if (!filled(*question, "name")) issues.push_back(cat("FAQ question ", k, " missing name"));
            const Value* answer = question->find("acceptedAnswer");
            if (!answer || !has_key(*answer, "text"))
                issues.push_back(cat("FAQ question ", k, " missing acceptedAnswer.text"));
        }
    } else if (type == "ItemList" || type == "BreadcrumbList") {
        size_t k = 0;
        for (const Value* item : candidates(node, "itemListElement")) {
            const std::string label = cat(type, " item ", ++k);
            require_schema_properties(*item, label, {"position"}, issues);
            require_any_schema_property(*item, label, {"item", "url"}, issues);
        }
    } else if (type == "ImageObject") {
        require_any_schema_property(node, type, {"contentUrl", "url"}, issues);
        require_any_schema_property(node, type, {"creator", "creditText", "copyrightNotice", "license"},
                                    issues);
    } else if (type == "AggregateRating") {
        require_any_schema_property(node, type, {"ratingCount", "reviewCount"}, issues);
    } else if (type == "SocialMediaPosting" || type == "DiscussionForumPosting") {
        require_any_schema_property(node, type, {"text", "image", "video"}, issues);
    } else if (type == "SoftwareApplication") {
        require_any_schema_property(node, type, {"aggregateRating", "review"}, issues);
    }
}

void check_urls(const Value& node, const std::string& type, std::vector<std::string>& issues) {
    for (std::string_view property : {"url", "contentUrl", "thumbnailUrl"}) {
        const Value* value = node.find(property);
        if (!value || !value->is_string()) continue;
        auto parsed = lk::url::parse(value->as_string());
        if (!parsed.ok() || (parsed->scheme() != "http" && parsed->scheme() != "https"))
            issues.push_back(cat(type, ".", property, " must be an absolute HTTP(S) URL"));
    }
}

// A date, optionally followed by "T" and anything up to the end of the text without a line
// feed; the digits are any Unicode decimal digits.
const lk::regex::Regex& iso_date_pattern() {
    static const lk::regex::Regex pattern =
        lk::regex::Regex::compile(R"(\p{Nd}{4}-\p{Nd}{2}-\p{Nd}{2}(?:T.*)?)").value();
    return pattern;
}

void check_dates(const Value& node, const std::string& type, std::vector<std::string>& issues) {
    for (std::string_view property : {"datePublished", "dateModified", "uploadDate", "startDate", "datePosted"}) {
        const Value* value = node.find(property);
        if (!value || !value->is_string()) continue;
        if (!iso_date_pattern().full_match(value->as_string()))
            issues.push_back(cat(type, ".", property, " must use ISO 8601 format"));
    }
}

void check_context(const Value& node, std::vector<std::string>& issues) {
    const Value* context = node.find("@context");
    if (!context || !context->is_string()) {
        issues.emplace_back("JSON-LD missing @context");
        return;
    }
    const std::string& text = context->as_string();
    if (text != "https://schema.org" && text != "http://schema.org")
        issues.emplace_back("JSON-LD @context should be https://schema.org");
}

std::vector<std::string> type_list(const Value& node) {
    std::vector<std::string> types;
    const Value* type = node.find("@type");
    if (!type) return types;
    if (type->is_string()) types.push_back(type->as_string());
    else if (type->is_array())
        for (const auto& element : type->as_array())
            if (element.is_string()) types.push_back(element.as_string());
    return types;
}

// A node listing several types is checked once per type, nested nodes included, so a hostile
// block (typed nodes nested with repeated types) would cost exponential time and memory. Real
// pages stay far below these bounds; past them the remaining nodes are left unchecked.
constexpr size_t kMaxNodeChecks = 100'000;
constexpr size_t kMaxMessages = 10'000;

struct Walk {
    std::vector<std::string>& issues;
    size_t first_message;
    size_t checks = 0;
    bool exhausted() const {
        return checks >= kMaxNodeChecks || issues.size() - first_message >= kMaxMessages;
    }
};

void check_node(const Value& value, Walk& walk, bool top_level);

void check_nested(const Value& node, Walk& walk) {
    for (std::string_view property : {"offers", "review", "aggregateRating", "author", "mainEntity"})
        for (const Value* candidate : candidates(node, property))
            if (candidate->is_object() && has_key(*candidate, "@type")) check_node(*candidate, walk, false);
}

void check_node(const Value& value, Walk& walk, bool top_level) {
    if (walk.exhausted()) return;
    ++walk.checks;
    std::vector<std::string>& issues = walk.issues;
    if (value.is_array()) {
        if (value.as_array().empty()) issues.emplace_back("JSON-LD top-level array is empty");
        for (const auto& element : value.as_array()) check_node(element, walk, top_level);
        return;
    }
    if (top_level) check_context(value, issues);
    if (const Value* graph = value.find("@graph"); graph && graph->is_array()) {
        for (const auto& element : graph->as_array()) check_node(element, walk, false);
        return;
    }
    const std::vector<std::string> types = type_list(value);
    if (types.empty()) {
        issues.emplace_back("JSON-LD missing @type or @graph");
        return;
    }
    for (const std::string& type : types) {
        if (walk.exhausted()) return;
        if (const Properties* required = required_properties(type))
            require_schema_properties(value, type, *required, issues);
        type_specific_checks(value, type, issues);
        check_urls(value, type, issues);
        check_dates(value, type, issues);
        check_nested(value, walk);
    }
}

}  // namespace

void require_schema_properties(const Value& node, std::string_view label, const Properties& properties,
                               std::vector<std::string>& issues) {
    for (std::string_view property : properties)
        if (!filled(node, property)) issues.push_back(cat(label, " missing required property: ", property));
}

void require_any_schema_property(const Value& node, std::string_view label, const Properties& properties,
                                 std::vector<std::string>& issues) {
    for (std::string_view property : properties)
        if (filled(node, property)) return;
    std::string list;
    for (std::string_view property : properties) {
        if (!list.empty()) list += ", ";
        list += property;
    }
    issues.push_back(cat(label, " requires at least one of: ", list));
}

void validate_rich_result_node_inner(const Value& value, std::vector<std::string>& issues, bool top_level) {
    Walk walk{issues, issues.size()};
    check_node(value, walk, top_level);
    if (issues.size() - walk.first_message > kMaxMessages) issues.resize(walk.first_message + kMaxMessages);
}

void validate_json_ld_block(std::string_view block_text, std::vector<std::string>& issues) {
    auto parsed = lk::json::parse(block_text);
    if (!parsed.ok()) {
        issues.emplace_back("Invalid JSON-LD syntax");
        return;
    }
    validate_rich_result_node_inner(*parsed, issues, true);
}

}  // namespace lk::analysis
