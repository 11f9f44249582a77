// Picks the route of a request from the groups' tables.
#include "services/web/routes/common.h"

#include <iterator>

namespace lk::web::routes {
namespace {

bool method_matches(const Route& route, std::string_view method) { return route.method == "*" || route.method == method; }

// Every group that needs storage, in the order their routes are tried.
std::span<const std::span<const Route>> storage_groups() {
    static const std::span<const Route> groups[] = {
        account_routes(),
        project_routes(),
        integration_routes(),
        research_routes(),
        autopilot_routes(),
        notification_routes(),
        alert_routes(),
        support_routes(),
        schedule_routes(),
        rule_routes(),
        report_routes(),
        content_routes(),
        visibility_routes(),
        experiment_routes(),
        monitor_routes(),
        provider_settings_routes(),
        provider_data_routes(),
    };
    return groups;
}

const Route* find(std::span<const Route> table, std::string_view method, const std::vector<std::string>& segments) {
    for (const Route& route : table) {
        if (method_matches(route, method) && matches(route.pattern, segments)) return &route;
    }
    return nullptr;
}

}  // namespace

bool matches(std::string_view pattern, const std::vector<std::string>& segments) {
    size_t i = 0;
    while (!pattern.empty()) {
        size_t slash = pattern.find('/');
        std::string_view part = pattern.substr(0, slash);
        if (i == segments.size() || (part != "*" && segments[i] != part)) return false;
        ++i;
        pattern = slash == std::string_view::npos ? std::string_view() : pattern.substr(slash + 1);
    }
    return i == segments.size();
}

std::optional<Response> dispatch_without_storage(Context& context) {
    if (const Route* route = find(status_routes(), context.method(), context.segments())) return route->handler(context);
    if (const Route* route = find(release_routes(), context.method(), context.segments())) return route->handler(context);
    return std::nullopt;
}

bool is_open_route(std::string_view method, const std::vector<std::string>& segments, bool test_mode) {
    if (find(status_routes(), method, segments) || find(release_routes(), method, segments)) return true;
    if (test_mode && find(test_routes(), method, segments)) return true;
    for (auto group : storage_groups()) {
        for (const Route& route : group) {
            if (route.access == Access::open && method_matches(route, method) && matches(route.pattern, segments)) return true;
        }
    }
    return false;
}

Response dispatch(Context& context) {
    const std::string& method = context.method();
    const auto& segments = context.segments();
    if (context.options().test_routes) {
        if (const Route* route = find(test_routes(), method, segments)) return route->handler(context);
    }
    for (auto group : storage_groups()) {
        for (const Route& route : group) {
            if (route.access == Access::open && method_matches(route, method) && matches(route.pattern, segments)) {
                return route.handler(context);
            }
        }
    }

    // Everything else needs a signed-in session.
    authenticate(context);
    const Route* found = nullptr;
    // A session that must still replace its temporary password reaches only the paths that let
    // it do so (whatever the method: a wrong method there answers as it would for anyone).
    bool allowed_before_change = false;
    for (auto group : storage_groups()) {
        for (const Route& route : group) {
            if (route.access == Access::open || !matches(route.pattern, segments)) continue;
            if (route.access == Access::session_with_temporary_password) allowed_before_change = true;
            if (!found && method_matches(route, method)) found = &route;
        }
    }
    if (context.session().must_change_password && !allowed_before_change) {
        refuse(403, "Change your temporary password before continuing");
    }
    if (!found) refuse(404, "Not found");
    return found->handler(context);
}

}  // namespace lk::web::routes
