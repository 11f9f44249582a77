/*
 * Turns a JSON value into a finding through the header's field list.
 */
#include "lib/storage/requirement_finding_input.h"

namespace lk::storage {

Result<RequirementFindingInput> requirement_finding_input_from_value(const json::Value& value) {
    return json::from_value<RequirementFindingInput>(value);
}

}  // namespace lk::storage
