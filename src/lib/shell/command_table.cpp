/*
 * Turns named commands into calls on the storage, network, crawler and tools code. Each handler
 * reads its named arguments from the Call one by one, and the first that cannot be read ends the
 * command with its error before any work starts. The operation's result then becomes JSON text
 * through json_answer, null_answer or json_text, or is passed on as it is where the operation
 * already writes JSON. Four builder functions supply the specs, all_commands joins them, and
 * CommandTable finds one by name. The handlers share the application's database connection: some
 * lock it here through with_db, others hand it on for the operation to lock.
 */
#include "lib/shell/command_table.h"

#include <utility>

#include "lib/analysis/crawl_row.h"
#include "lib/config/app_config.h"
#include "lib/analysis/duplicates.h"
#include "lib/crawler/crawl_options.h"
#include "lib/crawler/crawl_site.h"
#include "lib/crawler/job_state.h"
#include "lib/crawler/jobs.h"
#include "lib/crawler/live_rows.h"
#include "lib/crawler/retest.h"
#include "lib/network/auth_profile_input.h"
#include "lib/network/auth_profiles.h"
#include "lib/network/browser_session.h"
#include "lib/network/proxy_health.h"
#include "lib/network/proxy_pool.h"
#include "lib/network/renderer_protocol.h"
#include "lib/shell/error_text.h"
#include "lib/shell/local_db.h"
#include "lib/shell/selected_project.h"
#include "lib/storage/config_profiles.h"
#include "lib/storage/crawl_comparison.h"
#include "lib/storage/crawl_lists.h"
#include "lib/storage/deletion.h"
#include "lib/storage/extraction_schemas.h"
#include "lib/storage/findings.h"
#include "lib/storage/ignored_issues.h"
#include "lib/storage/page_query.h"
#include "lib/storage/recommendations.h"
#include "lib/storage/requirement_finding_input.h"
#include "lib/storage/requirements.h"
#include "lib/storage/retest.h"
#include "lib/storage/segments.h"
#include "lib/storage/store_crawl.h"
#include "lib/storage/stored_rows.h"
#include "lib/tools/export_pieces.h"
#include "lib/tools/exports.h"
#include "lib/tools/help_cache.h"
#include "lib/tools/indexer_access.h"
#include "lib/tools/lighthouse.h"
#include "lib/tools/local_monitor_input.h"
#include "lib/tools/monitors.h"
#include "lib/tools/project_settings.h"
#include "lib/tools/rank_trackers.h"
#include "lib/tools/rule_cache.h"
#include "lib/tools/screenshot.h"
#include "lib/tools/system_usage.h"
#include "lib/tools/url_html_inspector.h"
#include "platform/json/writer.h"
#include "platform/text/unicode.h"
#include "platform/runtime/runtime.h"

