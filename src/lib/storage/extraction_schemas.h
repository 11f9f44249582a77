#pragma once
// Extraction schemas: named custom-extraction rules (mode and expression) saved for a project,
// unique by trimmed name. The expression is not checked against its mode here.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/guarded.h"
#include "platform/base/result.h"
#include "platform/db/connection.h"
#include "platform/json/record.h"

namespace lk::storage {

// Limits in bytes of the trimmed UTF-8 text.
inline constexpr size_t kMaxSchemaNameBytes = 120;
inline constexpr size_t kMaxSchemaExpressionBytes = 20000;

struct ExtractionSchema {
    int64_t id = 0;
    std::string projectId;
    std::string name;
    std::string mode;
    std::string expression;
    std::string updatedAt;

    bool operator==(const ExtractionSchema&) const = default;
};

Result<int64_t> save_extraction_schema(Guarded<db::Connection>& db, const std::string& project_id,
                                       std::string_view name, const std::string& mode,
                                       std::string_view expression);
// All schemas of the project, by name without regard to ASCII letter case.
Result<std::vector<ExtractionSchema>> list_extraction_schemas(Guarded<db::Connection>& db,
                                                              const std::string& project_id);
Status delete_extraction_schema(Guarded<db::Connection>& db, int64_t schema_id,
                                const std::string& project_id);

}  // namespace lk::storage

template <>
struct lk::json::Record<lk::storage::ExtractionSchema> {
    using S = lk::storage::ExtractionSchema;
    static constexpr std::string_view name = "ExtractionSchema";
    static constexpr auto fields = std::make_tuple(
        lk::json::required("id", &S::id), lk::json::required("projectId", &S::projectId),
        lk::json::required("name", &S::name), lk::json::required("mode", &S::mode),
        lk::json::required("expression", &S::expression),
        lk::json::required("updatedAt", &S::updatedAt));
};
