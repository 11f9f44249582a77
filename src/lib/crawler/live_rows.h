#pragma once
// Live rows: every row a job's crawl makes is shown to the interface at once (LIVE_CRAWL_ROWS)
// and, every tenth row, checkpointed into crawl_job_rows so a restart can continue from there.
//
// A crawl that runs as a job passes its job id: its rows then go only into the live list and
// the checkpoint table of that job. Once the project's entry belongs to another job (a stop
// followed by a new start) or is gone (the project's data was deleted), the old crawl's rows
// go nowhere. A crawl without a job id (the crawl command with a live project) publishes into
// whatever job the project has, as the interface asked.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "lib/analysis/crawl_row.h"
#include "lib/crawler/job_state.h"
#include "lib/storage/crawl_facets.h"
#include "lib/storage/page_query.h"
#include "platform/base/result.h"

namespace lk::crawler {

inline constexpr const char* kLocalDatabaseUnavailableText = "Local database is unavailable";
// A row that left memory after its crawl ended could not be read back from its checkpoint.
inline constexpr const char* kLiveRowsUnreadableText = "The crawl's rows could not be read back from the database";

// Called by the crawl right after it appended a finished row to `rows`: appends that row to the
// project's live list, checkpoints at every tenth row and sets the job's urlCount. Never fails;
// does nothing without a project.
// The crawl passes its shared rows: the live list then holds the same row, not a copy.
//
// Answers how many of the crawl's first rows the job's own list now counts as checkpointed (0
// without a job id, or when the list is another job's). The list lets go of those rows as soon
// as their checkpoint is written, and the crawl may do the same with its own pointers: they are
// read back from crawl_job_rows from then on.
uint64_t publish_live(const std::optional<std::string>& project_id, const std::vector<SharedRow>& rows,
                      const std::optional<std::string>& job_id = std::nullopt);
void publish_live(const std::optional<std::string>& project_id, const std::vector<analysis::CrawlRow>& rows,
                  const std::optional<std::string>& job_id = std::nullopt);

// A job's checkpoints written on a thread of their own, so that the crawl goes on with its next
// rows while the JSON and the transaction of every tenth row are made. The crawl publishes with
// `publish_live(project, rows, job, writer)`: the live list and the job's urlCount take the row at
// once, as before, and the tenth row's checkpoint is queued; the writer writes what
// persist_live_rows would have written then (the rows from the file's first unsaved position to
// that tenth row, in one transaction; a failed write is tried again at the next tenth) and lets
// the list release them. The list's checkpointed count, which publish_live answers, follows as
// the writes are done. `first`: the crawl's rows before it are in the file already.
class CheckpointWriter {
public:
    CheckpointWriter(std::string project_id, std::string job_id, uint64_t first);
    // Waits for the queued checkpoints.
    ~CheckpointWriter();
    CheckpointWriter(const CheckpointWriter&) = delete;
    CheckpointWriter& operator=(const CheckpointWriter&) = delete;

    // Takes rows [handed, n) of the crawl's rows; at a tenth row, asks for their checkpoint.
    void queue(const std::vector<SharedRow>& rows, uint64_t n);
    // Returns once every checkpoint asked for is written (or failed).
    void drain();
    // A job's end: the checkpoints still queued are not written (the job writes every row past
    // the checkpointed ones itself, in their final form); a write under way ends first. Nothing
    // is queued or written afterwards.
    void abandon();

private:
    void run();
    void write_pending();

