#include "lib/analysis/structured_data.h"

#include <array>
#include <deque>
#include <unordered_map>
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

void type_specific_checks(const Value& node, std::string_view type, std::vector<std::string>& issues) {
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

constexpr std::array<std::string_view, 3> kUrlProperties = {"url", "contentUrl", "thumbnailUrl"};
constexpr std::array<std::string_view, 5> kDateProperties = {"datePublished", "dateModified", "uploadDate",
                                                             "startDate", "datePosted"};
constexpr std::array<std::string_view, 5> kNestedProperties = {"offers", "review", "aggregateRating", "author",
                                                               "mainEntity"};

// A string that is not an absolute http(s) URL; other values are not checked.
bool url_is_bad(const Value& node, std::string_view property) {
    const Value* value = node.find(property);
    if (!value || !value->is_string()) return false;
    auto parsed = lk::url::parse(value->as_string());
    return !parsed.ok() || (parsed->scheme() != "http" && parsed->scheme() != "https");
}

// A date, optionally followed by "T" and anything up to the end of the text without a line
// feed; the digits are any Unicode decimal digits.
const lk::regex::Regex& iso_date_pattern() {
    static const lk::regex::Regex pattern =
        lk::regex::Regex::compile(R"(\p{Nd}{4}-\p{Nd}{2}-\p{Nd}{2}(?:T.*)?)").value();
    return pattern;
}

bool date_is_bad(const Value& node, std::string_view property) {
    const Value* value = node.find(property);
    return value && value->is_string() && !iso_date_pattern().full_match(value->as_string());
}

// The required properties and the type-specific checks of one type.
void type_rules(const Value& node, std::string_view type, std::vector<std::string>& issues) {
    if (const Properties* required = required_properties(type)) require_schema_properties(node, type, *required, issues);
    type_specific_checks(node, type, issues);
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

// The type strings of a node, in order: "@type" itself when a string, its string elements
// when an array.
std::vector<const std::string*> type_list(const Value& node) {
    std::vector<const std::string*> types;
    const Value* type = node.find("@type");
    if (!type) return types;
    if (type->is_string()) types.push_back(&type->as_string());
    else if (type->is_array())
        for (const auto& element : type->as_array())
            if (element.is_string()) types.push_back(&element.as_string());
    return types;
}

// A node with several types repeats its nested nodes' findings once per type, so the full list
// of findings grows with the product of the type counts along a chain of nested nodes. The
// findings are therefore built once per node (and once per distinct type of a node) into
// pieces that refer to each other, and written out by walking the references: the work is
// linear in the value and the list is the one the rules produce.
//
// Only the repetitions can make that list larger than a few bytes per byte of the value. They
// copy findings already written, so past a bound they are left out: every finding still
// appears at its first place, a page's list takes repetitions only while it holds fewer than
// kMaxRepeatedMessages messages, and one block adds at most kMaxRepeatedBytes of repeated text.
constexpr size_t kMaxRepeatedMessages = 10'000;
constexpr size_t kMaxRepeatedBytes = size_t{64} << 10;

struct Piece;
struct Item {
    std::string message;           // a finding, when piece is null
    const Piece* piece = nullptr;  // else the findings of another piece, in its order
};
struct Piece {
    std::vector<Item> items;
    mutable bool written = false;
};

class Builder {
public:
    // The findings of a value, or null when there are none.
    const Piece* node(const Value& value, bool top_level) {
        std::vector<Item> items;
        if (value.is_array()) {
            if (value.as_array().empty()) items.push_back({"JSON-LD top-level array is empty"});
            for (const auto& element : value.as_array()) refer(items, node(element, top_level));
            return make(std::move(items));
        }
        if (top_level) {
            std::vector<std::string> context;
            check_context(value, context);
            for (auto& message : context) items.push_back({std::move(message)});
        }
        if (const Value* graph = value.find("@graph"); graph && graph->is_array()) {
            for (const auto& element : graph->as_array()) refer(items, node(element, false));
            return make(std::move(items));
        }
        const std::vector<const std::string*> types = type_list(value);
        if (types.empty()) {
            items.push_back({"JSON-LD missing @type or @graph"});
            return make(std::move(items));
        }

        // What does not depend on the type is worked out once for the node.
        std::vector<std::string_view> bad_urls, bad_dates;
        for (std::string_view property : kUrlProperties)
            if (url_is_bad(value, property)) bad_urls.push_back(property);
        for (std::string_view property : kDateProperties)
            if (date_is_bad(value, property)) bad_dates.push_back(property);
        const Piece* nested = nested_piece(value);

        std::unordered_map<std::string_view, const Piece*> by_type;
        for (const std::string* type : types) {
            auto [slot, added] = by_type.try_emplace(*type, nullptr);
            if (added) {
                std::vector<std::string> own;
                type_rules(value, *type, own);
                for (std::string_view property : bad_urls)
                    own.push_back(cat(*type, ".", property, " must be an absolute HTTP(S) URL"));
                for (std::string_view property : bad_dates)
                    own.push_back(cat(*type, ".", property, " must use ISO 8601 format"));
                std::vector<Item> own_items;
                for (auto& message : own) own_items.push_back({std::move(message)});
                slot->second = make(std::move(own_items));
            }
            refer(items, slot->second);
            refer(items, nested);
        }
        return make(std::move(items));
    }

private:
    const Piece* nested_piece(const Value& node_value) {
        std::vector<Item> items;
        for (std::string_view property : kNestedProperties)
            for (const Value* candidate : candidates(node_value, property))
                if (candidate->is_object() && has_key(*candidate, "@type"))
                    refer(items, node(*candidate, false));
        return make(std::move(items));
    }

    static void refer(std::vector<Item>& items, const Piece* piece) {
        if (piece) items.push_back({{}, piece});
    }

    const Piece* make(std::vector<Item> items) {
        if (items.empty()) return nullptr;
        pieces_.push_back(Piece{std::move(items)});
        return &pieces_.back();
    }

    std::deque<Piece> pieces_;
};

class Writer {
public:
    explicit Writer(std::vector<std::string>& issues) : issues_(issues) {}

    void write(const Piece& piece, bool repeated) {
        repeated = repeated || piece.written;
        piece.written = true;
        for (const Item& item : piece.items) {
            if (repeated && (full_ || issues_.size() >= kMaxRepeatedMessages)) return;
            if (item.piece) {
                write(*item.piece, repeated);
            } else if (!repeated) {
                issues_.push_back(item.message);
            } else if (repeated_bytes_ + item.message.size() <= kMaxRepeatedBytes) {
                issues_.push_back(item.message);
                repeated_bytes_ += item.message.size();
            } else {
                full_ = true;
            }
        }
    }

private:
    std::vector<std::string>& issues_;
    size_t repeated_bytes_ = 0;
    bool full_ = false;
};

}  // namespace

void check_schema_type(const Value& node, std::string_view type, std::vector<std::string>& issues) {
    type_rules(node, type, issues);
    for (std::string_view property : kUrlProperties)
        if (url_is_bad(node, property)) issues.push_back(cat(type, ".", property, " must be an absolute HTTP(S) URL"));
    for (std::string_view property : kDateProperties)
        if (date_is_bad(node, property)) issues.push_back(cat(type, ".", property, " must use ISO 8601 format"));
}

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
    Builder builder;
    const Piece* findings = builder.node(value, top_level);
    if (!findings) return;
    Writer(issues).write(*findings, false);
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
