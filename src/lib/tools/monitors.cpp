/*
 * Stores page monitors, checks their pages on demand and keeps a snapshot of each completed check.
 * run_local_monitor reads the URL and last content hash under the lock, fetches the page without
 * it, then locks again to insert the snapshot and read it back. Whether content changed is not a
 * stored column: hash_changed derives it from two neighbouring hashes, both after a check and in
 * the history. Helpers that take a bare connection expect the caller to hold the lock.
 */
#include "lib/tools/monitors.h"

#include <chrono>
#include <utility>

#include "lib/network/public_destination.h"
#include "platform/base/strings.h"
#include "platform/crypto/siphash.h"
#include "platform/http/client.h"
#include "platform/url/url.h"

namespace lk::tools {
namespace {

constexpr std::chrono::seconds kCheckTimeout{30};
constexpr unsigned kCheckRedirects = 10;

// read_snapshot reads these by position, so the order here and the indexes there must change
// together. The history query appends its own column after them, at index 7.
constexpr const char* kSnapshotColumns = "id,status,response_ms,content_hash,noindex,error,created_at";

// Status columns keep their low 16 bits, as the stored value was written from one.
uint16_t low_16_bits(int64_t value) { return static_cast<uint16_t>(static_cast<uint64_t>(value) & 0xFFFF); }

Result<LocalMonitorSnapshot> read_snapshot(db::Statement& row) {
    LocalMonitorSnapshot snapshot;
    TRY(snapshot.id, row.column_i64(0));
    TRY(int64_t status, row.column_i64(1));
    // A stored 65,736 would read back as 200, since 65,736 - 65,536 = 200.
    snapshot.status = low_16_bits(status);
    TRY(snapshot.responseMs, row.column_i64(2));
    TRY(snapshot.contentHash, row.column_text(3));
    TRY(int64_t noindex, row.column_i64(4));
    snapshot.noindex = noindex != 0;
    TRY(snapshot.error, row.column_text(5));
    TRY(snapshot.createdAt, row.column_text(6));
    return snapshot;
}

// Text that is not a JSON array of strings gives an empty list, so one bad row does not fail the
// whole listing.
std::vector<std::string> channels_from_text(const std::string& text) {
    auto parsed = json::from_text<std::vector<std::string>>(text);
    return parsed.ok() ? std::move(parsed).value() : std::vector<std::string>();
}

// The URL and previous hash of an enabled monitor, read under the lock.
struct CheckTarget {
    std::string url;
    std::string previous_hash;
};

Result<CheckTarget> read_check_target(Guarded<db::Connection>& db, int64_t monitor_id) {
    TRY(auto connection, db.lock());
    auto url = connection->query_text("SELECT url FROM local_monitor_rules WHERE id=?1 AND enabled=1", {monitor_id});
    // A disabled monitor, an unknown id and a failing query all end in this same text.
    if (!url.ok()) return Error(std::string(kMonitorNotFoundText));
    CheckTarget target{std::move(url).value(), {}};
    // With no snapshot yet the hash stays empty, which hash_changed takes as nothing to compare
    // with.
    if (auto latest = local_monitor_snapshot(*connection, monitor_id, 0)) target.previous_hash = latest->contentHash;
    return target;
}

// What one fetch gives: the final status and text, or status 0 and the client's message.
struct CheckOutcome {
    uint16_t status = 0;
    std::string text;
    std::string error;
};

// A request that gets no response is an outcome, not an Error, so the caller still records it as a
// snapshot with status 0. Only a client that cannot be created fails the call.
Result<CheckOutcome> fetch_monitored_page(const url::Url& url, const SiteAccess& access) {
    http::ClientConfig config;
    config.proxy_mode = http::ProxyMode::kEnvironment;
    config.redirect_limit = kCheckRedirects;
    config.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kCheckTimeout);
    // Every redirect target is held to the same policy as the monitor's own URL, and each
    // connection goes to the addresses that passed it.
    config.destination_guard = network::public_destination_guard(access.policy());
    config.user_agent = access.user_agent;
    TRY(http::Client client, http::Client::create(std::move(config)));

