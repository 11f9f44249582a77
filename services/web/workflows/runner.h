#pragma once
// The service's own workflows. Of the workflows a schedule can name, the window runs "crawl" and
// "seo-autopilot" (they need this machine's crawler and the local crawl data); the four others
// are run here, by the service, at each schedule's `nextRun`:
//
//   report              the newest stored report's headline figures against the one before it
//   performance-review  Search Console (and Analytics) of the cadence's window against the one before
//   content-refresh     experiments due for their 14- or 28-day measurement, pages that lost clicks
//   publishing-review   the Autopilot queue items waiting for review or publishing
//
// Each run writes an alert and a notification (with an `app:` link) for the schedule's account,
// queues the alert's mail for the outbox (the account's own mail settings, when it has them:
// no mail server is talked to on the runner's thread), moves `nextRun` on
// by the cadence and sets `lastRun`. A run whose provider fails writes the failure as the alert
// and is tried again at the next cadence (`lastRun` stays the last completed run).
//
// A run reads what it needs, calls its providers with no connection of the service held (its
// Google calls run as a reading request's do: the reader is given back while Google answers and
// the tokens are read again after, see Service::run_as), then writes its result in a
// transaction of its own, after checking that the schedule still exists.
//
// The clock is the service's (ServiceOptions::now), so tests move time and call run_due(), or
// let the timer thread find the due schedules.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "services/web/outside.h"
#include "services/web/service.h"

namespace lk::web::workflows {

struct RunnerOptions {
    // How often the timer looks for due schedules. A schedule is due at most this long before
    // it runs.
    std::chrono::milliseconds poll{15000};
    // Receives a line for each run that could not be stored (a storage failure); may be empty.
    std::function<void(const std::string&)> log;
};

// The workflows run here, by their schedule action.
bool is_service_workflow(std::string_view action);

class Runner {
public:
    explicit Runner(Service& service, RunnerOptions options = {});
    ~Runner();
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    // Starts the timer thread (once); stop() (or the destructor) ends it, waiting for a run in
    // progress to finish.
    void start();
    void stop();

    // Runs the schedules of the service's workflows whose `nextRun` has come, the longest
    // waiting first and at most one of each account, and answers how many ran. The timer calls
    // this, at once again while an account has more due; so may a test, with its own clock.
    size_t run_due();

private:
    struct Due {
        int64_t id = 0;
        int64_t user = 0;
    };
    bool run(const Due& due);
    void loop();

    Service& service_;
    RunnerOptions options_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
    // Passes run one at a time (the timer, a test).
    std::mutex pass_;
    // Whether the last pass left due runs of an account that had one in it (under pass_).
    std::atomic<bool> more_due_{false};
    // Schedules whose result could not be stored, held back until this time, so a storage
    // failure does not call the providers again on every pass.
    std::map<int64_t, int64_t> held_back_;
    // The runner's own outside calls: one pass at a time makes one call at a time, and they
    // take none of the request threads' share.
    OutsideCalls calls_{1, 1};
};

}  // namespace lk::web::workflows
