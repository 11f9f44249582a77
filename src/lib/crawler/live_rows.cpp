#include "lib/crawler/live_rows.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/crawler/job_state.h"
#include "lib/crawler/parallel_slices.h"
#include "lib/storage/crawl_facets.h"
#include "lib/storage/stored_rows.h"
#include "platform/db/connection.h"

namespace lk::crawler {

namespace {

constexpr uint64_t kCheckpointEvery = 10;
// The rows a job's checkpoint writer may be behind its crawl before the crawl waits for it.
constexpr uint64_t kMaxWriterLagRows = 50;
// Reads back of at least this many rows are parsed on several threads, this many at a time.
constexpr size_t kParallelParseRows = 128;
constexpr size_t kParsedTogetherRows = 256;

// Whether a list may take the rows of this publisher: a job's crawl writes only into its own
// job's list; a crawl without a job id writes into whatever the project has.
bool owned_by(const std::string& owner, const std::optional<std::string>& job_id) {
    return !job_id || owner == *job_id;
}

// The connection this thread's checkpoints go through, opened on first use and kept while the
// path stays the same: a crawl checkpoints every tenth row, and opening and closing a connection
// each time cost more than writing the rows. It closes when its thread ends.
Result<db::Connection*> checkpoint_connection(const std::string& path) {
    struct Cached {
        std::string path;
        std::optional<db::Connection> connection;
    };
    thread_local Cached cached;
    if (!cached.connection || cached.path != path) {
        cached.connection.reset();
        TRY(db::Connection connection, db::Connection::open(path));
        // In WAL mode a commit without a sync of its own survives any crash of the process and
        // leaves the file sound after a power cut, which can only lose the last checkpoints:
        // a resume then crawls those rows again.
        TRY_STATUS(connection.execute_batch("PRAGMA synchronous=NORMAL"));
        cached.connection.emplace(std::move(connection));
        cached.path = path;
    }
    return &*cached.connection;
}

// The data file's path, as the start-up recorded it.
Result<std::string> local_db_path() {
    TRY(std::optional<std::string> recorded, recorded_db_path());
    if (!recorded) return Error(kLocalDatabaseUnavailableText);
    return *std::move(recorded);
}

// This thread's connection to the data file.
Result<db::Connection*> checkpoint_database() {
    TRY(std::string path, local_db_path());
    return checkpoint_connection(path);
}

}  // namespace

namespace {

const analysis::CrawlRow& row_at(const std::vector<analysis::CrawlRow>& rows, size_t i) { return rows[i]; }
const analysis::CrawlRow& row_at(const std::vector<SharedRow>& rows, size_t i) { return *rows[i]; }

SharedRow last_shared(const std::vector<analysis::CrawlRow>& rows) {
    return std::make_shared<const analysis::CrawlRow>(rows.back());
}
SharedRow last_shared(const std::vector<SharedRow>& rows) { return rows.back(); }

// The list's row at i is the crawl's own only when the crawl shares its rows.
const analysis::CrawlRow* shared_at(const std::vector<analysis::CrawlRow>&, size_t) { return nullptr; }
const analysis::CrawlRow* shared_at(const std::vector<SharedRow>& rows, size_t i) { return rows[i].get(); }

bool holds(const std::vector<analysis::CrawlRow>&, size_t) { return true; }
bool holds(const std::vector<SharedRow>& rows, size_t i) { return rows[i] != nullptr; }

// The crawl's rows from `base` on, as the checkpoint writer holds them: the rows before it are
// in the file already (or were never handed over), so a write that would need them writes none.
struct RowWindow {
    uint64_t base = 0;
    const std::deque<SharedRow>* rows = nullptr;
    size_t size() const { return static_cast<size_t>(base + rows->size()); }
};
const analysis::CrawlRow& row_at(const RowWindow& w, size_t i) { return *(*w.rows)[i - w.base]; }
const analysis::CrawlRow* shared_at(const RowWindow& w, size_t i) {
    return i >= w.base ? (*w.rows)[i - w.base].get() : nullptr;
}
bool holds(const RowWindow& w, size_t i) { return i >= w.base && (*w.rows)[i - w.base] != nullptr; }

// Answers the first position written when rows [that, size) were written in one committed
// transaction, nothing when nothing was written.
template <class Rows>
Result<std::optional<uint64_t>> persist_rows(const std::string& project_id, const Rows& rows,
                                             const std::optional<std::string>& job_id) {
    using Written = std::optional<uint64_t>;
    TRY(std::string path, local_db_path());
    std::string target_job;
    {
        TRY(auto jobs, CRAWL_JOBS().lock());
        auto found = jobs->find(project_id);
        if (job_id) {
            // The project belongs to another job now (or to none): these rows are not its rows.
            if (found == jobs->end() || found->second.jobId != *job_id) return Written();
            target_job = *job_id;
        } else if (found != jobs->end()) {
            target_job = found->second.jobId;
        }
    }
    TRY(db::Connection * open_connection, checkpoint_connection(path));
    db::Connection& connection = *open_connection;
    TRY(int64_t next, storage::next_live_row_position(connection, target_job));
    if (next < 0 || static_cast<uint64_t>(next) >= rows.size()) return Written();
    // Rows that left memory were in the file already; the file lost them, so nothing after
    // them can be written in its place.
    for (size_t i = static_cast<size_t>(next); i < rows.size(); ++i)
        if (!holds(rows, i)) return Written();
    // The rows' text is made before the transaction, which so holds the file's write lock only
    // for the inserts: a job's pause or stop, written by another connection, waits for no JSON.
    std::vector<std::string> texts;
    texts.reserve(rows.size() - static_cast<size_t>(next));
    for (size_t i = static_cast<size_t>(next); i < rows.size(); ++i) {
        TRY(std::string text, analysis::crawl_row_to_json(row_at(rows, i)));
        texts.push_back(std::move(text));
    }
    bool wrote = false;
    TRY_STATUS(connection.transaction([&]() -> Status {
        if (job_id) {
            // A start that took the project over after the map was read has cleared this job's
            // rows in the file already; writing them now would bring them back.
            Result<std::string> owner =
                connection.query_text("SELECT job_id FROM crawl_jobs WHERE project_id=?1", {project_id});
            if (owner.ok() && *owner != target_job) return ok_status();
        }
        TRY(db::Statement insert,
            connection.prepare("INSERT OR REPLACE INTO crawl_job_rows(job_id,position,row_json) VALUES(?1,?2,?3)"));
        for (size_t i = static_cast<size_t>(next); i < rows.size(); ++i)
            TRY_STATUS(insert.execute({target_job, static_cast<int64_t>(i), texts[i - static_cast<size_t>(next)]}));
        // Matching the job id too keeps a row that a new start has just taken over untouched.
        TRY_STATUS(connection.execute(
            "UPDATE crawl_jobs SET url_count=?2,updated_at=CURRENT_TIMESTAMP WHERE project_id=?1 AND job_id=?3",
            {project_id, static_cast<int64_t>(rows.size()), target_job}));
        wrote = true;
        return ok_status();
    }));
    return wrote ? Written(static_cast<uint64_t>(next)) : Written();
}

// After rows [written, rows.size()) were written: they leave the job's own list, whose
// readers take them from the file from then on. Only a job's own list, and only while its writes
// follow each other from 0 and its rows up to there are the crawl's, which shows that the file's
// positions are the list's. The list may have grown since (the writes of a crawl's checkpoint
// writer follow its rows), never by another crawl's. Answers whether the list now counts those
// rows as checkpointed.
template <class Rows>
bool release_written(const std::string& project_id, const std::string& job_id, const Rows& rows, uint64_t written) {
    const size_t n = rows.size();
    auto live = LIVE_CRAWL_ROWS().lock();
    if (!live.ok()) return false;
    auto found = (*live)->find(project_id);
    if (found == (*live)->end() || found->second.jobId != job_id || found->second.checkpointed != written ||
        found->second.rows.size() < n)
        return false;
    LiveRows& list = found->second;
    for (size_t i = static_cast<size_t>(list.checkpointed); i < n; ++i)
        if (list.rows[i] && list.rows[i].get() == shared_at(rows, i)) list.rows[i].reset();
    list.checkpointed = n;
    return true;
}

template <class Rows>
uint64_t publish_rows(const std::optional<std::string>& project_id, const Rows& rows,
                      const std::optional<std::string>& job_id, CheckpointWriter* writer = nullptr) {
    if (!project_id) return 0;
    const size_t n = rows.size();
    if (n == 0) return 0;
    uint64_t checkpointed = 0;
    if (auto live = LIVE_CRAWL_ROWS().lock(); live.ok()) {
        auto found = (*live)->find(*project_id);
        LiveRows* list = nullptr;
        if (found == (*live)->end()) {
            // The list is made on demand for a crawl that is not a job; a job's list exists from
            // its start, so a missing one means the project's data was deleted meanwhile.
            if (!job_id) list = &(*live)->emplace(*project_id, LiveRows{}).first->second;
        } else if (owned_by(found->second.jobId, job_id)) {
            list = &found->second;
        }
        if (list) {
            list->rows.push_back(last_shared(rows));
            list->facets.add(*list->rows.back());
            if (job_id) checkpointed = list->checkpointed;
        }
    }
    if (n % kCheckpointEvery == 0 && !writer) {
        Result<std::optional<uint64_t>> written = persist_rows(*project_id, rows, job_id);
        if (job_id && written.ok() && *written && release_written(*project_id, *job_id, rows, **written))
            checkpointed = n;
    }
    if constexpr (std::is_same_v<Rows, std::vector<SharedRow>>) {
        if (writer && job_id) writer->queue(rows, n);
    }
    if (auto jobs = CRAWL_JOBS().lock(); jobs.ok()) {
        auto found = (*jobs)->find(*project_id);
        if (found != (*jobs)->end() && owned_by(found->second.jobId, job_id)) found->second.urlCount = n;
    }
    return checkpointed;
}

}  // namespace

uint64_t publish_live(const std::optional<std::string>& project_id, const std::vector<SharedRow>& rows,
                      const std::optional<std::string>& job_id) {
    return publish_rows(project_id, rows, job_id);
}

void publish_live(const std::optional<std::string>& project_id, const std::vector<analysis::CrawlRow>& rows,
                  const std::optional<std::string>& job_id) {
    publish_rows(project_id, rows, job_id);
}

uint64_t publish_live(const std::optional<std::string>& project_id, const std::vector<SharedRow>& rows,
                      const std::optional<std::string>& job_id, CheckpointWriter& writer) {
    return publish_rows(project_id, rows, job_id, &writer);
}

CheckpointWriter::CheckpointWriter(std::string project_id, std::string job_id, uint64_t first)
    : project_id_(std::move(project_id)),
      job_id_(std::move(job_id)),
      handed_(first),
      wanted_(first),
      done_(first),
      base_(first) {
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // No thread: each tenth row's checkpoint is written by the crawl itself, as it queues it.
    }
}

