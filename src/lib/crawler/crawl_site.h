#pragma once
// crawl_site: one whole crawl, from the start URL to the list of result rows. It blocks the
// calling thread for the whole crawl (a job's own thread, or the worker of the crawl command).
// The requests of one batch overlap on one multi handle; while a batch's rows are made, the
// next batch is fetched and pages are analysed on every core, but rows, frontier and live state
// change only in batch order, exactly as one batch after the other, one page at a time, gives.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/analysis/crawl_row.h"
#include "lib/crawler/crawl_options.h"
#include "lib/storage/store_crawl.h"
#include "platform/base/result.h"

namespace lk::crawler {

// The project's live state is used only when `live_project_id` is given: the crawl resumes
// from the project's live rows, obeys its job state between batches and keeps its progress and
// live rows current. `job_id` is the id of the job the calling task runs: when it is given,
// a CRAWL_JOBS entry of the project with another job id, or no entry at all, counts as
// "stopped" (the job was replaced or its project deleted). Without it a missing entry counts
// as "running".
//
// A crawl that cannot start answers its message and no rows; once the first page request is
// made, every failure becomes a row (or nothing) and the rows are answered. A stopped crawl
// answers the rows made so far.
Result<std::vector<analysis::CrawlRow>> crawl_site(const std::string& start_url, uint64_t limit,
                                                   const std::optional<CrawlOptions>& options,
                                                   const std::optional<std::string>& live_project_id,
                                                   const std::optional<std::string>& job_id = std::nullopt);

// A job's crawl once it has ended. Its rows are not held: those checkpointed are in
// crawl_job_rows, the others here, each as published. A walk reads them in position order a
// chunk at a time and hands over their final form: inlinks, classified again, and the marks of
// the texts rows share. Memory is what the next rows need plus, for the whole crawl, one counter
// per link text and a 128-bit hash per compared text.
class FinishedCrawl {
public:
    struct State;
    explicit FinishedCrawl(std::shared_ptr<State> state) : state_(std::move(state)) {}
    uint64_t size() const;
    // The first position whose row is still held here (rows before it are in crawl_job_rows).
    uint64_t first_held() const;
    // The final rows from position `from` to the end. A row that cannot be read back fails the
    // walk with kLiveRowsUnreadableText.
    Status walk(uint64_t from, const storage::CrawlRowChunkVisitor& visit) const;
    // Drops what making rows final reads of the whole crawl (each link's count, the compared
    // texts' hashes; at a million rows a sixth of the end's peak), once no walk is to come: a
    // walk after it fails.
    void end_walks();

private:
    std::shared_ptr<State> state_;
};

// The crawl of a job's task: as crawl_site with the project and the job id, but the rows stay
// where the crawl left them.
Result<FinishedCrawl> crawl_site_for_job(const std::string& start_url, uint64_t limit,
                                         const std::optional<CrawlOptions>& options, const std::string& project_id,
                                         const std::string& job_id);

// For tests: off, crawls fetch one batch after the other and analyse one page at a time on
// the calling thread, the reference the overlapped crawl must equal. On by default.
void set_crawl_overlap(bool on);

// For benchmarks: called on the job's thread when a job's crawl has ended, before its rows are
// made final and stored, so the job's last phase can be timed apart. None unless set.
void set_crawl_end_hook(void (*hook)());

// For tests: the rows of each chunk a FinishedCrawl's walk hands over (0: the default, 1,024).
void set_final_chunk_rows(size_t rows);

// For tests: the page bytes analysed at once (kAnalysisByteBudget unless set).
void set_analysis_byte_budget(size_t bytes);

}  // namespace lk::crawler
