// The SEO rule catalogue and the evaluation of crawled pages against it.
#include "platform/json/writer.h"
#include "services/web/routes/common.h"
#include "services/web/seo_rules.h"

namespace lk::web::routes {
namespace {

using json::Array;
using json::Object;
using json::Value;

// The interface sends 300 pages a request; the bound keeps one request's work small.
constexpr size_t kMaxPages = 1000;

const seo::Catalogue& catalogue() {
    const auto& loaded = seo::embedded_catalogue();
    if (!loaded.ok()) refuse(500, loaded.message());
    return *loaded;
}

bool member_is(const Value& rule, std::string_view key, const std::optional<std::string>& wanted) {
    if (!wanted) return true;
    const Value* v = rule.find(key);
    return v && v->is_string() && v->as_string() == *wanted;
}

// GET /seo/rules?executionMode=...&status=...: the catalogue, filtered by either member.
Response list_rules(Context& c) {
    const seo::Catalogue& rules = catalogue();
    auto mode = c.query("executionMode");
    auto status = c.query("status");
    Array kept;
    for (const Value& rule : rules.rules) {
        if (member_is(rule, "executionMode", mode) && member_is(rule, "status", status)) kept.push_back(rule);
    }
    return json_response(200, Value(Object{{"version", Value(rules.version)}, {"rules", Value(std::move(kept))}}));
}

struct Page {
    const std::string* url;
    std::string_view type;
    const Value* facts;
};

// POST /seo/evaluations {projectId, pages: [{url, pageType, language, facts}]}: for every rule
// with at least one affected page, the rule's texts and the affected URLs in page order.
Response evaluate(Context& c) {
    auto body = c.body();
    const Value& b = object_body(body);
    c.own_project(b.find("projectId"));
    const Value* pages = b.find("pages");
    if (!pages || !pages->is_array()) refuse(400, "`pages` must be a list");
    if (pages->as_array().size() > kMaxPages) refuse(400, cat("`pages` holds more than ", kMaxPages, " pages"));
    std::vector<Page> checked;
    checked.reserve(pages->as_array().size());
    size_t index = 0;
    for (const Value& page : pages->as_array()) {
        std::string where = cat("`pages[", index++, "]");
        if (!page.is_object()) refuse(400, cat(where, "` must be an object"));
        const Value* url = page.find("url");
        if (!url || !url->is_string() || url->as_string().empty()) refuse(400, cat(where, ".url` must be a non-empty text"));
        const Value* type = page.find("pageType");
        if (type && !type->is_string() && !type->is_null()) refuse(400, cat(where, ".pageType` must be a text"));
        const Value* facts = page.find("facts");
        if (!facts || !facts->is_object()) refuse(400, cat(where, ".facts` must be an object"));
        checked.push_back({&url->as_string(), type && type->is_string() ? std::string_view(type->as_string()) : "html", facts});
    }

    const seo::Catalogue& rules = catalogue();
    Array findings;
    for (const Value& rule : rules.rules) {
        const Value& condition = *rule.find("condition");
        Array urls;
        for (const Page& page : checked) {
            if (seo::applies_to(rule, page.type) && seo::evaluate_condition(condition, *page.facts)) {
                urls.emplace_back(*page.url);
            }
        }
        if (urls.empty()) continue;
        Object finding;
        for (std::string_view key : {"code", "name", "severity", "confidence", "recommendation", "impact", "fixPattern"}) {
            finding.emplace_back(std::string(key), *rule.find(key));
        }
        finding.emplace_back("affectedUrls", Value(std::move(urls)));
        findings.emplace_back(std::move(finding));
    }
    return json_response(200, Value(Object{{"catalogueVersion", Value(rules.version)}, {"findings", Value(std::move(findings))}}));
}

constexpr Route kRoutes[] = {
    {"GET", "seo/rules", Access::session, list_rules},
    {"POST", "seo/evaluations", Access::session, evaluate},
};

}  // namespace

std::span<const Route> rule_routes() { return kRoutes; }

}  // namespace lk::web::routes