    const std::string project_id_;
    const std::string job_id_;
    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::deque<SharedRow> incoming_;  // handed over, not yet taken by a write
    uint64_t handed_ = 0;             // rows handed over so far
    uint64_t wanted_ = 0;             // the last tenth row asked for
    uint64_t done_ = 0;               // the last tenth row whose write is over
    bool ending_ = false;
    bool abandoned_ = false;
    // The writer's own: the rows from base_ on that no write has stored yet.
    std::deque<SharedRow> pending_;
    uint64_t base_ = 0;
    std::thread thread_;
};

uint64_t publish_live(const std::optional<std::string>& project_id, const std::vector<SharedRow>& rows,
                      const std::optional<std::string>& job_id, CheckpointWriter& writer);

// Writes rows[next..] to crawl_job_rows, next being the first position not stored yet, and sets
// crawl_jobs.url_count, in one transaction on a connection of its own. Rows already stored are
// never rewritten. The rows go under `job_id` when given (nothing is written when the project's
// job is another one by now), else under the project's current job id (the empty id when the
// project has none).
Status persist_live_rows(const std::string& project_id, const std::vector<analysis::CrawlRow>& rows,
                         const std::optional<std::string>& job_id = std::nullopt);
Status persist_live_rows(const std::string& project_id, const std::vector<SharedRow>& rows,
                         const std::optional<std::string>& job_id = std::nullopt);

// At the end of a job's crawl, before it makes its answer: the rows of the job's live list that
// are checkpointed as published and are the crawl's own `rows` leave the list, so the crawl's
// answer can take them over instead of copying them. The readers below read those rows back
// from the checkpoint table. Does nothing when the list is another job's.
void release_checkpointed_live_rows(const std::string& project_id, const std::string& job_id,
                                    const std::vector<SharedRow>& rows);

// Once the job's crawl is stored: every row of the job's list leaves memory, and the readers below
// read them from the stored crawl, in their final form, at the same positions. Does nothing when
// the list is another job's.
void release_stored_live_rows(const std::string& project_id, const std::string& job_id);

// Called with each row read back, rows[k], on the thread that parsed it, right after: the row is
// the caller's alone then (its pointer is the only one), and it may be moved out of.
using ReadRowHook = std::function<void(size_t k, SharedRow& row)>;

// Fills the empty entries of `rows` (rows[k] being the job's row at position first + k) from the
// job's checkpoints, as they were written. A row missing there fails with kLiveRowsUnreadableText.
Status read_checkpointed_rows(const std::string& job_id, uint64_t first, std::vector<SharedRow>& rows,
                              const ReadRowHook& on_row = nullptr);

// The URLs of the job's checkpointed rows at positions [first, first + count), in position order,
// without reading the rest of each row. A row missing there fails with kLiveRowsUnreadableText.
Status read_checkpointed_urls(const std::string& job_id, uint64_t first, uint64_t count,
                              std::vector<std::string>& urls);

// The rows a crawl continues from: a copy of the project's live rows, when the project has a
// list (and, with a job id, when the list is that job's). Empty when the lock is poisoned.
std::vector<analysis::CrawlRow> live_rows_for_resume(const std::string& project_id,
                                                     const std::optional<std::string>& job_id = std::nullopt);
// The same rows as the list holds them, for a crawl that reads them a chunk at a time: shared
// with the list, and empty where a row is only in the checkpoints of `job_id` (the list's job).
// The empty entries are always the first `released`; read them with read_checkpointed_rows.
struct ResumeRows {
    std::vector<SharedRow> rows;
    std::string job_id;
    uint64_t released = 0;
};
ResumeRows live_rows_to_resume(const std::string& project_id, const std::optional<std::string>& job_id = std::nullopt);

// The commands. Rows are copied under the lock and serialised by the caller after it is released.
Result<std::vector<analysis::CrawlRow>> get_live_crawl_rows(const std::string& project_id);
// At most 500 rows from min(offset, total); a limit of 0 counts as 1.
Result<storage::CrawlPage> get_live_crawl_page(const std::string& project_id, uint64_t offset, uint64_t limit);
Result<std::vector<analysis::CrawlRow>> get_live_crawl_rows_since(const std::string& project_id, uint64_t offset);
// The counts of the project's live rows, with the keys of a stored crawl's view facets: what
// the workspace shows for a running crawl. All zero when the project has no live list.
Result<storage::CrawlViewFacets> get_live_crawl_facets(const std::string& project_id);

// At window close: checkpoints the unsaved rows of every project held in memory, each under the
// job its list belongs to. Failures are ignored.
void flush_live_crawl_rows();

}  // namespace lk::crawler
