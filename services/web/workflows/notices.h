#pragma once
// The notifications the service writes on its own for events a person would want to open: a
// scheduled run the window reported, a measured experiment, recommendations waiting for review
// and (from the runner) each service workflow's result. Each carries an `app:` link to the view
// that shows the event, which the bell follows.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/value.h"
#include "services/web/routes/common.h"

namespace lk::web::workflows {

// The views the links lead to, by the names the window's frame navigates by.
inline constexpr std::string_view kAutomationLink = "app:Automation";
inline constexpr std::string_view kExperimentsLink = "app:Experiments";
inline constexpr std::string_view kAutopilotLink = "app:SEO AI Autopilot";
inline constexpr std::string_view kMonitoringLink = "app:Monitoring";

// Writes a notification for the signed-in account, unless an unread one with the same kind,
// title and message is there already: a schedule that keeps failing the same way is reported
// by the window every half minute and would otherwise fill the bell.
void notify(routes::Context& c, std::string_view kind, std::string_view title, std::string_view message,
            std::string_view link);

// A run of a "crawl" or "seo-autopilot" schedule the window reported: completed, or failed with
// `error`.
void notify_schedule_run(routes::Context& c, const json::Value& schedule, const std::optional<std::string>& error);

// An experiment that has just been measured (its stored record, with `baseline` and `latest`).
void notify_experiment_measured(routes::Context& c, const json::Value& experiment);

// `count` recommendations of an Autopilot run that now wait for review.
void notify_recommendations_waiting(routes::Context& c, int64_t project, size_t count);

// "+12.5 %" for the change from `before` to `after`; "new" when `before` is 0 and `after` is not.
std::string percent_change(double before, double after);

}  // namespace lk::web::workflows
