#include "site_generator.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "fixtures/splitmix64.h"

namespace lk::bench {

namespace {

class Rng : public fixtures::SplitMix64 {
public:
    using SplitMix64::SplitMix64;
    // In [lo, hi].
    uint64_t between(uint64_t lo, uint64_t hi) { return lo + next() % (hi - lo + 1); }
    bool chance(uint64_t one_in) { return next() % one_in == 0; }
};

constexpr std::array<std::string_view, 48> kWords = {
    "garden",  "copper",   "lantern", "harbour", "meadow",  "timber",  "granite", "willow",  "saddle", "orchard",
    "compass", "ferry",    "quarry",  "thistle", "beacon",  "canvas",  "pewter",  "marble",  "tundra", "cobalt",
    "juniper", "falcon",   "velvet",  "anchor",  "cedar",   "summit",  "prairie", "glacier", "ember",  "harvest",
    "linen",   "mosaic",   "pioneer", "riverbed", "sparrow", "trellis", "valley",  "wharf",   "amber",  "bramble",
    "chimney", "driftwood", "estuary", "furrow",  "gable",   "hazel",   "isle",    "kiln"};

constexpr std::array<std::string_view, 6> kLanguages = {"de", "fr", "es", "it", "nl", "pt"};

void words(Rng& rng, std::string& out, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) {
        if (i) out += ' ';
        out += kWords[rng.next() % kWords.size()];
    }
}

std::string page_path(uint64_t n) { return "/p/" + std::to_string(n) + ".html"; }

void write_file(const std::filesystem::path& path, std::string_view content) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!file) throw std::runtime_error("cannot write " + path.string());
}

constexpr uint64_t kImages = 200;

// About one link in 150 goes to a redirect and one in 250 to a missing page; both come from
// small fixed sets, so a site has "a few" of each, as real sites do.
uint64_t redirect_count(uint64_t pages) { return pages / 200 + 1; }
uint64_t missing_count(uint64_t pages) { return pages / 250 + 1; }

std::string page(Rng& rng, uint64_t n, uint64_t pages, SiteFacts& facts) {
    const uint64_t target = rng.between(10 * 1024, 60 * 1024);
    const bool noindex = n % 97 == 13;
    const bool json_ld = n % 3 == 0;
    const bool hreflang = n % 4 == 1;
    // A few pages name another page as canonical; the rest name themselves.
    const uint64_t canonical = n % 41 == 7 ? (n + 1) % pages : n;
    std::string out;
    out.reserve(target + 4096);
    out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
    words(rng, out, rng.between(3, 7));
    out += " | Item " + std::to_string(n % 5000) + "</title>\n<meta name=\"description\" content=\"";
    words(rng, out, rng.between(12, 26));
    out += "\">\n<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    if (noindex) {
        out += "<meta name=\"robots\" content=\"noindex, follow\">\n";
        ++facts.noindex;
    }
    out += "<link rel=\"canonical\" href=\"" + page_path(canonical) + "\">\n";
    if (hreflang) {
        out += "<link rel=\"alternate\" hreflang=\"en\" href=\"" + page_path(n) + "\">\n";
        for (int i = 0; i < 2; ++i) {
            out += "<link rel=\"alternate\" hreflang=\"";
            out += kLanguages[rng.next() % kLanguages.size()];
            out += "\" href=\"" + page_path(rng.next() % pages) + "\">\n";
        }
        out += "<link rel=\"alternate\" hreflang=\"x-default\" href=\"" + page_path(n) + "\">\n";
    }
    if (json_ld) {
        out += "<script type=\"application/ld+json\">{\"@context\":\"https://schema.org\",\"@type\":\"Product\","
               "\"name\":\"Item " +
               std::to_string(n) + "\",\"sku\":\"SKU-" + std::to_string(n) +
               "\",\"offers\":{\"@type\":\"Offer\",\"price\":\"" + std::to_string(rng.between(5, 900)) +
               ".00\",\"priceCurrency\":\"EUR\"}}</script>\n";
    }
    out += "<link rel=\"stylesheet\" href=\"/site.css\">\n</head>\n<body>\n<header><nav>\n";
    // Navigation: the home page and the next page, so every page is reachable from the home
    // page whatever the random links do.
    out += "<a href=\"/\">Home</a>\n<a href=\"" + page_path((n + 1) % pages) + "\">Next</a>\n";
    const uint64_t links = rng.between(30, 80);
    facts.links += links;
    out += "</nav></header>\n<main>\n<h1>";
    words(rng, out, rng.between(2, 6));
    out += "</h1>\n";
    uint64_t links_left = links - 2;
    uint64_t images_left = rng.between(2, 6);
    while (out.size() < target || links_left > 0 || images_left > 0) {
        if (rng.chance(4)) {
            out += "<h2>";
            words(rng, out, rng.between(2, 5));
            out += "</h2>\n";
        }
        out += "<p>";
        words(rng, out, rng.between(40, 120));
        for (int i = 0; i < 3 && links_left > 0; ++i, --links_left) {
            out += " <a href=\"";
            if (rng.chance(150)) {
                out += "/r/" + std::to_string(rng.next() % redirect_count(pages)) + ".html";
            } else if (rng.chance(250)) {
                out += "/missing/" + std::to_string(rng.next() % missing_count(pages)) + ".html";
            } else {
                out += page_path(rng.next() % pages);
            }
            out += "\">";
            words(rng, out, rng.between(1, 4));
            out += "</a>";
        }
        out += ".</p>\n";
        if (images_left > 0 && rng.chance(2)) {
            --images_left;
            out += "<img src=\"/img/" + std::to_string(rng.next() % kImages) + ".png\" width=\"320\" height=\"200\"";
            if (!rng.chance(3)) {
                out += " alt=\"";
                words(rng, out, rng.between(2, 5));
                out += "\"";
            }
            out += ">\n";
        }
    }
    out += "</main>\n<footer><p>Example shop, every page generated.</p></footer>\n</body>\n</html>\n";
    return out;
}

