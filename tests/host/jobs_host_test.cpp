// Crawl jobs through the headless host, against a scripted site whose pages answer slowly: a
// job is started, watched, paused, resumed and stopped; a stop followed at once by a new start
// keeps the two jobs' rows apart; and a host killed in the middle of a job (once after 30
// checkpointed rows, then twenty times at random moments) resumes it at the next start without
// duplicate rows or lost crawls.

#include <httplib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/http/script_server.h"
#include "launched_host.h"
#include "platform/db/connection.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"

namespace {

using namespace lk;
using namespace std::chrono_literals;
using lk::testing::Reply;
using lk::testing::ScriptServer;

// Pages <prefix>/N for N below `count`, each linking to 2N+1 and 2N+2, answering after `delay`.
void tree_site(ScriptServer& server, const std::string& prefix, int count, std::chrono::milliseconds delay) {
    for (int n = 0; n < count; ++n) {
        std::string body = "<html><head><title>Page " + std::to_string(n) + "</title></head><body>";
        for (int child : {2 * n + 1, 2 * n + 2})
            if (child < count) body += "<a href='" + prefix + "/" + std::to_string(child) + "'>next</a>";
        body += "</body></html>";
        Reply reply = Reply::text(body, "text/html");
        reply.delay = delay;
        server.route(prefix + "/" + std::to_string(n), reply);
    }
}

std::string quoted(const std::string& text) {
    std::string out;
    json::append_string(out, text);
    return out;
}

uint64_t number(const json::Value& object, const char* key) {
    const json::Value* v = object.find(key);
    return v && v->is_number() ? std::stoull(v->as_number().lexeme) : UINT64_MAX;
}

std::string text_of(const json::Value& object, const char* key) {
    const json::Value* v = object.find(key);
    return v && v->is_string() ? v->as_string() : v && v->is_null() ? "null" : "<none>";
}

// The "crawl-job-finished" payloads the host sends, gathered from its event stream.
class EventStream {
public:
    EventStream(int port, const std::string& token) {
        reader_ = std::thread([this, port, token] {
            httplib::Client client("127.0.0.1", port);
            client.set_read_timeout(120, 0);
            client.Get(("/events?token=" + token).c_str(), [this](const char* data, size_t size) {
                std::lock_guard<std::mutex> hold(mutex_);
                opened_ = true;
                buffer_.append(data, size);
                for (size_t end; (end = buffer_.find("\n\n")) != std::string::npos;) {
                    std::string frame = buffer_.substr(0, end);
                    buffer_.erase(0, end + 2);
                    if (frame.rfind("event: crawl-job-finished\ndata: ", 0) == 0)
                        payloads_.push_back(frame.substr(frame.find("data: ") + 6));
                }
                changed_.notify_all();
                return !stopping_;
            });
        });
    }
    // The host must be gone (or going) first, which ends the stream.
    ~EventStream() {
        stopping_ = true;
        reader_.join();
    }
    // Whether the host has subscribed the stream (its first bytes arrived).
    bool wait_open(std::chrono::seconds limit = 60s) {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, limit, [&] { return opened_; });
    }
    std::vector<std::string> wait(size_t count, std::chrono::seconds limit = 60s) {
        std::unique_lock<std::mutex> hold(mutex_);
        changed_.wait_for(hold, limit, [&] { return payloads_.size() >= count; });
        return payloads_;
    }

private:
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string buffer_;
    std::vector<std::string> payloads_;
    bool opened_ = false;
    std::atomic<bool> stopping_{false};
};

class JobsHost : public ::testing::Test {
protected:
    JobsHost() { ::setenv("ALLOW_PRIVATE_OUTBOUND", "true", 1); }
    ~JobsHost() override {
        // The event stream ends with the host.
        if (host) host->kill_now();
        events.reset();
        host.reset();
        ::unsetenv("ALLOW_PRIVATE_OUTBOUND");
    }

    void launch() {
        events.reset();
        host = std::make_unique<larkspan_host_test::LaunchedHost>(dir);
        ASSERT_GT(host->port(), 0) << "the host did not start";
        events = std::make_unique<EventStream>(host->port(), host->token());
        // A command after the stream's first bytes is seen by it.
        ASSERT_TRUE(events->wait_open()) << "the event stream did not open";
    }
    void kill_host() {
        host->kill_now();
        events.reset();
    }

    json::Value invoke(const std::string& name, const std::string& body) {
        httplib::Client client("127.0.0.1", host->port());
        client.set_read_timeout(60, 0);
        httplib::Headers headers{{"Authorization", "Bearer " + host->token()}};
        auto response = client.Post(("/invoke/" + name).c_str(), headers, body, "application/json");
        if (!response) return json::Value("<no answer>");
        auto parsed = json::parse(response->body);
        return parsed.ok() ? *parsed : json::Value("<bad answer>");
    }
    json::Value value(const std::string& name, const std::string& body) {
        json::Value answer = invoke(name, body);
        const json::Value* v = answer.find("value");
        EXPECT_NE(v, nullptr) << name << " " << body << ": " << json::to_text(answer);
        return v ? *v : json::Value();
    }
    std::string message(const std::string& name, const std::string& body) { return text_of(invoke(name, body), "message"); }

