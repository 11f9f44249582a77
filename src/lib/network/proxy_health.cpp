/*
 * Tests each proxy of a pool against one target and keeps running health totals per project. A
 * diagnosis checks the pool and the target first, probes the proxies one after another, then adds
 * the outcomes to the proxy_health table. Listing derives success rates and average latencies from
 * those totals, so no single probe is kept. Rows are keyed by project and proxy label, never by
 * the full proxy URL.
 */
#include "lib/network/proxy_health.h"

#include <chrono>
#include <utility>

#include "lib/network/proxy_pool.h"
#include "lib/network/public_destination.h"
#include "platform/base/strings.h"
#include "platform/http/client.h"
#include "platform/text/unicode.h"

namespace lk::network {

namespace {

constexpr unsigned kDiagnosisRedirectLimit = 3;
constexpr std::chrono::seconds kDiagnosisTimeout{12};

// Keeps the two forms of a proxy apart: the client connects with the URL, while results, and
// through them the database, get only the label.
struct PoolEntry {
    std::string url;  // as typed, credentials included: only ever handed to the client
    std::string label;
};

// Failures leave by two routes. A client that cannot be built goes to build_failure and ends the
// diagnosis; a request that fails is a normal result, stored in the diagnostic's error with
// reachable left unset.
ProxyDiagnostic test_proxy(const PoolEntry& entry, const url::Url& target, const std::vector<std::string>& pins,
                           Status& build_failure) {
    ProxyDiagnostic diagnostic;
    diagnostic.proxy = entry.label;
    const auto started = std::chrono::steady_clock::now();
    // Counted from before the client is built, on a clock that does not jump when the system time
    // changes.
    auto elapsed_ms = [&] {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - started)
                                         .count());
    };

    http::ClientConfig config;
    config.proxy_mode = http::ProxyMode::kUrl;
    config.proxy = entry.url;
    config.redirect_limit = kDiagnosisRedirectLimit;
    config.timeout = kDiagnosisTimeout;
    // Every redirect target passes the same policy as the target itself.
    config.destination_guard = public_destination_guard();
    Result<http::Client> client = http::Client::create(std::move(config));
    if (!client.ok()) {
        build_failure = std::move(client).error();
        return diagnostic;
    }

    http::Request request = http::Request::get(std::string(target.href()));
    request.pinned_addresses = pins;
    // The head is enough to prove the proxy works, so page size does not add to the latency.
    request.on_head = [](const http::ResponseHead&) { return http::HeadAction::kSkipBody; };
    Result<http::Response> response = client->fetch(std::move(request));
    // Taken before the outcome is looked at, so failed attempts have a latency too; a proxy that
    // times out adds about 12,000 ms to its total.
    diagnostic.latencyMs = elapsed_ms();
    if (response.ok()) {
        // Any HTTP answer counts as reachable, even a 404 or 500; the status is kept beside it for
        // the reader to judge.
        diagnostic.reachable = true;
        diagnostic.status = response->status;
    } else {
        diagnostic.error = response.message();
    }
    return diagnostic;
}

}  // namespace

std::string proxy_label(const url::Url& proxy) {
    std::string label = cat(proxy.scheme(), "://", proxy.host());
    if (proxy.port()) label += cat(":", *proxy.port());
    return label;
}

Result<std::vector<ProxyDiagnostic>> diagnose_proxy_pool(Guarded<db::Connection>& db, const std::string& project_id,
                                                         const std::string& proxy_urls, std::string_view target_url) {
    TRY(std::vector<std::string> urls, parse_proxy_urls(proxy_urls));
    if (urls.empty()) return Error("Add at least one HTTP(S), SOCKS5 or SOCKS5H proxy URL");
    Result<url::Url> target = url::parse(target_url);
    if (!target.ok()) return Error("Enter a valid absolute diagnostic URL");
    // Resolved and approved once for the whole pool, so a refused target stops the call before any
    // proxy is contacted.
    TRY(std::vector<IpAddress> approved, resolve_public_destination(*target));
    // The first hop goes to the addresses just approved, so the target is not looked up twice.
    std::vector<std::string> pins;
    for (const IpAddress& address : approved) pins.push_back(address.text());

    // An entry the client cannot use fails the whole diagnosis before any proxy is tried,
    // with a message that never repeats the entry.
    std::vector<PoolEntry> entries;
    entries.reserve(urls.size());
    for (std::string& entry : urls) {
        Status usable = http::validate_proxy_url(entry);
        if (!usable.ok()) return Error(cat("Invalid proxy: ", usable.message()));
        Result<url::Url> parsed = url::parse(entry);
        if (!parsed.ok()) return Error(cat("Invalid proxy: ", parsed.message()));
        std::string label = proxy_label(*parsed);
        // The entry is moved from here, so the checks and the label, which need its text, have to
        // come first.
        entries.push_back({std::move(entry), std::move(label)});
    }

    std::vector<ProxyDiagnostic> diagnostics;
    diagnostics.reserve(entries.size());
    // Probes run in sequence, each with its own 12-second limit, so five dead proxies can block
    // the caller for about a minute.
    for (const PoolEntry& entry : entries) {
        Status build_failure;
        ProxyDiagnostic diagnostic = test_proxy(entry, *target, pins, build_failure);
        // Results gathered so far are dropped, and nothing is recorded for this run.
        if (!build_failure.ok()) return std::move(build_failure).error();
        diagnostics.push_back(std::move(diagnostic));
    }

    // A blank project id means diagnose without recording. The lock is taken only now, so other
    // users of the database do not wait while the proxies are probed.
    if (!text::trim(project_id).empty()) {
        TRY(auto connection, db.lock());
        TRY_STATUS(record_proxy_health(connection.get(), project_id, diagnostics));
    }
    return diagnostics;
}

