#pragma once
// Proxy diagnosis and the per-project proxy tally. A diagnosis sends one GET to a target
// through each proxy of a pool in turn (a fresh client per proxy, at most 3 redirects, each
// redirect target held to the public-destination policy, 12 s, the body never read) and adds
// each outcome to proxy_health. Proxies are named by a label of scheme, host and port only:
// a proxy's user and password appear in no answer, row or message.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/guarded.h"
#include "platform/base/result.h"
#include "platform/db/connection.h"
#include "platform/json/record.h"
#include "platform/url/url.h"

namespace lk::network {

struct ProxyDiagnostic {
    std::string proxy;
    bool reachable = false;
    uint16_t status = 0;
    uint64_t latencyMs = 0;
    std::string error;
    bool operator==(const ProxyDiagnostic&) const = default;
};

struct ProxyHealth {
    std::string proxy;
    int64_t attempts = 0;
    int64_t successes = 0;
    double successRate = 0.0;
    double averageLatencyMs = 0.0;
    int64_t lastStatus = 0;
    std::string lastError;
    std::string updatedAt;
};

// "scheme://host" plus ":port" when the URL names one (a scheme's default port is dropped by
// the parser).
std::string proxy_label(const url::Url& proxy);

// Tests every proxy of the pool text against `target_url`, in pool order, one after another,
// then records the diagnostics under `project_id` unless it is blank. Blocks the calling
// thread; holds the connection's lock only while recording.
Result<std::vector<ProxyDiagnostic>> diagnose_proxy_pool(Guarded<db::Connection>& db, const std::string& project_id,
                                                         const std::string& proxy_urls, std::string_view target_url);

// One upsert per diagnostic, in order, without a transaction; the first failure ends the
// loop and the rows written before it stay.
Status record_proxy_health(db::Connection& db, std::string_view project_id,
                           const std::vector<ProxyDiagnostic>& diagnostics);

// The project's tally, best success ratio first, then lowest mean latency.
Result<std::vector<ProxyHealth>> list_proxy_health(Guarded<db::Connection>& db, std::string_view project_id);
Status clear_proxy_health(Guarded<db::Connection>& db, std::string_view project_id);

}  // namespace lk::network

template <>
struct lk::json::Record<lk::network::ProxyDiagnostic> {
    using P = lk::network::ProxyDiagnostic;
    static constexpr std::string_view name = "ProxyDiagnostic";
    static constexpr auto fields = std::make_tuple(
        lk::json::required("proxy", &P::proxy), lk::json::required("reachable", &P::reachable),
        lk::json::required("status", &P::status), lk::json::required("latencyMs", &P::latencyMs),
        lk::json::required("error", &P::error));
};

template <>
struct lk::json::Record<lk::network::ProxyHealth> {
    using P = lk::network::ProxyHealth;
    static constexpr std::string_view name = "ProxyHealth";
    static constexpr auto fields = std::make_tuple(
        lk::json::required("proxy", &P::proxy), lk::json::required("attempts", &P::attempts),
        lk::json::required("successes", &P::successes), lk::json::required("successRate", &P::successRate),
        lk::json::required("averageLatencyMs", &P::averageLatencyMs),
        lk::json::required("lastStatus", &P::lastStatus), lk::json::required("lastError", &P::lastError),
        lk::json::required("updatedAt", &P::updatedAt));
};
