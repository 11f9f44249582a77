/*
 * Turns workflow events into notifications for the current user. Each notify_ function builds a
 * title, a message and a link from JSON records or a count and hands them to notify, which stores
 * them unless the same notice is still unread. Fields that are missing or of another type become
 * empty text, zero or a general phrase, so an incomplete record still gives a message. Counts and
 * times are worded with the helpers of contents.h, as in the workflow alerts.
 */
#include "services/web/workflows/notices.h"

#include <cmath>
#include <cstdio>

#include "services/web/workflows/contents.h"

namespace lk::web::workflows {
namespace {

using json::Value;

std::string text_of(const Value& v, std::string_view key) {
    // An absent field and one that is not a string both read as "", which the callers treat as no
    // value.
    const Value* m = v.find(key);
    return m && m->is_string() ? m->as_string() : "";
}

double number_of(const Value* v, std::string_view key) {
    // Accepts a null pointer, so the result of find can be passed on unchecked; a missing object
    // or number counts as 0.
    const Value* m = v && v->is_object() ? v->find(key) : nullptr;
    return m && m->is_number() ? std::strtod(m->as_number().lexeme.c_str(), nullptr) : 0;
}

// The project's name for a message ("the project" when it cannot be read).
std::string project_name(routes::Context& c, const Value* ref) {
    if (!ref || !ref->is_number()) return "the project";
    try {
        Value project = c.get_record(c.user(), "projects", ref->as_number().lexeme, "Project not found");
        std::string name = text_of(project, "name");
        return name.empty() ? text_of(project, "domain") : name;
    } catch (const routes::Refusal& r) {
        // A refusal below 500 only costs the message its project name. From 500 up it is passed on
        // to the caller, and since the name is fetched before notify is called, no notification is
        // stored then.
        if (r.status >= 500) throw;
        return "the project";
    }
}

std::string schedule_title(const Value& schedule) {
    std::string name = text_of(schedule, "name");
    return name.empty() ? "Scheduled run" : name;
}

}  // namespace

void notify(routes::Context& c, std::string_view kind, std::string_view title, std::string_view message,
            std::string_view link) {
    // Only unread notices count as duplicates, so the same text is stored again once the user has
    // read the first. The link is not compared. A schedule that keeps failing for the same reason
    // therefore leaves one unread notice, while completed runs differ by the times in their
    // messages.
    auto same = routes::must(c.db().query_i64(
        "SELECT count(*) FROM notifications WHERE user_id = ?1 AND kind = ?2 AND title = ?3 AND message = ?4 "
        "AND read_at IS NULL",
        {c.user(), kind, title, message}));
    if (same != 0) return;
    routes::must(c.insert_notification(c.user(), std::string(kind), std::string(title), std::string(message),
                                       std::string(link)));
}

void notify_schedule_run(routes::Context& c, const Value& schedule, const std::optional<std::string>& error) {
    std::string title = schedule_title(schedule);
    std::string project = project_name(c, schedule.find("projectId"));
    bool autopilot = text_of(schedule, "action") == "seo-autopilot";
    // A failure returns before the run times are read, so its text does not depend on them and
    // repeats exactly when the reason does.
    if (error) {
        // The core's messages are sentences of their own: one full stop ends them.
        std::string_view reason = *error;
        while (!reason.empty() && reason.back() == '.') reason.remove_suffix(1);
        notify(c, "schedule-failed", cat(title, " failed"),
               cat(project, ": ", reason, ". It is tried again while Larkspan is open."), kAutomationLink);
        return;
    }
    // The message quotes nextRun and lastRun as they stand in the record, so the schedule passed
    // in must already carry the times of the run that has just finished.
    std::string next = readable_time_text(text_of(schedule, "nextRun"));
    std::string finished = readable_time_text(text_of(schedule, "lastRun"));
    if (autopilot) {
        notify(c, "schedule-completed", cat(title, " completed"),
               cat("The scheduled SEO Autopilot audit of ", project, " finished ", finished,
                   "; its report is listed under Autopilot runs. Next run ", next, "."),
               kAutopilotLink);
    } else {
        notify(c, "schedule-completed", cat(title, " completed"),
               cat("The scheduled ", text_of(schedule, "action"), " of ", project, " finished ", finished, ". Next run ",
                   next, "."),
               kAutomationLink);
    }
}

void notify_experiment_measured(routes::Context& c, const Value& experiment) {
    const Value* id = experiment.find("id");
    const Value* baseline = experiment.find("baseline");
    const Value* latest = experiment.find("latest");
    double clicks_before = number_of(baseline, "clicks"), clicks_after = number_of(latest, "clicks");
    double shown_before = number_of(baseline, "impressions"), shown_after = number_of(latest, "impressions");
    std::string window;
    // Without a window object the message simply leaves the dates out.
    if (const Value* w = experiment.find("latestWindow"); w && w->is_object()) {
        window = cat(" from ", text_of(*w, "start"), " to ", text_of(*w, "end"));
    }
    // Going from 200 to 150 reads "200 → 150 (-25.0 %)"; from 0 there is no percentage, so it
    // reads "0 → 5".
    auto pair = [](double before, double after) {
        std::string change = percent_change(before, after);
        return cat(whole(before), " → ", whole(after), change.empty() ? "" : cat(" (", change, ")"));
    };
    std::string message = cat(text_of(experiment, "url"), ": clicks ", pair(clicks_before, clicks_after), ", impressions ",
                              pair(shown_before, shown_after), window,
                              ", against as many days before the release on ", text_of(experiment, "releaseDate"), ".");
    // An experiment that measures a published Autopilot draft belongs to the queue item, where
    // its outcome is recorded next.
    int64_t owners = 0;
    // An id that is missing or not an integer skips the query and leaves owners at 0, so the
    // notice links to the experiments.
    if (id && id->is_number() && id->as_number().is_integer()) {
        owners = routes::must(c.db().query_i64(
            "SELECT count(*) FROM records WHERE user_id = ?1 AND collection = 'autopilot-recommendations' "
            "AND json_extract(data, '$.experimentId') = ?2",
            {c.user(), std::stoll(id->as_number().lexeme)}));
    }
    notify(c, "experiment-measured", "Experiment measured", message, owners > 0 ? kAutopilotLink : kExperimentsLink);
}

void notify_recommendations_waiting(routes::Context& c, int64_t project, size_t count) {
    if (count == 0) return;
    // project_name expects a JSON number as found in a record, so the plain id is wrapped in one.
    Value ref(project);
    notify(c, "autopilot-review", "Recommendations wait for review",
           cat(count, count == 1 ? " recommendation" : " recommendations", " of ", project_name(c, &ref),
               count == 1 ? " waits" : " wait", " for review in the Autopilot's optimization queue."),
           kAutopilotLink);
}

std::string percent_change(double before, double after) {
    // A change from zero has no percentage; callers test for the empty text and leave out the
    // brackets or comma around it.
    if (before == 0) return "";
    // Dividing by the absolute value keeps the sign that of the change: from -100 to -50 gives
    // "+50.0 %".
    double pct = (after - before) / std::fabs(before) * 100;
    char out[32];
    std::snprintf(out, sizeof out, "%+.1f %%", pct);
    return out;
}

}  // namespace lk::web::workflows
