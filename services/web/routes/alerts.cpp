// The account's alerts, listed by the Schedules & Alerts view and marked read there.
#include "services/web/routes/alerts.h"

#include "platform/json/reader.h"
#include "services/web/providers/clients.h"

namespace lk::web::routes {

using json::Object;
using json::Value;

void add_alert(Context& c, std::optional<int64_t> project, const std::string& kind, const std::string& message) {
    Value alert(Object{{"kind", Value(kind)}, {"message", Value(message)}, {"read", Value(false)}});
    auto same = must(c.db().query_i64(
        "SELECT count(*) FROM records WHERE user_id = ?1 AND collection = 'alerts' "
        "AND json_extract(data, '$.kind') = ?2 AND json_extract(data, '$.message') = ?3 "
        "AND json_extract(data, '$.read') = 0",
        {c.user(), kind, message}));
    if (same != 0) return;
    c.insert_record("alerts", project, alert);
    // With mail settings of the account's own the alert is e-mailed as well, after the answer.
    // Without them, or when sending fails (recorded on the SMTP settings' state), the alert
    // stays in the list all the same.
    const Value account = c.user_json(c.user());
    const Value* email = account.find("email");
    if (!email || !email->is_string()) return;
    providers::Mail mail;
    mail.to = email->as_string();
    mail.subject = cat("Larkspan alert: ", kind);
    mail.text = message;
    (void)providers::send_mail(c, mail);
}

namespace {

Response list(Context& c) { return text_response(200, c.list_records(c.user(), "alerts", std::nullopt, RecordOrder::newest_first)); }

Response mark_read(Context& c) {
    Value alert = c.get_record(c.user(), "alerts", c.segment(1), "Alert not found");
    alert.set("read", Value(true));
    c.update_record("alerts", c.segment(1), std::nullopt, alert, "Alert not found");
    return no_content();
}

constexpr Route kRoutes[] = {
    {"GET", "alerts", Access::session, list},
    {"POST", "alerts/*/read", Access::session, mark_read},
};

}  // namespace

std::span<const Route> alert_routes() { return kRoutes; }

}  // namespace lk::web::routes
