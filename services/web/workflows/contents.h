#pragma once
// What each service workflow says: the texts of its alert, built from figures the runner has
// gathered (stored records, provider answers). Pure: no storage, no provider, no clock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lk::web::workflows {

// A whole number as text ("1250", "-3"); figures the providers give as doubles are counts.
std::string whole(double n);
// "2027-01-15T08:00:00Z" as "2027-01-15 08:00 UTC"; other texts are answered as they are.
std::string readable_time_text(std::string_view iso);

// --- "report": the newest stored report against the one before it ---

// One figure a report states in its headline, such as the evidence report's card "120 resources
// crawled".
struct Figure {
    std::string label;
    double value = 0;
};
// The headline figures of a report document: the cards of its first card row (the evidence
// report), else the parts of its Coverage line (the complete analysis), at most 20. Reading is
// one pass over the text; a document with neither gives none.
std::vector<Figure> headline_figures(std::string_view html);

struct StoredReport {
    std::string name;
    std::string created_at;  // as stored, "YYYY-MM-DDTHH:MM:SSZ"
    std::vector<Figure> figures;
};
// The kind of a report, for finding the one before it: its name before " — " (reports are
// named "<kind> — <when>"), else the whole name.
std::string report_kind(std::string_view name);
std::string report_review(const std::optional<StoredReport>& newest, const std::optional<StoredReport>& previous);

// --- "performance-review": Search Console (and Analytics) of the cadence's window ---

struct SearchTotals {
    double clicks = 0;
    double impressions = 0;
    double ctr = 0;  // a fraction
    double position = 0;
};
struct PageClicks {
    std::string page;
    double before = 0;
    double after = 0;
};
struct Window {
    std::string start, end;  // YYYY-MM-DD, inclusive
};
struct PerformanceFigures {
    Window current, previous;
    SearchTotals now, before;
    // The pages whose clicks moved most between the windows, largest change first.
    std::vector<PageClicks> movers;
    // Organic sessions of both windows, when Analytics is set up.
    std::optional<std::pair<int64_t, int64_t>> sessions;
    // Why there are no Analytics figures when a part of it is set up ("" otherwise).
    std::string analytics_note;
};
std::string performance_review(const PerformanceFigures& f);

// The pages of `before` and `after` (page, clicks) whose clicks changed most, at most `limit`;
// with `losses_only` only pages that lost clicks, largest loss first.
std::vector<PageClicks> click_movers(const std::vector<std::pair<std::string, double>>& before,
                                     const std::vector<std::pair<std::string, double>>& after, size_t limit,
                                     bool losses_only);

// --- "content-refresh": experiments due for measurement, pages that lost clicks ---

struct DueExperiment {
    std::string url;
    std::string release_date;
    int days = 14;  // the measurement due: 14 or 28 days after the release
};
struct RefreshFigures {
    std::vector<DueExperiment> due;
    Window current, previous;
    std::vector<PageClicks> fallen;
    // Why the pages could not be compared (the provider or setting that is missing); "" when
    // they were.
    std::string pages_missing;
};
std::string content_refresh(const RefreshFigures& f);
// The measurement an experiment released on `release_day` and last measured on `measured_day`
// (days since 1970-01-01) is due for on `today`: 28, 14, or nullopt when none is.
std::optional<int> due_measurement(int64_t release_day, std::optional<int64_t> measured_day, int64_t today);

// --- "publishing-review": the Autopilot queue items waiting for a person ---

struct QueueItem {
    std::string title;
    std::string query;
};
std::string publishing_review(const std::vector<QueueItem>& pending, const std::vector<QueueItem>& approved);

}  // namespace lk::web::workflows