namespace lk::shell {
namespace {

using Outcome = Result<std::string>;

// Wraps plain text as a JSON string. append_string adds the quotes and the escapes, so the text
// a"b leaves here as "a\"b" and callers must not quote it themselves.
std::string json_text(const std::string& value) {
    std::string out;
    json::append_string(out, value);
    return out;
}

// The JSON word null is a successful answer, used by commands with nothing to return and by a
// dismissed dialog. A failure travels as an Error instead, so the two cannot be confused.
std::string json_null() { return "null"; }

// Runs `op` on the shared connection while holding its lock for the whole operation; a
// poisoned lock answers its text and runs nothing.
template <class F>
auto with_db(Call& c, F&& op) -> decltype(op(std::declval<db::Connection&>())) {
    // The local `connection` owns the lock, so it is released only after `op` has returned and its
    // result has been built. `op` must therefore return a type that can also be made from an
    // Error, because the poisoned case answers through the same return type.
    auto connection = c.db().connection.lock();
    if (!connection.ok()) return Error(poisoned_lock_text(std::move(connection).error()));
    // `op` receives a bare reference that is protected only until this call returns. It must not
    // keep the reference, nor call an operation that locks the same connection, since the lock is
    // already held here.
    return op(connection.value().get());
}

// A storage operation's value as the command's JSON answer, or its message.
template <class T>
Outcome json_answer(Result<T> result) {
    // The error is moved into the answer unchanged, so the caller sees the operation's own
    // message. Only a successful value reaches to_text below.
    if (!result.ok()) return std::move(result).error();
    return json::to_text(*result);
}

// For operations that report only success or failure: success becomes the JSON word null, and a
// failure keeps its message.
Outcome null_answer(Status status) {
    if (!status.ok()) return std::move(status).error();
    return json_null();
}

// Runs blocking work (a dialog's wait, a sampling sleep) on the blocking pool and waits for it;
// a job that ends by an exception answers the exception's text.
template <class F>
auto on_blocking_pool(F work) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    // get() waits for the job and throws again, on this thread, whatever the job threw. Catching
    // it here turns it into an ordinary error answer, so no exception leaves the handler by this
    // route.
    try {
        return runtime::run_blocking(std::move(work)).get();
    } catch (const std::exception& failure) {
        // The error is put into the job's own return type, so `work` must return a Result or
        // something else that can be built from an Error. A job returning a plain value would not
        // compile here.
        return R(Error(failure.what()));
    } catch (...) {
        return R(Error("the blocking task failed"));
    }
}

// How a site tool reaches the project's site: `allowedLocalOrigin` (the "host:port" the person
// allowed for the project in Site Crawl) and `userAgent` (the configured one; absent or blank
// keeps the application's own), both optional.
Result<tools::SiteAccess> site_access_arg(Call& c) {
    // Starts from the default access and fills in only what the call supplies, so a call with
    // neither argument gets a default SiteAccess.
    tools::SiteAccess access;
    TRY(access.allowed_local_origin, c.optional_text("allowedLocalOrigin"));
    TRY(std::optional<std::string> user_agent, c.optional_text("userAgent"));
    // Trimming is used only for the test: a value of three spaces counts as blank and leaves the
    // default in place, while " Bot " is stored with its spaces.
    if (user_agent && !text::trim(*user_agent).empty()) access.user_agent = std::move(*user_agent);
    return access;
}

// A row sent as an argument may be in its object or its array form.
const auto crawl_row_reader = [](const json::Value& v) {
    // Anything that is not an array goes to the object reader, including numbers, strings and
    // null, so that reader decides what becomes of them.
    return v.is_array() ? analysis::crawl_row_from_json_array(v) : analysis::crawl_row_from_json_object(v);
};
const auto finding_reader = [](const json::Value& v) {
    return storage::requirement_finding_input_from_value(v);
};
const auto auth_profile_reader = [](const json::Value& v) {
    return network::auth_profile_input_from_value(v);
};
const auto monitor_input_reader = [](const json::Value& v) {
    return tools::local_monitor_input_from_value(v);
};

// `options` of the crawl commands: a missing key or null is "no options"; anything else must
// read as a CrawlOptions record.
Result<std::optional<crawler::CrawlOptions>> crawl_options_arg(const Call& c) {
    // Two kinds of emptiness meet here. The outer optional is empty when the call has no options,
    // while the parser inside may itself read a value and find no options in it.
    return c.optional_record<crawler::CrawlOptions>(
        "options", [](const json::Value& v) -> Result<crawler::CrawlOptions> {
            TRY(std::optional<crawler::CrawlOptions> options, crawler::crawl_options_from_value(v));
            // A value that was present but gave no options becomes a default CrawlOptions record,
            // so a caller sees "no options" only when the argument was missing or null.
            return options.value_or(crawler::CrawlOptions{});
        });
}

// Specs for stored crawls, issues, requirements, segments, config profiles and extraction schemas.
// An operation that takes a db::Connection is called inside with_db, which holds the lock for it;
// one that takes c.db().connection receives the lockable connection itself and must stay outside
// with_db, or it would ask for a lock that is already held. When adding a command, look at the
// operation's first parameter to choose between the two.
std::vector<CommandSpec> storage_commands() {
    using M = CommandMode;
    return {
        {"list_crawls", M::Sync, [](Call& c) -> Outcome {
             TRY(auto project_id, c.text("projectId"));
             return json_answer(with_db(c, [&](db::Connection& db) { return storage::list_crawls(db, project_id); }));
         }},
        {"load_crawl", M::Sync, [](Call& c) -> Outcome {
             TRY(auto crawl_id, c.signed_integer("crawlId"));
             // The loader's value is already JSON text, so it is returned directly. Passing it
             // through json_answer would convert it a second time.
             return with_db(c, [&](db::Connection& db) { return storage::load_stored_crawl_json(db, crawl_id); });
         }},
        {"load_latest_crawl", M::Sync, [](Call& c) -> Outcome {
             TRY(auto project_id, c.text("projectId"));
             // As in load_crawl, the text is already JSON and is returned without another
             // conversion.
             return with_db(c, [&](db::Connection& db) { return storage::load_latest_crawl_json(db, project_id); });
         }},
        {"list_issue_groups", M::Sync, [](Call& c) -> Outcome {
             TRY(auto project_id, c.text("projectId"));
             TRY(auto crawl_id, c.signed_integer("crawlId"));
             return json_answer(with_db(
                 c, [&](db::Connection& db) { return storage::list_issue_groups(db, project_id, crawl_id); }));
         }},
        {"load_issue_group_urls", M::Sync, [](Call& c) -> Outcome {
             TRY(auto project_id, c.text("projectId"));
             TRY(auto crawl_id, c.signed_integer("crawlId"));
             TRY(auto issue_id, c.text("issueId"));
             return json_answer(with_db(c, [&](db::Connection& db) {
                 return storage::load_issue_group_urls(db, project_id, crawl_id, issue_id);
             }));
         }},
        {"count_affected_urls", M::Sync, [](Call& c) -> Outcome {
             TRY(auto project_id, c.text("projectId"));
             TRY(auto crawl_id, c.signed_integer("crawlId"));
             return json_answer(with_db(
                 c, [&](db::Connection& db) { return storage::count_affected_urls(db, project_id, crawl_id); }));
         }},
        {"list_crawl_views", M::Sync, [](Call& c) -> Outcome {
             TRY(auto project_id, c.text("projectId"));
             return json_answer(
                 with_db(c, [&](db::Connection& db) { return storage::list_crawl_views(db, project_id); }));
         }},
        {"save_crawl", M::Sync, [](Call& c) -> Outcome {
             TRY(auto project_id, c.text("projectId"));
             TRY(auto start_url, c.text("startUrl"));
             // Every row is read before anything is stored, so one row that cannot be read ends
             // the command and leaves the database untouched.
             TRY(auto rows, c.list<analysis::CrawlRow>("rows", crawl_row_reader));
             // The duplicate pass needs no database, so it runs before the lock is taken.
             analysis::materialize_cross_row_issues(rows);
             // store_crawl receives the rows as the pass above left them. That pass works on
             // `rows` in place and returns nothing used here, so running it after this call would
             // leave its changes out of what is stored.
             return json_answer(with_db(
                 c, [&](db::Connection& db) { return storage::store_crawl(db, project_id, start_url, rows); }));
         }},
        {"load_crawl_page", M::Sync, [](Call& c) -> Outcome {
             TRY(auto crawl_id, c.signed_integer("crawlId"));
             TRY(auto tab, c.text("tab"));
             TRY(auto issue_filter, c.text("issueFilter"));
             TRY(auto query, c.text("query"));
             TRY(auto sort, c.text("sort"));
             TRY(auto direction, c.text("direction"));
             TRY(auto segment, c.text("segment"));
             TRY(auto offset, c.unsigned_integer("offset"));
             TRY(auto limit, c.unsigned_integer("limit"));
             // The nine values are matched by position, not by name. Six of them in a row are
             // texts, so swapping two, such as `tab` and `issue_filter`, would still compile and
             // would quietly query the wrong thing. The connection is passed unlocked, which
             // leaves the moment of locking to the query.
             return storage::load_crawl_page_json(
                 c.db().connection, {crawl_id, tab, issue_filter, query, sort, direction, segment, offset, limit});
         }},
        {"load_crawl_page_members", M::Sync, [](Call& c) -> Outcome {
             TRY(auto crawl_id, c.signed_integer("crawlId"));
             TRY(auto tab, c.text("tab"));
             TRY(auto issue_filter, c.text("issueFilter"));
             TRY(auto query, c.text("query"));
             TRY(auto sort, c.text("sort"));
             TRY(auto direction, c.text("direction"));
             TRY(auto segment, c.text("segment"));
             TRY(auto offset, c.unsigned_integer("offset"));
             TRY(auto limit, c.unsigned_integer("limit"));
             TRY(auto names, c.text("members"));
             // `members` arrives as a single text, and row_members turns it into the selection. A
             // text it refuses ends the command here, before the database is used.
             TRY(auto members, storage::row_members(names));
             // Takes the same nine query values in the same order as load_crawl_page, plus the
             // members. A change to the query's fields has to be made in both handlers.
             return storage::load_crawl_page_members_json(
                 c.db().connection, {crawl_id, tab, issue_filter, query, sort, direction, segment, offset, limit}, members);
         }},
        {"compare_crawls", M::Async, [](Call& c) -> Outcome {
             TRY(auto crawl_id, c.signed_integer("crawlId"));
             TRY(auto baseline_id, c.signed_integer("baselineId"));
             // Two whole crawls are read: on a connection of its own, so the shared one (and
             // every command waiting for it) is not held meanwhile.
             TRY(std::optional<std::string> path, crawler::recorded_db_path());
             // With no recorded path there is no file to open a second time, so the comparison
             // runs on the shared connection and holds its lock until both crawls have been
             // compared.
             if (!path) return json_answer(with_db(c, [&](db::Connection& db) {
                 return storage::compare_stored_crawls(db, crawl_id, baseline_id);
             }));
             // `own` is local to this call, so no other command can reach it and no lock is taken.
             // A failure to open it ends the command; it does not fall back to the shared
             // connection.
             TRY(db::Connection own, db::Connection::open(*path));
             return json_answer(storage::compare_stored_crawls(own, crawl_id, baseline_id));
         }},
        {"delete_crawl", M::Sync, [](Call& c) -> Outcome {
             TRY(auto crawl_id, c.signed_integer("crawlId"));
             return null_answer(storage::delete_crawl(c.db().connection, crawl_id));
         }},
        {"delete_project_data", M::Sync, [](Call& c) -> Outcome {
             TRY(auto project_id, c.text("projectId"));
             // The profiles' secrets go with the project: their accounts are read before the
             // rows naming them are deleted. A keyring that is not running keeps its items; the
             // project's data is deleted all the same.
             Result<std::vector<std::string>> accounts = network::auth_profile_accounts(c.db().connection, project_id);
             // A failed deletion returns from here, before any secret is removed, so a project
             // whose deletion failed does not lose the secrets its profiles still name.
             TRY_STATUS(storage::delete_project_data(c.db().connection, project_id));
             if (accounts.ok()) {
                 // The result of each removal is dropped on purpose, so one account that cannot be
                 // removed neither stops the rest nor turns the finished deletion into an error.
                 for (const std::string& account : *accounts) (void)c.app().auth_secrets().remove(account);
             }
             return null_answer(ok_status());
         }},
        {"set_issue_ignored", M::Sync, [](Call& c) -> Outcome {
             TRY(auto project_id, c.text("projectId"));
             TRY(auto issue_id, c.text("issueId"));
             TRY(auto ignored, c.boolean("ignored"));
             // with_db yields a status here, so a poisoned lock and a failed update both reach
             // null_answer and come out as the same kind of error answer.
             return null_answer(with_db(c, [&](db::Connection& db) {
                 return storage::set_issue_ignored(db, project_id, issue_id, ignored);
             }));
         }},
        {"load_requirements_summary", M::Sync, [](Call& c) -> Outcome {
             TRY(auto project_id, c.text("projectId"));
             return json_answer(
                 with_db(c, [&](db::Connection& db) { return storage::load_requirements_summary(db, project_id); }));
         }},
        {"list_recommendations", M::Sync, [](Call& c) -> Outcome {
             TRY(auto project_id, c.text("projectId"));
             return json_answer(
                 with_db(c, [&](db::Connection& db) { return storage::list_recommendations(db, project_id); }));
         }},
        {"list_recommendation_summaries", M::Sync, [](Call& c) -> Outcome {
             TRY(auto project_id, c.text("projectId"));
             return json_answer(with_db(
                 c, [&](db::Connection& db) { return storage::list_recommendation_summaries(db, project_id); }));
         }},
        {"sync_analysis_findings", M::Sync, [](Call& c) -> Outcome {
             TRY(auto project_id, c.text("projectId"));
             // The whole list is read first, so a single finding that cannot be read means no sync
             // at all, not a partial one.
             TRY(auto findings, c.list<storage::RequirementFindingInput>("findings", finding_reader));
             return null_answer(storage::sync_analysis_findings(c.db().connection, project_id, findings));
         }},
        {"finalize_crawl_retest", M::Sync, [](Call& c) -> Outcome {
             TRY(auto project_id, c.text("projectId"));
             TRY(auto crawl_id, c.signed_integer("crawlId"));
             return null_answer(storage::finalize_crawl_retest(c.db().connection, project_id, crawl_id));
         }},
        {"save_crawl_segment", M::Sync, [](Call& c) -> Outcome {
             TRY(auto project_id, c.text("projectId"));
             TRY(auto name, c.text("name"));
             TRY(auto field, c.text("field"));
             // The argument is called "operator", which is a reserved word in C++, so the variable
             // has a shorter name. The spelling in quotes is what callers send.
             TRY(auto op, c.text("operator"));
             TRY(auto value, c.text("value"));
             return json_answer(storage::save_crawl_segment(c.db().connection, project_id, name, field, op, value));
         }},
        {"list_crawl_segments", M::Sync, [](Call& c) -> Outcome {
             TRY(auto project_id, c.text("projectId"));
             return json_answer(storage::list_crawl_segments(c.db().connection, project_id));
         }},
        {"delete_crawl_segment", M::Sync, [](Call& c) -> Outcome {
             TRY(auto project_id, c.text("projectId"));
             TRY(auto segment_id, c.signed_integer("segmentId"));
             return null_answer(storage::delete_crawl_segment(c.db().connection, project_id, segment_id));
         }},
        {"save_crawl_config_profile", M::Sync, [](Call& c) -> Outcome {
             TRY(auto project_id, c.text("projectId"));
             TRY(auto name, c.text("name"));
             // The configuration is taken as text, not as a JSON value, and this handler does not
             // parse it: it goes on to the operation as the caller wrote it.
             TRY(auto config_json, c.text("configJson"));
             return json_answer(
                 storage::save_crawl_config_profile(c.db().connection, project_id, name, config_json));
         }},
        {"list_crawl_config_profiles", M::Sync, [](Call& c) -> Outcome {
             TRY(auto project_id, c.text("projectId"));
             return json_answer(storage::list_crawl_config_profiles(c.db().connection, project_id));
         }},
        {"delete_crawl_config_profile", M::Sync, [](Call& c) -> Outcome {
             TRY(auto project_id, c.text("projectId"));
             TRY(auto profile_id, c.signed_integer("profileId"));
             return null_answer(storage::delete_crawl_config_profile(c.db().connection, project_id, profile_id));
         }},
        {"save_extraction_schema", M::Sync, [](Call& c) -> Outcome {
             TRY(auto project_id, c.text("projectId"));
             TRY(auto name, c.text("name"));
             TRY(auto mode, c.text("mode"));
             TRY(auto expression, c.text("expression"));
             return json_answer(
                 storage::save_extraction_schema(c.db().connection, project_id, name, mode, expression));
         }},
        {"list_extraction_schemas", M::Sync, [](Call& c) -> Outcome {
             TRY(auto project_id, c.text("projectId"));
             return json_answer(storage::list_extraction_schemas(c.db().connection, project_id));
         }},
        {"delete_extraction_schema", M::Sync, [](Call& c) -> Outcome {
             TRY(auto schema_id, c.signed_integer("schemaId"));
             TRY(auto project_id, c.text("projectId"));
             // The schema id comes before the project id, the other way round from
             // delete_crawl_segment and delete_crawl_config_profile. The order follows the called
             // function, so copy with care between these handlers.
             return null_answer(storage::delete_extraction_schema(c.db().connection, schema_id, project_id));
         }},
    };
}

// Specs for proxies, sign-in profiles and browser sessions. The three commands that work with a
// proxy pool, a PAC script or a login page are Async; those that read or change saved records are
// Sync. Saving, loading and deleting a profile need both the database and the application's secret
// store, so both are passed together.
std::vector<CommandSpec> network_commands() {
    using M = CommandMode;
    return {
        {"list_proxy_health", M::Sync, [](Call& c) -> Outcome {
             TRY(auto project_id, c.text("projectId"));
             return json_answer(network::list_proxy_health(c.db().connection, project_id));
         }},
        {"clear_proxy_health", M::Sync, [](Call& c) -> Outcome {
             TRY(auto project_id, c.text("projectId"));
             return null_answer(network::clear_proxy_health(c.db().connection, project_id));
         }},
        {"diagnose_proxy_pool", M::Async, [](Call& c) -> Outcome {
             TRY(auto project_id, c.text("projectId"));
             // The proxies arrive as one text, not as a JSON list, and are passed on undivided, so
             // splitting them is left to diagnose_proxy_pool.
             TRY(auto proxy_urls, c.text("proxyUrls"));
             TRY(auto target_url, c.text("targetUrl"));
             return json_answer(network::diagnose_proxy_pool(c.db().connection, project_id, proxy_urls, target_url));
         }},
        {"resolve_proxy_pac", M::Async, [](Call& c) -> Outcome {
             TRY(auto target_url, c.text("targetUrl"));
             TRY(auto pac_script, c.text("pacScript"));
             TRY(auto renderer_url, c.optional_text("rendererUrl"));
             // The renderer address is settled here, before the request: a missing `rendererUrl`
             // is replaced by the default. capture_browser_session below differs, as it is handed
             // the optional value as it came.
             return json_answer(network::request_pac_resolution(network::renderer_url_or_default(renderer_url),
                                                                pac_script, target_url));
         }},
        {"save_auth_profile", M::Sync, [](Call& c) -> Outcome {
             TRY(auto profile, c.record<network::AuthProfileInput>("profile", auth_profile_reader));
             return null_answer(network::save_auth_profile(c.db().connection, c.app().auth_secrets(), profile));
         }},
        {"list_auth_profiles", M::Sync, [](Call& c) -> Outcome {
             TRY(auto project_id, c.text("projectId"));
             // Only the database is passed, without the secret store, so listing works from the
             // saved rows alone. Reading a profile through load_auth_profile is what brings in the
             // secrets.
             return json_answer(network::list_auth_profiles(c.db().connection, project_id));
         }},
        {"load_auth_profile", M::Sync, [](Call& c) -> Outcome {
             TRY(auto project_id, c.text("projectId"));
             TRY(auto name, c.text("name"));
             return json_answer(network::load_auth_profile(c.db().connection, c.app().auth_secrets(), project_id, name));
         }},
        {"delete_auth_profile", M::Sync, [](Call& c) -> Outcome {
             TRY(auto project_id, c.text("projectId"));
             TRY(auto name, c.text("name"));
             return null_answer(network::delete_auth_profile(c.db().connection, c.app().auth_secrets(), project_id, name));
         }},
        {"capture_browser_session", M::Async, [](Call& c) -> Outcome {
             TRY(auto login_url, c.text("loginUrl"));
             // Kept as a raw JSON value. Its shape is not checked in this handler but left to
             // capture_browser_session, so a wrong shape is not reported at this step.
             TRY(auto actions, c.value("actions"));
             TRY(auto renderer_url, c.optional_text("rendererUrl"));
             return json_answer(network::capture_browser_session(login_url, actions, renderer_url));
         }},
    };
}

// Specs for running crawls and looking at them while they run. A job is started by start_crawl_job
// and then read or controlled through its project id; the job and live-row functions receive no
// database connection, so what they answer comes from the crawler's own state. crawl_site is the
// other way to crawl: it is Async and its answer is the crawl's result, not a job to ask about
// later.
std::vector<CommandSpec> crawler_commands() {
    using M = CommandMode;
    return {
        {"start_crawl_job", M::Sync, [](Call& c) -> Outcome {
             TRY(auto project_id, c.text("projectId"));
             TRY(auto start_url, c.text("startUrl"));
             TRY(auto limit, c.unsigned_integer("limit"));
             TRY(auto options, crawl_options_arg(c));
             // The answer is the job's id, not crawled rows. The commands that follow up on a job,
             // such as get_crawl_progress and control_crawl_job, take the project id instead, so a
             // caller must keep that one.
             TRY(auto job_id, crawler::start_crawl_job(c.app(), project_id, start_url, limit, options));
             return json_text(job_id);
         }},
        {"get_crawl_job", M::Sync, [](Call& c) -> Outcome {
             TRY(auto project_id, c.text("projectId"));
             return json_answer(crawler::get_crawl_job(project_id));
         }},
        {"get_crawl_progress", M::Sync, [](Call& c) -> Outcome {
             TRY(auto project_id, c.text("projectId"));
             return json_answer(crawler::get_crawl_progress(project_id));
         }},
        {"control_crawl_job", M::Sync, [](Call& c) -> Outcome {
             TRY(auto project_id, c.text("projectId"));
             TRY(auto action, c.text("action"));
             return json_answer(crawler::control_crawl_job(project_id, action));
         }},
        {"get_live_crawl_rows", M::Sync, [](Call& c) -> Outcome {
             TRY(auto project_id, c.text("projectId"));
             return json_answer(crawler::get_live_crawl_rows(project_id));
         }},
        {"get_live_crawl_rows_since", M::Sync, [](Call& c) -> Outcome {
             TRY(auto project_id, c.text("projectId"));
             TRY(auto offset, c.unsigned_integer("offset"));
             // Unlike get_live_crawl_page this takes no limit, so the caller controls only where
             // the answer begins.
             return json_answer(crawler::get_live_crawl_rows_since(project_id, offset));
         }},
        {"get_live_crawl_page", M::Sync, [](Call& c) -> Outcome {
             TRY(auto project_id, c.text("projectId"));
             TRY(auto offset, c.unsigned_integer("offset"));
             TRY(auto limit, c.unsigned_integer("limit"));
             return json_answer(crawler::get_live_crawl_page(project_id, offset, limit));
         }},
        {"get_live_crawl_facets", M::Sync, [](Call& c) -> Outcome {
             TRY(auto project_id, c.text("projectId"));
             return json_answer(crawler::get_live_crawl_facets(project_id));
         }},
        {"crawl_site", M::Async, [](Call& c) -> Outcome {
             TRY(auto start_url, c.text("startUrl"));
             TRY(auto limit, c.unsigned_integer("limit"));
             TRY(auto options, crawl_options_arg(c));
             TRY(auto live_project_id, c.optional_text("liveProjectId"));
             // No database connection is passed, and storing a crawl is a command of its own,
             // save_crawl. A missing `liveProjectId` goes on as an empty optional.
             return json_answer(crawler::crawl_site(start_url, limit, options, live_project_id));
         }},
        {"retest_crawl_url", M::Async, [](Call& c) -> Outcome {
             TRY(auto project_id, c.text("projectId"));
             TRY(auto crawl_id, c.signed_integer("crawlId"));
             TRY(auto url, c.text("url"));
             return json_answer(crawler::retest_crawl_url(c.db().connection, project_id, crawl_id, url));
         }},
    };
}

// Specs for monitors, rank trackers, page inspections, caches, exports and project settings. The
// five commands that are given a SiteAccess are Async, and so are those that go through
// on_blocking_pool. A large export is a sequence of calls joined by an export id:
// begin_export_file answers the id, write_export_piece adds content, and finish_export_file or
// cancel_export_file ends it.
std::vector<CommandSpec> tools_commands() {
    using M = CommandMode;
    return {
        {"list_local_monitors", M::Sync, [](Call& c) -> Outcome {
             TRY(auto project_id, c.text("projectId"));
             return json_answer(tools::list_local_monitors(c.db().connection, project_id));
         }},
        {"create_local_monitor", M::Sync, [](Call& c) -> Outcome {
             TRY(auto input, c.record<tools::LocalMonitorInput>("input", monitor_input_reader));
             return json_answer(tools::create_local_monitor(c.db().connection, input));
         }},
        {"local_monitor_history", M::Sync, [](Call& c) -> Outcome {
             TRY(auto monitor_id, c.signed_integer("monitorId"));
             return json_answer(tools::local_monitor_history(c.db().connection, monitor_id));
         }},
        {"delete_local_monitor", M::Sync, [](Call& c) -> Outcome {
             TRY(auto monitor_id, c.signed_integer("monitorId"));
             return null_answer(tools::delete_local_monitor(c.db().connection, monitor_id));
         }},
        {"run_local_monitor", M::Async, [](Call& c) -> Outcome {
             TRY(auto monitor_id, c.signed_integer("monitorId"));
             // The access comes with the call, not from the monitor's saved record, so whoever
             // starts a run has to send the allowed origin and user agent each time.
             TRY(auto access, site_access_arg(c));
             return json_answer(tools::run_local_monitor(c.db().connection, monitor_id, access));
         }},
        {"create_local_rank_tracker", M::Sync, [](Call& c) -> Outcome {
             TRY(auto project_id, c.text("projectId"));
             TRY(auto keyword, c.text("keyword"));
             TRY(auto domain, c.text("domain"));
             TRY(auto country, c.text("country"));
             TRY(auto language, c.text("language"));
             return json_answer(
                 tools::create_local_rank_tracker(c.db().connection, project_id, keyword, domain, country, language));
         }},
        {"list_local_rank_trackers", M::Sync, [](Call& c) -> Outcome {
             TRY(auto project_id, c.text("projectId"));
             TRY(auto due_only, c.boolean("dueOnly"));
             return json_answer(tools::list_local_rank_trackers(c.db().connection, project_id, due_only));
         }},
        {"save_local_rank_snapshot", M::Sync, [](Call& c) -> Outcome {
             TRY(auto tracker_id, c.signed_integer("trackerId"));
             TRY(auto position, c.signed_integer("position"));
             TRY(auto ranking_url, c.text("rankingUrl"));
             return null_answer(tools::save_local_rank_snapshot(c.db().connection, tracker_id, position, ranking_url));
         }},
        {"delete_local_rank_tracker", M::Sync, [](Call& c) -> Outcome {
             TRY(auto tracker_id, c.signed_integer("trackerId"));
             return null_answer(tools::delete_local_rank_tracker(c.db().connection, tracker_id));
         }},
        {"inspect_url_html", M::Async, [](Call& c) -> Outcome {
             TRY(auto url, c.text("url"));
             TRY(auto render_javascript, c.boolean("renderJavascript"));
             TRY(auto extraction_script, c.optional_text("extractionScript"));
             TRY(auto access, site_access_arg(c));
             // The address is worked out whether or not `renderJavascript` is true, so a failure
             // to get it ends the command for an unrendered inspection too.
             TRY(auto render_url, network::renderer_address("/render"));
             return json_answer(tools::inspect_url_html(url, render_javascript, extraction_script, render_url, access));
         }},
        {"inspect_indexer_access", M::Async, [](Call& c) -> Outcome {
             TRY(auto start_url, c.text("startUrl"));
             TRY(auto access, site_access_arg(c));
             return json_answer(tools::inspect_indexer_access(start_url, access));
         }},
        {"capture_url_screenshot", M::Async, [](Call& c) -> Outcome {
             TRY(auto url, c.text("url"));
             TRY(auto access, site_access_arg(c));
             TRY(auto render_url, network::renderer_address("/render"));
             TRY(auto data_url, tools::capture_url_screenshot(url, render_url, access));
             // The screenshot comes back as plain text, so it has to be quoted here to be a valid
             // JSON answer.
             return json_text(data_url);
         }},
        {"run_local_lighthouse", M::Async, [](Call& c) -> Outcome {
             TRY(auto project_id, c.text("projectId"));
             TRY(auto url, c.text("url"));
             TRY(auto force, c.boolean("force"));
             TRY(auto access, site_access_arg(c));
             TRY(auto lighthouse_url, network::renderer_address("/lighthouse"));
             TRY(auto answer,
                 tools::run_local_lighthouse(c.db().connection, project_id, url, force, lighthouse_url, access));
             return json::to_text(answer);
         }},
        {"load_local_lighthouse_report", M::Sync, [](Call& c) -> Outcome {
             TRY(auto report_id, c.signed_integer("reportId"));
             TRY(auto report_html, tools::load_local_lighthouse_report(c.db().connection, report_id));
             // The report is HTML and travels as one JSON string, so its quotes must be escaped:
             // <a href="x"> is sent as "<a href=\"x\">". Returning the text directly would not be
             // valid JSON.
             return json_text(report_html);
         }},
        {"load_help_center_cache", M::Sync, [](Call& c) -> Outcome {
             TRY(auto cache_key, c.text("cacheKey"));
             return json_answer(tools::load_help_center_cache(c.db().connection, cache_key));
         }},
        {"save_help_center_cache", M::Sync, [](Call& c) -> Outcome {
             TRY(auto cache_key, c.text("cacheKey"));
             // Content is taken as a JSON value of whatever shape, while the rule cache below
             // takes its payload as text. The two caches are not interchangeable for a caller.
             TRY(auto content, c.value("content"));
             return null_answer(tools::save_help_center_cache(c.db().connection, cache_key, content));
         }},
        {"save_local_seo_rule_cache", M::Sync, [](Call& c) -> Outcome {
             TRY(auto payload, c.text("payload"));
             // The rule cache is addressed by the application's data directory, not through the
             // database. If the directory cannot be found, the command ends here and nothing is
             // written.
             TRY(auto data_dir, c.app().app_data_dir());
             return null_answer(tools::save_local_seo_rule_cache(data_dir, payload));
         }},
        {"load_local_seo_rule_cache", M::Sync, [](Call& c) -> Outcome {
             TRY(auto data_dir, c.app().app_data_dir());
             return json_answer(tools::load_local_seo_rule_cache(data_dir));
         }},
        {"load_export_directory", M::Sync, [](Call& c) -> Outcome {
             TRY(auto project_id, c.text("projectId"));
             TRY(auto directory, tools::load_export_directory(c.db().connection, project_id));
             return json_text(directory);
         }},
        {"save_export_directory", M::Sync, [](Call& c) -> Outcome {
             TRY(auto project_id, c.text("projectId"));
             TRY(auto directory, c.text("directory"));
             return null_answer(tools::save_export_directory(c.db().connection, project_id, directory));
         }},
        {"choose_export_directory", M::Async, [](Call& c) -> Outcome {
             TRY(auto current, c.text("current"));
             // The job runs on a thread of the pool and gets its own copy of `current`, so it does
             // not depend on this handler's local variables.
             return json_answer(on_blocking_pool([current] { return tools::choose_export_directory(current); }));
         }},
        {"save_export_file", M::Async, [](Call& c) -> Outcome {
             TRY(auto file_name, c.text("fileName"));
             TRY(auto content, c.text("content"));
             // Both texts are moved into the job, which spares a copy of content that may be
             // large. After this line `file_name` and `content` must not be read in the handler.
             return json_answer(on_blocking_pool([file_name = std::move(file_name), content = std::move(content)] {
                 return tools::save_export_file(file_name, content);
             }));
         }},
        {"export_analysis_file", M::Sync, [](Call& c) -> Outcome {
             TRY(auto project_id, c.text("projectId"));
             TRY(auto file_name, c.text("fileName"));
             TRY(auto content, c.text("content"));
             TRY(auto path, tools::export_analysis_file(c.db().connection, project_id, file_name, content));
             return json_text(path);
         }},
        {"begin_export_file", M::Async, [](Call& c) -> Outcome {
             TRY(auto project_id, c.text("projectId"));
             TRY(auto file_name, c.text("fileName"));
             TRY(auto save_to_directory, c.boolean("saveToDirectory"));
             // Declared before the branch because both ways of opening fill the same variable. An
             // error in either one leaves the handler at once, so an empty value below means only
             // that no file was chosen.
             std::optional<tools::OpenedExport> opened;
             if (save_to_directory) {
                 // The project's folder needs the database and shows no dialog, so it is called
                 // directly; the dialog in the other branch waits for a person and therefore goes
                 // through the blocking pool.
                 TRY(opened, tools::open_export_in_folder(c.db().connection, project_id, file_name));
             } else {
                 TRY(opened, on_blocking_pool([file_name] { return tools::open_export_through_dialog(file_name); }));
             }
             // The dialog answers null when the user dismissed it.
             if (!opened) return json_null();
             // The object is put together by hand, with append_string supplying the quotes and
             // escapes of the path. With id 7 and path C:\out\a.csv the answer is
             // {"exportId":7,"path":"C:\\out\\a.csv"}.
             std::string out = "{\"exportId\":" + std::to_string(opened->id) + ",\"path\":";
             json::append_string(out, opened->path);
             return out + "}";
         }},
        {"write_export_piece", M::Async, [](Call& c) -> Outcome {
             TRY(auto export_id, c.unsigned_integer("exportId"));
             TRY(auto content, c.text("content"));
             // The id must be one that begin_export_file answered. The call carries no sequence
             // number, so nothing here can put pieces back in order: a caller should wait for one
             // piece's answer before sending the next.
             return null_answer(tools::append_export_piece(export_id, content));
         }},
        {"finish_export_file", M::Async, [](Call& c) -> Outcome {
             TRY(auto export_id, c.unsigned_integer("exportId"));
             // Success answers the path of the export as text. An error from this step is passed
             // on, so a caller should not treat the export as complete before this answer arrives.
             TRY(auto path, tools::finish_export_pieces(export_id));
             return json_text(path);
         }},
        {"cancel_export_file", M::Sync, [](Call& c) -> Outcome {
             TRY(auto export_id, c.unsigned_integer("exportId"));
             // Cancelling reports no result, so once the id has been read the command answers null
             // whatever the id was.
             tools::cancel_export_pieces(export_id);
             return json_null();
         }},
        {"load_project_export_settings", M::Sync, [](Call& c) -> Outcome {
             TRY(auto project_id, c.text("projectId"));
             return json_answer(tools::load_project_export_settings(c.db().connection, project_id));
         }},
        {"save_project_export_settings", M::Sync, [](Call& c) -> Outcome {
             TRY(auto project_id, c.text("projectId"));
             TRY(auto save_to_directory, c.boolean("saveToDirectory"));
             TRY(auto directory, c.text("directory"));
             return null_answer(
                 tools::save_project_export_settings(c.db().connection, project_id, save_to_directory, directory));
         }},
        {"load_project_google_properties", M::Sync, [](Call& c) -> Outcome {
             TRY(auto project_id, c.text("projectId"));
             return json_answer(tools::load_project_google_properties(c.db().connection, project_id));
         }},
        {"save_project_google_properties", M::Sync, [](Call& c) -> Outcome {
             TRY(auto project_id, c.text("projectId"));
             TRY(auto gsc_property, c.text("gscProperty"));
             TRY(auto ga4_property, c.text("ga4Property"));
             return null_answer(
                 tools::save_project_google_properties(c.db().connection, project_id, gsc_property, ga4_property));
         }},
        {"save_selected_project", M::Sync, [](Call& c) -> Outcome {
             TRY(auto project_id, c.text("projectId"));
             // Receives the whole local database object, not just its connection as most
             // neighbouring commands pass. The call resolves to the function in this namespace
             // that shares the command's name.
             TRY_STATUS(save_selected_project(c.db(), project_id));
             return json_null();
         }},
        {"load_selected_project", M::Sync, [](Call& c) -> Outcome {
             TRY(std::string project_id, load_selected_project(c.db()));
             return json_text(project_id);
         }},
        {"get_system_usage", M::Async, [](Call& c) -> Outcome {
             TRY(auto data_dir, c.app().app_data_dir());
             // Sampling can sleep, so it runs on the blocking pool, with its own copy of the
             // directory. A sampling error ends the command before any JSON is written.
             TRY(auto snapshot, on_blocking_pool([data_dir] { return tools::collect_system_usage(data_dir); }));
             // system_usage_json already writes JSON text, so its result is returned without
             // json_answer.
             return tools::system_usage_json(snapshot);
         }},
        // The interface asks where the web service is rather than knowing it, so that the page
        // and its policy always name the same address.
        {"get_web_service_origin", M::Sync, [](Call&) -> Outcome {
             TRY(std::string origin, config::web_service_origin());
             return json_text(origin);
         }},
    };
}

// Joins the four groups into one list. Their order sets the table order, which matters only if two
// specs share a name: CommandTable::find then answers the earlier one.
std::vector<CommandSpec> all_commands() {
    std::vector<CommandSpec> all;
    // The elements of a braced list are const, so `group` is taken by value to get a copy whose
    // specs can be moved. With a const reference, the std::move below would silently copy each
    // spec.
    for (auto group : {storage_commands(), network_commands(), crawler_commands(), tools_commands()})
        for (auto& spec : group) all.push_back(std::move(spec));
    return all;
}

}  // namespace

