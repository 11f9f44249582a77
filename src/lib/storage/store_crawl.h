#pragma once
// Storing one finished crawl: the crawl record, its rows, issue groups, facets, view and row
// indexes, requirement results and recommendations, in one transaction (a job's crawl: in parts).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/analysis/crawl_row.h"
#include "lib/storage/row_texts.h"
#include "platform/base/result.h"
#include "platform/db/connection.h"

namespace lk::storage {

// Stores the rows as they come (no classification, no reordering) and answers the new crawl
// id. After the commit the write-ahead log is checkpointed and truncated. The connection must
// not be inside a transaction; on any failure after the transaction began, it is rolled back
// and the first failure's message is answered.
Result<int64_t> store_crawl(db::Connection& connection, const std::string& project_id,
                            const std::string& start_url, const std::vector<analysis::CrawlRow>& rows);

// A crawl's rows handed over a chunk at a time: `visit(first, chunk)` gets the rows at positions
// first, first + 1, ..., the chunks following each other from position 0. A walk that makes its
// chunks on helper threads can make the rows' texts there as well (make_row_texts, one per row)
// and hand them over too, so the store's thread only writes them. Their memory goes back with
// the chunk's, on the walk's side: a text freed on the store's thread, away from the arena that
// made it, cost that thread a tenth of its time.
class CrawlRowChunkVisitor {
public:
    using Visit = std::function<Status(uint64_t first, const std::vector<analysis::CrawlRow>& chunk,
                                       const std::vector<RowTexts>* texts)>;
    // A visitor of the rows alone.
    template <class F>
        requires(!std::is_same_v<std::decay_t<F>, CrawlRowChunkVisitor> &&
                 std::is_invocable_r_v<Status, F&, uint64_t, const std::vector<analysis::CrawlRow>&>)
    CrawlRowChunkVisitor(F visit)  // not explicit: walks are handed lambdas
        : visit_([visit = std::move(visit)](uint64_t first, const std::vector<analysis::CrawlRow>& chunk,
                                            const std::vector<RowTexts>*) mutable { return visit(first, chunk); }) {}
    // A visitor that also takes the rows' texts, when the walk made them (else nullptr).
    static CrawlRowChunkVisitor taking_texts(Visit visit) { return CrawlRowChunkVisitor(std::move(visit), true); }

    // What the visitor does once before its first chunk: a walk that makes its first chunk on
    // another thread calls begin() while that chunk is made; else it runs at the first visit.
    CrawlRowChunkVisitor&& with_start(std::function<Status()> start) && {
        start_ = std::move(start);
        return std::move(*this);
    }
    Status begin() const {
        if (!start_ || begun_) return ok_status();
        begun_ = true;
        return start_();
    }

    bool takes_texts() const { return takes_texts_; }
    Status operator()(uint64_t first, const std::vector<analysis::CrawlRow>& chunk) const {
        TRY_STATUS(begin());
        return visit_(first, chunk, nullptr);
    }
    Status operator()(uint64_t first, const std::vector<analysis::CrawlRow>& chunk,
                      const std::vector<RowTexts>& texts) const {
        TRY_STATUS(begin());
        return visit_(first, chunk, &texts);
    }

private:
    CrawlRowChunkVisitor(Visit visit, bool takes_texts) : visit_(std::move(visit)), takes_texts_(takes_texts) {}
    Visit visit_;
    std::function<Status()> start_;
    mutable bool begun_ = false;
    bool takes_texts_ = false;
};
// One walk over the rows. The first failure (the walk's own or the visitor's) ends it and is
// answered.
using CrawlRowWalk = std::function<Status(const CrawlRowChunkVisitor& visit)>;

// The same store for a crawl whose rows are not all in memory: `count` rows, walked once inside
// the transaction, so that only a chunk of rows and what counts over the whole crawl are held
// at once. The stored tables are those of the form above.
Result<int64_t> store_crawl(db::Connection& connection, const std::string& project_id,
                            const std::string& start_url, uint64_t count, const CrawlRowWalk& walk);

// The store of a crawl job's rows: the same tables, and the job's checkpoints (crawl_job_rows
// under `job_id`) taken over: the crawl goes in in parts (about a sixteenth of the rows each, whole
// chunks of the walk), each part in one transaction that deletes its chunks' checkpoints before
// writing their rows (their pages then hold the stored rows), with the write-ahead log folded
// back after it, so that the file and its log never hold much more than the stored crawl. The
// last part writes the crawl-wide lists, the crawl's own row and the job's crawl_jobs.crawl_id:
// until it commits no list or read of crawls sees the crawl, and crawl_job_stores names the id
// its rows are written under. A failure puts the committed parts' rows back among the
// checkpoints. Needs the crawl_jobs and crawl_job_rows tables.
// The last part's commit leaves the write-ahead log as it wrote it (it does not fold it back):
// the job's end is told first, then bound_write_ahead_log runs.
Result<int64_t> store_crawl(db::Connection& connection, const std::string& project_id,
                            const std::string& start_url, uint64_t count, const CrawlRowWalk& walk,
                            const std::string& job_id);

// The crawl each job's store is writing, while its parts are not all in; deleting the project
// removes the mark and the parts' rows, and the store then stores nothing.
inline constexpr const char* kCreateCrawlJobStoresTable =
    "CREATE TABLE IF NOT EXISTS crawl_job_stores(job_id TEXT PRIMARY KEY,crawl_id INTEGER NOT NULL,project_id TEXT NOT NULL)";

// Puts the rows of a job's store that ended before its last part (a failure, or the process
// killed) back among the job's checkpoints (in their final form, which the job's next end makes
// again the same), and removes what else those parts wrote: the job's rows are then where they
// were before its store began. Rows of a job whose crawl_jobs row is gone are removed. Every
// job's with no id. A part at a time, each folded back like the store's.
Status take_back_partial_stores(db::Connection& connection, const std::optional<std::string>& job_id);

// For tests: the rows of each part of a job's store (0: by the crawl's size), and a function
// called with the rows stored so far after each part but the last is committed and folded.
void set_store_part_rows(uint64_t rows);
void set_store_part_hook(void (*hook)(uint64_t stored_rows));

// Folds the write-ahead log back into the file and truncates it, with a size limit (the bytes
// below) for when a reader's snapshot keeps it from being truncated now. Never fails: the file is
// whole either way.
void bound_write_ahead_log(db::Connection& connection);
inline constexpr uintmax_t kWriteAheadLogLimit = 64u * 1024 * 1024;

}  // namespace lk::storage
