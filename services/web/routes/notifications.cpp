// The account's notifications, which the interface polls.
#include "platform/json/writer.h"
#include "services/web/routes/common.h"

namespace lk::web::routes {
namespace {

// Test mode can switch the notification routes off, so the interface is shown a service
// without them.
void check_present(Context& c) {
    // Each handler in this table calls this first, so with the routes switched off an unknown id
    // and an empty list both get this same 404.
    if (c.notifications_missing()) refuse(404, "Not found");
}

// The newest 500 notifications of an account, written straight to JSON text: this is the route
// the interface polls, so it skips building a value tree only to serialise it.
Response list(Context& c) {
    check_present(c);
    json::Writer out;
    out.begin_array();
    // The callback returns true to ask for the next row; a `false` would end the list after one
    // notification.
    auto done = c.db().query_rows(
        "SELECT id, kind, title, message, action_url, created_at, read_at FROM notifications "
        "WHERE user_id = ?1 ORDER BY id DESC LIMIT 500",
        {c.user()}, [&](db::Statement& s) -> Result<bool> {
            TRY(int64_t id, s.column_i64(0));
            TRY(auto kind, s.column_text(1));
            TRY(auto title, s.column_text(2));
            TRY(auto message, s.column_text(3));
            TRY(auto action, s.column_text(4));
            TRY(int64_t created, s.column_i64(5));
            // A null `read_at` means unread, and it goes out as an explicit null, while an empty
            // action is left out of the object altogether.
            TRY(auto read, s.column_optional_i64(6));
            out.begin_object();
            out.key("id").integer(id);
            out.key("kind").string(kind);
            out.key("title").string(title);
            out.key("message").string(message);
            if (!action.empty()) out.key("actionUrl").string(action);
            out.key("createdAt").string(iso_time(created));
            out.key("readAt");
            if (read) out.string(iso_time(*read));
            else out.null();
            out.end_object();
            return true;
        });
    // The query's outcome is checked before the array is closed, so a row that fails to read does
    // not send a half-written list as a 200.
    must(std::move(done));
    out.end_array();
    return text_response(200, std::move(out).text());
}

Response delete_all(Context& c) {
    check_present(c);
    // The number of deleted rows is not looked at: an account with no notifications gets the same
    // empty answer.
    must(c.db().execute("DELETE FROM notifications WHERE user_id = ?1", {c.user()}));
    return no_content();
}

Response read_all(Context& c) {
    check_present(c);
    // Only unread rows are touched, so a notification read earlier keeps the time it was first
    // read.
    must(c.db().execute("UPDATE notifications SET read_at = ?1 WHERE user_id = ?2 AND read_at IS NULL",
                        {c.now(), c.user()}));
    return no_content();
}

Response mark_read(Context& c) {
    check_present(c);
    auto id = positive_id(c.segment(1));
    if (!id) refuse(404, "Notification not found");
    // `coalesce` keeps the first read time. The row still matches when it was already read, so
    // marking it twice succeeds both times; a count of 0 means the id does not exist or belongs to
    // another account, and both answer the same 404.
    int64_t changed = must(c.db().execute(
        "UPDATE notifications SET read_at = coalesce(read_at, ?1) WHERE id = ?2 AND user_id = ?3", {c.now(), *id, c.user()}));
    if (changed == 0) refuse(404, "Notification not found");
    return no_content();
}

Response delete_one(Context& c) {
    check_present(c);
    auto id = positive_id(c.segment(1));
    if (!id) refuse(404, "Notification not found");
    // Deleting the same notification a second time matches no row and answers 404, unlike marking
    // it read twice.
    int64_t changed = must(c.db().execute("DELETE FROM notifications WHERE id = ?1 AND user_id = ?2", {*id, c.user()}));
    if (changed == 0) refuse(404, "Notification not found");
    return no_content();
}

// `segment(1)` in the handlers is the part that stands at `*`, counting `notifications` as segment
// 0.
constexpr Route kRoutes[] = {
    {"GET", "notifications", Access::session, list},
    {"DELETE", "notifications", Access::session, delete_all},
    {"POST", "notifications/read-all", Access::session, read_all},
    {"POST", "notifications/*/read", Access::session, mark_read},
    {"DELETE", "notifications/*", Access::session, delete_one},
};

}  // namespace

std::span<const Route> notification_routes() { return kRoutes; }

}  // namespace lk::web::routes
