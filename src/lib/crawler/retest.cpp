#include "lib/crawler/retest.h"

#include <future>
#include <string_view>
#include <utility>

#include "lib/analysis/classification.h"
#include "lib/analysis/duplicates.h"
#include "lib/crawler/crawl_options.h"
#include "lib/crawler/crawl_settings.h"
#include "lib/crawler/fetch_outcome.h"
#include "lib/crawler/page_row.h"
#include "lib/storage/stored_rows.h"
#include "platform/base/strings.h"
#include "platform/runtime/runtime.h"
#include "platform/url/url.h"

namespace lk::crawler {

namespace {

std::string_view without_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return text;
}

struct Match {
    int64_t position = 0;
    analysis::CrawlRow row;
    // What the crawl's rules are read from: its start URL, and the options its job stored
    // while the project's job record still names this crawl ("null" otherwise).
    std::string start_url;
    std::string options_json = "null";
};

// The first stored row whose URL equals `url` once trailing slashes are dropped from both;
// rows after it are not read.
Result<std::optional<Match>> find_row(db::Connection& connection, int64_t crawl_id, std::string_view url) {
    const std::string_view wanted = without_trailing_slashes(url);
    TRY(db::Statement query, connection.prepare("SELECT position,row_json FROM crawl_rows WHERE crawl_id=?1 ORDER BY position"));
    TRY_STATUS(query.bind_all({crawl_id}));
    for (;;) {
        TRY(bool more, query.step());
        if (!more) return std::optional<Match>();
        TRY(int64_t position, query.column_i64(0));
        TRY(std::string text, query.column_text(1));
        TRY(analysis::CrawlRow row, analysis::crawl_row_from_json_text(text));
        if (without_trailing_slashes(row.url) == wanted) return std::optional<Match>(Match{position, std::move(row), {}, "null"});
    }
}

Result<Match> look_up(Guarded<db::Connection>& db, const std::string& project_id, int64_t crawl_id,
                      const std::string& url) {
    TRY(auto connection, db.lock());
    Result<int64_t> crawl = connection->query_i64("SELECT id FROM crawls WHERE id=?1 AND project_id=?2",
                                                  {crawl_id, project_id});
    if (!crawl.ok()) return Error(cat(kRetestCrawlMissingPrefix, crawl.message()));
    TRY(int64_t stored, connection->query_i64("SELECT COUNT(*) FROM crawl_rows WHERE crawl_id=?1", {crawl_id}));
    if (stored == 0) {
        // A crawl kept only as its results array gets its rows copied, all or none, so that a
        // failure part-way never leaves a partial copy that later retests take for the whole.
        TRY(std::vector<analysis::CrawlRow> rows, storage::load_stored_crawl(*connection, crawl_id));
        TRY_STATUS(connection->transaction([&] { return storage::insert_crawl_rows(*connection, crawl_id, rows); }));
    }
    TRY(std::optional<Match> found, find_row(*connection, crawl_id, url));
    if (!found) return Error(kRetestUrlMissingText);
    if (auto start = connection->query_text("SELECT start_url FROM crawls WHERE id=?1", {crawl_id}); start.ok())
        found->start_url = std::move(*start);
    if (auto options = connection->query_text(
            "SELECT options_json FROM crawl_jobs WHERE project_id=?1 AND crawl_id=?2", {project_id, crawl_id});
        options.ok())
        found->options_json = std::move(*options);
    return std::move(*found);
}

struct Fetched {
    network::PageSource page;
    analysis::Uint128 response_time_ms = 0;
};

// The source fetch raced against the time limit. The fetch runs on the blocking pool and is
// told to give up a little after the limit, so that the race is always decided by the limit
// and an abandoned fetch still ends soon after. The body is kept whole, as the crawl reads it.
Result<Fetched> fetch_within_limit(const std::string& url) {
    static constexpr auto kGiveUpAfter = std::chrono::duration_cast<std::chrono::milliseconds>(kRetestTimeLimit) +
                                  std::chrono::seconds(2);
    const auto started = std::chrono::steady_clock::now();
    std::future<Result<network::PageSource>> fetched = runtime::run_blocking([url] {
        // The application's own User-Agent, as the crawl sends by default.
        network::PageSourceFetch how{network::DestinationCheck::kPublicOnly, kGiveUpAfter, {},
                                     std::string(kDefaultUserAgent)};
        how.char_limit.reset();
        return network::fetch_page_source(url, how);
    });
    if (fetched.wait_for(kRetestTimeLimit) != std::future_status::ready) return Error(kRetestTimedOutText);
    Result<network::PageSource> page = fetched.get();
    // A fetch that failed only because the time was up counts as the time-out it is.
    if (!page.ok() && std::chrono::steady_clock::now() - started >= kRetestTimeLimit) return Error(kRetestTimedOutText);
    TRY(network::PageSource source, std::move(page));
    return Fetched{std::move(source), elapsed_ms(started, std::chrono::steady_clock::now())};
}

// The crawl's rules as its job ran with them; a crawl whose options are no longer known (its
// project has crawled since, or the rows came from the interface) is read with the defaults.
Result<CrawlSettings> crawl_rules(const Match& match, const url::Url& final_url) {
    std::optional<CrawlOptions> options;
    if (auto parsed = parse_crawl_options(match.options_json); parsed.ok()) options = std::move(*parsed);
    if (auto start = url::parse(match.start_url); start.ok()) {
        if (auto rules = page_rules(*start, options); rules.ok()) return rules;
        if (auto rules = page_rules(*start, std::nullopt); rules.ok()) return rules;
    }
    return page_rules(final_url, std::nullopt);
}

}  // namespace