// Adds one attempt per diagnostic to its row. A row with 3 attempts, 2 successes and 900 ms, after
// a reachable probe of 300 ms, holds 4, 3 and 1200. Status and error are replaced, so a success
// overwrites the last failure's text.
Status record_proxy_health(db::Connection& db, std::string_view project_id,
                           const std::vector<ProxyDiagnostic>& diagnostics) {
    if (diagnostics.empty()) return ok_status();
    TRY(db::Statement upsert,
        db.prepare("INSERT INTO proxy_health(project_id,proxy,attempts,successes,latency_total_ms,last_status,"
                   "last_error) VALUES(?1,?2,1,?3,?4,?5,?6) ON CONFLICT(project_id,proxy) DO UPDATE SET "
                   "attempts=proxy_health.attempts+1,successes=proxy_health.successes+excluded.successes,"
                   "latency_total_ms=proxy_health.latency_total_ms+excluded.latency_total_ms,"
                   "last_status=excluded.last_status,last_error=excluded.last_error,updated_at=CURRENT_TIMESTAMP"));
    for (const ProxyDiagnostic& d : diagnostics) {
        // Reachability is bound as 1 or 0 so that the statement can add it straight to the
        // successes.
        TRY_STATUS(upsert.execute({project_id, d.proxy, d.reachable ? 1 : 0, static_cast<int64_t>(d.latencyMs),
                                   d.status, d.error}));
    }
    return ok_status();
}

Result<std::vector<ProxyHealth>> list_proxy_health(Guarded<db::Connection>& db, std::string_view project_id) {
    TRY(auto connection, db.lock());
    // The 100.0 and 1.0 factors force fractional division: 3 successes in 4 attempts with 1200 ms
    // give 75.0 and 300.0. The best success rate comes first, and equal rates are ordered by lower
    // average latency.
    return connection->query_rows(
        "SELECT proxy,attempts,successes,"
        "CASE WHEN attempts=0 THEN 0.0 ELSE successes*100.0/attempts END,"
        "CASE WHEN attempts=0 THEN 0.0 ELSE latency_total_ms*1.0/attempts END,"
        "last_status,last_error,updated_at FROM proxy_health WHERE project_id=?1 "
        "ORDER BY successes*1.0/attempts DESC,latency_total_ms*1.0/attempts ASC",
        {project_id}, [](db::Statement& row) -> Result<ProxyHealth> {
            // Columns are read by position, so a change to the SELECT list must be matched here.
            ProxyHealth health;
            TRY(health.proxy, row.column_text(0));
            TRY(health.attempts, row.column_i64(1));
            TRY(health.successes, row.column_i64(2));
            TRY(health.successRate, row.column_double(3));
            TRY(health.averageLatencyMs, row.column_double(4));
            TRY(health.lastStatus, row.column_i64(5));
            TRY(health.lastError, row.column_text(6));
            TRY(health.updatedAt, row.column_text(7));
            return health;
        });
}

// Deletes the totals themselves, so the next diagnosis starts again from one attempt; a project
// without rows still succeeds.
Status clear_proxy_health(Guarded<db::Connection>& db, std::string_view project_id) {
    TRY(auto connection, db.lock());
    TRY_STATUS(connection->execute("DELETE FROM proxy_health WHERE project_id=?1", {project_id}));
    return ok_status();
}

}  // namespace lk::network
