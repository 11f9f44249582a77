#include "lib/crawler/crawl_site.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "lib/analysis/classification.h"
#include "lib/analysis/duplicates.h"
#include "lib/crawler/key_table.h"
#include "lib/crawler/analysis_pool.h"
#include "lib/crawler/crawl_settings.h"
#include "lib/crawler/fetch_outcome.h"
#include "lib/crawler/frontier.h"
#include "lib/crawler/jobs.h"
#include "lib/crawler/live_rows.h"
#include "lib/crawler/page_analysis.h"
#include "lib/crawler/page_row.h"
#include "lib/crawler/parallel_slices.h"
#include "lib/crawler/render_request.h"
#include "lib/crawler/robots.h"
#include "lib/crawler/sitemaps.h"
#include "lib/network/public_destination.h"
#include "platform/base/cores.h"

namespace lk::crawler {

namespace {

using analysis::CrawlRow;

struct BatchEntry {
    url::Url url;
    uint64_t depth = 0;
    uint64_t redirectHops = 0;
    std::vector<std::string> pinned;  // the addresses the destination check approved
};

bool same_host(const url::Url& u, std::string_view crawl_host) { return u.has_host() && u.host() == crawl_host; }

std::atomic<bool> g_overlap{true};
std::atomic<size_t> g_analysis_budget{kAnalysisByteBudget};
std::atomic<void (*)()> g_crawl_end_hook{nullptr};

bool overlap_enabled() { return g_overlap.load(std::memory_order_relaxed); }

std::string_view without_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return text;
}

// Rows are read back and made final this many at a time, the next chunk while the store writes
// the one before: two chunks of rows in memory (tens of MB), and two of the store's own chunks
// of JSON, which it makes ahead on its helper threads while SQLite writes. The job's peak memory
// is at its end, so it follows this figure: at 20,000 pages 2,048 rows a chunk peaked about 50 MB
// above 1,024, with no difference in the job's last phase beyond the load's.
constexpr size_t kFinalChunkRows = 1024;
std::atomic<size_t> g_final_chunk_rows{kFinalChunkRows};
constexpr size_t kParallelFinalRows = 512;

}  // namespace

// What the end of a crawl needs of every row, kept while the rows themselves leave memory.
struct FinishedCrawl::State {
    std::vector<SharedRow> rows;  // empty where the row is in crawl_job_rows only
    std::string job_id;           // whose checkpoints hold the released rows
    uint64_t released = 0;        // rows [0, released) are empty
    KeyTable inlinks;             // each listed link without trailing "/", with its count
    analysis::CrossRowCounts shared_texts;
    bool mark_shared_texts = false;
    bool walks_ended = false;     // what final_row reads is gone

    void count(const CrawlRow& row) {
        for (const std::string& link : row.outgoingUrls) ++inlinks.counter(without_trailing_slashes(link));
        if (mark_shared_texts) shared_texts.add(row);
    }

    // Inlinks are known only now: every listed link counts, matched without trailing "/".
    CrawlRow final_row(CrawlRow row) const {
        row.inlinks = inlinks.count(without_trailing_slashes(row.url));
        row = analysis::classify_crawl_row(std::move(row));
        if (mark_shared_texts) shared_texts.mark(row);
        return row;
    }

    // The rows [from, to) as published, those that left memory read back from the checkpoints
    // (each handed to on_row as it is read).
    Result<std::vector<SharedRow>> published(uint64_t from, uint64_t to, const ReadRowHook& on_row = nullptr) const {
        std::vector<SharedRow> chunk(rows.begin() + static_cast<ptrdiff_t>(from),
                                     rows.begin() + static_cast<ptrdiff_t>(to));
        if (from < released) TRY_STATUS(read_checkpointed_rows(job_id, from, chunk, on_row));
        return chunk;
    }
};

uint64_t FinishedCrawl::size() const { return state_->rows.size(); }

uint64_t FinishedCrawl::first_held() const { return state_->released; }

void FinishedCrawl::end_walks() {
    state_->inlinks = KeyTable();
    state_->shared_texts = analysis::CrossRowCounts();
    state_->walks_ended = true;
}

