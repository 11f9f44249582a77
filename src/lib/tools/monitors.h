#pragma once
// Local page monitors: per-project rules naming one HTTP(S) page, and the snapshots of their
// checks, all in the local database. The interface decides when a monitor is due; the core
// only stores rules, runs one check when asked and reads the history back.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/tools/local_monitor_input.h"
#include "platform/base/guarded.h"
#include "lib/tools/site_access.h"
#include "platform/base/result.h"
#include "platform/db/connection.h"
#include "platform/json/record.h"

namespace lk::tools {

inline constexpr std::string_view kEnterValidUrlText = "Enter a valid HTTP(S) URL";
inline constexpr std::string_view kOnlyHttpSupportedText = "Only HTTP(S) URLs are supported";
inline constexpr std::string_view kMonitorNotFoundText = "Local monitor not found";
inline constexpr std::string_view kInvalidMonitorUrlText = "Invalid monitor URL";
inline constexpr std::string_view kSnapshotNotSavedText = "Could not save local snapshot";
inline constexpr size_t kMonitorHistoryLimit = 500;

struct LocalMonitorSnapshot {
    int64_t id = 0;
    uint16_t status = 0;
    int64_t responseMs = 0;
    std::string contentHash;
    bool noindex = false;
    std::string error;
    std::string createdAt;
    bool changed = false;
    bool operator==(const LocalMonitorSnapshot&) const = default;
};

struct LocalMonitor {
    int64_t id = 0;
    std::string projectId;
    std::string name;
    std::string url;
    uint16_t expectedStatus = 0;
    int64_t intervalMinutes = 0;
    std::vector<std::string> alertChannels;
    bool enabled = true;
    std::string createdAt;
    std::optional<LocalMonitorSnapshot> latest;
};

// A snapshot differs from the one before it only when both read a body and the hashes differ:
// an empty hash (no body) never counts as a change, on either side.
bool hash_changed(const std::optional<std::string>& previous, std::string_view current);

// The monitor's content hash: SipHash-1-3 of the text as 16 zero-padded lower-case hex digits;
// "" for an empty text. (Crawl rows write their own hash without the padding; the two are not
// compared with each other.)
std::string monitor_content_hash(std::string_view text);

// Whether a page's text asks not to be indexed: after ASCII lower-casing it holds both
// name="robots" and noindex, anywhere. Headers are not looked at.
bool text_declares_noindex(std::string_view text);

Result<int64_t> create_local_monitor(Guarded<db::Connection>& db, const LocalMonitorInput& input);
Result<std::vector<LocalMonitor>> list_local_monitors(Guarded<db::Connection>& db,
                                                      const std::string& project_id);
Status delete_local_monitor(Guarded<db::Connection>& db, int64_t monitor_id);
Result<std::vector<LocalMonitorSnapshot>> local_monitor_history(Guarded<db::Connection>& db,
                                                                int64_t monitor_id);

// The snapshot `offset` places behind the newest, with `changed` false; nothing when there is
// none or it cannot be read. The caller holds the connection.
std::optional<LocalMonitorSnapshot> local_monitor_snapshot(db::Connection& connection, int64_t monitor_id,
                                                           int64_t offset);

// One check: fetches the monitor's page (blocking the calling thread; the lock is not held
// while it waits) with the access's User-Agent, the page and every redirect held to its
// policy, stores the snapshot and answers it with its change mark.
Result<LocalMonitorSnapshot> run_local_monitor(Guarded<db::Connection>& db, int64_t monitor_id,
                                               const SiteAccess& access = {});

}  // namespace lk::tools

template <>
struct lk::json::Record<lk::tools::LocalMonitorSnapshot> {
    using T = lk::tools::LocalMonitorSnapshot;
    static constexpr std::string_view name = "LocalMonitorSnapshot";
    static constexpr auto fields = std::make_tuple(
        required("id", &T::id), required("status", &T::status), required("responseMs", &T::responseMs),
        required("contentHash", &T::contentHash), required("noindex", &T::noindex), required("error", &T::error),
        required("createdAt", &T::createdAt), required("changed", &T::changed));
};

template <>
struct lk::json::Record<lk::tools::LocalMonitor> {
    using T = lk::tools::LocalMonitor;
    static constexpr std::string_view name = "LocalMonitor";
    static constexpr auto fields = std::make_tuple(
        required("id", &T::id), required("projectId", &T::projectId), required("name", &T::name),
        required("url", &T::url), required("expectedStatus", &T::expectedStatus),
        required("intervalMinutes", &T::intervalMinutes), required("alertChannels", &T::alertChannels),
        required("enabled", &T::enabled), required("createdAt", &T::createdAt), optional("latest", &T::latest));
};
