/*
 * Walks sitemaps breadth-first from the candidate addresses and hands the page URLs found on the
 * crawl's host to the caller. The phase takes an address from a queue, fetches it and scans the
 * body for locations; a callback either queues a location as a further sitemap or parses it as a
 * page. The set of attempted addresses stops repeats and also bounds the work. An address that
 * fails at any step is dropped and the loop goes on with the next one.
 */
#include "lib/crawler/sitemaps.h"

#include <deque>
#include <unordered_set>

#include "lib/network/public_destination.h"
#include "platform/base/strings.h"
#include "platform/text/unicode.h"

namespace lk::crawler {
namespace {

constexpr std::string_view kLocOpen = "<loc>";
constexpr std::string_view kLocClose = "</loc>";

// A single pass that doesn't rescan its own output: "a&amp;amp;b" becomes "a&amp;b", not "a&b".
// Other entities stay as they are.
std::string unescape_amp(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (true) {
        size_t found = text.find("&amp;", pos);
        if (found == std::string_view::npos) break;
        out.append(text.substr(pos, found - pos));
        out.push_back('&');
        pos = found + 5;
    }
    out.append(text.substr(pos));
    return out;
}

// A location listed outside an index counts as a further sitemap by its name alone.
bool names_a_sitemap(std::string_view loc) {
    std::string lower = ascii_lower(loc);
    return ends_with(lower, ".xml") || contains(lower, ".xml?");
}

}  // namespace

void for_each_sitemap_loc(std::string_view text, const std::function<void(std::string&&)>& visit) {
    size_t open = text.find(kLocOpen);
    while (open != std::string_view::npos) {
        size_t begin = open + kLocOpen.size();
        size_t next = text.find(kLocOpen, begin);
        // A part ends at the next "<loc>" at the latest, so a missing "</loc>" can't swallow the
        // following entry: "<loc>a<loc>b</loc>" yields "a" and "b".
        std::string_view part = text.substr(begin, next == std::string_view::npos ? std::string_view::npos : next - begin);
        size_t close = part.find(kLocClose);
        if (close != std::string_view::npos) part = part.substr(0, close);
        visit(unescape_amp(text::trim(part)));
        open = next;
    }
}

std::vector<std::string> extract_sitemap_locs(std::string_view text) {
    std::vector<std::string> locs;
    for_each_sitemap_loc(text, [&](std::string&& loc) { locs.push_back(std::move(loc)); });
    return locs;
}

bool sitemap_phase_runs(uint64_t limit) { return limit == 0 || limit > 100; }

void run_sitemap_phase(const SitemapPhaseInput& input, const http::Client& primary_client,
                       const std::function<void(url::Url)>& add_to_frontier) {
    if (!sitemap_phase_runs(input.limit)) return;
    std::deque<std::string> queue(input.candidates.begin(), input.candidates.end());
    std::unordered_set<std::string> attempted;
    // Once the attempts are used up every queued address would be dropped unfetched, so the
    // queue stops growing and the phase ends: an index listing millions of sitemaps costs
    // one pass over its text, not a queue of millions.
    while (!queue.empty() && attempted.size() < kMaxSitemapAttempts) {
        std::string address = std::move(queue.front());
        queue.pop_front();
        // Recorded before the address is parsed or fetched, so an invalid one uses up an attempt
        // too. A repeat of the same text costs none.
        if (!attempted.insert(address).second) continue;

        Result<url::Url> parsed = url::parse(address);
        if (!parsed.ok() || !network::validate_public_url(parsed.value(), input.destinations).ok()) continue;
        http::Request request = http::Request::get(std::string(parsed->href()));
        if (parsed->host() != input.crawl_host) request.omit_default_headers = input.private_header_names;
        Result<http::Response> response = primary_client.fetch(std::move(request));
        if (!response.ok()) continue;
        Result<std::string> body = response->text();
        if (!body.ok()) continue;

        // In an index every location is a sitemap, whatever its name; elsewhere the name decides.
        bool is_index = contains(body.value(), "<sitemapindex");
        for_each_sitemap_loc(body.value(), [&](std::string&& loc) {
            if (is_index || names_a_sitemap(loc)) {
                // The address being read is already counted, so the last permitted sitemap can
                // still yield pages but queues nothing.
                if (attempted.size() < kMaxSitemapAttempts) queue.push_back(std::move(loc));
                return;
            }
            Result<url::Url> page = url::parse(loc);
            if (!page.ok()) return;
            page->set_fragment(std::nullopt);
            if (page->host() == input.crawl_host) add_to_frontier(std::move(page).value());
        });
    }
}

}  // namespace lk::crawler