Result<analysis::CrawlRow> reanalyze_retested_row(const analysis::CrawlRow& stored, const network::PageSource& page,
                                                  const CrawlSettings& rules, analysis::Uint128 response_time_ms) {
    Result<url::Url> final_url = url::parse(page.finalUrl);
    if (!final_url.ok()) return Error(kInvalidFinalUrlText);
    http::Headers headers;
    headers.reserve(page.responseHeaders.size());
    for (const http::Header& header : page.responseHeaders) headers.add(header.name, header.value);
    const uint16_t status = page.redirectChain.empty() ? 0 : page.redirectChain.back().status;
    const ResponseFacts facts = response_facts(status, headers, *final_url);

    // The page is read as its crawl read it; the text check is a request of the crawl's own, and
    // its findings, like the renderer's, are kept as the crawl left them.
    PageAnalysisSettings analysis = page_analysis_settings(rules);
    analysis.language_tool.reset();
    const std::vector<std::string> rendered = renderer_accessibility_findings(stored.audit.accessibilityIssues);
    analysis::CrawlRow row;
    Frontier discovered;
    make_page_row({.url = *final_url, .depth = stored.depth, .facts = facts, .response_time_ms = response_time_ms,
                   .text = page.html, .renderer_accessibility = &rendered},
                  rules, analysis, discovered, row);
    row.url = stored.url;
    row.finalUrl = page.finalUrl;
    row.inlinks = stored.inlinks;
    row.javascriptErrors = stored.javascriptErrors;
    row.customExtractions = stored.customExtractions;
    row.audit.grammarIssues = stored.audit.grammarIssues;
    row.audit.grammarError = stored.audit.grammarError;
    row = analysis::classify_crawl_row(std::move(row));
    analysis::carry_cross_row_marks(stored, row);
    return row;
}

Result<analysis::CrawlRow> retest_crawl_url(Guarded<db::Connection>& db, const std::string& project_id,
                                            int64_t crawl_id, const std::string& url) {
    TRY(Match match, look_up(db, project_id, crawl_id, url));
    TRY(Fetched fetched, fetch_within_limit(url));
    Result<url::Url> final_url = url::parse(fetched.page.finalUrl);
    if (!final_url.ok()) return Error(kInvalidFinalUrlText);
    TRY(CrawlSettings rules, crawl_rules(match, *final_url));
    TRY(analysis::CrawlRow row, reanalyze_retested_row(match.row, fetched.page, rules, fetched.response_time_ms));
    TRY(std::string text, analysis::crawl_row_to_json(row));
    {
        TRY(auto connection, db.lock());
        // A crawl deleted meanwhile changes no row; the answer is the new row all the same.
        TRY_STATUS(storage::update_stored_row_json(*connection, crawl_id, match.position, text));
    }
    return row;
}

}  // namespace lk::crawler