Status FinishedCrawl::walk(uint64_t from, const storage::CrawlRowChunkVisitor& visit) const {
    if (state_->walks_ended) return Error("The crawl's rows were walked for the last time already");
    const uint64_t n = state_->rows.size();
    const State& st = *state_;
    struct Chunk {
        std::vector<CrawlRow> rows;
        std::vector<storage::RowTexts> texts;
    };
    const bool with_texts = visit.takes_texts();
    const size_t chunk_rows = g_final_chunk_rows.load(std::memory_order_relaxed);
    auto make = [&st, n, with_texts, chunk_rows](uint64_t first) -> Result<Chunk> {
        const size_t size = static_cast<size_t>(std::min<uint64_t>(n, first + chunk_rows) - first);
        Chunk chunk;
        chunk.rows.resize(size);
        if (with_texts) chunk.texts.resize(size);
        // Making a row final reads only what the crawl counted: the chunk's rows are made on
        // several threads, each its own, and so are the texts the store writes of them. A row read
        // back from the checkpoints is made final by the thread that parsed it, right after.
        std::vector<char> done(size, 0);
        auto finish = [&](size_t k, SharedRow& row) {
            // A row read back is this chunk's alone: moved, not copied, so a chunk is in memory
            // once.
            if (row.use_count() == 1) {
                chunk.rows[k] = st.final_row(std::move(const_cast<CrawlRow&>(*row)));
            } else {
                chunk.rows[k] = st.final_row(*row);
            }
            if (with_texts) chunk.texts[k] = storage::make_row_texts(chunk.rows[k]);
            done[k] = 1;
        };
        TRY(std::vector<SharedRow> published, st.published(first, first + size, finish));
        parallel_slices(published.size(), kParallelFinalRows, [&](size_t lo, size_t hi) {
            for (size_t k = lo; k < hi; ++k) {
                if (!done[k]) finish(k, published[k]);
                published[k].reset();
            }
        });
        return chunk;
    };
    // A visited chunk's rows are freed on the slice threads too: on one thread a thousand rows
    // took 5 to 8 ms, before the next chunk could start.
    auto free_chunk = [](Chunk& chunk) {
        parallel_slices(chunk.rows.size(), kParallelFinalRows, [&](size_t lo, size_t hi) {
            for (size_t k = lo; k < hi; ++k) {
                chunk.rows[k] = CrawlRow();
                if (k < chunk.texts.size()) chunk.texts[k] = storage::RowTexts();
            }
        });
        chunk = {};
    };
    if (from >= n) return ok_status();
    // Reading a chunk back and making it final costs about what the visitor's store of it does:
    // one thread makes the chunks, each while the one before is visited, and frees each visited
    // chunk (a few milliseconds for a thousand rows) off the store's thread. It lives for the
    // walk: a thread of its own for each chunk also opened a connection to read the checkpoints
    // each time. The chunk's slices run on the same slice threads every time, so the memory one
    // chunk freed in their arenas holds the next one's rows. Returning it to the system after
    // each chunk (malloc_trim) kept the peak at 20,000 pages 6 to 10 MB lower, but its thousands
    // of madvise calls, each stopping every core the process runs on, made the job's end a fifth
    // slower.
    auto visit_chunk = [&](uint64_t first, const Chunk& chunk) {
        return with_texts ? visit(first, chunk.rows, chunk.texts) : visit(first, chunk.rows);
    };
    struct Line {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<Result<Chunk>> ready;  // made, not taken yet
        std::vector<Chunk> visited;          // handed back to be freed
        bool ending = false;
    } line;
    // The next chunk is made once the one before is taken: a chunk is visited while the next is
    // made, and no more are held.
    auto make_chunks = [&line, &make, &free_chunk, from, n, chunk_rows] {
        for (uint64_t first = from; first < n; first += chunk_rows) {
            std::vector<Chunk> spent;
            {
                std::unique_lock<std::mutex> hold(line.mutex);
                line.changed.wait(hold, [&] { return line.ending || !line.ready; });
                if (line.ending) return;
                spent.swap(line.visited);
            }
            for (Chunk& chunk : spent) free_chunk(chunk);
            Result<Chunk> made = make(first);
            const bool failed = !made.ok();
            {
                std::lock_guard<std::mutex> hold(line.mutex);
                line.ready.emplace(std::move(made));
            }
            line.changed.notify_all();
            if (failed) return;
        }
    };
    std::jthread maker;
    try {
        maker = std::jthread(make_chunks);
    } catch (const std::system_error&) {
        // No thread: each chunk is made, then visited.
        for (uint64_t first = from; first < n; first += chunk_rows) {
            TRY(Chunk chunk, make(first));
            TRY_STATUS(visit_chunk(first, chunk));
        }
        return ok_status();
    }
    // Every way out tells the maker to end before it is joined (maker is destroyed after this).
    struct Ending {
        Line& line;
        ~Ending() {
            {
                std::lock_guard<std::mutex> hold(line.mutex);
                line.ending = true;
            }
            line.changed.notify_all();
        }
    } ending{line};
    TRY_STATUS(visit.begin());
    for (uint64_t first = from; first < n; first += chunk_rows) {
        std::optional<Result<Chunk>> taken;
        {
            std::unique_lock<std::mutex> hold(line.mutex);
            line.changed.wait(hold, [&] { return line.ready.has_value(); });
            taken = std::move(line.ready);
            line.ready.reset();
        }
        line.changed.notify_all();
        TRY(Chunk chunk, std::move(*taken));
        Status visited = visit_chunk(first, chunk);
        {
            std::lock_guard<std::mutex> hold(line.mutex);
            line.visited.push_back(std::move(chunk));
        }
        TRY_STATUS(visited);
    }
    // Every chunk is made; the last ones visited are freed here, on the slice threads as well.
    maker.join();
    for (Chunk& chunk : line.visited) free_chunk(chunk);
    return ok_status();
}