    std::string start(const std::string& url, uint64_t limit, int concurrency) {
        json::Value id = value("start_crawl_job", R"({"projectId":"p","startUrl":)" + quoted(url) + R"(,"limit":)" +
                                                      std::to_string(limit) + R"(,"options":{"concurrency":)" +
                                                      std::to_string(concurrency) + "}}");
        return id.is_string() ? id.as_string() : json::to_text(id);
    }
    json::Value job() { return value("get_crawl_job", R"({"projectId":"p"})"); }
    json::Value progress() { return value("get_crawl_progress", R"({"projectId":"p"})"); }
    uint64_t live_total() { return number(value("get_live_crawl_page", R"({"projectId":"p","offset":0,"limit":1})"), "total"); }
    json::Value control(const std::string& action) {
        return invoke("control_crawl_job", R"({"projectId":"p","action":)" + quoted(action) + "}");
    }
    // The job after an action that must succeed (its answer is reported when it does not).
    json::Value controlled(const std::string& action) {
        return value("control_crawl_job", R"({"projectId":"p","action":)" + quoted(action) + "}");
    }
    template <class F>
    bool wait_until(F done, std::chrono::seconds limit = 60s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (done()) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    db::Connection database() {
        auto c = db::Connection::open(dir.database().string());
        EXPECT_TRUE(c.ok()) << c.message();
        return std::move(c).value();
    }
    int64_t query(const std::string& sql) {
        auto n = database().query_i64(sql);
        return n.ok() ? *n : -1;
    }
    // The URLs of a stored crawl, in position order.
    std::vector<std::string> crawl_urls(int64_t crawl_id) {
        db::Connection c = database();
        auto rows = c.query_rows("SELECT row_json FROM crawl_rows WHERE crawl_id=?1 ORDER BY position", {crawl_id},
                                 [](db::Statement& s) { return s.column_text(0); });
        std::vector<std::string> urls;
        for (const std::string& row : rows.ok() ? *rows : std::vector<std::string>{}) {
            auto parsed = json::parse(row);
            if (parsed.ok()) urls.push_back(text_of(*parsed, "url"));
        }
        return urls;
    }
    // How often each page was requested.
    std::map<std::string, int> requests() {
        std::map<std::string, int> counts;
        for (const auto& request : server.log()) ++counts[request.target];
        return counts;
    }

    ScriptServer server;
    larkspan_host_test::DataDir dir{"larkspan-jobs-host-", "<!doctype html>"};
    std::unique_ptr<larkspan_host_test::LaunchedHost> host;
    std::unique_ptr<EventStream> events;
};

TEST_F(JobsHost, AJobIsWatchedPausedResumedAndStopped) {
    // The job must still be crawling when the checks below and the pause reach it, however slow
    // the machine makes them: at 8 pages a 100 ms its limit is over half a minute away.
    tree_site(server, "/p", 6000, 100ms);
    launch();
    const std::string id = start(server.url("/p/0"), 3000, 8);
    ASSERT_EQ(id.rfind("crawl-", 0), 0u) << id;
    EXPECT_EQ(start(server.url("/elsewhere"), 3, 1), id);

    ASSERT_TRUE(wait_until([&] { return live_total() >= 520; }));
    const json::Value counters = progress();
    EXPECT_EQ(number(counters, "limit"), 3000u);
    // Discovered is the rows made when the counters moved plus the URLs waiting then.
    const uint64_t discovered = number(counters, "discoveredCount"), queued = number(counters, "queuedCount");
    EXPECT_GT(discovered, queued);
    EXPECT_LE(discovered - queued, live_total());
    EXPECT_EQ(value("get_live_crawl_page", R"({"projectId":"p","offset":0,"limit":0})").find("rows")->as_array().size(), 1u);
    EXPECT_EQ(value("get_live_crawl_page", R"({"projectId":"p","offset":0,"limit":1000})").find("rows")->as_array().size(), 500u);
    EXPECT_EQ(text_of(job(), "state"), "running");

    EXPECT_EQ(text_of(control("Pause"), "message"), "Cannot Pause a running crawl");
    EXPECT_EQ(text_of(controlled("pause"), "state"), "paused");
    // The batch in flight finishes and is published (every page asked for has its row); after
    // that nothing moves.
    auto pages_asked = [&] {
        uint64_t asked = 0;
        for (const auto& [target, count] : requests()) asked += target.rfind("/p/", 0) == 0 ? 1 : 0;
        return asked;
    };
    std::this_thread::sleep_for(1s);  // the batch's requests have all been sent by then
    ASSERT_TRUE(wait_until([&] { return live_total() == pages_asked(); }));
    const uint64_t paused_at = live_total();
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(live_total(), paused_at);
    EXPECT_EQ(text_of(job(), "state"), "paused");
    EXPECT_EQ(database().query_text("SELECT state FROM crawl_jobs WHERE project_id='p'").value(), "paused");

    EXPECT_EQ(text_of(controlled("resume"), "state"), "running");
    ASSERT_TRUE(wait_until([&] { return live_total() > paused_at + 8; }));
    EXPECT_EQ(text_of(controlled("stop"), "state"), "stopped");

    auto finished = events->wait(1);
    ASSERT_EQ(finished.size(), 1u);
    auto event = json::parse(finished[0]);
    ASSERT_TRUE(event.ok());
    ASSERT_TRUE(wait_until([&] { return text_of(job(), "crawlId") != "null"; }));
    const json::Value done = job();
    EXPECT_EQ(text_of(done, "state"), "stopped");
    EXPECT_EQ(text_of(*event, "jobId"), id);
    EXPECT_EQ(event->find("success")->as_bool(), true);
    EXPECT_EQ(number(*event, "urlCount"), number(done, "urlCount"));
    EXPECT_EQ(number(*event, "crawlId"), number(done, "crawlId"));
    EXPECT_EQ(text_of(*event, "error"), "null");
    EXPECT_EQ(crawl_urls(static_cast<int64_t>(number(done, "crawlId"))).size(), number(done, "urlCount"));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(events->wait(1, 0s).size(), 1u);  // one event per job
}

TEST_F(JobsHost, AStopFollowedAtOnceByAStartKeepsEachJobsRows) {
    tree_site(server, "/p", 3000, 20ms);
    tree_site(server, "/q", 100, 0ms);
    launch();
    const std::string first = start(server.url("/p/0"), 2000, 8);
    ASSERT_TRUE(wait_until([&] { return live_total() >= 20; }));
    control("stop");
    const std::string second = start(server.url("/q/0"), 30, 4);
    ASSERT_NE(first, second);
    auto finished = events->wait(2);
    ASSERT_EQ(finished.size(), 2u);
    ASSERT_TRUE(wait_until([&] { return text_of(job(), "state") == "completed"; }));
    const json::Value now = job();
    EXPECT_EQ(text_of(now, "jobId"), second);
    const std::vector<std::string> urls = crawl_urls(static_cast<int64_t>(number(now, "crawlId")));
    EXPECT_EQ(urls.size(), 30u);
    for (const std::string& url : urls) EXPECT_NE(url.find("/q/"), std::string::npos) << url;
    EXPECT_EQ(query("SELECT COUNT(*) FROM crawl_job_rows WHERE row_json LIKE '%/p/%'"), 0);
    // The stopped job's own crawl was stored too, with its own rows only.
    EXPECT_EQ(query("SELECT COUNT(*) FROM crawls"), 2);
}

// The stored crawl of the job once it has ended: no URL twice, and no page fetched more than
// once beyond what one restart may repeat (the unsaved rows and the batch in flight).
void expect_clean_resumed_crawl(const std::vector<std::string>& urls, size_t expected,
                                const std::map<std::string, int>& requests, int restarts, int concurrency) {
    EXPECT_EQ(urls.size(), expected);
    EXPECT_EQ(std::set<std::string>(urls.begin(), urls.end()).size(), urls.size()) << "a URL is stored twice";
    int repeated = 0;
    for (const auto& [target, count] : requests)
        if (target.rfind("/p/", 0) == 0 && count > 1) repeated += count - 1;
    EXPECT_LE(repeated, restarts * (9 + concurrency));
}

TEST_F(JobsHost, AKilledHostResumesTheJobFromItsCheckpoints) {
    tree_site(server, "/p", 3000, 25ms);
    launch();
    const std::string id = start(server.url("/p/0"), 400, 4);
    ASSERT_TRUE(wait_until([&] { return query("SELECT COUNT(*) FROM crawl_job_rows") >= 30; }));
    kill_host();
    const int64_t saved = query("SELECT COUNT(*) FROM crawl_job_rows");
    EXPECT_EQ(saved % 10, 0);
    launch();
    const json::Value resumed = job();
    EXPECT_EQ(text_of(resumed, "jobId"), id);
    EXPECT_GE(number(progress(), "discoveredCount"), static_cast<uint64_t>(saved));
    ASSERT_EQ(events->wait(1).size(), 1u);
    ASSERT_TRUE(wait_until([&] { return text_of(job(), "state") == "completed"; }));
    expect_clean_resumed_crawl(crawl_urls(static_cast<int64_t>(number(job(), "crawlId"))), 400, requests(), 1, 4);
}

TEST_F(JobsHost, TwentyKillsAtRandomMomentsLoseNoStoredCrawl) {
    tree_site(server, "/p", 3000, 50ms);
    launch();
    ASSERT_TRUE(value("save_crawl", R"({"projectId":"p","startUrl":"https://kept.test/","rows":[]})").is_number());
    start(server.url("/p/0"), 600, 4);
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pause_ms(200, 1500);
    for (int round = 0; round < 20; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));
        kill_host();
        launch();
    }
    ASSERT_TRUE(wait_until([&] { return text_of(job(), "state") == "completed"; }, 120s));
    EXPECT_EQ(query("SELECT COUNT(*) FROM crawls WHERE start_url='https://kept.test/'"), 1);
    expect_clean_resumed_crawl(crawl_urls(static_cast<int64_t>(number(job(), "crawlId"))), 600, requests(), 20, 4);
}

}  // namespace