CheckpointWriter::~CheckpointWriter() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void CheckpointWriter::queue(const std::vector<SharedRow>& rows, uint64_t n) {
    std::unique_lock<std::mutex> hold(mutex_);
    // Rows the crawl has already let go of were in the file before they were handed over.
    for (; handed_ < n; ++handed_) incoming_.push_back(rows[static_cast<size_t>(handed_)]);
    if (n % kCheckpointEvery != 0) return;
    // A writer that falls behind (a machine busy with other work) holds the crawl back, so the
    // rows waiting for their checkpoint, and the job's end waiting for them, stay bounded.
    if (thread_.joinable()) idle_.wait(hold, [&] { return n <= done_ + kMaxWriterLagRows; });
    wanted_ = n;
    if (!thread_.joinable()) {
        hold.unlock();
        write_pending();
        return;
    }
    hold.unlock();
    wake_.notify_all();
}

void CheckpointWriter::abandon() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        ending_ = true;
        abandoned_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void CheckpointWriter::drain() {
    std::unique_lock<std::mutex> hold(mutex_);
    if (!thread_.joinable()) return;
    idle_.wait(hold, [this] { return done_ >= wanted_; });
}

void CheckpointWriter::run() {
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
        wake_.wait(hold, [this] { return ending_ || done_ < wanted_; });
        if (abandoned_ || (done_ >= wanted_ && ending_)) return;
        hold.unlock();
        write_pending();
        hold.lock();
        idle_.notify_all();
    }
}