std::string image(Rng& rng) {
    // A PNG signature and noise: the crawl only reads its type and size.
    std::string out = "\x89PNG\r\n\x1a\n";
    const uint64_t size = rng.between(800, 6000);
    while (out.size() < size) out += static_cast<char>(rng.next() & 0xff);
    return out;
}

std::string home_page(uint64_t pages) {
    std::string home = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Example shop</title>"
                       "<meta name=\"description\" content=\"Every item of the example shop.\">"
                       "<link rel=\"canonical\" href=\"/\"></head><body><h1>Example shop</h1><ul>\n";
    for (uint64_t i = 0; i < pages && i < 60; ++i)
        home += "<li><a href=\"" + page_path(i * (pages / 60 + 1) % pages) + "\">Item</a></li>\n";
    home += "</ul></body></html>\n";
    return home;
}

// The number in "/prefix/N.html", when the path is exactly that and N is below `bound`.
std::optional<uint64_t> numbered(std::string_view path, std::string_view prefix, std::string_view suffix,
                                 uint64_t bound) {
    if (path.size() <= prefix.size() + suffix.size() || path.substr(0, prefix.size()) != prefix ||
        path.substr(path.size() - suffix.size()) != suffix)
        return std::nullopt;
    const std::string_view digits = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
    if (digits.size() > 18) return std::nullopt;
    uint64_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    if (n >= bound) return std::nullopt;
    return n;
}

}  // namespace

GeneratedAnswer generated_answer(std::string_view path, const SiteShape& shape) {
    const uint64_t pages = shape.pages == 0 ? 1 : shape.pages;
    GeneratedAnswer answer;
    if (path == "/") {
        answer.status = 200;
        answer.body = home_page(pages);
    } else if (path == "/robots.txt") {
        answer.status = 200;
        answer.content_type = "text/plain";
        answer.body = "User-agent: *\nAllow: /\n";
    } else if (path == "/site.css") {
        answer.status = 200;
        answer.content_type = "text/css";
        answer.body = "body{font-family:sans-serif}\n";
    } else if (auto n = numbered(path, "/p/", ".html", pages)) {
        Rng rng(shape.seed * 0x9E3779B97F4A7C15u ^ (*n + 1));
        SiteFacts facts;
        answer.status = 200;
        answer.body = page(rng, *n, pages, facts);
    } else if (auto i = numbered(path, "/img/", ".png", kImages)) {
        Rng rng(shape.seed * 0xD1B54A32D192ED03u ^ (*i + 1));
        answer.status = 200;
        answer.content_type = "image/png";
        answer.body = image(rng);
    } else if (auto r = numbered(path, "/r/", ".html", redirect_count(pages))) {
        answer.status = 301;
        answer.location = page_path(*r);
    } else {
        answer.body = "<!DOCTYPE html><html><head><title>Not found</title></head><body>Not found</body></html>\n";
    }
    return answer;
}

SiteFacts generate_site(const std::string& root, const SiteShape& shape) {
    namespace fs = std::filesystem;
    const uint64_t pages = shape.pages == 0 ? 1 : shape.pages;
    fs::create_directories(fs::path(root) / "p");
    fs::create_directories(fs::path(root) / "img");
    SiteFacts facts;
    Rng rng(shape.seed);
    const std::string home = home_page(pages);
    write_file(fs::path(root) / "index.html", home);
    write_file(fs::path(root) / "robots.txt", "User-agent: *\nAllow: /\n");
    write_file(fs::path(root) / "site.css", "body{font-family:sans-serif}\n");
    facts.pages = 1;
    facts.bytes = home.size();
    for (uint64_t n = 0; n < pages; ++n) {
        const std::string html = page(rng, n, pages, facts);
        write_file(fs::path(root) / "p" / (std::to_string(n) + ".html"), html);
        facts.bytes += html.size();
        ++facts.pages;
    }
    for (uint64_t i = 0; i < kImages; ++i) write_file(fs::path(root) / "img" / (std::to_string(i) + ".png"), image(rng));
    facts.images = kImages;
    facts.redirects = redirect_count(pages);
    facts.missing = missing_count(pages);
    return facts;
}

std::string nginx_rules() {
    return "    location /r/ { rewrite ^/r/([0-9]+)\\.html$ /p/$1.html permanent; }\n";
}

}  // namespace lk::bench
