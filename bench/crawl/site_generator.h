#pragma once
// A deterministic static site for whole-crawl benchmarks: the same seed and page count give
// the same files byte for byte on every machine (a fixed generator and our own reductions,
// never the standard library's distributions, whose results differ between libraries).

#include <cstdint>
#include <string>
#include <string_view>

namespace lk::bench {

struct SiteShape {
    uint64_t pages = 20000;  // pages under /p/, besides the home page
    uint64_t seed = 1;
};

struct SiteFacts {
    uint64_t pages = 0;         // HTML files written (home page included)
    uint64_t images = 0;        // image files
    uint64_t redirects = 0;     // distinct /r/ addresses linked (each a 301 to a page)
    uint64_t missing = 0;       // distinct /missing/ addresses linked (404)
    uint64_t noindex = 0;       // pages with a robots noindex meta
    uint64_t bytes = 0;         // total bytes of the HTML files
    uint64_t links = 0;         // anchors written
    // Every address a full crawl can reach: pages, images, redirects, 404s.
    uint64_t reachable() const { return pages + images + redirects + missing; }
};

// Writes the site under `root` (created if needed): index.html, robots.txt, p/N.html,
// img/N.png. Redirects are nginx rules: see `nginx_rules`.
SiteFacts generate_site(const std::string& root, const SiteShape& shape);

// The same kind of site made one address at a time, for a server that answers from memory: each
// page's randomness comes from the seed and its number alone, so any page can be made on its own.
// /r/N.html is a 301 to /p/N.html; any other address is a 404.
struct GeneratedAnswer {
    int status = 404;
    std::string content_type = "text/html; charset=utf-8";
    std::string location;
    std::string body;
};
GeneratedAnswer generated_answer(std::string_view path, const SiteShape& shape);

// The server-block directives the site needs: the /r/ redirects.
std::string nginx_rules();

}  // namespace lk::bench
