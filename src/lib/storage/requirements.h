#pragma once
// The twelve fixed requirements checked for every stored crawl: for each, the URLs of the rows
// that fail it, cached per crawl. The names are matched by the interface and never reworded.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/analysis/crawl_row.h"
#include "lib/storage/url_lists.h"
#include "platform/base/result.h"
#include "platform/db/connection.h"
#include "platform/json/record.h"

namespace lk::storage {

struct RequirementResult {
    std::string name;
    std::vector<std::string> urls;

    bool operator==(const RequirementResult&) const = default;
};

struct RequirementSummary {
    uint64_t urlCount = 0;
    std::vector<RequirementResult> results;

    bool operator==(const RequirementSummary&) const = default;
};

// All twelve results, in their fixed order, with the failing URLs in row order.
std::vector<RequirementResult> evaluate_requirements(const std::vector<analysis::CrawlRow>& rows);
// The same, row by row.
class RequirementCollector {
public:
    RequirementCollector();
    void add(const analysis::CrawlRow& row);
    std::vector<RequirementResult> finish() &&;
    // The results as the cache stores them: the text json::to_text(finish()) gives, written
    // without a string per URL.
    std::string json() const;

private:
    UrlLists urls_;  // one list per requirement, in their order
};
// Writes (replacing) the crawl's cache row with results already evaluated.
Status store_requirement_results(db::Connection& connection, int64_t crawl_id,
                                 const std::vector<RequirementResult>& results);
// The same with the results' JSON text (RequirementCollector::json).
Status store_requirement_results_json(db::Connection& connection, int64_t crawl_id, const std::string& results_json);

// Evaluates and writes (replacing) the crawl's cache row. No transaction of its own.
Status store_requirement_results(db::Connection& connection, int64_t crawl_id,
                                 const std::vector<analysis::CrawlRow>& rows);

// The cached results of the project's newest crawl; no crawl or no readable cache gives empty
// results. Fails only when the tables cannot be created.
Result<RequirementSummary> load_requirements_summary(db::Connection& connection, const std::string& project_id);

}  // namespace lk::storage

template <>
struct lk::json::Record<lk::storage::RequirementResult> {
    using F = lk::storage::RequirementResult;
    static constexpr std::string_view name = "RequirementResult";
    static constexpr auto fields = std::make_tuple(required("name", &F::name), required("urls", &F::urls));
};

template <>
struct lk::json::Record<lk::storage::RequirementSummary> {
    using F = lk::storage::RequirementSummary;
    static constexpr std::string_view name = "RequirementSummary";
    static constexpr auto fields =
        std::make_tuple(required("urlCount", &F::urlCount), required("results", &F::results));
};
