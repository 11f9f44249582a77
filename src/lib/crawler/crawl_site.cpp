#include "lib/crawler/crawl_site.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "lib/analysis/classification.h"
#include "lib/crawler/crawl_settings.h"
#include "lib/crawler/fetch_outcome.h"
#include "lib/crawler/frontier.h"
#include "lib/crawler/jobs.h"
#include "lib/crawler/link_discovery.h"
#include "lib/crawler/live_rows.h"
#include "lib/crawler/page_analysis.h"
#include "lib/crawler/render_request.h"
#include "lib/crawler/robots.h"
#include "lib/crawler/sitemaps.h"
#include "lib/network/public_destination.h"

namespace lk::crawler {

namespace {

using analysis::CrawlRow;

struct BatchEntry {
    url::Url url;
    uint64_t depth = 0;
    uint64_t redirectHops = 0;
    CrawlClock::time_point acceptedAt;
    std::vector<std::string> pinned;  // the addresses the destination check approved
};

bool same_host(const url::Url& u, std::string_view crawl_host) { return u.has_host() && u.host() == crawl_host; }

std::string without_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return std::string(text);
}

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

    Result<std::vector<CrawlRow>> run() {
        seed_and_resume();
        TRY(robots_, run_robots_phase(s_.start_url, s_.options.customRobotsRules, s_.primary_client()));
        if (sitemap_phase_runs(limit_)) read_sitemaps();
        prepare_pages();
        while (!frontier_.empty()) {
            if (rows_.size() >= effective_limit_) break;
            if (project_ && stopped()) break;
            std::vector<BatchEntry> batch = fill_batch();
            if (batch.empty()) break;  // the frontier ran dry while filling
            update_queue(project_, rows_.size(), batch.size() + frontier_.size(), job_id_);
            process(batch, fetch(batch));
        }
        return finish();
    }

private:
    // The start URL first. The rows a project's earlier run left carry on: their URLs are
    // seen, and their same-host links wait in the frontier. The seen keys go in before the
    // start URL, which the frontier must judge against them.
    void seed_and_resume() {
        std::unordered_set<std::string> resumed;
        if (project_) {
            rows_ = shared_live_rows_for_resume(*project_, job_id_);
            for (const SharedRow& row : rows_) {
                if (auto u = url::parse(row->url); u.ok()) resumed.insert(url_key(*u));
            }
            for (const std::string& key : resumed) frontier_.mark_seen(key);
        }
        frontier_.push(s_.start_url, 0, 0);
        for (const SharedRow& row : rows_) {
            for (const std::string& link : row->outgoingUrls) {
                auto u = url::parse(link);
                if (!u.ok() || !same_host(*u, s_.crawl_host) || resumed.contains(url_key(*u))) continue;
                frontier_.push(std::move(*u), row->depth + 1, 0);
            }
        }
    }

