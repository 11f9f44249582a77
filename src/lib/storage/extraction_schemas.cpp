/*
 * Keeps named extraction rules per project in the extraction_schemas table. A save trims and
 * checks its input before it touches the database, then passes one upsert to upsert_named_record.
 * Listing takes the connection lock itself and turns each row into a struct, while deletion goes
 * through delete_named_record. All three statements carry the project id, so a schema id paired
 * with another project's id matches no row.
 */
#include "lib/storage/extraction_schemas.h"

#include <utility>

#include "lib/storage/named_records.h"

#include "platform/text/unicode.h"

namespace lk::storage {
namespace {

// The match is exact: "CSS" or " css" is refused, because the caller does not trim or fold the
// mode.
bool is_accepted_mode(std::string_view mode) {
    return mode == "css" || mode == "xpath" || mode == "regex" || mode == "javascript";
}

}  // namespace

Result<int64_t> save_extraction_schema(Guarded<db::Connection>& db, const std::string& project_id,
                                       std::string_view name, const std::string& mode,
                                       std::string_view expression) {
    const std::string_view trimmed_name = text::trim(name);
    const std::string_view trimmed_expression = text::trim(expression);
    // The project id is trimmed for this test only; it is stored and matched exactly as passed.
    if (text::trim(project_id).empty() || trimmed_name.empty() || trimmed_expression.empty()) {
        return Error("Project, schema name and expression are required");
    }
    if (!is_accepted_mode(mode)) return Error("Unsupported extraction mode");
    // Sizes are taken after trimming, so a 120-byte name with blanks around it passes and one of
    // 121 bytes fails.
    if (trimmed_expression.size() > kMaxSchemaExpressionBytes ||
        trimmed_name.size() > kMaxSchemaNameBytes) {
        return Error("Extraction schema exceeds the allowed size");
    }

    // Saving a name the project already has updates that row in place, so its id stays the same.
    return upsert_named_record(
        db, "extraction_schemas",
        "INSERT INTO extraction_schemas(project_id,name,mode,expression) VALUES(?1,?2,?3,?4) "
        "ON CONFLICT(project_id,name) DO UPDATE SET "
        "mode=excluded.mode,expression=excluded.expression,updated_at=CURRENT_TIMESTAMP",
        {project_id, trimmed_name, mode, trimmed_expression}, project_id, trimmed_name);
}

Result<std::vector<ExtractionSchema>> list_extraction_schemas(Guarded<db::Connection>& db,
                                                              const std::string& project_id) {
    TRY(auto conn, db.lock());
    return conn->query_rows(
        "SELECT id,project_id,name,mode,expression,updated_at FROM "
        "extraction_schemas WHERE project_id=?1 ORDER BY name COLLATE NOCASE",
        {project_id}, [](db::Statement& row) -> Result<ExtractionSchema> {
            // The indexes below follow the SELECT's column order, so the two must change together.
            ExtractionSchema schema;
            TRY(schema.id, row.column_i64(0));
            TRY(schema.projectId, row.column_text(1));
            TRY(schema.name, row.column_text(2));
            TRY(schema.mode, row.column_text(3));
            TRY(schema.expression, row.column_text(4));
            TRY(schema.updatedAt, row.column_text(5));
            return schema;
        });
}

Status delete_extraction_schema(Guarded<db::Connection>& db, int64_t schema_id,
                                const std::string& project_id) {
    return delete_named_record(db, "DELETE FROM extraction_schemas WHERE id=?1 AND project_id=?2",
                               {schema_id, project_id});
}

}  // namespace lk::storage
