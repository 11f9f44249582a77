#pragma once
// Starting a content refresh experiment, for the routes that start one on a person's behalf
// (publishing an approved Autopilot draft) as well as the experiments routes themselves.

#include <cstdint>
#include <string>

#include "services/web/routes/common.h"

namespace lk::web::routes {

struct ExperimentStart {
    int64_t project = 0;
    std::string url;           // the page, http or https
    std::string property;      // its Search Console property
    std::string ga4_property;  // empty: no Analytics figures
    std::string release_date;  // YYYY-MM-DD, not in the future
    std::string note;
};

// Stores the experiment with the page's figures of the 28 days before the release, read from
// Google now. Refuses as the experiments routes do: 400 for a bad page or date, Google's own
// refusals (409 while not connected, 429, 403, 503) as the Google calls give them.
json::Value start_experiment(Context& c, const ExperimentStart& start);

// Today's date by the service clock, written YYYY-MM-DD.
std::string experiment_today(Context& c);

}  // namespace lk::web::routes