    void read_sitemaps() {
        SitemapPhaseInput input;
        input.candidates = robots_.sitemap_candidates;
        input.crawl_host = s_.crawl_host;
        input.limit = limit_;
        for (const http::Header& header : s_.header_map.entries()) input.private_header_names.push_back(header.name);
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
        analysis_.content_area = s_.content_area ? &*s_.content_area : nullptr;
        analysis_.content_exclusions = &s_.content_exclusions;
        analysis_.page_size_limit = s_.effective.page_size_limit;
        analysis_.language_tool = s_.checker;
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

    std::vector<BatchEntry> fill_batch() {
        std::vector<BatchEntry> batch;
        while (batch.size() < s_.effective.concurrency && rows_.size() + batch.size() < effective_limit_) {
            // The frontier has dropped what is too deep (not marked seen: a shorter path may
            // still reach it) and what was seen; the entry's key is seen from here on.
            std::optional<FrontierEntry> entry = frontier_.pop();
            if (!entry) break;
            const std::string_view text = entry->url.href();
            if (s_.exclude_pattern && s_.exclude_pattern->is_match(text)) continue;
            if (entry->depth != 0 && s_.include_pattern && !s_.include_pattern->is_match(text)) continue;
            if (s_.effective.respect_robots && !robots_.allows(entry->url.path())) continue;
            auto approved = network::resolve_public_destination(entry->url);
            if (!approved.ok()) continue;
            BatchEntry accepted{std::move(entry->url), entry->depth, entry->redirectHops, CrawlClock::now(), {}};
            for (const network::IpAddress& address : *approved) accepted.pinned.push_back(address.text());
            batch.push_back(std::move(accepted));
        }
        return batch;
    }

    struct Fetched {
        Result<http::Response> response;
        CrawlClock::time_point head_at;
    };

    // One GET per entry, all at once; entry i goes through client (rows + i) mod clients, and
    // its time is taken when its own head arrives, so a slow neighbour does not count.
    std::vector<Fetched> fetch(const std::vector<BatchEntry>& batch) {
        std::vector<CrawlClock::time_point> heads(batch.size());
        std::vector<std::pair<const http::Client*, http::Request>> requests;
        requests.reserve(batch.size());
        const size_t clients = s_.clients.size();
        for (size_t i = 0; i < batch.size(); ++i) {
            http::Request request = http::Request::get(std::string(batch[i].url.href()));
            request.pinned_addresses = batch[i].pinned;
            CrawlClock::time_point* head = &heads[i];
            request.on_head = [head](const http::ResponseHead& h) {
                *head = CrawlClock::now();
                return is_redirect_status(h.status) ? http::HeadAction::kSkipBody : http::HeadAction::kReadBody;
            };
            requests.emplace_back(&s_.clients[(rows_.size() + i) % clients], std::move(request));
        }
        std::vector<Result<http::Response>> answers = http::Client::fetch_each(std::move(requests));
        const CrawlClock::time_point done = CrawlClock::now();
        std::vector<Fetched> out;
        out.reserve(answers.size());
        for (size_t i = 0; i < answers.size(); ++i) {
            const CrawlClock::time_point head = heads[i] == CrawlClock::time_point() ? done : heads[i];
            out.push_back(Fetched{std::move(answers[i]), head});
        }
        return out;
    }

    // A page's analysis, done apart from the crawl's shared state: the row, and the frontier
    // entries its discovery asked for, in their order and before the queue cap was applied.
    struct AnalysedPage {
        CrawlRow row;
        Frontier discovered;
    };

    // The pages of a batch are analysed in parallel; everything that touches the crawl's state
    // (the frontier, the queue cap, the rows, the live list) then happens entry by entry in
    // batch order, so the rows and the frontier are exactly what one-at-a-time processing gives.
    void process(const std::vector<BatchEntry>& batch, std::vector<Fetched> fetched) {
        std::vector<std::optional<ResponseFacts>> facts(batch.size());
        std::vector<size_t> pages;
        for (size_t i = 0; i < batch.size(); ++i) {
            if (!fetched[i].response.ok()) continue;
            facts[i] = response_facts(*fetched[i].response, batch[i].url);
            if (!is_redirect_status(facts[i]->status)) pages.push_back(i);
        }
        std::vector<AnalysedPage> analysed(batch.size());
        run_analysis(pages, [&](size_t i) {
            const analysis::Uint128 ms = elapsed_ms(batch[i].acceptedAt, fetched[i].head_at);
            analyse_page(batch[i], *fetched[i].response, *facts[i], ms, analysed[i]);
        });
        for (size_t i = 0; i < batch.size(); ++i) {
            const BatchEntry& entry = batch[i];
            const analysis::Uint128 ms = elapsed_ms(entry.acceptedAt, fetched[i].head_at);
            if (!fetched[i].response.ok()) {
                finish_row(failed_fetch_row(entry.url, entry.depth, ms));
                continue;
            }
            if (is_redirect_status(facts[i]->status)) {
                RedirectSettings redirects{s_.effective.max_redirects, s_.crawl_host, s_.normalization};
                RedirectOutcome outcome =
                    redirect_outcome(entry.url, entry.depth, entry.redirectHops, *facts[i], ms, redirects);
                if (outcome.follow) frontier_.push(std::move(*outcome.follow), entry.depth, entry.redirectHops + 1);
                finish_row(std::move(outcome.row));
                continue;
            }
            // The queue cap is weighed here, entry by entry, against the frontier as it stands
            // now: as discovery itself would have weighed it.
            while (std::optional<FrontierEntry> next = analysed[i].discovered.pop()) {
                if (queue_cap_allows(frontier_.size(), rows_.size(), limit_))
                    frontier_.push(std::move(next->url), next->depth, next->redirectHops);
            }
            finish_row(std::move(analysed[i].row));
        }
    }

    // Runs `analyse` for every index, on up to one thread per core. Rendering and the text
    // checker are requests to other services, which keep seeing one page at a time.
    template <class F>
    void run_analysis(const std::vector<size_t>& indexes, const F& analyse) {
        size_t threads = std::min<size_t>(indexes.size(), std::max(1u, std::thread::hardware_concurrency()));
        if (renderer_client_ || analysis_.language_tool) threads = 1;
        if (threads <= 1) {
            for (size_t i : indexes) analyse(i);
            return;
        }
        std::atomic<size_t> next{0};
        auto work = [&] {
            for (size_t k; (k = next.fetch_add(1)) < indexes.size();) analyse(indexes[k]);
        };
        std::vector<std::thread> helpers;
        helpers.reserve(threads - 1);
        for (size_t t = 1; t < threads; ++t) {
            // Without another thread the ones there are (this one at least) do all the work.
            try {
                helpers.emplace_back(work);
            } catch (const std::system_error&) {
                break;
            }
        }
        work();
        for (std::thread& helper : helpers) helper.join();
    }

    // Reads only the crawl's settings: safe on any thread.
    void analyse_page(const BatchEntry& entry, const http::Response& response, const ResponseFacts& facts,
                      analysis::Uint128 ms, AnalysedPage& out) {
        CrawlRow& row = out.row;
        row.url = entry.url.href();
        row.status = facts.status;
        row.contentType = facts.content_type;
        row.depth = entry.depth;
        row.xRobotsTag = facts.x_robots_tag;
        row.responseTimeMs = ms;
        row.cdnProvider = facts.cdn_provider;
        row.finalUrl = response.url;
        // A body that could not be read (cut off, over the cap) is analysed as an empty page.
        std::string text = response.text().value_or(std::string());
        std::optional<RenderedPage> rendered;
        if (renderer_client_ && should_render(render_, facts.content_type)) {
            rendered = request_render(render_, *renderer_client_, entry.url.href());
        }
        if (rendered) {
            text = std::move(rendered->html);
            row.finalUrl = std::move(rendered->final_url);
            row.javascriptErrors = std::move(rendered->javascript_errors);
            row.customExtractions = std::move(rendered->custom_extractions);
        }
        PageInput input{.page_url = entry.url, .status = facts.status, .x_robots_tag = facts.x_robots_tag,
                        .hsts_present = facts.hsts_present, .csp_present = facts.csp_present, .page_text = text,
                        .renderer_accessibility = rendered ? &rendered->accessibility_issues : nullptr};
        analyze_page(input, analysis_, row,
                     [&](const html::Document& document, std::string_view robots_meta, CrawlRow& target) {
                         // No limit here: every entry is kept, and the cap is applied in order later.
                         LinkDiscoveryContext context{entry.url, entry.depth, s_.crawl_host,
                                                      s_.effective.max_links_per_page, s_.normalization,
                                                      out.discovered, 0, 0};
                         discover_links(document, robots_meta, context, target);
                     });
    }

    void finish_row(CrawlRow row) {
        rows_.push_back(std::make_shared<CrawlRow>(analysis::classify_crawl_row(std::move(row))));
        publish_live(project_, rows_, job_id_);
    }

    // Inlinks are known only now: every listed link counts, matched without trailing "/". The
    // published rows stay as they were published; the answer gets rows of its own. A job's live
    // list gives up the rows its checkpoints hold, so that the answer takes them over and the
    // crawl's rows are not in memory twice while they are stored.
    std::vector<CrawlRow> finish() {
        std::unordered_map<std::string, uint64_t> inlinks;
        for (const SharedRow& row : rows_) {
            for (const std::string& link : row->outgoingUrls) ++inlinks[without_trailing_slashes(link)];
        }
        if (project_ && job_id_) release_checkpointed_live_rows(*project_, *job_id_, rows_);
        std::vector<CrawlRow> out;
        out.reserve(rows_.size());
        for (SharedRow& shared : rows_) {
            // A row no live list holds (no project, or the list went to another job) is moved:
            // it was made non-const, and nothing else can reach it any more.
            if (shared.use_count() == 1) {
                out.push_back(std::move(const_cast<CrawlRow&>(*shared)));
            } else {
                out.push_back(*shared);
            }
            shared.reset();
            CrawlRow& row = out.back();
            auto found = inlinks.find(without_trailing_slashes(row.url));
            row.inlinks = found == inlinks.end() ? 0 : found->second;
            row = analysis::classify_crawl_row(std::move(row));
        }
        rows_.clear();
        return out;
    }

    CrawlSettings& s_;
    const uint64_t limit_;
    const uint64_t effective_limit_;
    const std::optional<std::string>& project_;
    const std::optional<std::string>& job_id_;
    CrawlFrontier frontier_;
    std::vector<SharedRow> rows_;
    CrawlRobots robots_;
    RenderSettings render_;
    std::optional<http::Client> renderer_client_;
    PageAnalysisSettings analysis_;
};

}  // namespace

Result<std::vector<analysis::CrawlRow>> crawl_site(const std::string& start_url, uint64_t limit,
                                                   const std::optional<CrawlOptions>& options,
                                                   const std::optional<std::string>& live_project_id,
                                                   const std::optional<std::string>& job_id) {
    TRY(CrawlSettings settings, prepare_crawl(start_url, options));
    Crawl crawl(settings, limit, live_project_id, job_id);
    return crawl.run();
}

}  // namespace lk::crawler