// Groups the commands by the length of their names. by_length_ has kMaxName + 1 slots so that
// lengths 0 to kMaxName are all valid indexes, and each slot holds positions in commands_. For
// example load_crawl, save_crawl and crawl_site, ten characters each, share slot 10. A longer name
// stays in commands_ but gets no slot, so find cannot reach it; raise kMaxName before adding such
// a command.
CommandTable::CommandTable(std::vector<CommandSpec> commands)
    : commands_(std::move(commands)), by_length_(kMaxName + 1) {
    for (std::size_t i = 0; i < commands_.size(); ++i)
        if (commands_[i].name.size() <= kMaxName) by_length_[commands_[i].name.size()].push_back(i);
}

// Answers the spec with exactly this name, or null when there is none, so callers must check
// before using it. The pointer leads into the table's own list and is valid as long as the table
// lives.
const CommandSpec* CommandTable::find(std::string_view name) const {
    // Must come before the lookup below: a longer name would index past the end of by_length_.
    if (name.size() > kMaxName) return nullptr;
    // Only names of the same length are compared, in table order. Looking up crawl_site compares
    // load_crawl and save_crawl first and then matches; an empty name reaches slot 0, which holds
    // nothing in the built-in table.
    for (std::size_t index : by_length_[name.size()])
        if (commands_[index].name == name) return &commands_[index];
    return nullptr;
}

// Builds the table on the first call and answers the same one afterwards; the language makes this
// first initialisation happen once even when several threads call together.
const CommandTable& command_table() {
    // Allocated and never deleted, so the table is not torn down with other static objects at
    // exit. Spec pointers obtained from find stay valid until the process ends.
    static const CommandTable* table = new CommandTable(all_commands());
    return *table;
}

}  // namespace lk::shell
