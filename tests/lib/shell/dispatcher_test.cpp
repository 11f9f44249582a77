/*
 * Drives shell commands by name with a JSON payload and compares the reply text exactly. A call
 * passes through three stages that the tests tell apart by their answers: the name lookup, which
 * gives no reply when it fails; the decoding of arguments, whose failures start with "invalid
 * args"; and the operation, which answers with its own result or message. A Harness supplies an
 * application that is already set up, except in the test that dispatches before setup. Async
 * commands answer through the main loop. The final test walks a hand-written list of commands and
 * checks it against the real table.
 */
#include <gtest/gtest.h>

#include <set>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include "lib/shell/command_table.h"
#include "lib/shell/local_db.h"
#include "lib/shell/selected_project.h"
#include "lib/shell/setup.h"
#include "shell_test_support.h"

namespace lk::shell {
namespace {

using testing::Harness;

CommandReply fail(const std::string& message) { return CommandReply::failure(message); }

// Builds the reply for an absent required argument. Key and command each appear twice, once in the
// general "invalid args" prefix and once in the reason after the colon.
std::string missing(const std::string& key, const std::string& command) {
    return "invalid args `" + key + "` for command `" + command + "`: command " + command +
           " missing required key " + key;
}

TEST(Dispatcher, MatchesNamesExactly) {
    Harness h;
    EXPECT_EQ(h.call("list_crawls", R"({"projectId":"p"})"), CommandReply::success("[]"));
    // Wrong case, a trailing space, a mere prefix of a real name and an empty name all count as
    // unknown. Unknown means no reply at all rather than a failure reply, so the text for the user
    // comes from command_not_found_text separately.
    for (const std::string& name : std::vector<std::string>{"List_crawls", "list_crawls ", "list", std::string(31, 'a'), "",
                                                           "plugin:opener|open_url"})
        EXPECT_EQ(h.call(name, "{}"), std::nullopt) << name;
    EXPECT_EQ(command_not_found_text("List_crawls"), "Command List_crawls not found");
}

TEST(Dispatcher, DecodingMessagesNameTheKeyAndTheCommand) {
    Harness h;
    struct Case {
        const char* command;
        const char* payload;
        std::string message;
    };
    // The load_crawl cases share this prefix and differ in the reason. Integers are judged by how
    // they are written: "12" in quotes and 2.0 are the wrong type, while 9223372036854775808 is an
    // integer but lies one past the largest i64, so it is reported as an invalid value.
    const std::string prefix_load = "invalid args `crawlId` for command `load_crawl`: ";
    const std::vector<Case> cases = {
        {"list_crawls", "{}", missing("projectId", "list_crawls")},
        {"list_crawls", R"({"projectId":null})",
         "invalid args `projectId` for command `list_crawls`: invalid type: null, expected a string"},
        {"load_crawl", R"({"crawlId":"12"})", prefix_load + "invalid type: string \"12\", expected i64"},
        {"load_crawl", R"({"crawlId":2.0})", prefix_load + "invalid type: floating point `2.0`, expected i64"},
        {"load_crawl", R"({"crawlId":9223372036854775808})",
         prefix_load + "invalid value: integer `9223372036854775808`, expected i64"},
        {"get_live_crawl_rows_since", R"({"projectId":"p","offset":-1})",
         "invalid args `offset` for command `get_live_crawl_rows_since`: invalid value: integer `-1`, expected u64"},
        // -0 is the integer zero, as in every record field.
        {"get_live_crawl_rows_since", R"({"projectId":"p","offset":-0})", ""},
        {"get_live_crawl_page", R"({"projectId":"p","offset":0,"limit":2.5})",
         "invalid args `limit` for command `get_live_crawl_page`: invalid type: floating point `2.5`, expected u64"},
        {"set_issue_ignored", R"({"projectId":"p","issueId":"a::b","ignored":0})",
         "invalid args `ignored` for command `set_issue_ignored`: invalid type: integer `0`, expected a boolean"},
        {"choose_export_directory", R"({"current":null})",
         "invalid args `current` for command `choose_export_directory`: invalid type: null, expected a string"},
        // Several bad arguments: only the first in the command's order is reported.
        {"delete_extraction_schema", R"({"projectId":1,"schemaId":"x"})",
         "invalid args `schemaId` for command `delete_extraction_schema`: invalid type: string \"x\", expected i64"},
        // A payload that is not an object makes every required argument missing.
        {"list_crawls", "[\"p\"]", missing("projectId", "list_crawls")},
        {"list_crawls", "\"p\"", missing("projectId", "list_crawls")},
        {"capture_browser_session", R"({"loginUrl":"https://a.test/"})", missing("actions", "capture_browser_session")},
        {"save_help_center_cache", R"({"cacheKey":"k"})", missing("content", "save_help_center_cache")},
    };
    // The cases share one harness, which works because a decoding failure is answered before the
    // operation could change stored data.
    for (const Case& c : cases) {
        // An empty message: the arguments decode and the command answers.
        const CommandReply expected = c.message.empty() ? CommandReply::success("[]") : fail(c.message);
        EXPECT_EQ(h.call(c.command, c.payload), expected) << c.command << " " << c.payload;
    }
}

TEST(Dispatcher, AbsentAndNullOptionalArgumentsAndIgnoredKeysAllDecode) {
    Harness h;
    std::set<std::string> job_ids;
    // The start URL is not one a crawl can start from, so each job ends at once, without
    // touching the network.
    for (const char* payload : {
             R"({"projectId":"p","startUrl":"u","limit":5})",
             R"({"projectId":"p","startUrl":"u","limit":5,"options":null})",
             R"({"projectId":"p","startUrl":"u","limit":5,"options":{"timeout":30,"extra":[1]}})",
             R"({"projectId":"p","startUrl":"u","limit":5,"db":1,"app":"x","other":{}})"}) {
        // Each decodes and starts (or finds) the project's job, whose id is answered.
        const std::optional<CommandReply> reply = h.call("start_crawl_job", payload);
        ASSERT_TRUE(reply.has_value());
        // The reply body is JSON text, so the job id begins with a quotation mark. Searching
        // backwards from position 0 can only match at the start, which makes this a prefix test.
        EXPECT_TRUE(reply->ok && reply->body.rfind("\"crawl-", 0) == 0) << payload << " " << reply->body;
        // A set is used because a call may find the job that an earlier one started. Its size is
        // then the number of distinct jobs, which is the number of end events to wait for.
        job_ids.insert(reply->body);
    }
    // Every task has announced its end before the application goes away.
    for (int i = 0; i < 2000; ++i) {
        {
            // The inner block releases the events mutex before the sleep below, so a job that
            // finishes meanwhile can take it and add its event. With 2000 rounds of 5 milliseconds
            // the wait is bounded at about ten seconds.
            std::lock_guard<std::mutex> hold(h.app.events_mutex);
            if (h.app.events.size() >= job_ids.size()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // JSON values pass null through; records and lists refuse it.
    EXPECT_EQ(h.call("capture_browser_session", R"({"loginUrl":"u","actions":null})"),
              fail("Enter a valid absolute login URL"));
    // The message comes from the operation, which shows that a null content got through decoding.
    // Leaving the key out is different and is reported as a missing argument.
    EXPECT_EQ(h.call("save_help_center_cache", R"({"cacheKey":"k","content":null})"),
              fail("Invalid Help Center cache entry"));
    // The optional extractionScript is absent here, and the call still gets as far as the
    // operation's own URL check.
    EXPECT_EQ(h.call("inspect_url_html", R"({"url":"u","renderJavascript":false})"), fail("Invalid URL"));
}

TEST(Dispatcher, RecordArgumentsUseTheirReadersMessages) {
    Harness h;
    // The prefix names the whole argument and the reason comes from the record's reader. For a bad
    // value inside options the text therefore says what was wrong with -1 but not that it was the
    // timeout.
    EXPECT_EQ(h.call("start_crawl_job", R"({"projectId":"p","startUrl":"u","limit":1,"options":{"timeout":-1}})"),
              fail("invalid args `options` for command `start_crawl_job`: invalid value: integer `-1`, expected u64"));
    EXPECT_EQ(h.call("save_auth_profile", R"({"profile":{"projectId":"p","name":"n","loginUrl":"","cookies":""}})"),
              fail("invalid args `profile` for command `save_auth_profile`: missing field `loginFields`"));
    EXPECT_EQ(h.call("sync_analysis_findings", R"({"projectId":"p","findings":{}})"),
              fail("invalid args `findings` for command `sync_analysis_findings`: invalid type: map, expected a sequence"));
    EXPECT_EQ(h.call("sync_analysis_findings", R"({"projectId":"p","findings":[{"source":"S","name":"N","severity":"High","fix":"F"}]})"),
              fail("invalid args `findings` for command `sync_analysis_findings`: missing field `urls`"));
    // Row list elements are read by the reader of their own kind: an object and a short array.
    EXPECT_EQ(h.call("save_crawl", R"({"projectId":"p","startUrl":"u","rows":[{"url":"a"}]})"),
              fail("invalid args `rows` for command `save_crawl`: missing field `status`"));
    // This array holds 13 values where a CrawlRow needs 36. In array form a value is identified by
    // its position alone, so a short array is refused for its length, while the object above is
    // refused for the first field it lacks.
    EXPECT_EQ(h.call("save_crawl", R"({"projectId":"p","startUrl":"u","rows":[["a",200,"","","","","","",1,0,0,0,0]]})"),
              fail("invalid args `rows` for command `save_crawl`: invalid length 13, expected struct CrawlRow with 36 elements"));
}

TEST(Dispatcher, InputRecordsReadFromObjectsOrArraysWithTheirFieldTypes) {
    Harness h;
    struct Case {
        const char* command;
        const char* key;
        const char* value;
        std::string reason;  // empty: decoding succeeds and the operation answers `answer`
        std::string answer;
    };
    const std::string no_rows = "Query returned no rows";  // the project has no crawl yet
    // A record can be written as an object or as an array in field order. An object may omit
    // optional fields and carry unknown ones such as "x", but an array must have the exact length:
    // a finding takes 8 elements, so 7 and 9 are both refused, even though the omitted last one
    // could have been null. The monitor array with an interval of -5 gets through decoding and is
    // stopped only by the URL check, whereas 70000 exceeds the u16 maximum of 65535 and fails
    // while decoding.
    const std::vector<Case> cases = {
        {"sync_analysis_findings", "findings", R"([["S","N","High","F",["u"],null,null,null]])", "", no_rows},
        {"sync_analysis_findings", "findings", R"([{"source":"S","name":"N","severity":"High","fix":"F","urls":[],"effort":null,"x":1}])", "", no_rows},
        {"sync_analysis_findings", "findings", R"([["S","N","High","F",["u"],null,null]])",
         "invalid length 7, expected struct RequirementFindingInput with 8 elements", ""},
        {"sync_analysis_findings", "findings", R"([["S","N","High","F",["u"],null,null,null,null]])",
         "invalid length 9, expected fewer elements in array", ""},
        {"sync_analysis_findings", "findings", R"([{"source":"S","name":"N","severity":"High","fix":"F","urls":"u"}])",
         "invalid type: string \"u\", expected a sequence", ""},
        {"create_local_monitor", "input", R"(["p","n","ftp://a.test/",200,-5,["email"]])", "",
         "Only HTTP(S) URLs are supported"},
        {"create_local_monitor", "input", R"({"projectId":"p","name":"n","url":"u","expectedStatus":70000,"intervalMinutes":5,"alertChannels":[]})",
         "invalid value: integer `70000`, expected u16", ""},
        {"create_local_monitor", "input", R"({"projectId":"p","name":"n","url":"u","expectedStatus":200,"intervalMinutes":5})",
         "missing field `alertChannels`", ""},
        {"save_auth_profile", "profile", R"(["p","n","ftp://a.test/",{"user":"u"},"a=b"])", "",
         "Login URL must use HTTP(S)"},
        {"save_auth_profile", "profile", R"({"projectId":"p","name":"n","loginUrl":"","loginFields":{"pin":1},"cookies":""})",
         "invalid type: integer `1`, expected a string", ""},
        {"save_auth_profile", "profile", "null", "invalid type: null, expected struct AuthProfileInput", ""},
    };
    for (const Case& c : cases) {
        // The projectId is added for each command because sync_analysis_findings needs it first.
        // The monitor and profile commands take a single record argument and ignore the extra key.
        const std::string payload = std::string(R"({"projectId":"p",")") + c.key + "\":" + c.value + "}";
        const std::string expected = c.reason.empty()
                                         ? c.answer
                                         : "invalid args `" + std::string(c.key) + "` for command `" + c.command + "`: " + c.reason;
        // A case that decodes also ends in a failure, since its input is chosen to be turned down
        // by the operation. That keeps the database unchanged and lets one comparison cover both
        // kinds of case.
        EXPECT_EQ(h.call(c.command, payload), fail(expected)) << c.command << " " << c.value;
    }
}

TEST(Dispatcher, BytesPayloadFailsEveryArgument) {
    Harness h;
    // A bytes payload has no keys to look up, so the first argument fails with a reason that
    // differs from the one for a missing key.
    EXPECT_EQ(h.call("list_crawls", "raw", PayloadKind::Bytes),
              fail("invalid args `projectId` for command `list_crawls`: command list_crawls expected a value "
                   "for key projectId but the IPC call used a bytes payload"));
    // A command without arguments never looks into the payload, so the payload kind makes no
    // difference to it.
    EXPECT_EQ(h.call("load_selected_project", "raw", PayloadKind::Bytes), CommandReply::success("\"\""));
}

TEST(Dispatcher, SelectedProjectRoundTrip) {
    Harness h;
    EXPECT_EQ(h.call("load_selected_project", "{}"), CommandReply::success("\"\""));
    // The stored value is the decoded string, a space, p, a quotation mark, 1 and a space. It must
    // return with its spaces intact and the quotation mark escaped again, because reply bodies are
    // JSON. Before anything is saved the answer is an empty JSON string.
    EXPECT_EQ(h.call("save_selected_project", R"({"projectId":" p\"1 "})"), CommandReply::success("null"));
    EXPECT_EQ(h.call("load_selected_project", "{}"), CommandReply::success(R"(" p\"1 ")"));
}

TEST(Dispatcher, CallsBeforeSetupWaitForIt) {
    testing::TempDir dir;
    testing::TestApp app(dir.path());
    std::vector<std::string> answers;
    // The return value only says whether the name is known. True means that the callback will be
    // called, here not until setup_app has run; false is returned at once and the callback is left
    // alone, so "!" must not show up among the answers.
    EXPECT_TRUE(dispatch_command(app, "load_selected_project", "{}",
                                 [&](CommandReply r) { answers.push_back(r.body); }));
    EXPECT_FALSE(dispatch_command(app, "nope_nope_nope", "{}", [&](CommandReply) { answers.push_back("!"); }));
    EXPECT_TRUE(answers.empty());
    ASSERT_TRUE(setup_app(app).ok());
    EXPECT_EQ(answers, std::vector<std::string>{"\"\""});
}

TEST(Dispatcher, AnExceptionAnswersAMessageAndPoisonsLocalDb) {
    Harness h;
    // The local variable keeps the connection lock held while the exception leaves the handler.
    // Unwinding releases it, and that is what marks the database as poisoned. Since the lambdas
    // only throw, their result type has to be spelled out.
    CommandTable table({{"throw_while_holding_db", CommandMode::Sync, [](Call& c) -> Result<std::string> {
                             auto held = c.db().connection.lock();
                             throw std::runtime_error("boom");
                         }},
                        {"throw_in_task_without_db", CommandMode::Async, [](Call&) -> Result<std::string> {
                             throw std::logic_error("task boom");
                         }}});
    // The async failure has to run first: it holds no lock, so the database must still answer
    // afterwards. Once the other command has thrown, the poisoning lasts for the rest of the
    // harness's life and this could no longer be shown.
    EXPECT_EQ(h.call_with(table, "throw_in_task_without_db", "{}"),
              fail("command throw_in_task_without_db failed: task boom"));
    EXPECT_EQ(h.call("load_selected_project", "{}"), CommandReply::success("\"\""));

    EXPECT_EQ(h.call_with(table, "throw_while_holding_db", "{}"), fail("command throw_while_holding_db failed: boom"));
    // The second round shows that reporting the poisoned lock does not clear it. Reads and writes
    // are refused alike.
    for (int again = 0; again < 2; ++again) {
        EXPECT_EQ(h.call("load_selected_project", "{}"), fail("poisoned lock: another task failed inside"));
        EXPECT_EQ(h.call("save_selected_project", R"({"projectId":"p"})"), fail("poisoned lock: another task failed inside"));
    }
    // Commands that do not touch the database still run.
    EXPECT_EQ(h.call("get_crawl_job", R"({"projectId":"p"})"), CommandReply::success("null"));
}

TEST(Dispatcher, AsyncRepliesComeBackThroughTheMainLoop) {
    Harness h;
    std::optional<CommandReply> answer;
    // Even a decoding error of an async command takes the route through the main loop. The call
    // itself returns true, because only the name has been checked at that point.
    ASSERT_TRUE(dispatch_command(h.app, "inspect_indexer_access", "{}", [&](CommandReply r) { answer = r; }));
    // Nothing arrives until the loop runs the posted reply.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The pause gives background work time to finish and post its reply, so an empty answer here
    // shows that the reply is waiting for the loop and is not just late.
    EXPECT_FALSE(answer.has_value());
    ASSERT_TRUE(h.poster->run_until([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, fail(missing("startUrl", "inspect_indexer_access")));
}

// Every command, transcribed from the command interface independently of the table: its mode
// and its arguments in order, with their types.
enum class A { Text, Signed, Unsigned, Bool, OptText, Json, OptOptions, AuthProfile, MonitorInput, RowList, FindingList };
struct Arg {
    const char* key;
    A type;
};
// One expected command. The flag is compared with the mode in the table, and the arguments drive
// the payloads built further down.
struct Row {
    const char* name;
    bool async;
    std::vector<Arg> args;
};
// The number of rows must equal the number of commands in the table, so adding or removing a
// command there requires the same change here. A row with an empty argument list is called once,
// with an empty object.
const std::vector<Row> kCommands = {
    {"list_crawls", false, {{"projectId", A::Text}}},
    {"load_crawl", false, {{"crawlId", A::Signed}}},
    {"load_latest_crawl", false, {{"projectId", A::Text}}},
    {"list_issue_groups", false, {{"projectId", A::Text}, {"crawlId", A::Signed}}},
    {"load_issue_group_urls", false, {{"projectId", A::Text}, {"crawlId", A::Signed}, {"issueId", A::Text}}},
    {"count_affected_urls", false, {{"projectId", A::Text}, {"crawlId", A::Signed}}},
    {"list_crawl_views", false, {{"projectId", A::Text}}},
    {"save_crawl", false, {{"projectId", A::Text}, {"startUrl", A::Text}, {"rows", A::RowList}}},
    {"load_crawl_page", false, {{"crawlId", A::Signed}, {"tab", A::Text}, {"issueFilter", A::Text}, {"query", A::Text}, {"sort", A::Text}, {"direction", A::Text}, {"segment", A::Text}, {"offset", A::Unsigned}, {"limit", A::Unsigned}}},
    {"load_crawl_page_members", false, {{"crawlId", A::Signed}, {"tab", A::Text}, {"issueFilter", A::Text}, {"query", A::Text}, {"sort", A::Text}, {"direction", A::Text}, {"segment", A::Text}, {"offset", A::Unsigned}, {"limit", A::Unsigned}, {"members", A::Text}}},
    {"compare_crawls", true, {{"crawlId", A::Signed}, {"baselineId", A::Signed}}},
    {"delete_crawl", false, {{"crawlId", A::Signed}}},
    {"delete_project_data", false, {{"projectId", A::Text}}},
    {"set_issue_ignored", false, {{"projectId", A::Text}, {"issueId", A::Text}, {"ignored", A::Bool}}},
    {"load_requirements_summary", false, {{"projectId", A::Text}}},
    {"list_recommendations", false, {{"projectId", A::Text}}},
    {"list_recommendation_summaries", false, {{"projectId", A::Text}}},
    {"sync_analysis_findings", false, {{"projectId", A::Text}, {"findings", A::FindingList}}},
    {"finalize_crawl_retest", false, {{"projectId", A::Text}, {"crawlId", A::Signed}}},
    {"save_crawl_segment", false, {{"projectId", A::Text}, {"name", A::Text}, {"field", A::Text}, {"operator", A::Text}, {"value", A::Text}}},
    {"list_crawl_segments", false, {{"projectId", A::Text}}},
    {"delete_crawl_segment", false, {{"projectId", A::Text}, {"segmentId", A::Signed}}},
    {"save_crawl_config_profile", false, {{"projectId", A::Text}, {"name", A::Text}, {"configJson", A::Text}}},
    {"list_crawl_config_profiles", false, {{"projectId", A::Text}}},
    {"delete_crawl_config_profile", false, {{"projectId", A::Text}, {"profileId", A::Signed}}},
    {"save_extraction_schema", false, {{"projectId", A::Text}, {"name", A::Text}, {"mode", A::Text}, {"expression", A::Text}}},
    {"list_extraction_schemas", false, {{"projectId", A::Text}}},
    {"delete_extraction_schema", false, {{"schemaId", A::Signed}, {"projectId", A::Text}}},
    {"list_proxy_health", false, {{"projectId", A::Text}}},
    {"clear_proxy_health", false, {{"projectId", A::Text}}},
    {"diagnose_proxy_pool", true, {{"projectId", A::Text}, {"proxyUrls", A::Text}, {"targetUrl", A::Text}}},
    {"resolve_proxy_pac", true, {{"targetUrl", A::Text}, {"pacScript", A::Text}, {"rendererUrl", A::OptText}}},
    {"save_auth_profile", false, {{"profile", A::AuthProfile}}},
    {"list_auth_profiles", false, {{"projectId", A::Text}}},
    {"load_auth_profile", false, {{"projectId", A::Text}, {"name", A::Text}}},
    {"delete_auth_profile", false, {{"projectId", A::Text}, {"name", A::Text}}},
    {"capture_browser_session", true, {{"loginUrl", A::Text}, {"actions", A::Json}, {"rendererUrl", A::OptText}}},
    {"start_crawl_job", false, {{"projectId", A::Text}, {"startUrl", A::Text}, {"limit", A::Unsigned}, {"options", A::OptOptions}}},
    {"get_crawl_job", false, {{"projectId", A::Text}}},
    {"get_crawl_progress", false, {{"projectId", A::Text}}},
    {"control_crawl_job", false, {{"projectId", A::Text}, {"action", A::Text}}},
    {"get_live_crawl_rows", false, {{"projectId", A::Text}}},
    {"get_live_crawl_rows_since", false, {{"projectId", A::Text}, {"offset", A::Unsigned}}},
    {"get_live_crawl_page", false, {{"projectId", A::Text}, {"offset", A::Unsigned}, {"limit", A::Unsigned}}},
    {"get_live_crawl_facets", false, {{"projectId", A::Text}}},
    {"crawl_site", true, {{"startUrl", A::Text}, {"limit", A::Unsigned}, {"options", A::OptOptions}, {"liveProjectId", A::OptText}}},
    {"retest_crawl_url", true, {{"projectId", A::Text}, {"crawlId", A::Signed}, {"url", A::Text}}},
    {"list_local_monitors", false, {{"projectId", A::Text}}},
    {"create_local_monitor", false, {{"input", A::MonitorInput}}},
    {"local_monitor_history", false, {{"monitorId", A::Signed}}},
    {"delete_local_monitor", false, {{"monitorId", A::Signed}}},
    {"run_local_monitor", true, {{"monitorId", A::Signed}}},
    {"create_local_rank_tracker", false, {{"projectId", A::Text}, {"keyword", A::Text}, {"domain", A::Text}, {"country", A::Text}, {"language", A::Text}}},
    {"list_local_rank_trackers", false, {{"projectId", A::Text}, {"dueOnly", A::Bool}}},
    {"save_local_rank_snapshot", false, {{"trackerId", A::Signed}, {"position", A::Signed}, {"rankingUrl", A::Text}}},
    {"delete_local_rank_tracker", false, {{"trackerId", A::Signed}}},
    {"inspect_url_html", true, {{"url", A::Text}, {"renderJavascript", A::Bool}, {"extractionScript", A::OptText}}},
    {"inspect_indexer_access", true, {{"startUrl", A::Text}}},
    {"capture_url_screenshot", true, {{"url", A::Text}}},
    {"run_local_lighthouse", true, {{"projectId", A::Text}, {"url", A::Text}, {"force", A::Bool}}},
    {"load_local_lighthouse_report", false, {{"reportId", A::Signed}}},
    {"load_help_center_cache", false, {{"cacheKey", A::Text}}},
    {"save_help_center_cache", false, {{"cacheKey", A::Text}, {"content", A::Json}}},
    {"save_local_seo_rule_cache", false, {{"payload", A::Text}}},
    {"load_local_seo_rule_cache", false, {}},
    {"load_export_directory", false, {{"projectId", A::Text}}},
    {"save_export_directory", false, {{"projectId", A::Text}, {"directory", A::Text}}},
    {"choose_export_directory", true, {{"current", A::Text}}},
    {"save_export_file", true, {{"fileName", A::Text}, {"content", A::Text}}},
    {"export_analysis_file", false, {{"projectId", A::Text}, {"fileName", A::Text}, {"content", A::Text}}},
    {"begin_export_file", true, {{"projectId", A::Text}, {"fileName", A::Text}, {"saveToDirectory", A::Bool}}},
    {"write_export_piece", true, {{"exportId", A::Unsigned}, {"content", A::Text}}},
    {"finish_export_file", true, {{"exportId", A::Unsigned}}},
    {"cancel_export_file", false, {{"exportId", A::Unsigned}}},
    {"load_project_export_settings", false, {{"projectId", A::Text}}},
    {"save_project_export_settings", false, {{"projectId", A::Text}, {"saveToDirectory", A::Bool}, {"directory", A::Text}}},
    {"load_project_google_properties", false, {{"projectId", A::Text}}},
    {"save_project_google_properties", false, {{"projectId", A::Text}, {"gscProperty", A::Text}, {"ga4Property", A::Text}}},
    {"save_selected_project", false, {{"projectId", A::Text}}},
    {"load_selected_project", false, {}},
    {"get_system_usage", true, {}},
    {"get_web_service_origin", false, {}},
};

// Returns JSON that decodes for the given type, though the operation may still reject its content:
// "x" is fine as a text argument but is not a usable URL. The signed sample is negative to show
// that the sign is accepted there. The switch has no default, which lets compilers warn when a new
// type lacks a sample; the last return only satisfies the function's result type.
std::string valid(A type) {
    switch (type) {
        case A::Text: return "\"x\"";
        case A::Signed: return "-3";
        case A::Unsigned: return "3";
        case A::Bool: return "true";
        case A::OptText: return "\"x\"";
        case A::Json: return "{\"a\":[1]}";
        case A::OptOptions: return "{\"timeout\":5}";
        case A::AuthProfile:
            return R"({"projectId":"p","name":"n","loginUrl":"","loginFields":{},"cookies":"c"})";
        case A::MonitorInput:
            return R"({"projectId":"p","name":"n","url":"https://a.test/","expectedStatus":200,"intervalMinutes":5,"alertChannels":[]})";
        case A::RowList: return "[]";
        case A::FindingList: return R"([{"source":"S","name":"N","severity":"High","fix":"F","urls":[]}])";
    }
    return "null";
}

// A value of the wrong type for every type but a plain JSON value.
const char* wrong(A type) {
    // A null pointer means that no refusable value exists, as with plain JSON, and the caller then
    // skips that check. For an unsigned argument -1 is an integer but out of range, and the
    // default branch hands a string to the arguments that expect a record or a list.
    switch (type) {
        case A::Text: case A::OptText: return "5";
        case A::Signed: return "1.5";
        case A::Unsigned: return "-1";
        case A::Bool: return "1";
        case A::Json: return nullptr;
        default: return "\"x\"";
    }
}

// Builds the object for a row with at most one argument altered. An index beyond the list, such as
// SIZE_MAX, alters none; a null replacement leaves the argument out; other text takes its place.
// For delete_extraction_schema, index 0 with "1.5" gives {"schemaId":1.5,"projectId":"x"}, and
// with null gives {"projectId":"x"}.
std::string payload(const Row& row, std::size_t replaced, const char* replacement) {
    std::string out = "{";
    for (std::size_t i = 0; i < row.args.size(); ++i) {
        // A std::string must not be built from a null pointer, so an empty text stands in until
        // the next line skips the argument.
        std::string value = i == replaced ? std::string(replacement ? replacement : "") : valid(row.args[i].type);
        if (i == replaced && !replacement) continue;  // left out
        // The comma depends on what has been written so far, not on the index, so leaving out the
        // first argument does not produce a leading comma.
        if (out.size() > 1) out += ",";
        out += std::string("\"") + row.args[i].key + "\":" + value;
    }
    return out + "}";
}

// Plain JSON counts as required: a null is a value for it, but an absent key is not. Only the two
// optional types may be left out.
bool required(A type) { return type != A::OptText && type != A::OptOptions; }

TEST(CommandTable, EveryCommandDecodesItsArgumentsAsListed) {
    Harness h;
    // A difference in length ends the test here. Together with the lookup of each row by name,
    // equal counts leave no room for a command that exists only in the table.
    ASSERT_EQ(kCommands.size(), command_table().commands().size());
    for (const Row& row : kCommands) {
        const CommandSpec* spec = command_table().find(row.name);
        ASSERT_NE(spec, nullptr) << row.name;
        EXPECT_EQ(spec->mode == CommandMode::Async, row.async) << row.name;
        std::optional<CommandReply> good = h.call(row.name, payload(row, SIZE_MAX, nullptr));
        ASSERT_TRUE(good) << row.name;
        // Only the start of the reply matters, because the operation is free to fail on these
        // sample values. That also allows one harness to serve the whole list, although earlier
        // commands may change its stored data.
        EXPECT_EQ(good->body.rfind("invalid args", 0), std::string::npos) << row.name << ": " << good->body;
        // One argument is spoiled per call and the others stay valid. Decoding reports the first
        // bad argument only, so a second one could hide the key under test.
        for (std::size_t i = 0; i < row.args.size(); ++i) {
            const std::string key = row.args[i].key;
            const std::string prefix = "invalid args `" + key + "` for command `" + row.name + "`: ";
            std::optional<CommandReply> left_out = h.call(row.name, payload(row, i, nullptr));
            ASSERT_TRUE(left_out);
            // A missing required argument has one fixed wording and is compared in full. An
            // omitted optional one must get past decoding, whatever the operation then answers.
            if (required(row.args[i].type))
                EXPECT_EQ(left_out->body, missing(key, row.name));
            else
                EXPECT_EQ(left_out->body.rfind("invalid args", 0), std::string::npos) << row.name << " " << key;
            if (const char* bad = wrong(row.args[i].type)) {
                std::optional<CommandReply> refused = h.call(row.name, payload(row, i, bad));
                ASSERT_TRUE(refused);
                EXPECT_FALSE(refused->ok);
                // Just the prefix is compared, since the reason after it depends on the type and
                // is pinned by the tests above.
                EXPECT_EQ(refused->body.rfind(prefix, 0), 0u) << row.name << " " << key << ": " << refused->body;
            }
        }
    }
}

}  // namespace
}  // namespace lk::shell