namespace {

class Crawl {
public:
    Crawl(CrawlSettings& settings, uint64_t limit, const std::optional<std::string>& project,
          const std::optional<std::string>& job_id)
        : s_(settings),
          limit_(limit),
          effective_limit_(effective_limit(limit)),
          project_(project),
          job_id_(job_id),
          frontier_(settings.effective.max_depth, &url_key) {}

    // Crawls until the end; the rows are then taken by finish() or by handing over state().
    Status run() {
        TRY_STATUS(seed_and_resume());
        // A job's checkpoints are written beside the crawl, not between its rows.
        if (project_ && job_id_) writer_.emplace(*project_, *job_id_, st_->released);
        TRY(robots_, run_robots_phase(s_.start_url, s_.options.customRobotsRules, robots_fetch(), s_.primary_client()));
        if (sitemap_phase_runs(limit_)) read_sitemaps();
        prepare_pages();
        // Rendering and the text checker are requests to other services, which keep seeing one
        // page at a time: then the crawl thread analyses every page itself, in batch order.
        const bool one_page_at_a_time = renderer_client_ || analysis_.language_tool || !overlap_enabled();
        pool_.emplace(one_page_at_a_time ? 0 : analysis_thread_count(usable_cores()),
                      g_analysis_budget.load(std::memory_order_relaxed));

        // The batch being processed, in pieces that keep batch order (a second piece only when
        // the batch was completed after the previous one's discoveries were queued).
        std::vector<std::unique_ptr<Batch>> pieces;
        if (frontier_.empty() || st_->rows.size() >= effective_limit_ || (project_ && stopped())) return ok_status();
        Filled first = fill_batch(st_->rows.size(), 0);
        if (first.entries.empty()) return ok_status();
        update_queue(project_, st_->rows.size(), first.entries.size() + frontier_.waiting_urls(), job_id_);
        pieces.push_back(fetch_and_analyse(std::move(first.entries), st_->rows.size(), 0));
        for (;;) {
            size_t in_batch = 0;
            for (const auto& piece : pieces) in_batch += piece->entries.size();
            Ahead ahead;
            start_next_batch(ahead, st_->rows.size() + in_batch);
            for (const auto& piece : pieces) process(*piece);
            retire(pieces);
            popped_ahead_ = 0;
            // Between batches, as a crawl taking one batch after the other sees it: the entries
            // taken ahead still count as the front of the frontier, and the job's state was read
            // before they were taken, so a pause or stop read since then holds or ends the crawl
            // after them, with a row for every page asked for.
            const bool frontier_empty = frontier_.empty() && ahead.popped == 0;
            if (frontier_empty || st_->rows.size() >= effective_limit_ || (!ahead.state_read && project_ && stopped())) {
                drop(ahead);
                break;
            }
            ahead.wait();
            size_t have = 0;
            if (ahead.batch) {
                have = ahead.batch->entries.size();
                pieces.push_back(std::move(ahead.batch));
            }
            std::vector<BatchEntry> more;
            if (!ahead.complete) more = fill_batch(st_->rows.size(), have).entries;
            if (have + more.size() == 0) break;  // the frontier ran dry while filling
            // The progress counts distinct URLs waiting; the queue cap still weighs every entry.
            update_queue(project_, st_->rows.size(), have + more.size() + frontier_.waiting_urls(), job_id_);
            if (!more.empty()) pieces.push_back(fetch_and_analyse(std::move(more), st_->rows.size(), have));
        }
        return ok_status();
    }

private:
    // The start URL first. The rows a project's earlier run left carry on: their URLs are
    // seen, and their same-host links wait in the frontier. The seen keys go in before the
    // start URL, which the frontier must judge against them. Rows that are only in the
    // checkpoints stay there: they are read a chunk at a time, their URLs alone first, so a
    // resumed crawl holds no more of them than the crawl that made them.
    Status seed_and_resume() {
        ResumeRows resume;
        if (project_) resume = live_rows_to_resume(*project_, job_id_);
        const uint64_t n = resume.rows.size();
        std::vector<std::string> urls;
        for (uint64_t first = 0; first < n; first += kFinalChunkRows) {
            const uint64_t to = std::min<uint64_t>(n, first + kFinalChunkRows);
            const uint64_t stored_to = std::min<uint64_t>(to, resume.released);
            if (first < stored_to) TRY_STATUS(read_checkpointed_urls(resume.job_id, first, stored_to - first, urls));
            for (uint64_t i = std::max(first, resume.released); i < to; ++i) urls.push_back(resume.rows[i]->url);
            for (const std::string& text : urls)
                if (auto u = url::parse(text); u.ok()) frontier_.mark_seen(url_key(*u));
        }
        frontier_.push(s_.start_url, 0, 0);
        for (uint64_t first = 0; first < n; first += kFinalChunkRows) {
            const uint64_t to = std::min<uint64_t>(n, first + kFinalChunkRows);
            std::vector<SharedRow> chunk(resume.rows.begin() + static_cast<ptrdiff_t>(first),
                                         resume.rows.begin() + static_cast<ptrdiff_t>(to));
            if (first < resume.released) TRY_STATUS(read_checkpointed_rows(resume.job_id, first, chunk));
            for (const SharedRow& row : chunk) {
                st_->count(*row);
                for (const std::string& link : row->outgoingUrls) {
                    auto u = url::parse(link);
                    if (!u.ok() || !same_host(*u, s_.crawl_host) || frontier_.seen_before_crawl(url_key(*u))) continue;
                    frontier_.push(std::move(*u), row->depth + 1, 0);
                }
            }
        }
        st_->rows = std::move(resume.rows);
        st_->released = resume.released;
        st_->job_id = std::move(resume.job_id);
        return ok_status();
    }

