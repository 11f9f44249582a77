// The help centre's document and messages to support.
#include <algorithm>

#include "services/web/help_document.h"
#include "services/web/providers/clients.h"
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
    int64_t id = c.db().last_insert_rowid();
    // With mail settings of the account's own the message also goes to their support address
    // (the sender's when none is set), after the answer; it stays stored either way. Another
    // account's mail server never carries it. The answer names the address only when the
    // message was handed to the account's mail settings, so the form never claims more.
    Object answer{{"id", Value(id)}, {"status", Value("received")}};
    if (auto smtp = providers::load_provider(c, providers::kSmtp)) {
        std::string to = smtp->text("supportAddress");
        if (to.empty()) to = smtp->text("sender");
        std::string line = subject;
        std::replace_if(line.begin(), line.end(), [](char ch) { return ch == '\r' || ch == '\n'; }, ' ');
        providers::Mail mail{to, cat("Larkspan support: ", line), cat("From: ", email, "\n\n", message, "\n"), email};
        if (!std::holds_alternative<providers::Failure>(providers::send_mail(c, mail))) {
            answer.emplace_back("mailedTo", Value(to));
        }
    }
    return json_response(201, Value(std::move(answer)));
}

constexpr Route kRoutes[] = {
    {"GET", "help-center", Access::session, help_center},
    {"POST", "support/contact", Access::session, contact},
};

}  // namespace

std::span<const Route> support_routes() { return kRoutes; }

}  // namespace lk::web::routes
