// Google and Search Console. This local service holds no Google credentials and cannot reach
// Google yet, so it says so instead of pretending.
#include "services/web/routes/common.h"

namespace lk::web::routes {
namespace {

using json::Object;
using json::Value;

void check_google_service(const std::string& name) {
    if (name != "gsc" && name != "ga4") refuse(400, "`service` must be gsc or ga4");
}

Response google_status(Context&) {
    Object not_connected{{"connected", Value(false)}};
    return json_response(200, Value(Object{{"gsc", Value(not_connected)},
                                           {"ga4", Value(not_connected)},
                                           {"available", Value(false)},
                                           {"message", Value("Google is not connected: this local service cannot reach Google.")}}));
}

Response google_start(Context&) { refuse(503, "Google authorization is not available from this local service"); }

Response google_properties(Context& c) {
    check_google_service(c.query("service").value_or(""));
    refuse(409, "Google is not connected");
}

Response google_disconnect(Context& c) {
    check_google_service(c.segment(2));
    return no_content();
}

Response search_console_keywords(Context&) { refuse(409, "Google Search Console is not connected"); }

constexpr Route kRoutes[] = {
    {"GET", "integrations/google/status", Access::session, google_status},
    {"GET", "integrations/google/start", Access::session, google_start},
    {"GET", "integrations/google/properties", Access::session, google_properties},
    {"DELETE", "integrations/google/*", Access::session, google_disconnect},
    {"GET", "keywords/gsc", Access::session, search_console_keywords},
};

}  // namespace

std::span<const Route> integration_routes() { return kRoutes; }

}  // namespace lk::web::routes
