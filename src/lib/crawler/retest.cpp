#include "lib/crawler/retest.h"

#include <future>
#include <string_view>
#include <utility>

#include "lib/analysis/classification.h"
#include "lib/analysis/content_text.h"
#include "lib/analysis/html_validation.h"
#include "lib/analysis/selector_helpers.h"
#include "lib/analysis/structured_data.h"
#include "lib/crawler/crawl_settings.h"
#include "lib/storage/stored_rows.h"
#include "platform/base/strings.h"
#include "platform/html/document.h"
#include "platform/html/matcher.h"
#include "platform/html/selector.h"
#include "platform/runtime/runtime.h"
#include "platform/text/unicode.h"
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
        if (without_trailing_slashes(row.url) == wanted) return std::optional<Match>(Match{position, std::move(row)});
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
    return std::move(*found);
}

// The source fetch raced against the time limit. The fetch runs on the blocking pool and is
// told to give up a little after the limit, so that the race is always decided by the limit
// and an abandoned fetch still ends soon after.
Result<network::PageSource> fetch_within_limit(const std::string& url) {
    static constexpr auto kGiveUpAfter = std::chrono::duration_cast<std::chrono::milliseconds>(kRetestTimeLimit) +
                                  std::chrono::seconds(2);
    const auto started = std::chrono::steady_clock::now();
    std::future<Result<network::PageSource>> fetched = runtime::run_blocking([url] {
        // The application's own User-Agent, as the crawl sends by default.
        return network::fetch_page_source(url, network::PageSourceFetch{network::DestinationCheck::kPublicOnly, kGiveUpAfter,
                                                                        {}, std::string(kDefaultUserAgent)});
    });
    if (fetched.wait_for(kRetestTimeLimit) != std::future_status::ready) return Error(kRetestTimedOutText);
    Result<network::PageSource> page = fetched.get();
    // A fetch that failed only because the time was up counts as the time-out it is.
    if (!page.ok() && std::chrono::steady_clock::now() - started >= kRetestTimeLimit) return Error(kRetestTimedOutText);
    return page;
}

// Every text node of the element, joined as they stand (the block is parsed untrimmed).
std::string script_text(const html::Document& document, html::NodeId element) {
    std::string out;
    for (std::string_view piece : document.text_pieces(element)) out.append(piece);
    return out;
}

}  // namespace

Result<analysis::CrawlRow> reanalyze_retested_row(analysis::CrawlRow row, const network::PageSource& page) {
    const html::Document document = html::Document::parse(page.html);
    Result<url::Url> final_url = url::parse(page.finalUrl);
    if (!final_url.ok()) return Error(kInvalidFinalUrlText);

    row.status = page.redirectChain.empty() ? 0 : page.redirectChain.back().status;
    row.contentType = "text/html";
    row.title = analysis::text(document, "title");
    row.description = analysis::attr(document, "meta[name='description']", "content");
    row.h1 = analysis::text(document, "h1");
    row.h2 = analysis::text(document, "h2");
    row.h1Count = analysis::count_selector_matches(document, "h1");
    // A page without a canonical link has none (resolving the empty reference would name the
    // page itself and make it look self-canonical).
    const std::string canonical = analysis::attr(document, "link[rel='canonical']", "href");
    if (canonical.empty()) {
        row.canonical.clear();
    } else {
        Result<url::Url> resolved = url::parse(canonical, &*final_url);
        row.canonical = resolved.ok() ? std::string(resolved->href()) : canonical;
    }
    static const std::vector<html::SelectorList> kNoExclusions;
    row.wordCount = text::split_white_space(analysis::page_content_text(document, nullptr, kNoExclusions)).size();
    row.sizeBytes = page.html.size();
    row.finalUrl = page.finalUrl;
    row.robots = text::to_lower(analysis::attr(document, "meta[name='robots']", "content"));
    if (contains(row.robots, "noindex")) {
        row.indexability = "Non-indexable: noindex";
    } else if (row.status < 200 || row.status > 299) {
        row.indexability = "Non-indexable: response";
    } else {
        row.indexability = "Indexable";
    }
    row.structuredDataCount =
        analysis::count_selector_matches(document, "script[type='application/ld+json'], [itemscope], [typeof]");
    row.audit = analysis::TechnicalAudit{};
    analysis::validate_html_and_amp(page.html, document, row.audit);
    if (auto scripts = html::parse_selector_list("script[type='application/ld+json']"); scripts.ok()) {
        for (html::NodeId script : html::select_all(document, *scripts))
            analysis::validate_json_ld_block(script_text(document, script), row.audit.structuredDataIssues);
    }
    return analysis::classify_crawl_row(std::move(row));
}

Result<analysis::CrawlRow> retest_crawl_url(Guarded<db::Connection>& db, const std::string& project_id,
                                            int64_t crawl_id, const std::string& url) {
    TRY(Match match, look_up(db, project_id, crawl_id, url));
    TRY(network::PageSource page, fetch_within_limit(url));
    TRY(analysis::CrawlRow row, reanalyze_retested_row(std::move(match.row), page));
    TRY(std::string text, analysis::crawl_row_to_json(row));
    {
        TRY(auto connection, db.lock());
        // A crawl deleted meanwhile changes no row; the answer is the new row all the same.
        TRY_STATUS(storage::update_stored_row_json(*connection, crawl_id, match.position, text));
    }
    return row;
}

}  // namespace lk::crawler