// One checkpoint of every row handed over up to the last tenth asked for, as the crawl's own
// write of that tenth would have made it: from the file's first unsaved position, in one
// transaction. A failed write leaves its rows queued and the next tenth tries again.
void CheckpointWriter::write_pending() {
    uint64_t target = 0;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        target = wanted_;
        while (base_ + pending_.size() < target && !incoming_.empty()) {
            pending_.push_back(std::move(incoming_.front()));
            incoming_.pop_front();
        }
    }
    RowWindow window{base_, &pending_};
    if (window.size() == target) {
        Result<std::optional<uint64_t>> written = persist_rows(project_id_, window, std::optional<std::string>(job_id_));
        if (written.ok() && *written) {
            (void)release_written(project_id_, job_id_, window, **written);
            pending_.clear();
            base_ = target;
        }
    }
    std::lock_guard<std::mutex> hold(mutex_);
    done_ = target;
}

Status persist_live_rows(const std::string& project_id, const std::vector<analysis::CrawlRow>& rows,
                         const std::optional<std::string>& job_id) {
    TRY_STATUS(persist_rows(project_id, rows, job_id));
    return ok_status();
}

Status persist_live_rows(const std::string& project_id, const std::vector<SharedRow>& rows,
                         const std::optional<std::string>& job_id) {
    TRY_STATUS(persist_rows(project_id, rows, job_id));
    return ok_status();
}

