// The site-tool commands as the dispatcher runs them: their answers' JSON, the asynchronous
// ones through the blocking pool, the data directory given by the application handle, and the
// poisoned-lock answer of those that lock the shared database.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "lib/shell/command_table.h"
#include "lib/shell/local_db.h"
#include "lib/tools/exports.h"
#include "shell_test_support.h"

namespace lk::shell {
namespace {

using testing::Harness;

// The expectation is not fatal, so after a failed command the test goes on with the failure text,
// or with an empty string when no reply came. The comparison at the call site then fails as well
// and shows that text.
std::string ok_body(const std::optional<CommandReply>& reply) {
    EXPECT_TRUE(reply && reply->ok) << (reply ? reply->body : "no reply");
    return reply ? reply->body : "";
}

TEST(ToolsCommands, MonitorsAndTrackersAnswerTheirRecords) {
    Harness h;
    // The input is a positional array. Its fifth element, 0, is listed below as
    // "intervalMinutes":1, so an interval of zero is raised to one minute.
    EXPECT_EQ(ok_body(h.call("create_local_monitor",
                             R"({"input":["p","n","https://example.com/",200,0,["in-app"]]})")),
              "1");
    const std::string listed = ok_body(h.call("list_local_monitors", R"({"projectId":"p"})"));
    EXPECT_NE(listed.find(R"("intervalMinutes":1,"alertChannels":["in-app"],"enabled":true)"), std::string::npos);
    EXPECT_NE(listed.find(R"("latest":null})"), std::string::npos);
    // The monitor has not run, so its history is an empty array, just as its "latest" is null in
    // the list.
    EXPECT_EQ(ok_body(h.call("local_monitor_history", R"({"monitorId":1})")), "[]");
    EXPECT_EQ(h.call("run_local_monitor", R"({"monitorId":7})"), CommandReply::failure("Local monitor not found"));
    EXPECT_EQ(ok_body(h.call("delete_local_monitor", R"({"monitorId":1})")), "null");

    EXPECT_EQ(ok_body(h.call("create_local_rank_tracker",
                             R"({"projectId":"p","keyword":"k","domain":"d","country":"us","language":"en"})")),
              "1");
    // Position 0 with an empty ranking URL is a valid snapshot and comes back unchanged in the
    // list below. It is the tracker's only one, so previousPosition is null there.
    EXPECT_EQ(ok_body(h.call("save_local_rank_snapshot", R"({"trackerId":1,"position":0,"rankingUrl":""})")),
              "null");
    // No tracker 9 exists. The command makes no check of its own visible here: the answer is
    // SQLite's own constraint text.
    EXPECT_EQ(h.call("save_local_rank_snapshot", R"({"trackerId":9,"position":0,"rankingUrl":""})"),
              CommandReply::failure("FOREIGN KEY constraint failed"));
    EXPECT_NE(ok_body(h.call("list_local_rank_trackers", R"({"projectId":"p","dueOnly":false})"))
                  .find(R"("position":0,"previousPosition":null,"rankingUrl":"")"),
              std::string::npos);
    EXPECT_EQ(ok_body(h.call("delete_local_rank_tracker", R"({"trackerId":1})")), "null");
}

TEST(ToolsCommands, SettingsCachesAndRuleCacheRoundTrip) {
    Harness h;
    ASSERT_EQ(ok_body(h.call("save_project_google_properties",
                             R"({"projectId":"p","gscProperty":"g","ga4Property":"a"})")),
              "null");
    EXPECT_EQ(ok_body(h.call("load_project_google_properties", R"({"projectId":"p"})")),
              R"({"gscProperty":"g","ga4Property":"a"})");
    // A null property is refused even though the other one is valid.
    EXPECT_FALSE(h.call("save_project_google_properties", R"({"projectId":"p","gscProperty":null,"ga4Property":"a"})")
                     ->ok);
    // The content goes in with its keys in the order b, a and is answered as a, b, so callers must
    // not count on key order surviving the cache.
    ASSERT_EQ(ok_body(h.call("save_help_center_cache", R"({"cacheKey":"help-center:v1","content":{"b":1,"a":2}})")),
              "null");
    const std::string entry = ok_body(h.call("load_help_center_cache", R"({"cacheKey":"help-center:v1"})"));
    // Only the start of the answer is compared, because the value of fetchedAt depends on when the
    // test runs.
    EXPECT_EQ(entry.rfind(R"({"content":{"a":2,"b":1},"fetchedAt":)", 0), 0u) << entry;
    // A key that was never saved is answered with null as a success, not as a failure; the rule
    // cache below does the same before its first save.
    EXPECT_EQ(ok_body(h.call("load_help_center_cache", R"({"cacheKey":"none"})")), "null");

    EXPECT_EQ(ok_body(h.call("load_local_seo_rule_cache", "{}")), "null");
    ASSERT_EQ(ok_body(h.call("save_local_seo_rule_cache", R"({"payload":"rules"})")), "null");
    EXPECT_EQ(ok_body(h.call("load_local_seo_rule_cache", "{}")), "\"rules\"");
    // The rule cache relies on a key file that lies in the application's data directory, beside
    // the database.
    EXPECT_TRUE(std::filesystem::exists(h.dir.path() / "data" / ".seo-audit-rules.key"));
}

TEST(ToolsCommands, ExportsWriteUnderHomeAndTheDialogStandInAnswers) {
    Harness h;
    const std::string home = (h.dir.path() / "home").string();
    // The environment belongs to the whole process, so HOME has to point into the temporary
    // directory before the first export command derives a path from it.
    setenv("HOME", home.c_str(), 1);
    const std::string expected_dir = home + "/Downloads/Larkspan/project-p";
    // Nothing has been saved for this project, so these are the defaults: saving to a directory is
    // off, and the directory is built from HOME and the project id.
    EXPECT_EQ(ok_body(h.call("load_project_export_settings", R"({"projectId":"p"})")),
              R"({"saveToDirectory":false,"directory":")" + expected_dir + "\"}");
    // The space in "a b.csv" becomes an underscore, and the answer is the full path as a JSON
    // string.
    EXPECT_EQ(ok_body(h.call("export_analysis_file", R"({"projectId":"p","fileName":"a b.csv","content":"x"})")),
              "\"" + expected_dir + "/a_b.csv\"");

    tools::install_file_dialogs(tools::preset_file_dialogs("cancel"));
    // A cancelled dialog is a normal outcome for both commands: they answer null and report no
    // failure.
    EXPECT_EQ(ok_body(h.call("save_export_file", R"({"fileName":"r.csv","content":"x"})")), "null");
    EXPECT_EQ(ok_body(h.call("choose_export_directory", R"({"current":""})")), "null");
    const std::string target = home + "/picked.csv";
    tools::install_file_dialogs(tools::preset_file_dialogs(target));
    // The path chosen in the dialog wins over the suggested name r.csv, and the answer repeats
    // that path.
    EXPECT_EQ(ok_body(h.call("save_export_file", R"({"fileName":"r.csv","content":"x,y"})")), "\"" + target + "\"");
    std::ifstream written(target);
    std::string line;
    std::getline(written, line);
    EXPECT_EQ(line, "x,y");
    // The installed dialogs are shared beyond this Harness, so the preset is taken out again
    // before other tests run.
    tools::install_file_dialogs(nullptr);
}

TEST(ToolsCommands, SystemUsageAnswersEveryKey) {
    Harness h;
    const std::string usage = ok_body(h.call("get_system_usage", "{}"));
    // Searching for the key with its quotes and colon keeps a longer key from matching by
    // accident. The values are left open because they depend on the machine.
    for (const char* key : {"processCpuPercent", "processMemoryBytes", "systemMemoryUsedBytes", "systemMemoryTotalBytes",
                            "localDatabaseBytes", "appDataBytes", "diskAvailableBytes", "diskTotalBytes",
                            "logicalCpuCount"})
        EXPECT_NE(usage.find(std::string("\"") + key + "\":"), std::string::npos) << key;
    // The set-up has created the database in the data directory.
    EXPECT_EQ(usage.find("\"localDatabaseBytes\":0,"), std::string::npos) << usage;
}

TEST(ToolsCommands, APoisonedLockIsAnswered) {
    Harness h;
    // The lock belongs to this Harness's own application, so poisoning it does not reach tests
    // that build another one.
    CommandTable poisoner({{"poison", CommandMode::Sync, [](Call& c) -> Result<std::string> {
                               auto held = c.db().connection.lock();
                               throw std::runtime_error("boom");
                           }}});
    (void)h.call_with(poisoner, "poison", "{}");
    const CommandReply poisoned = CommandReply::failure("poisoned lock: another task failed inside");
    // Monitor 1 does not exist, yet run_local_monitor must report the poisoned lock and not a
    // missing monitor, because the lock comes before the lookup.
    for (const auto& [name, payload] : std::vector<std::pair<std::string, std::string>>{
             {"list_local_monitors", R"({"projectId":"p"})"},
             {"run_local_monitor", R"({"monitorId":1})"},
             {"list_local_rank_trackers", R"({"projectId":"p","dueOnly":true})"},
             {"load_project_google_properties", R"({"projectId":"p"})"},
             {"load_project_export_settings", R"({"projectId":"p"})"},
             {"load_help_center_cache", R"({"cacheKey":"k"})"},
         }) {
        EXPECT_EQ(h.call(name, payload), poisoned) << name;
    }
}

}  // namespace
}  // namespace lk::shell
