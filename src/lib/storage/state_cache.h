#pragma once
// What a page of a stored crawl worked out, kept for the next page in the same state of the
// file (the page query's remembered matches, its walk's counts and lists).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/base/result.h"
#include "platform/db/connection.h"

namespace lk::storage {

// The state of the file a connection reads: its serial, the file's data and schema versions
// (which move when any other connection commits) and the connection's own change count, so any
// write anywhere gives another state.
struct FileState {
    uint64_t connection = 0;
    int64_t data_version = 0;
    int64_t schema_version = 0;
    int64_t own_changes = 0;

    bool operator==(const FileState&) const = default;
};

inline Result<FileState> file_state(db::Connection& connection) {
    FileState state;
    state.connection = connection.serial();
    TRY(state.data_version, connection.query_i64("PRAGMA data_version"));
    TRY(state.schema_version, connection.query_i64("PRAGMA schema_version"));
    state.own_changes = connection.total_changes();
    return state;
}

// What a few recent pages worked out, kept for the next page of the same state of the file: the
// results browser asks for page after page of one filter, and with a search or over a whole tab
// every page would otherwise walk all the candidates again. An entry is only used for the same
// connection in the same state (its key's `state`), so any write anywhere makes every entry
// unusable. `weight` bounds what the entries hold together.
template <class Key, class Value>
class StateCache {
public:
    StateCache(size_t max_entries, size_t max_weight, size_t (*weight)(const Value&))
        : max_entries_(max_entries), max_weight_(max_weight), weight_(weight) {}

    std::optional<Value> find(const Key& key) {
        std::lock_guard<std::mutex> hold(mutex_);
        for (const auto& [entry_key, value] : entries_)
            if (entry_key == key) return value;
        return std::nullopt;
    }

    void put(Key key, Value value) {
        const size_t weight = weight_(value);
        if (weight > max_weight_) return;
        std::lock_guard<std::mutex> hold(mutex_);
        // Entries of another state of the file can never be used again.
        std::erase_if(entries_, [&](const auto& entry) {
            const FileState& old = entry.first.state;
            return old.connection == key.state.connection && !(old == key.state);
        });
        size_t held = 0;
        for (const auto& entry : entries_) held += weight_(entry.second);
        while (!entries_.empty() && (entries_.size() >= max_entries_ || held + weight > max_weight_)) {
            held -= weight_(entries_.front().second);
            entries_.pop_front();
        }
        entries_.emplace_back(std::move(key), std::move(value));
    }

private:
    const size_t max_entries_;
    const size_t max_weight_;
    size_t (*const weight_)(const Value&);
    std::mutex mutex_;
    std::deque<std::pair<Key, Value>> entries_;
};

// Positions in some order, shared between a cache and the pages that read them.
using MatchList = std::shared_ptr<const std::vector<int64_t>>;

}  // namespace lk::storage
