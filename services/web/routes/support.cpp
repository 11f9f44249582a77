// The help centre's document and messages to support.
#include "services/web/help_document.h"
#include "services/web/routes/common.h"

namespace lk::web::routes {
namespace {

using json::Object;
using json::Value;

Response help_center(Context&) {
    Response r;
    r.body = std::string(help_document_json());
    return r;
}

Response contact(Context& c) {
    auto body = c.body();
    const Value& b = object_body(body);
    std::string subject = required_text(b, "subject", 200);
    std::string message = required_text(b, "message", 20000);
    auto email = must(c.db().query_text("SELECT email FROM users WHERE id = ?1", {c.user()}));
    must(c.db().execute(
        "INSERT INTO support_messages(user_id, email, subject, message, created_at) VALUES (?1, ?2, ?3, ?4, ?5)",
        {c.user(), email, subject, message, c.now()}));
    return json_response(201, Value(Object{{"id", Value(c.db().last_insert_rowid())}, {"status", Value("received")}}));
}

constexpr Route kRoutes[] = {
    {"GET", "help-center", Access::session, help_center},
    {"POST", "support/contact", Access::session, contact},
};

}  // namespace

std::span<const Route> support_routes() { return kRoutes; }

}  // namespace lk::web::routes