void release_checkpointed_live_rows(const std::string& project_id, const std::string& job_id,
                                    const std::vector<SharedRow>& rows) {
    auto live = LIVE_CRAWL_ROWS().lock();
    if (!live.ok()) return;
    auto found = (*live)->find(project_id);
    if (found == (*live)->end() || found->second.jobId != job_id) return;
    std::vector<SharedRow>& list = found->second.rows;
    const size_t end = std::min<size_t>({found->second.checkpointed, list.size(), rows.size()});
    for (size_t i = 0; i < end; ++i)
        if (list[i] == rows[i]) list[i].reset();
}

void release_stored_live_rows(const std::string& project_id, const std::string& job_id) {
    auto live = LIVE_CRAWL_ROWS().lock();
    if (!live.ok()) return;
    auto found = (*live)->find(project_id);
    if (found == (*live)->end() || found->second.jobId != job_id) return;
    for (SharedRow& row : found->second.rows) row.reset();
}

namespace {

// The positions [lo, hi) of `rows` that are empty: the smallest range holding every one.
std::pair<size_t, size_t> empty_range(const std::vector<SharedRow>& rows) {
    size_t lo = rows.size(), hi = 0;
    for (size_t k = 0; k < rows.size(); ++k) {
        if (rows[k]) continue;
        lo = std::min(lo, k);
        hi = k + 1;
    }
    return {lo, hi};
}

// Fills the empty entries of rows[lo, hi) from `query` (position, row_json), bound to the range.
// The texts are read a few hundred at a time and parsed on several threads: parsing is most of
// a chunk's cost at the end of a job, and SQLite's part is one scan. Each batch is parsed while
// the next one is read (the parse writes only the entries of its own batch, which the read does
// not look at again), so the read's time hides behind the parse's instead of adding to it.
Status fill_from(db::Statement& query, uint64_t first, std::vector<SharedRow>& rows, const ReadRowHook& on_row) {
    using Texts = std::vector<std::pair<uint64_t, Result<std::string>>>;
    auto parse = [&rows, &on_row](Texts& texts) {
        parallel_slices(texts.size(), kParallelParseRows, [&](size_t from, size_t to) {
            for (size_t t = from; t < to; ++t) {
                std::optional<analysis::CrawlRow> row = analysis::parse_stored_row(texts[t].second);
                if (!row) continue;
                // Made non-const, so that a reader holding the only pointer may move the row out.
                SharedRow& filled = rows[texts[t].first];
                filled = std::make_shared<analysis::CrawlRow>(std::move(*row));
                if (on_row) on_row(texts[t].first, filled);
            }
        });
        texts.clear();
    };
    Texts reading, parsing;
    std::jthread parser;  // declared after the texts it parses: joined before they go
    auto hand_over = [&] {
        if (parser.joinable()) parser.join();
        std::swap(reading, parsing);
        try {
            parser = std::jthread([&parse, &parsing] { parse(parsing); });
        } catch (const std::system_error&) {
            parse(parsing);
        }
    };
    for (;;) {
        TRY(bool more, query.step());
        if (!more) break;
        TRY(int64_t position, query.column_i64(0));
        const uint64_t k = static_cast<uint64_t>(position) - first;
        if (position < 0 || k >= rows.size() || rows[k]) continue;
        reading.emplace_back(k, query.column_text(1));
        if (reading.size() == kParsedTogetherRows) hand_over();
    }
    if (parser.joinable()) parser.join();
    parse(reading);
    return ok_status();
}

// Reads the rows that left memory back: rows[k] is the list's row at position first + k. While
// the job runs they are in its checkpoints, written there as they were published, and are read
// as written (not classified again). The store of the job's crawl takes the checkpoints over part
// by part, each part's rows going into crawl_rows under the crawl id crawl_job_stores names, and
// records the crawl on the job's row with its last part: from then on every row is the stored
// crawl's, at the same positions, in its final form. One read transaction sees every row in one
// place or the other (a failed store's rows go back from crawl_rows to the checkpoints).
Status fill_from_checkpoints(const std::string& job_id, uint64_t first, std::vector<SharedRow>& rows,
                             const ReadRowHook& on_row = nullptr) {
    // Plain variables, not a structured binding: the read's lambda captures them, which not
    // every compiler of this code base accepts for bindings.
    size_t lo = 0, hi = 0;
    std::tie(lo, hi) = empty_range(rows);
    if (lo >= hi) return ok_status();
    TRY(db::Connection * connection, checkpoint_database());
    TRY_STATUS(connection->read_transaction([&]() -> Status {
        {
            TRY(db::Statement query, connection->prepare("SELECT position,row_json FROM crawl_job_rows WHERE job_id=?1 AND "
                                                         "position>=?2 AND position<?3 ORDER BY position"));
            TRY_STATUS(query.bind_all({job_id, static_cast<int64_t>(first + lo), static_cast<int64_t>(first + hi)}));
            TRY_STATUS(fill_from(query, first, rows, on_row));
        }
        std::tie(lo, hi) = empty_range(rows);
        if (lo >= hi) return ok_status();
        Result<int64_t> crawl_id = connection->query_i64(
            "SELECT crawl_id FROM crawl_jobs WHERE job_id=?1 AND crawl_id IS NOT NULL", {job_id});
        // A file no store has written in parts has no crawl_job_stores.
        if (!crawl_id.ok())
            crawl_id = connection->query_i64("SELECT crawl_id FROM crawl_job_stores WHERE job_id=?1", {job_id});
        if (!crawl_id.ok()) return ok_status();
        TRY(db::Statement query, connection->prepare("SELECT position,row_json FROM crawl_rows WHERE crawl_id=?1 AND "
                                                     "position>=?2 AND position<?3 ORDER BY position"));
        TRY_STATUS(query.bind_all({*crawl_id, static_cast<int64_t>(first + lo), static_cast<int64_t>(first + hi)}));
        return fill_from(query, first, rows, on_row);
    }));
    for (const SharedRow& row : rows)
        if (!row) return Error(kLiveRowsUnreadableText);
    return ok_status();
}

}  // namespace

