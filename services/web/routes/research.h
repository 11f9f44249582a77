#pragma once
// The analyses of research.cpp, exposed for their tests and for the other route groups that
// judge Search Console data the same way.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/value.h"

namespace lk::web::routes {

class Context;

// The click-through rate commonly seen at a position (1 to 10 by rank, then by page).
double expected_ctr(double position);
// "Transactional", "Tool", "Commercial", "Navigational" or "Informational", by the query's words.
std::string intent_of(std::string_view query);
// 0 to 100, from impressions (log scale against the largest row), position band, CTR gap
// (percentage points) and conversions.
int64_t opportunity_score(double impressions, double max_impressions, double position, double ctr_gap,
                          double conversions);
// The path of an absolute URL, as Analytics names landing pages.
std::string path_of(std::string_view url);

// A ranking update of the incidents feed: its start and, once it has ended, its end (times as
// the feed writes them, read by their date).
struct UpdateDates {
    std::string begin;
    std::string end;
};
// The update `id` of the account's feed, or nullopt.
std::optional<UpdateDates> find_update(Context& c, const std::string& id);
// Clicks and impressions of equal windows before and during an update (days since 1970-01-01;
// no end while it rolls out), per page, with risk, confidence and actions.
json::Value update_impact(Context& c, const std::string& property, int64_t begin_day, std::optional<int64_t> end_day);

}  // namespace lk::web::routes
