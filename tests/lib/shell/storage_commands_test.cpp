// The storage commands as the dispatcher runs them: the duplicate pass of save_crawl before
// storing, and the poisoned-lock answer of every command that locks the shared database.

#include <gtest/gtest.h>

#include <stdexcept>

#include "lib/shell/command_table.h"
#include "lib/shell/local_db.h"
#include "shell_test_support.h"

namespace lk::shell {
namespace {

using testing::Harness;

// Rows made from this template differ only in their URL and share the content hash "same". Their
// tabs hold just "Internal", so a "Duplicates" entry in a stored row must have been added while
// saving.
const char* const kRow =
    R"({"url":"https://a/%d","status":200,"contentType":"text/html","title":"t","description":"d","h1":"h","canonical":"","wordCount":1,"depth":0,"internalLinks":0,"externalLinks":0,"indexability":"Indexable","contentHash":"same","tabs":["Internal"]})";

std::string row(int n) {
    std::string text = kRow;
    text.replace(text.find("%d"), 2, std::to_string(n));
    return text;
}

TEST(StorageCommands, SaveCrawlStoresTheRowsWithTheirDuplicateMarks) {
    Harness h;
    auto saved = h.call("save_crawl", R"({"projectId":"p","startUrl":"https://a/","rows":[)" + row(1) + "," + row(2) + "]}");
    ASSERT_TRUE(saved && saved->ok) << (saved ? saved->body : "no reply");
    // The answer is the new crawl's id; in a fresh database the first one is 1, which the query
    // below relies on.
    EXPECT_EQ(saved->body, "1");
    auto connection = h.app.local_db()->connection.lock();
    ASSERT_TRUE(connection.ok());
    auto stored = connection.value()->query_i64(
        "SELECT COUNT(*) FROM crawl_rows WHERE crawl_id=1 AND row_json LIKE '%\"Duplicates\"%'");
    // Both rows of the pair must carry the mark, not only the one that came second.
    EXPECT_EQ(*stored, 2);
}

TEST(StorageCommands, ProfileSecretsLiveInTheKeyringAndLeaveWithTheirProject) {
    Harness h;
    // Profile name "a" occurs in projects p and q, so deleting p's data must select by project and
    // not by profile name.
    for (const char* profile : {R"({"projectId":"p","name":"a","loginUrl":"","loginFields":{},"cookies":"sid=1"})",
                                R"({"projectId":"p","name":"b","loginUrl":"","loginFields":{},"cookies":"sid=2"})",
                                R"({"projectId":"q","name":"a","loginUrl":"","loginFields":{},"cookies":"sid=3"})"}) {
        auto saved = h.call("save_auth_profile", std::string(R"({"profile":)") + profile + "}");
        ASSERT_TRUE(saved && saved->ok) << (saved ? saved->body : "no reply");
    }
    EXPECT_EQ(h.app.keyring.items.size(), 3u);
    auto deleted = h.call("delete_project_data", R"({"projectId":"p"})");
    ASSERT_TRUE(deleted && deleted->ok) << (deleted ? deleted->body : "no reply");
    ASSERT_EQ(h.app.keyring.items.size(), 1u);
    // Keyring keys have the form project:name. Deleting p removes p:a and p:b, and q:a is the one
    // that remains.
    EXPECT_EQ(h.app.keyring.items.begin()->first, "q:a");
    auto loaded = h.call("load_auth_profile", R"({"projectId":"q","name":"a"})");
    ASSERT_TRUE(loaded && loaded->ok);
    // The cookies come back in the loaded profile, so deleting project p has left both q's stored
    // profile and its secret usable.
    EXPECT_EQ(loaded->body, R"({"projectId":"q","name":"a","loginUrl":"","loginFields":{},"cookies":"sid=3"})");
}

TEST(StorageCommands, APoisonedLockIsAnsweredAndNothingIsStored) {
    Harness h;
    // The exception leaves the handler while held is still alive, so the guard is destroyed during
    // unwinding and the lock becomes poisoned. call_with also expects a reply, so the dispatcher
    // has to turn the exception into one instead of letting it escape.
    CommandTable poisoner({{"poison", CommandMode::Sync, [](Call& c) -> Result<std::string> {
                               auto held = c.db().connection.lock();
                               throw std::runtime_error("boom");
                           }}});
    (void)h.call_with(poisoner, "poison", "{}");
    const CommandReply poisoned = CommandReply::failure("poisoned lock: another task failed inside");
    for (const auto& [name, payload] : std::vector<std::pair<std::string, std::string>>{
             {"list_crawls", R"({"projectId":"p"})"},
             {"load_crawl", R"({"crawlId":1})"},
             {"load_latest_crawl", R"({"projectId":"p"})"},
             {"list_crawl_views", R"({"projectId":"p"})"},
             {"save_crawl", R"({"projectId":"p","startUrl":"u","rows":[)" + row(1) + "]}"},
             {"set_issue_ignored", R"({"projectId":"p","issueId":"a::b","ignored":true})"},
             {"load_requirements_summary", R"({"projectId":"p"})"},
             {"list_recommendations", R"({"projectId":"p"})"},
             {"list_recommendation_summaries", R"({"projectId":"p"})"},
         }) {
        // call returns an optional, and an empty one never equals a reply, so an unknown command
        // name would fail here too.
        EXPECT_EQ(h.call(name, payload), poisoned) << name;
    }
    // The shared connection can no longer be locked, so the check that save_crawl stored nothing
    // goes through a separate connection to the same file.
    auto reader = db::Connection::open((h.dir.path() / "data" / "quillfen.sqlite3").string());
    ASSERT_TRUE(reader.ok()) << reader.message();
    EXPECT_EQ(*reader->query_i64("SELECT COUNT(*) FROM crawls"), 0);
}

}  // namespace
}  // namespace lk::shell
