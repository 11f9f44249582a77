#pragma once
// RequirementFindingInput: one finding of an analysis that ran in the interface. Five keys are
// required; confidence, effort and fixability may be missing or null.

#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/json/record.h"
#include "platform/json/value.h"

namespace lk::storage {

struct RequirementFindingInput {
    std::string source;
    std::string name;
    std::string severity;
    std::string fix;
    std::vector<std::string> urls;
    std::optional<std::string> confidence;
    std::optional<std::string> effort;
    std::optional<std::string> fixability;

    bool operator==(const RequirementFindingInput&) const = default;
};

Result<RequirementFindingInput> requirement_finding_input_from_value(const json::Value& value);

}  // namespace lk::storage

template <>
struct lk::json::Record<lk::storage::RequirementFindingInput> {
    using F = lk::storage::RequirementFindingInput;
    static constexpr std::string_view name = "RequirementFindingInput";
    static constexpr auto fields = std::make_tuple(
        lk::json::required("source", &F::source), lk::json::required("name", &F::name),
        lk::json::required("severity", &F::severity), lk::json::required("fix", &F::fix),
        lk::json::required("urls", &F::urls), lk::json::optional("confidence", &F::confidence),
        lk::json::optional("effort", &F::effort), lk::json::optional("fixability", &F::fixability));
};
