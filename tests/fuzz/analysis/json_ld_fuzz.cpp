// Random JSON-LD blocks through the validator, against a direct walk that checks a node once per
// type, nested nodes included. Where the direct walk stays within the bound on repetitions
// (under 5,000 messages and 64 KiB of text) its list must be the same message for message; past
// that the validator's list keeps every message at its first place,
// and it never grows past the bound on repeated messages plus what the block itself produces.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/analysis/structured_data.h"
#include "platform/json/reader.h"

namespace {

using lk::json::Value;

constexpr size_t kDirectLimit = 5'000;

struct Direct {
    std::vector<std::string> issues;
    bool overflow = false;

    void node(const Value& value, bool top_level) {
        if (overflow || issues.size() > kDirectLimit) {
            overflow = true;
            return;
        }
        if (value.is_array()) {
            if (value.as_array().empty()) issues.emplace_back("JSON-LD top-level array is empty");
            for (const auto& element : value.as_array()) node(element, top_level);
            return;
        }
        if (top_level) {
            const Value* context = value.find("@context");
            if (!context || !context->is_string()) issues.emplace_back("JSON-LD missing @context");
            else if (context->as_string() != "https://schema.org" && context->as_string() != "http://schema.org")
                issues.emplace_back("JSON-LD @context should be https://schema.org");
        }
        if (const Value* graph = value.find("@graph"); graph && graph->is_array()) {
            for (const auto& element : graph->as_array()) node(element, false);
            return;
        }
        std::vector<std::string> types;
        if (const Value* type = value.find("@type")) {
            if (type->is_string()) types.push_back(type->as_string());
            else if (type->is_array())
                for (const auto& element : type->as_array())
                    if (element.is_string()) types.push_back(element.as_string());
        }
        if (types.empty()) {
            issues.emplace_back("JSON-LD missing @type or @graph");
            return;
        }
        for (const std::string& type : types) {
            lk::analysis::check_schema_type(value, type, issues);
            for (std::string_view property : {"offers", "review", "aggregateRating", "author", "mainEntity"}) {
                const Value* nested = value.find(property);
                if (!nested) continue;
                if (nested->is_object()) {
                    if (nested->find("@type")) node(*nested, false);
                } else if (nested->is_array()) {
                    for (const auto& element : nested->as_array())
                        if (element.is_object() && element.find("@type")) node(element, false);
                }
                if (overflow) return;
            }
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto value = lk::json::parse(text);
    if (!value.ok()) return 0;

    std::vector<std::string> issues;
    lk::analysis::validate_rich_result_node_inner(*value, issues, true);

    Direct direct;
    direct.node(*value, true);
    size_t direct_bytes = 0;
    for (const auto& message : direct.issues) direct_bytes += message.size();
    if (!direct.overflow && direct_bytes <= (size_t{64} << 10)) {
        if (issues != direct.issues) std::abort();
        return 0;
    }
    // The direct list was cut short or is past the bound: every message it holds is in the validator's list, which
    // repetitions make at most 10,000 messages longer than the distinct findings.
    std::set<std::string> distinct(issues.begin(), issues.end());
    for (const auto& message : direct.issues)
        if (!distinct.count(message)) std::abort();
    if (issues.size() > 10'000 + size * 64) std::abort();
    return 0;
}
