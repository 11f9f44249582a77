// Every command that writes the database waits for a writer on another connection (the crawl
// engine's, say) for up to the 5-second busy timeout: it succeeds when that writer finishes in
// time and answers "database is locked" after about 5 s when it does not.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>

#include "lib/shell/local_db.h"
#include "platform/db/connection.h"
#include "shell_test_support.h"

namespace lk::shell {
namespace {

using Clock = std::chrono::steady_clock;
using testing::Harness;

// The one row carries the H1 label Missing, which the set_issue_ignored case names as H1::Missing,
// and the URL that the non-empty findings case points to.
const std::string kRows =
    R"([{"url":"https://a/1","status":200,"contentType":"text/html","title":"t","description":"d","h1":"","canonical":"","wordCount":1,"depth":0,"internalLinks":0,"externalLinks":0,"indexability":"Indexable","tabs":["Internal","H1"],"issues":{"H1":["Missing"]}}])";

struct WriteCase {
    const char* command;
    std::string payload;
    // Run on the application's own connection before the other writer takes the lock.
    const char* prepare_sql = "";
};

// kRows has to stay defined above this table, because both are initialised at run time in the
// order they stand in. The ids of 1 count on the test body having saved one crawl, segment,
// profile and schema beforehand.
const WriteCase kWrites[] = {
    {"save_crawl", R"({"projectId":"p","startUrl":"https://a/","rows":)" + kRows + "}"},
    {"delete_crawl", R"({"crawlId":1})"},
    {"delete_project_data", R"({"projectId":"p"})"},
    {"set_issue_ignored", R"({"projectId":"p","issueId":"H1::Missing","ignored":true})"},
    {"list_recommendations", R"({"projectId":"p"})", "DELETE FROM crawl_recommendations"},
    {"list_recommendation_summaries", R"({"projectId":"p"})", "DELETE FROM crawl_recommendations"},
    {"sync_analysis_findings", R"({"projectId":"p","findings":[]})"},
    {"sync_analysis_findings",
     R"({"projectId":"p","findings":[{"source":"Requirements","name":"n","severity":"High","fix":"f","urls":["https://a/1"]}]})"},
    {"finalize_crawl_retest", R"({"projectId":"p","crawlId":1})"},
    {"save_crawl_segment", R"({"projectId":"p","name":"s2","field":"url","operator":"contains","value":"b"})"},
    {"delete_crawl_segment", R"({"projectId":"p","segmentId":1})"},
    {"save_crawl_config_profile", R"({"projectId":"p","name":"c2","configJson":"{}"})"},
    {"delete_crawl_config_profile", R"({"projectId":"p","profileId":1})"},
    {"save_extraction_schema", R"({"projectId":"p","name":"e2","mode":"css","expression":"h1"})"},
    {"delete_extraction_schema", R"({"schemaId":1,"projectId":"p"})"},
};

// Holds the write lock on its own connection until `hold` has passed or release() is called.
class OtherWriter {
public:
    // BEGIN IMMEDIATE takes the write lock at once, on the caller's thread, so the lock is already
    // held when the constructor returns. The inserted segment belongs to project 'q', away from
    // the 'p' that the commands work on.
    OtherWriter(const std::string& path, std::chrono::milliseconds hold) {
        auto opened = db::Connection::open(path);
        EXPECT_TRUE(opened.ok()) << opened.message();
        connection_.emplace(std::move(opened).value());
        Status begun = connection_->execute_batch("BEGIN IMMEDIATE; INSERT INTO crawl_segments(project_id,name,field,operator,value,position) VALUES('q','held','url','contains','x',0);");
        EXPECT_TRUE(begun.ok()) << begun.message();
        // The thread uses this object's members through `this`, so the object must stay in place
        // until the thread has been joined.
        thread_ = std::thread([this, hold] {
            std::unique_lock<std::mutex> lock(mutex_);
            // The predicate is checked before sleeping and after each wakeup, so an early
            // release() is not missed and a spurious wakeup does not end the hold. Either way out
            // leads to the COMMIT.
            released_.wait_for(lock, hold, [this] { return release_; });
            (void)connection_->execute_batch("COMMIT");
        });
    }
    void release() {
        {
            // The inner scope frees the mutex before the notification and the join; holding it
            // across the join would deadlock, as the thread needs it to wake.
            std::lock_guard<std::mutex> hold(mutex_);
            release_ = true;
        }
        released_.notify_all();
        // After the join the commit has been attempted. The joinable() check lets the destructor
        // call release() again after the test has done so.
        if (thread_.joinable()) thread_.join();
    }
    ~OtherWriter() { release(); }

private:
    // Optional because the connection only exists once open() has succeeded in the constructor
    // body. Once the thread runs, only the thread uses it.
    std::optional<db::Connection> connection_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;
    std::thread thread_;
};

// The parameters are an index into kWrites and the number of seconds the other writer holds the
// lock.
class WriteLock : public ::testing::TestWithParam<std::tuple<size_t, int>> {};

TEST_P(WriteLock, WritingCommandWaitsForTheBusyTimeout) {
    const WriteCase& write = kWrites[std::get<0>(GetParam())];
    const int hold_seconds = std::get<1>(GetParam());
    Harness h;
    // Seeding happens before the lock is taken and gives the deleting, ignoring and retest cases
    // something to work on.
    for (const auto& [name, payload] : std::vector<std::pair<std::string, std::string>>{
             {"save_crawl", R"({"projectId":"p","startUrl":"https://a/","rows":)" + kRows + "}"},
             {"list_recommendations", R"({"projectId":"p"})"},
             {"save_crawl_segment", R"({"projectId":"p","name":"s","field":"url","operator":"contains","value":"a"})"},
             {"save_crawl_config_profile", R"({"projectId":"p","name":"c","configJson":"{}"})"},
             {"save_extraction_schema", R"({"projectId":"p","name":"e","mode":"css","expression":"h1"})"},
         }) {
        auto made = h.call(name, payload);
        ASSERT_TRUE(made && made->ok) << name << ": " << (made ? made->body : "no reply");
    }
    if (*write.prepare_sql) {
        // The guard lives only inside this block, so the connection is free again before the
        // command under test runs.
        auto connection = h.app.local_db()->connection.lock();
        ASSERT_TRUE(connection.ok());
        ASSERT_TRUE(connection.value()->execute(write.prepare_sql).ok());
    }

    // The clock starts before the other writer's, so a slow start of the call cannot shorten
    // the wait it measures.
    const auto started = Clock::now();
    OtherWriter other((h.dir.path() / "data" / "quillfen.sqlite3").string(), std::chrono::seconds(hold_seconds));
    auto reply = h.call(write.command, write.payload);
    const auto waited = Clock::now() - started;
    // Releasing here, after the time is taken, spares the 8-second cases the rest of their hold
    // once the command has answered.
    other.release();
    ASSERT_TRUE(reply.has_value());
    // With a 1-second hold the command must succeed after at least 1 s. With 8 seconds it must
    // fail between 4.5 s and 7.5 s: late enough to have used the busy timeout, early enough not to
    // have been answered by the writer finishing.
    if (hold_seconds < 5) {
        EXPECT_TRUE(reply->ok) << reply->body;
        EXPECT_GE(waited, std::chrono::seconds(hold_seconds));
    } else {
        EXPECT_EQ(*reply, CommandReply::failure("database is locked"));
        EXPECT_GE(waited, std::chrono::milliseconds(4500));
        EXPECT_LT(waited, std::chrono::milliseconds(hold_seconds * 1000 - 500));
    }
}

// The index keeps the names unique where a command appears twice: the two sync_analysis_findings
// entries become sync_analysis_findings_6_held1s and sync_analysis_findings_7_held1s.
std::string case_name(const ::testing::TestParamInfo<std::tuple<size_t, int>>& info) {
    const size_t index = std::get<0>(info.param);
    return std::string(kWrites[index].command) + "_" + std::to_string(index) + "_held" +
           std::to_string(std::get<1>(info.param)) + "s";
}

// The holds of 1 and 8 seconds lie on either side of the 5-second timeout. Range is given size_t
// explicitly to match the first element of the parameter tuple.
INSTANTIATE_TEST_SUITE_P(Commands, WriteLock,
                         ::testing::Combine(::testing::Range<size_t>(0, std::size(kWrites)), ::testing::Values(1, 8)),
                         case_name);

}  // namespace
}  // namespace lk::shell