    // The client's default headers (Cookie, the custom headers), kept from other hosts.
    std::vector<std::string> private_header_names() const {
        std::vector<std::string> names;
        for (const http::Header& header : s_.header_map.entries()) names.push_back(header.name);
        return names;
    }

    // robots.txt groups are chosen by the User-Agent the requests carry: a custom header of
    // that name replaces the option's.
    RobotsFetch robots_fetch() const {
        std::optional<std::string_view> sent = s_.header_map.first_text("user-agent");
        return {sent ? std::string(*sent) : s_.effective.user_agent, private_header_names(), s_.destinations};
    }

    void read_sitemaps() {
        SitemapPhaseInput input;
        input.candidates = robots_.sitemap_candidates;
        input.crawl_host = s_.crawl_host;
        input.limit = limit_;
        input.private_header_names = private_header_names();
        input.destinations = s_.destinations;
        run_sitemap_phase(input, s_.primary_client(), [this](url::Url page) {
            if (same_host(page, s_.crawl_host)) frontier_.push(std::move(page), 0, 0);
        });
    }

    void prepare_pages() {
        render_.render_javascript = s_.effective.render_javascript;
        render_.extraction_script = s_.extraction_script;
        render_.renderer_url = s_.renderer_url;
        // Render requests send the option itself whenever it is there, a blank one included.
        render_.user_agent = s_.options.userAgent.value_or(std::string(kDefaultUserAgent));
        render_.timeout_seconds = s_.effective.timeout_seconds;
        render_.custom_headers = s_.options.customHeaders.value_or(std::map<std::string, std::string>());
        if (render_.render_javascript || render_.extraction_script) {
            auto client = make_renderer_client(std::chrono::seconds(s_.effective.timeout_seconds));
            if (client.ok()) renderer_client_.emplace(std::move(*client));
        }
        analysis_ = page_analysis_settings(s_);
    }

