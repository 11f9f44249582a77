#pragma once
// Rich-result checks of JSON-LD values against the properties search engines need, producing
// finished sentences for the page's structured-data findings.

#include <string>
#include <string_view>
#include <vector>

#include "platform/json/value.h"

namespace lk::analysis {

// Checks one JSON-LD value and its nested typed nodes, appending a message per problem, in the
// order the rules produce them. A node with several types repeats its nested nodes' messages
// once per type; the work stays linear in the value because each node is checked once and
// repetitions are copied. Repetitions are left out once `issues` holds 10,000 messages or one
// call has repeated 64 KiB of text; every message still appears at its first place.
void validate_rich_result_node_inner(const lk::json::Value& value, std::vector<std::string>& issues,
                                     bool top_level);

// The checks of one type of a node, without its nested nodes: the required properties, the
// type-specific checks, then the URL and date properties.
void check_schema_type(const lk::json::Value& node, std::string_view type, std::vector<std::string>& issues);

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