Status read_checkpointed_rows(const std::string& job_id, uint64_t first, std::vector<SharedRow>& rows,
                              const ReadRowHook& on_row) {
    return fill_from_checkpoints(job_id, first, rows, on_row);
}

Status read_checkpointed_urls(const std::string& job_id, uint64_t first, uint64_t count,
                              std::vector<std::string>& urls) {
    urls.clear();
    if (count == 0) return ok_status();
    TRY(db::Connection * connection, checkpoint_database());
    TRY(db::Statement query, connection->prepare("SELECT position,json_extract(row_json,'$.url') FROM crawl_job_rows "
                                                 "WHERE job_id=?1 AND position>=?2 AND position<?3 ORDER BY position"));
    TRY_STATUS(query.bind_all({job_id, static_cast<int64_t>(first), static_cast<int64_t>(first + count)}));
    for (;;) {
        Result<bool> more = query.step();
        // A row whose text is not JSON stops the read, as it would stop reading the row.
        if (!more.ok()) return Error(kLiveRowsUnreadableText);
        if (!*more) break;
        TRY(int64_t position, query.column_i64(0));
        Result<std::string> url = query.column_text(1);
        if (!url.ok() || static_cast<uint64_t>(position) != first + urls.size()) return Error(kLiveRowsUnreadableText);
        urls.push_back(std::move(*url));
    }
    if (urls.size() != count) return Error(kLiveRowsUnreadableText);
    return ok_status();
}

