#pragma once
// Rich-result checks of JSON-LD values against the properties search engines need, producing
// finished sentences for the page's structured-data findings.

#include <string>
#include <string_view>
#include <vector>

#include "platform/json/value.h"

namespace lk::analysis {

// Checks one JSON-LD value and its nested typed nodes, appending a message per problem.
// Recursion follows the value's nesting, which the JSON reader bounds; the work per call is
// bounded too (100,000 node checks, 10,000 messages), since a node with several types checks
// its nested nodes once per type.
void validate_rich_result_node_inner(const lk::json::Value& value, std::vector<std::string>& issues,
                                     bool top_level);

// "{label} missing required property: {p}" for every listed property that is not filled.
void require_schema_properties(const lk::json::Value& node, std::string_view label,
                               const std::vector<std::string_view>& properties,
                               std::vector<std::string>& issues);

// "{label} requires at least one of: {list}" when none of the listed properties is filled.
void require_any_schema_property(const lk::json::Value& node, std::string_view label,
                                 const std::vector<std::string_view>& properties,
                                 std::vector<std::string>& issues);

// Validates every JSON-LD block text of a page: each is read with the strict JSON reader and
// checked as a top-level value; a block that does not read (too deep included) adds
// "Invalid JSON-LD syntax".
void validate_json_ld_block(std::string_view block_text, std::vector<std::string>& issues);

}  // namespace lk::analysis