    CheckOutcome outcome;
    Result<http::Response> response = client.fetch(http::Request::get(std::string(url.href())));
    if (!response.ok()) {
        outcome.error = response.message();
        return outcome;
    }
    outcome.status = response->status;
    // An unreadable body (cut off, too large) leaves the text empty and no error: the status
    // is still the page's answer.
    if (Result<std::string> text = response->text(); text.ok()) outcome.text = std::move(text).value();
    return outcome;
}

}  // namespace

// An empty hash on either side means no text was available, so it never counts as a change. For
// hashes A, empty, B in a row, neither the second nor the third is reported as changed.
bool hash_changed(const std::optional<std::string>& previous, std::string_view current) {
    return previous.has_value() && !previous->empty() && !current.empty() && *previous != current;
}

// Empty text gives an empty hash rather than the hash of nothing, which hash_changed depends on.
// The result is compared with stored values, so a different hash function would make unchanged
// pages look changed on their next check.
std::string monitor_content_hash(std::string_view text) {
    if (text.empty()) return {};
    return hex_lower(crypto::standard_text_hash(text), 16);
}

bool text_declares_noindex(std::string_view text) {
    if (text.empty()) return false;
    const std::string lowered = ascii_lower(text);
    // A text search, not HTML parsing: the two strings may stand anywhere and need not share a
    // tag. Lower-casing first lets NAME="Robots" and NOINDEX match.
    return lowered.find("name=\"robots\"") != std::string::npos && lowered.find("noindex") != std::string::npos;
}

Result<int64_t> create_local_monitor(Guarded<db::Connection>& db, const LocalMonitorInput& input) {
    Result<url::Url> parsed = url::parse(input.url);
    if (!parsed.ok()) return Error(std::string(kEnterValidUrlText));
    // Only the syntax and scheme are judged here; the access policy is applied by
    // run_local_monitor at each check.
    if (parsed->scheme() != "http" && parsed->scheme() != "https") return Error(std::string(kOnlyHttpSupportedText));

    TRY(auto connection, db.lock());
    // Zero and negative intervals are stored as 1 minute.
    const int64_t interval = input.intervalMinutes >= 1 ? input.intervalMinutes : 1;
    const std::string channels = json::to_text(input.alertChannels);
    TRY_STATUS(connection
                   ->execute("INSERT INTO local_monitor_rules(project_id,name,url,expected_status,interval_minutes,"
                             "alert_channels) VALUES(?1,?2,?3,?4,?5,?6)",
                             {input.projectId, input.name, input.url, input.expectedStatus, interval, channels})
                   );
    // Still under the lock taken above, so no other insert can have replaced the id.
    return connection->last_insert_rowid();
}

Result<std::vector<LocalMonitor>> list_local_monitors(Guarded<db::Connection>& db, const std::string& project_id) {
    TRY(auto connection, db.lock());
    db::Connection& conn = *connection;
    return conn.query_rows(
        "SELECT id,project_id,name,url,expected_status,interval_minutes,alert_channels,enabled,created_at "
        "FROM local_monitor_rules WHERE project_id=?1 ORDER BY id DESC",
        {project_id}, [&](db::Statement& row) -> Result<LocalMonitor> {
            LocalMonitor monitor;
            TRY(monitor.id, row.column_i64(0));
            TRY(monitor.projectId, row.column_text(1));
            TRY(monitor.name, row.column_text(2));
            TRY(monitor.url, row.column_text(3));
            TRY(int64_t expected, row.column_i64(4));
            monitor.expectedStatus = low_16_bits(expected);
            TRY(monitor.intervalMinutes, row.column_i64(5));
            TRY(std::string channels, row.column_text(6));
            monitor.alertChannels = channels_from_text(channels);
            TRY(int64_t enabled, row.column_i64(7));
            monitor.enabled = enabled != 0;
            TRY(monitor.createdAt, row.column_text(8));
            // Runs a second query per monitor on the connection already locked, inside the row
            // callback. A monitor without snapshots gets no latest value, and latest does not have
            // its changed flag worked out here.
            monitor.latest = local_monitor_snapshot(conn, monitor.id, 0);
            return monitor;
        });
}