ResumeRows live_rows_to_resume(const std::string& project_id, const std::optional<std::string>& job_id) {
    ResumeRows resume;
    {
        auto live = LIVE_CRAWL_ROWS().lock();
        if (!live.ok()) return {};
        auto found = (*live)->find(project_id);
        if (found == (*live)->end() || !owned_by(found->second.jobId, job_id)) return {};
        resume.rows = found->second.rows;
        resume.job_id = found->second.jobId;
    }
    while (resume.released < resume.rows.size() && !resume.rows[resume.released]) ++resume.released;
    // Rows leave memory from the front only; an empty entry further on is read back now, so that
    // the empty ones stay a prefix.
    std::vector<SharedRow> rest(resume.rows.begin() + static_cast<ptrdiff_t>(resume.released), resume.rows.end());
    if (!fill_from_checkpoints(resume.job_id, resume.released, rest).ok()) return {};
    std::copy(rest.begin(), rest.end(), resume.rows.begin() + static_cast<ptrdiff_t>(resume.released));
    return resume;
}

std::vector<analysis::CrawlRow> live_rows_for_resume(const std::string& project_id,
                                                     const std::optional<std::string>& job_id) {
    ResumeRows resume = live_rows_to_resume(project_id, job_id);
    if (!fill_from_checkpoints(resume.job_id, 0, resume.rows).ok()) return {};
    std::vector<analysis::CrawlRow> rows;
    rows.reserve(resume.rows.size());
    for (const SharedRow& row : resume.rows) rows.push_back(*row);
    return rows;
}

namespace {

// Copies rows [from, from + count) of the project's list, and tells the list's length. Only
// the pointers are taken under the lock: a crawl publishing meanwhile does not wait for the
// copies of the rows.
Result<std::pair<std::vector<analysis::CrawlRow>, uint64_t>> copy_live_slice(const std::string& project_id,
                                                                             uint64_t from, uint64_t count) {
    using Slice = std::pair<std::vector<analysis::CrawlRow>, uint64_t>;
    std::vector<SharedRow> shared;
    uint64_t total = 0, start = 0;
    std::string list_job;
    {
        TRY(auto live, LIVE_CRAWL_ROWS().lock());
        auto found = live->find(project_id);
        if (found == live->end()) return Slice(std::vector<analysis::CrawlRow>{}, 0);
        const auto& rows = found->second.rows;
        total = rows.size();
        start = std::min(from, total);
        const uint64_t end = start + std::min(count, total - start);
        shared.assign(rows.begin() + static_cast<ptrdiff_t>(start), rows.begin() + static_cast<ptrdiff_t>(end));
        list_job = found->second.jobId;
    }
    TRY_STATUS(fill_from_checkpoints(list_job, start, shared));
    std::vector<analysis::CrawlRow> copies;
    copies.reserve(shared.size());
    for (const SharedRow& row : shared) copies.push_back(*row);
    return Slice(std::move(copies), total);
}

}  // namespace

Result<std::vector<analysis::CrawlRow>> get_live_crawl_rows(const std::string& project_id) {
    return get_live_crawl_rows_since(project_id, 0);
}

Result<storage::CrawlPage> get_live_crawl_page(const std::string& project_id, uint64_t offset, uint64_t limit) {
    const uint64_t count = limit == 0 ? 1 : std::min<uint64_t>(limit, storage::kMaxCrawlPageSize);
    TRY(auto slice, copy_live_slice(project_id, offset, count));
    return storage::CrawlPage{std::move(slice.first), static_cast<int64_t>(slice.second)};
}

Result<std::vector<analysis::CrawlRow>> get_live_crawl_rows_since(const std::string& project_id, uint64_t offset) {
    TRY(auto slice, copy_live_slice(project_id, offset, UINT64_MAX));
    return std::move(slice.first);
}

Result<storage::CrawlViewFacets> get_live_crawl_facets(const std::string& project_id) {
    LiveFacets counts;
    {
        TRY(auto live, LIVE_CRAWL_ROWS().lock());
        auto found = live->find(project_id);
        if (found == live->end()) return storage::CrawlViewFacets{};
        counts = found->second.facets;  // a few dozen tabs and labels
    }
    return std::move(counts).view();
}

void flush_live_crawl_rows() {
    LiveRowMap copy;
    {
        auto live = LIVE_CRAWL_ROWS().lock();
        if (!live.ok()) return;
        copy = **live;
    }
    for (const auto& [project_id, list] : copy) {
        // A list made by a crawl without a job carries no job id: it goes under the project's.
        std::optional<std::string> job_id;
        if (!list.jobId.empty()) job_id = list.jobId;
        (void)persist_live_rows(project_id, list.rows, job_id);
    }
}

}  // namespace lk::crawler
