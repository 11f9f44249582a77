#pragma once
// Per-row values (row JSON, search text) made on helper threads while the caller writes the
// rows before them. SQLite writes on one thread; the texts it is given are pure functions of
// the rows, so they are made a chunk ahead, the chunk split over a few threads, and handed to
// the writer in row order. Memory stays at two chunks of values whatever the crawl's size.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <thread>
#include <vector>

#include "platform/base/cores.h"
#include "platform/base/result.h"

namespace lk::storage {

namespace made_ahead_detail {

constexpr std::size_t kChunkRows = 1024;
constexpr std::size_t kMaxThreads = 4;

template <class T, class Make>
void make_chunk(std::size_t begin, std::size_t end, Make& make, std::vector<std::optional<T>>& out) {
    out.clear();
    out.resize(end - begin);
    const std::size_t threads =
        std::clamp<std::size_t>(usable_cores(), 1, kMaxThreads);
    const std::size_t per_thread = (end - begin + threads - 1) / threads;
    std::vector<std::thread> helpers;
    for (std::size_t from = begin + per_thread; from < end; from += per_thread) {
        const std::size_t to = std::min(end, from + per_thread);
        helpers.emplace_back([&make, &out, begin, from, to] {
            for (std::size_t i = from; i < to; ++i) out[i - begin].emplace(make(i));
        });
    }
    for (std::size_t i = begin, to = std::min(end, begin + per_thread); i < to; ++i) out[i - begin].emplace(make(i));
    for (std::thread& helper : helpers) helper.join();
}

}  // namespace made_ahead_detail

// Calls write(i, make(i)) for i = 0 .. count-1 in order, making the values of the next chunk
// while the current one is written. `make` runs on several threads at once and must only read
// shared state. The first failed write ends the walk with its status (the chunk being made is
// finished and dropped).
template <class Make, class Write>
Status write_made_ahead(std::size_t count, Make make, Write write) {
    using T = decltype(make(std::size_t{}));
    using made_ahead_detail::kChunkRows;
    std::vector<std::optional<T>> current;
    std::vector<std::optional<T>> next;
    if (count == 0) return ok_status();
    made_ahead_detail::make_chunk<T>(0, std::min(count, kChunkRows), make, current);
    for (std::size_t begin = 0; begin < count; begin += kChunkRows) {
        const std::size_t next_begin = begin + kChunkRows;
        std::thread ahead;
        if (next_begin < count) {
            ahead = std::thread([&, next_begin] {
                made_ahead_detail::make_chunk<T>(next_begin, std::min(count, next_begin + kChunkRows), make, next);
            });
        }
        Status written = ok_status();
        for (std::size_t i = 0; i < current.size() && written.ok(); ++i) written = write(begin + i, std::move(*current[i]));
        if (ahead.joinable()) ahead.join();
        if (!written.ok()) return written;
        std::swap(current, next);
    }
    return ok_status();
}

}  // namespace lk::storage
