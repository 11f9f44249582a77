// The rule catalogue kept with the service and the evaluator that decides its conditions.
#include "services/web/seo_rules.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/base/strings.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"

namespace lk::web::seo {
namespace {

using json::Object;
using json::Value;

Value read_fixture(const std::string& name) {
    std::ifstream in(cat(LARKSPAN_FIXTURES, "/seo_rules/", name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = json::parse(text.str());
    EXPECT_TRUE(parsed.ok()) << parsed.message();
    return parsed.ok() ? *parsed : Value();
}

// The same table the interface's evaluator is tested with, so the two cannot drift apart.
TEST(SeoRuleEvaluator, DecidesEveryCaseOfTheSharedTable) {
    Value table = read_fixture("operator_cases.json");
    const Value& shared = *table.find("facts");
    ASSERT_GT(table.find("cases")->as_array().size(), 0u);
    for (const Value& c : table.find("cases")->as_array()) {
        Value facts = shared;
        if (const Value* own = c.find("facts")) {
            for (const auto& [key, value] : own->as_object()) facts.set(key, value);
        }
        Object condition;
        for (std::string_view key : {"field", "operator", "value"}) {
            if (const Value* v = c.find(key)) condition.emplace_back(std::string(key), *v);
        }
        EXPECT_EQ(evaluate_condition(Value(condition), facts), c.find("expected")->as_bool()) << json::to_text(c);
    }
}

TEST(SeoRuleEvaluator, WritesNumbersAsTheInterfaceDoes) {
    for (auto [lexeme, text] : std::vector<std::pair<std::string, std::string>>{
             {"10", "10"}, {"10.0", "10"}, {"-0", "0"}, {"1.50", "1.5"}, {"1e2", "100"}, {"0.000001", "0.000001"},
             {"1e-7", "1e-7"}, {"1e21", "1e+21"}, {"123456789012345678901", "123456789012345680000"}, {"-2.5e-3", "-0.0025"}}) {
        Value v = Value::number(lexeme);
        EXPECT_EQ(text_form(&v), text) << lexeme;
    }
}

TEST(SeoRuleCatalogue, TheEmbeddedCatalogueIsWellFormed) {
    const auto& loaded = embedded_catalogue();
    ASSERT_TRUE(loaded.ok()) << loaded.message();
    EXPECT_GE(loaded->version, 1);
    EXPECT_GE(loaded->rules.size(), 10u);
}

TEST(SeoRuleCatalogue, RefusesARuleTheInterfaceWouldDropOrCouldNotEvaluate) {
    const std::string good = R"({"code":"A","name":"n","severity":"high","confidence":"high","recommendation":"r",)"
                             R"("impact":"i","detectorId":"d","executionMode":"local","status":"executable",)"
                             R"("condition":{"field":"title","operator":"is_empty"},"fixPattern":{"validation":[]}})";
    auto rule_with = [&](const std::string& from, const std::string& to) {
        std::string rule = good;
        auto at = rule.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        rule.replace(at, from.size(), to);
        return rule;
    };
    auto catalogue_of = [](const std::string& rules) { return cat(R"({"version":3,"rules":[)", rules, "]}"); };
    auto with = [&](const std::string& from, const std::string& to) { return catalogue_of(rule_with(from, to)); };
    auto ok = parse_catalogue(catalogue_of(good));
    ASSERT_TRUE(ok.ok()) << ok.message();
    EXPECT_EQ(ok->version, 3);

    for (auto [text, message] : std::vector<std::pair<std::string, std::string>>{
             {with(R"("detectorId":"d")", R"("detectorId":"")"), "rule A needs a non-empty `detectorId`"},
             {with(R"("status":"executable")", R"("status":"draft")"), "rule A must have status \"executable\""},
             {with(R"("executionMode":"local")", R"("executionMode":"remote")"), "rule A must have executionMode \"local\""},
             {with(R"("field":"title")", R"("field":"titel")"), "rule A tests an unknown fact `titel`"},
             {with(R"("operator":"is_empty")", R"("operator":"matches")"), "rule A uses an unknown operator `matches`"},
             {with(R"("code":"A",)", R"("code":"A","applicablePageTypes":["asset"],)"),
              "rule A has a page type other than \"html\" or \"all\""},
             {with(R"(,"fixPattern":{"validation":[]})", ""), "rule A needs `fixPattern.validation`"},
             {catalogue_of(cat(good, ",", good)), "rule A repeats its code"},
             {catalogue_of(cat(good, ",", rule_with(R"("code":"A")", R"("code":"B")"))),
              "rule B repeats the name of another rule"},
             {R"({"version":"1","rules":[]})", "The rule catalogue needs a whole-number `version`"},
         }) {
        auto refused = parse_catalogue(text);
        EXPECT_FALSE(refused.ok()) << text;
        if (!refused.ok()) {
            EXPECT_EQ(refused.message(), message);
        }
    }
}

TEST(SeoRuleCatalogue, PageTypesDefaultToHtml) {
    auto rule = [](const std::string& types) { return *json::parse(cat(R"({"code":"A")", types, "}")); };
    EXPECT_TRUE(applies_to(rule(""), "html"));
    EXPECT_FALSE(applies_to(rule(""), "asset"));
    EXPECT_TRUE(applies_to(rule(R"(,"applicablePageTypes":["all"])"), "asset"));
    EXPECT_FALSE(applies_to(rule(R"(,"applicablePageTypes":["html"])"), "asset"));
}

}  // namespace
}  // namespace lk::web::seo
