// Test mode only: reset the service, make accounts and notifications, hide the notifications.
#include "services/web/routes/common.h"

namespace lk::web::routes {
namespace {

using json::Object;
using json::Value;

// Empties the tables in one batch, `users` last, then clears the flag that notifications_missing
// sets, so a test that hid the notifications leaves no trace for the next one.
Response reset(Context& c) {
    must(c.db().execute_batch(
        "DELETE FROM sessions; DELETE FROM login_failures; DELETE FROM records; DELETE FROM settings; "
        "DELETE FROM notifications; DELETE FROM support_messages; DELETE FROM password_reset_requests; "
        "DELETE FROM users;"));
    // This flag is set through the context and not by the batch above, so it needs a reset of its
    // own.
    c.set_notifications_missing(false);
    return no_content();
}

Response create_account(Context& c) {
    auto body = c.body();
    const Value& b = object_body(body);
    std::string email = required_text(b, "email", 254);
    std::string name = text_member(b, "name", false, 200).value_or("");
    auto created = c.create_account(email, name);
    if (!created.ok()) refuse(400, created.message());
    // The password is handed back in the answer, which lets a test sign in as the new account.
    return json_response(201, Value(Object{{"email", Value(created->email)},
                                           {"temporaryPassword", Value(created->temporary_password)}}));
}

Response notifications_missing(Context& c) {
    auto body = c.body();
    const Value* missing = object_body(body).find("missing");
    // An absent member is refused like one of another type, so a misspelt key cannot pass for
    // false.
    if (!missing || !missing->is_bool()) refuse(400, "`missing` must be true or false");
    c.set_notifications_missing(missing->as_bool());
    return no_content();
}

Response add_notifications(Context& c) {
    auto body = c.body();
    const Value& b = object_body(body);
    std::string email = normalise_email(required_text(b, "email"));
    auto user = c.db().query_i64("SELECT id FROM users WHERE email = ?1", {email});
    if (!user.ok()) refuse(404, "No such account");
    const Value* count = b.find("count");
    // Without a numeric `count` one notification is made. A number that parse_u64 cannot take
    // leaves `n` empty and is refused below; 0 is accepted and inserts nothing.
    auto n = count && count->is_number() ? parse_u64(count->as_number().lexeme) : std::optional<uint64_t>(1);
    if (!n || *n > 1000) refuse(400, "`count` must be 0 to 1000");
    // Titles are numbered from 1: `count` 3 with the title "Hi" gives "Hi 1", "Hi 2" and "Hi 3".
    for (uint64_t i = 0; i < *n; ++i) {
        must(c.insert_notification(*user, text_member(b, "kind", false).value_or("info"),
                                   cat(text_member(b, "title", false).value_or("Notification"), " ", i + 1),
                                   text_member(b, "message", false).value_or(""),
                                   text_member(b, "actionUrl", false).value_or("")));
    }
    return no_content();
}

// All are open: a test calls them before it has an account or a session, and reset deletes both.
constexpr Route kRoutes[] = {
    {"POST", "test/reset", Access::open, reset},
    {"POST", "test/accounts", Access::open, create_account},
    {"POST", "test/notifications/missing", Access::open, notifications_missing},
    {"POST", "test/notifications", Access::open, add_notifications},
};

}  // namespace

std::span<const Route> test_routes() { return kRoutes; }

}  // namespace lk::web::routes
