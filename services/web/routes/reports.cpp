// A project's evidence reports (whole HTML documents the interface builds).
#include "services/web/routes/common.h"

#include "platform/json/writer.h"

namespace lk::web::routes {
namespace {

using json::Value;

constexpr std::string_view kMissing = "Report not found";

// The project a list is asked for: none (every project of the account) or one of the account's.
std::optional<int64_t> listed_project(Context& c) {
    auto ref = c.query("projectId");
    if (!ref) return std::nullopt;
    Value v(*ref);
    return c.own_project(&v);
}

// Newest first: the interface shows the latest evidence at the top and polls this list. The
// documents stay out of it (one may be 20 MiB, and the list is polled): `hasContent` says
// whether a report has one, which GET /reports/<id> answers.
Response list(Context& c) {
    auto project = listed_project(c);
    std::string out = "[";
    must(c.db().query_rows(
        "SELECT id, json_remove(data, '$.content'), coalesce(length(json_extract(data, '$.content')), 0) > 0, created_at, updated_at "
        "FROM records WHERE user_id = ?1 AND collection = 'reports' AND (?2 IS NULL OR project_id = ?2) "
        "ORDER BY created_at DESC, id DESC",
        {c.user(), project}, [&](db::Statement& s) -> Result<bool> {
            TRY(int64_t id, s.column_i64(0));
            TRY(auto data, s.column_text(1));
            TRY(int64_t has_content, s.column_i64(2));
            TRY(int64_t created, s.column_i64(3));
            TRY(int64_t updated, s.column_i64(4));
            append_record_json(out, id, data, created, updated, has_content ? "\"hasContent\":true" : "\"hasContent\":false");
            return true;
        }));
    out += ']';
    return text_response(200, std::move(out));
}

// One report with its document.
Response one(Context& c) { return text_response(200, c.record_text(c.user(), "reports", c.segment(1), kMissing)); }

// A document larger than one request's body arrives in pieces: an upload is opened with the
// first, later ones are appended in order, and POST /reports with its `uploadId` stores the
// report whole, so a report is never listed half sent. Uploads left unfinished (a window closed
// while sending) are removed when the account opens its next one; an upload's id is never given
// again (AUTOINCREMENT), so a late piece of a removed upload cannot land in a newer one.
constexpr std::string_view kNoUpload = "Report upload not found";
constexpr int64_t kUploadLifetime = 24 * 60 * 60;
std::string too_large_message() { return cat("The report is larger than ", kMaxReportBytes / (1024 * 1024), " MiB"); }

int64_t append_piece(Context& c, int64_t upload, int64_t bytes_before, int64_t seq, const std::string& piece) {
    int64_t bytes = bytes_before + static_cast<int64_t>(piece.size());
    if (static_cast<uint64_t>(bytes) > kMaxReportBytes) refuse(413, too_large_message());
    must(c.db().execute("INSERT INTO report_upload_pieces(upload_id, seq, text) VALUES (?1, ?2, ?3)", {upload, seq, piece}));
    must(c.db().execute("UPDATE report_uploads SET bytes = ?1 WHERE id = ?2", {bytes, upload}));
    return bytes;
}

Response open_upload(Context& c) {
    auto body = c.body();
    std::string piece = required_text(object_body(body), "content", kMaxDocumentBodyBytes);
    must(c.db().execute("DELETE FROM report_uploads WHERE user_id = ?1 AND created_at < ?2",
                        {c.user(), c.request_time() - kUploadLifetime}));
    must(c.db().execute("INSERT INTO report_uploads(user_id, bytes, created_at) VALUES (?1, 0, ?2)",
                        {c.user(), c.request_time()}));
    int64_t upload = c.db().last_insert_rowid();
    append_piece(c, upload, 0, 0, piece);
    return json_response(201, Value(json::Object{{"uploadId", Value(upload)}}));
}

// The account's upload named by `id_text`: its size so far and its next piece's number.
std::pair<int64_t, int64_t> own_upload(Context& c, const std::string& id_text, int64_t& upload) {
    auto id = positive_id(id_text);
    if (!id) refuse(404, std::string(kNoUpload));
    upload = *id;
    std::pair<int64_t, int64_t> state{-1, 0};
    must(c.db().query_rows(
        "SELECT u.bytes, (SELECT count(*) FROM report_upload_pieces p WHERE p.upload_id = u.id) "
        "FROM report_uploads u WHERE u.id = ?1 AND u.user_id = ?2",
        {upload, c.user()}, [&](db::Statement& s) -> Result<bool> {
            TRY(state.first, s.column_i64(0));
            TRY(state.second, s.column_i64(1));
            return false;
        }));
    if (state.first < 0) refuse(404, std::string(kNoUpload));
    return state;
}

Response append_upload(Context& c) {
    auto body = c.body();
    std::string piece = required_text(object_body(body), "content", kMaxDocumentBodyBytes);
    int64_t upload = 0;
    auto [bytes, pieces] = own_upload(c, c.segment(2), upload);
    append_piece(c, upload, bytes, pieces, piece);
    return no_content();
}

// The stored object's text written from the upload's pieces as they are read, so that the one
// large copy held is the text stored: the members are those POST /reports stores for a whole
// document, in the same order.
std::string stored_from_upload(Context& c, int64_t upload, int64_t bytes, int64_t project, const std::string& name) {
    std::string data = "{\"projectId\":";
    json::append_integer(data, project);
    data += ",\"name\":";
    json::append_string(data, name);
    data += ",\"status\":\"generated\",\"content\":\"";
    data.reserve(data.size() + static_cast<size_t>(bytes) + static_cast<size_t>(bytes) / 8 + 16);
    std::string escaped;
    must(c.db().query_rows("SELECT text FROM report_upload_pieces WHERE upload_id = ?1 ORDER BY seq", {upload},
                           [&](db::Statement& s) -> Result<bool> {
                               TRY(auto piece, s.column_text(0));
                               escaped.clear();
                               // Each piece is whole UTF-8 text, so escaping it alone is escaping
                               // its part of the document.
                               json::append_string(escaped, piece);
                               data.append(escaped, 1, escaped.size() - 2);
                               return true;
                           }));
    data += "\"}";
    return data;
}

Response create(Context& c) {
    auto body = c.body();
    const Value& b = object_body(body);
    int64_t project = c.own_project(b.find("projectId"));
    std::string name = required_text(b, "name", 300);
    if (const Value* upload_ref = b.find("uploadId"); upload_ref && !upload_ref->is_null()) {
        if (b.find("content")) refuse(400, "Send either `content` or `uploadId`");
        if (!upload_ref->is_number()) refuse(400, "`uploadId` must be a number");
        int64_t upload = 0;
        auto [bytes, pieces] = own_upload(c, upload_ref->as_number().lexeme, upload);
        std::string data = stored_from_upload(c, upload, bytes, project, name);
        must(c.db().execute("DELETE FROM report_uploads WHERE id = ?1", {upload}));
        must(c.db().execute(
            "INSERT INTO records(user_id, collection, project_id, data, created_at, updated_at) VALUES (?1, 'reports', ?2, ?3, ?4, ?4)",
            {c.user(), project, data, c.request_time()}));
        data = {};
        // The answer leaves the document out, as the list does: the caller sent it.
        int64_t id = c.db().last_insert_rowid();
        std::string out;
        append_record_json(out, id, cat(R"({"projectId":)", project, R"(,"name":)", json::to_text(Value(name)), R"(,"status":"generated"})"),
                           c.request_time(), c.request_time(), "\"hasContent\":true");
        return text_response(201, std::move(out));
    }
    // The document's size is held by the route's body limit; its characters need no second cap.
    std::string content = required_text(b, "content", kMaxDocumentBodyBytes);
    Value stored(json::Object{{"projectId", Value(project)},
                              {"name", Value(std::move(name))},
                              {"status", Value("generated")},
                              {"content", Value(std::move(content))}});
    return json_response(201, c.insert_record("reports", project, stored));
}

Response remove(Context& c) {
    c.delete_record("reports", c.segment(1), kMissing);
    return no_content();
}

constexpr Route kRoutes[] = {
    {"GET", "reports", Access::session, list},
    {"GET", "reports/*", Access::session, one},
    {"POST", "reports", Access::session, create},
    {"POST", "reports/uploads", Access::session, open_upload},
    {"POST", "reports/uploads/*", Access::session, append_upload},
    {"DELETE", "reports/*", Access::session, remove},
};

}  // namespace

std::span<const Route> report_routes() { return kRoutes; }

}  // namespace lk::web::routes