Status delete_local_monitor(Guarded<db::Connection>& db, int64_t monitor_id) {
    TRY(auto connection, db.lock());
    // An id that matches no row deletes nothing and still succeeds.
    TRY_STATUS(connection->execute("DELETE FROM local_monitor_rules WHERE id=?1", {monitor_id}));
    return ok_status();
}

Result<std::vector<LocalMonitorSnapshot>> local_monitor_history(Guarded<db::Connection>& db, int64_t monitor_id) {
    TRY(auto connection, db.lock());
    // The window runs over every snapshot before the limit, so the oldest row returned is still
    // compared with its real predecessor.
    return connection->query_rows(
        lk::cat("SELECT ", kSnapshotColumns,
                ",LAG(content_hash) OVER(ORDER BY id) FROM local_monitor_snapshots WHERE monitor_id=?1 "
                "ORDER BY id DESC LIMIT 500"),
        {monitor_id}, [](db::Statement& row) -> Result<LocalMonitorSnapshot> {
            TRY(LocalMonitorSnapshot snapshot, read_snapshot(row));
            // Null for the monitor's first snapshot, which therefore reads as unchanged. The
            // window runs in ascending id order although the rows come newest first, so this is
            // the older neighbour's hash.
            TRY(std::optional<std::string> previous, row.column_optional_text(7));
            snapshot.changed = hash_changed(previous, snapshot.contentHash);
            return snapshot;
        });
}

// Offset 0 is the newest snapshot, 1 the one before it. A failed query and a missing row both give
// nothing.
std::optional<LocalMonitorSnapshot> local_monitor_snapshot(db::Connection& connection, int64_t monitor_id,
                                                           int64_t offset) {
    auto snapshot = connection.query_row(
        lk::cat("SELECT ", kSnapshotColumns,
                " FROM local_monitor_snapshots WHERE monitor_id=?1 ORDER BY id DESC LIMIT 1 OFFSET ?2"),
        {monitor_id, offset}, read_snapshot);
    if (!snapshot.ok()) return std::nullopt;
    return std::move(snapshot).value();
}

Result<LocalMonitorSnapshot> run_local_monitor(Guarded<db::Connection>& db, int64_t monitor_id,
                                               const SiteAccess& access) {
    // The lock taken inside is released on return, before the network is used.
    TRY(CheckTarget target, read_check_target(db, monitor_id));
    Result<url::Url> url = url::parse(target.url);
    if (!url.ok()) return Error(std::string(kInvalidMonitorUrlText));
    // Judged again on every check, before any request is sent, because creating the monitor did
    // not apply the policy.
    TRY_STATUS(network::validate_public_url(*url, access.policy()));

    // A steady clock, so an adjustment of the system time during the fetch cannot distort the
    // duration.
    const auto started = std::chrono::steady_clock::now();
    TRY(CheckOutcome outcome, fetch_monitored_page(*url, access));
    const bool noindex = text_declares_noindex(outcome.text);
    const std::string hash = monitor_content_hash(outcome.text);
    // Taken after the scan and the hash, so the figure covers the whole check.
    const int64_t response_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    // Uses the hash read before the fetch; once the insert below is done, the newest stored hash
    // is this check's own.
    const bool changed = hash_changed(target.previous_hash, hash);

    TRY(auto connection, db.lock());
    TRY_STATUS(connection
                   ->execute("INSERT INTO local_monitor_snapshots(monitor_id,status,response_ms,content_hash,noindex,"
                             "error) VALUES(?1,?2,?3,?4,?5,?6)",
                             {monitor_id, outcome.status, response_ms, hash, noindex ? 1 : 0, outcome.error})
                   );
    // Read back for the id and creation time the database assigned. The lock has been held since
    // the insert, so the newest row for this monitor is the one just written.
    std::optional<LocalMonitorSnapshot> stored = local_monitor_snapshot(*connection, monitor_id, 0);
    if (!stored) return Error(std::string(kSnapshotNotSavedText));
    // Set by hand because read_snapshot fills only stored columns.
    stored->changed = changed;
    return std::move(*stored);
}

}  // namespace lk::tools