    // The job's state between batches: a pause holds the crawl here, re-read every 250 ms.
    bool stopped() {
        for (;;) {
            const std::string state = crawl_job_state(*project_, job_id_);
            if (state == "stopped") return true;
            if (state != "paused") return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    }

    struct Filled {
        std::vector<BatchEntry> entries;
        size_t popped = 0;      // frontier entries taken, the refused and dropped ones included
        bool complete = false;  // full, or at the limit; not cut short by an empty frontier
    };

    // Takes frontier entries through the admission rules until the batch, which already holds
    // `have` entries and follows `rows` rows, is full or at the limit.
    Filled fill_batch(size_t rows, size_t have) {
        Filled out;
        const size_t waiting = frontier_.size();
        for (;;) {
            if (have + out.entries.size() >= s_.effective.concurrency ||
                rows + have + out.entries.size() >= effective_limit_) {
                out.complete = true;
                break;
            }
            // The frontier has dropped what is too deep (not marked seen: a shorter path may
            // still reach it) and what was seen; the entry's key is seen from here on.
            std::optional<FrontierEntry> entry = frontier_.pop();
            if (!entry) break;
            const std::string_view text = entry->url.href();
            if (s_.exclude_pattern && s_.exclude_pattern->is_match(text)) continue;
            if (entry->depth != 0 && s_.include_pattern && !s_.include_pattern->is_match(text)) continue;
            if (s_.effective.respect_robots && !robots_.allows(entry->url)) continue;
            auto approved = network::resolve_public_destination(entry->url, s_.destinations);
            if (!approved.ok()) continue;
            BatchEntry accepted{std::move(entry->url), entry->depth, entry->redirectHops, {}};
            for (const network::IpAddress& address : *approved) accepted.pinned.push_back(address.text());
            out.entries.push_back(std::move(accepted));
        }
        out.popped = waiting - frontier_.size();
        return out;
    }

    struct Fetched {
        Result<http::Response> response;
        analysis::Uint128 response_time_ms = 0;  // the request's own, from its start to its end
    };

    // A page's analysis, done apart from the crawl's shared state: the row, and the frontier
    // entries its discovery asked for, in their order and before the queue cap was applied.
    struct AnalysedPage {
        CrawlRow row;  // classified
        Frontier discovered;
        std::vector<std::string> keys;  // url_key of each discovered entry, made beside it
    };

    // One batch (or piece of one) from its fetch to its rows. It stays where it was made while
    // its pages are analysed on other threads.
    struct Batch {
        explicit Batch(std::vector<BatchEntry> e)
            : entries(std::move(e)), facts(entries.size()), analysed(entries.size()),
              ready(std::make_unique<std::atomic<bool>[]>(entries.size())) {}
        std::vector<BatchEntry> entries;
        std::vector<std::optional<Fetched>> fetched;  // each set as its answer arrives
        std::vector<std::optional<ResponseFacts>> facts;
        std::vector<AnalysedPage> analysed;
        std::unique_ptr<std::atomic<bool>[]> ready;  // set once the entry's analysis is done
    };

    // The next batch, taken from the frontier as it stands while the current one is still being
    // processed, and fetched (then analysed) meanwhile. What it took is exactly what a crawl
    // taking it after the current batch would take first: the frontier is first in first out,
    // processing only adds at its back, and admission reads nothing processing changes.
    struct Ahead {
        std::unique_ptr<Batch> batch;
        size_t popped = 0;
        bool complete = false;    // false: nothing was taken ahead, or the frontier ran dry
        bool state_read = false;  // the job's state was read, and was "running", before taking
        std::thread fetcher;
        void wait() {
            if (fetcher.joinable()) fetcher.join();
        }
        ~Ahead() { wait(); }
    };

    void start_next_batch(Ahead& ahead, size_t rows_after) {
        if (!overlap_enabled() || frontier_.empty() || rows_after >= effective_limit_) return;
        // This is the check between batches for the next one: a paused or stopped job takes
        // nothing, and the check after the current batch holds or ends the crawl.
        if (project_ && crawl_job_state(*project_, job_id_) != "running") return;
        ahead.state_read = true;
        Filled filled = fill_batch(rows_after, 0);
        ahead.popped = popped_ahead_ = filled.popped;
        ahead.complete = filled.complete;
        if (filled.entries.empty()) return;
        ahead.batch = std::make_unique<Batch>(std::move(filled.entries));
        Batch* batch = ahead.batch.get();
        try {
            ahead.fetcher = std::thread([this, batch, rows_after] { fetch_into(*batch, rows_after, 0); });
        } catch (const std::system_error&) {
            fetch_into(*batch, rows_after, 0);  // no thread: fetched now, before the current batch
        }
    }

    // A processed batch still holds its pages' answers and every entry their discovery found:
    // freeing them is work for the pool's threads (after the analyses queued before), not for
    // the thread every row waits on.
    void retire(std::vector<std::unique_ptr<Batch>>& pieces) {
        if (pool_->threads() > 0) {
            auto held = std::make_shared<std::vector<std::unique_ptr<Batch>>>(std::move(pieces));
            pool_->submit(0, [held] { held->clear(); });
        }
        pieces.clear();
    }

    // A batch taken ahead that the crawl does not go on to (none is, as things are: the checks
    // that end a crawl hold whenever one was taken) is dropped once nothing works on it.
    void drop(Ahead& ahead) {
        ahead.wait();
        if (!ahead.batch) return;
        Batch& batch = *ahead.batch;
        for (size_t i = 0; i < batch.entries.size(); ++i)
            pool_->run_until([&] { return batch.ready[i].load(std::memory_order_acquire); });
        ahead.batch.reset();
    }

    std::unique_ptr<Batch> fetch_and_analyse(std::vector<BatchEntry> entries, size_t rows, size_t first_index) {
        auto batch = std::make_unique<Batch>(std::move(entries));
        fetch_into(*batch, rows, first_index);
        return batch;
    }

    // One GET per entry, all at once; entry i of the batch goes through client (rows + i) mod
    // clients. Each request is timed from its own start to its own end, the whole body read, so
    // neither a slow neighbour nor the wait for processing counts, and a body that stalls does.
    // Each page's analysis is queued as soon as its own answer is in, while the rest of the
    // batch is still being fetched: the analyses never wait for the batch's slowest page.
    // Touches nothing of the crawl's state but the batch: it may run beside the processing of
    // the previous one.
    void fetch_into(Batch& batch, size_t rows, size_t first_index) {
        const std::vector<BatchEntry>& entries = batch.entries;
        std::vector<analysis::Uint128> times(entries.size());
        batch.fetched.resize(entries.size());
        std::vector<std::pair<const http::Client*, http::Request>> requests;
        requests.reserve(entries.size());
        const size_t clients = s_.clients.size();
        for (size_t i = 0; i < entries.size(); ++i) {
            http::Request request = http::Request::get(std::string(entries[i].url.href()));
            request.pinned_addresses = entries[i].pinned;
            request.on_head = [](const http::ResponseHead& h) {
                return is_redirect_status(h.status) ? http::HeadAction::kSkipBody : http::HeadAction::kReadBody;
            };
            analysis::Uint128* time = &times[i];
            request.on_end = [time](CrawlClock::time_point started, CrawlClock::time_point ended) {
                *time = elapsed_ms(started, ended);
            };
            request.on_answer = [this, &batch, &times, i](Result<http::Response>& outcome) {
                take_answer(batch, i, std::move(outcome), times[i]);
            };
            requests.emplace_back(&s_.clients[(rows + first_index + i) % clients], std::move(request));
        }
        std::vector<Result<http::Response>> answers = http::Client::fetch_each(std::move(requests));
        // Every answer was handed over as it came; one that was not is taken from the list.
        for (size_t i = 0; i < answers.size(); ++i)
            if (!batch.fetched[i]) take_answer(batch, i, std::move(answers[i]), times[i]);
    }

    // Entry i's answer: kept in the batch, and its page queued for analysis (the pool keeps
    // the pages analysed at once within its budget, as analysis holds a multiple of the page).
    void take_answer(Batch& batch, size_t i, Result<http::Response> outcome, analysis::Uint128 ms) {
        batch.fetched[i].emplace(Fetched{std::move(outcome), ms});
        Fetched& fetched = *batch.fetched[i];
        if (fetched.response.ok()) {
            batch.facts[i] = response_facts(*fetched.response, batch.entries[i].url);
            if (!is_redirect_status(batch.facts[i]->status)) {
                pool_->submit(fetched.response->body().size(), [this, &batch, i] {
                    const Fetched& f = *batch.fetched[i];
                    analyse_page(batch.entries[i], *f.response, *batch.facts[i], f.response_time_ms, batch.analysed[i]);
                    batch.ready[i].store(true, std::memory_order_release);
                });
                return;
            }
        }
        batch.ready[i].store(true, std::memory_order_release);
    }

    // Everything that touches the crawl's state (the frontier, the queue cap, the rows, the live
    // list) happens here, entry by entry in batch order, each as soon as its analysis is done:
    // the rows and the frontier are exactly what one-at-a-time processing gives.
    void process(Batch& batch) {
        for (size_t i = 0; i < batch.entries.size(); ++i) {
            pool_->run_until([&] { return batch.ready[i].load(std::memory_order_acquire); });
            const BatchEntry& entry = batch.entries[i];
            Fetched& fetched = *batch.fetched[i];
            const analysis::Uint128 ms = fetched.response_time_ms;
            if (!fetched.response.ok()) {
                finish_row(failed_fetch_row(entry.url, entry.depth, ms));
                continue;
            }
            const ResponseFacts& facts = *batch.facts[i];
            if (is_redirect_status(facts.status)) {
                RedirectSettings redirects{s_.effective.max_redirects, s_.crawl_host, s_.normalization};
                RedirectOutcome outcome =
                    redirect_outcome(entry.url, entry.depth, entry.redirectHops, facts, ms, redirects);
                if (outcome.follow) frontier_.push(std::move(*outcome.follow), entry.depth, entry.redirectHops + 1);
                finish_row(std::move(outcome.row));
                continue;
            }
            // The queue cap is weighed here, entry by entry, against the frontier as it stands
            // now, the entries already taken for the next batch included: as discovery itself
            // would have weighed it.
            AnalysedPage& page = batch.analysed[i];
            for (size_t k = 0; k < page.discovered.size(); ++k) {
                FrontierEntry& next = page.discovered[k];
                if (queue_cap_allows(frontier_.size() + popped_ahead_, st_->rows.size(), limit_))
                    frontier_.push(std::move(next.url), page.keys[k], next.depth, next.redirectHops);
            }
            finish_classified_row(std::move(page.row));
        }
    }

    // Reads only the crawl's settings: safe on any thread.
    void analyse_page(const BatchEntry& entry, const http::Response& response, const ResponseFacts& facts,
                      analysis::Uint128 ms, AnalysedPage& out) {
        CrawlRow& row = out.row;
        // A body that could not be read (cut off, over the cap) is analysed as an empty page.
        std::string text = response.text().value_or(std::string());
        std::string final_url = response.url;
        std::optional<RenderedPage> rendered;
        if (renderer_client_ && should_render(render_, facts.content_type)) {
            rendered = request_render(render_, *renderer_client_, entry.url.href());
        }
        if (rendered) {
            text = std::move(rendered->html);
            final_url = std::move(rendered->final_url);
            row.javascriptErrors = std::move(rendered->javascript_errors);
            row.customExtractions = std::move(rendered->custom_extractions);
        }
        make_page_row({.url = entry.url, .depth = entry.depth, .facts = facts, .response_time_ms = ms, .text = text,
                       .renderer_accessibility = rendered ? &rendered->accessibility_issues : nullptr},
                      s_, analysis_, out.discovered, row);
        row.finalUrl = std::move(final_url);
        // What the crawl's thread would otherwise do for every link and row, done here.
        out.keys.reserve(out.discovered.size());
        for (size_t k = 0; k < out.discovered.size(); ++k) out.keys.push_back(url_key(out.discovered[k].url));
        row = analysis::classify_crawl_row(std::move(row));
    }

    void finish_row(CrawlRow row) { finish_classified_row(analysis::classify_crawl_row(std::move(row))); }
    void finish_classified_row(CrawlRow row) {
        st_->rows.push_back(std::make_shared<CrawlRow>(std::move(row)));
        st_->count(*st_->rows.back());
        const uint64_t checkpointed =
            writer_ ? publish_live(project_, st_->rows, job_id_, *writer_) : publish_live(project_, st_->rows, job_id_);
        // A job's checkpointed rows leave memory with the live list's: both read them back.
        for (; st_->released < checkpointed; ++st_->released) st_->rows[st_->released].reset();
    }

public:
    // The crawl's answer: every row in its final form (the published rows stay as they were
    // published). A job's live list gives up the rows its checkpoints hold, so that the answer
    // takes them over and the crawl's rows are not in memory twice while they are stored.
    Result<std::vector<CrawlRow>> finish() {
        writer_.reset();  // every checkpoint asked for is written
        if (project_ && job_id_) release_checkpointed_live_rows(*project_, *job_id_, st_->rows);
        FinishedCrawl::State& st = *st_;
        if (job_id_) st.job_id = *job_id_;
        std::vector<CrawlRow> out;
        out.reserve(st.rows.size());
        for (uint64_t first = 0; first < st.rows.size(); first += kFinalChunkRows) {
            const uint64_t to = std::min<uint64_t>(st.rows.size(), first + kFinalChunkRows);
            if (first < st.released) {
                TRY(std::vector<SharedRow> published, st.published(first, to));
                for (const SharedRow& row : published) out.push_back(st.final_row(*row));
                continue;
            }
            for (uint64_t i = first; i < to; ++i) {
                SharedRow& shared = st.rows[i];
                // A row no live list holds (no project, or the list went to another job) is
                // moved: it was made non-const, and nothing else can reach it any more.
                if (shared.use_count() == 1) {
                    out.push_back(st.final_row(std::move(const_cast<CrawlRow&>(*shared))));
                } else {
                    out.push_back(st.final_row(*shared));
                }
                shared.reset();
            }
        }
        st.rows.clear();
        return out;
    }

    // A job's end: the rows stay where they are, walked by the store. The checkpoints still
    // queued are dropped: the rows past the last one written are in memory, and the job
    // checkpoints them in their final form before its store (waiting for them was about 20 ms of
    // the job's last phase).
    FinishedCrawl finished() {
        if (writer_) writer_->abandon();
        writer_.reset();
        if (job_id_) st_->job_id = *job_id_;
        return FinishedCrawl(st_);
    }

    // Shared texts are marked at a job's end; the crawl command's answer goes without them.
    void mark_shared_texts() { st_->mark_shared_texts = true; }

private:
    CrawlSettings& s_;
    const uint64_t limit_;
    const uint64_t effective_limit_;
    const std::optional<std::string>& project_;
    const std::optional<std::string>& job_id_;
    CrawlFrontier frontier_;
    // The rows and what the end of the crawl needs of them.
    std::shared_ptr<FinishedCrawl::State> st_ = std::make_shared<FinishedCrawl::State>();
    CrawlRobots robots_;
    RenderSettings render_;
    std::optional<http::Client> renderer_client_;
    PageAnalysisSettings analysis_;
    std::optional<AnalysisPool> pool_;
    size_t popped_ahead_ = 0;  // frontier entries the next batch took while this one is processed
    std::optional<CheckpointWriter> writer_;
};

}  // namespace

void set_final_chunk_rows(size_t rows) { g_final_chunk_rows.store(rows == 0 ? kFinalChunkRows : rows); }

void set_crawl_overlap(bool on) { g_overlap.store(on, std::memory_order_relaxed); }

void set_crawl_end_hook(void (*hook)()) { g_crawl_end_hook.store(hook); }

void set_analysis_byte_budget(size_t bytes) { g_analysis_budget.store(bytes, std::memory_order_relaxed); }

Result<std::vector<analysis::CrawlRow>> crawl_site(const std::string& start_url, uint64_t limit,
                                                   const std::optional<CrawlOptions>& options,
                                                   const std::optional<std::string>& live_project_id,
                                                   const std::optional<std::string>& job_id) {
    TRY(CrawlSettings settings, prepare_crawl(start_url, options));
    Crawl crawl(settings, limit, live_project_id, job_id);
    TRY_STATUS(crawl.run());
    return crawl.finish();
}

Result<FinishedCrawl> crawl_site_for_job(const std::string& start_url, uint64_t limit,
                                         const std::optional<CrawlOptions>& options, const std::string& project_id,
                                         const std::string& job_id) {
    TRY(CrawlSettings settings, prepare_crawl(start_url, options));
    const std::optional<std::string> project(project_id), job(job_id);
    Crawl crawl(settings, limit, project, job);
    crawl.mark_shared_texts();
    TRY_STATUS(crawl.run());
    if (void (*hook)() = g_crawl_end_hook.load()) hook();
    return crawl.finished();
}

}  // namespace lk::crawler
