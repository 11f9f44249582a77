#pragma once
// Findings of the analyses that run in the interface become issue groups of the project's
// newest crawl: each call replaces every group of the classes (sources) it names, then the
// crawl's recommendations are rebuilt. All of it happens in one transaction.

#include <string>
#include <string_view>
#include <vector>

#include "lib/storage/requirement_finding_input.h"
#include "platform/base/guarded.h"
#include "platform/base/result.h"
#include "platform/db/connection.h"

namespace lk::storage {

// What a finding's severity decides (exact, case-sensitive; anything unknown is the last row).
struct FindingSeverity {
    std::string_view impact;
    int64_t priority = 0;
    std::string_view effort;
    std::string_view fixability;
};
FindingSeverity finding_severity(std::string_view severity);

// On a connection the caller holds, outside any transaction.
Status write_analysis_findings(db::Connection& connection, const std::string& project_id,
                               const std::vector<RequirementFindingInput>& findings);
// The command: locks the shared connection for the whole call.
Status sync_analysis_findings(Guarded<db::Connection>& db, const std::string& project_id,
                              const std::vector<RequirementFindingInput>& findings);

}  // namespace lk::storage
