#include "lib/crawler/page_analysis.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/language_tool/text_checker.h"
#include "lib/analysis/content_text.h"
#include "lib/analysis/html_validation.h"
#include "platform/base/strings.h"
#include "platform/crypto/siphash.h"
#include "platform/text/utf8.h"
#include "platform/url/encoding.h"

namespace lk::crawler {
namespace {

using analysis::CrawlRow;
using Lines = std::vector<std::string>;

struct Page {
    std::string url = "https://example.com/page";
    std::string html{};
    uint16_t status = 200;
    std::string x_robots_tag{};
    bool hsts = true;
    bool csp = true;
    const std::vector<std::string>* accessibility = nullptr;
    bool html_body = true;
};

CrawlRow analyze(const Page& page, const PageAnalysisSettings& settings = {}, const LinkDiscoveryHook& hook = {}) {
    url::Url page_url = std::move(url::parse(page.url)).value();
    PageInput input{.page_url = page_url, .status = page.status, .x_robots_tag = page.x_robots_tag,
                    .hsts_present = page.hsts, .csp_present = page.csp, .page_text = page.html,
                    .html_body = page.html_body, .renderer_accessibility = page.accessibility};
    CrawlRow row;
    analyze_page(input, settings, row, hook);
    return row;
}

constexpr const char* kHead =
    "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>T</title>"
    "<meta name=\"viewport\" content=\"width=device-width\">";

TEST(PageAnalysis, HeadHeadingsAndCanonical) {
    CrawlRow row = analyze({.url = "https://example.com/dir/page?q=1#frag",
                            .html = "<title>  A   title </title><meta name=description content=' About us '>"
                                    "<h1>First <b>one</b></h1><h1>Second</h1><h2>Sub</h2>"});
    EXPECT_EQ(row.title, "A title");
    EXPECT_EQ(row.description, " About us ");
    EXPECT_EQ(row.h1, "First one");
    EXPECT_EQ(row.h2, "Sub");
    EXPECT_EQ(row.h1Count, 2u);
    // No canonical link, or one without a reference: no canonical, not the page's own URL.
    EXPECT_EQ(row.canonical, "");

    struct Case {
        const char* link;
        const char* canonical;
    };
    for (const Case& c : std::vector<Case>{{"<link rel=canonical href='/a'>", "https://example.com/a"},
                                           {"<link rel=canonical href=''>", ""},
                                           {"<link rel=canonical href='other'>", "https://example.com/dir/other"},
                                           {"<link rel=canonical href='https://[bad/'>", "https://[bad/"}}) {
        EXPECT_EQ(analyze({.url = "https://example.com/dir/page", .html = c.link}).canonical, c.canonical) << c.link;
    }
}

TEST(PageAnalysis, RobotsDirectivesAndIndexability) {
    struct Case {
        const char* meta;
        uint16_t status;
        const char* x_robots_tag;
        const char* robots;
        const char* indexability;
    };
    for (const Case& c : std::vector<Case>{
             {"<meta name=robots content='NOINDEX, FOLLOW'>", 200, "", "noindex, follow", "Non-indexable: noindex"},
             {"", 404, "", "", "Non-indexable: response"},
             {"", 204, "", "", "Indexable"},
             {"", 200, "noindex", "", "Non-indexable: noindex"},
             {"<meta name=robots content='noindexing'>", 500, "", "noindexing", "Non-indexable: noindex"},
             {"<meta name=robots content='index'>", 299, "none", "index", "Indexable"},
         }) {
        CrawlRow row = analyze({.html = c.meta, .status = c.status, .x_robots_tag = c.x_robots_tag});
        EXPECT_EQ(row.robots, c.robots) << c.meta;
        EXPECT_EQ(row.indexability, c.indexability) << c.meta << " " << c.status;
    }
}

TEST(PageAnalysis, ContentWordsHashAndFingerprint) {
    CrawlRow empty = analyze({.html = "<html><body></body></html>"});
    EXPECT_EQ(empty.wordCount, 0u);
    EXPECT_EQ(empty.contentHash, "30406ea523c53def");
    EXPECT_EQ(empty.contentFingerprint, analysis::simhash(""));

    CrawlRow row = analyze({.html = "<body><p>Hello\u00a0brave</p> <p>new  world</p><nav>menu</nav></body>"});
    EXPECT_EQ(row.wordCount, 5u);
    EXPECT_EQ(row.contentFingerprint.size(), 16u);

    // The hash is written without leading zeros; the monitors' form would pad it to 16 digits.
    for (int i = 0;; ++i) {
        std::string text = "word" + std::to_string(i);
        uint64_t hash = crypto::standard_text_hash(text);
        if (hash >> 60 != 0) continue;
        std::string written = content_hash_text(text);
        EXPECT_LT(written.size(), 16u);
        EXPECT_NE(written.front(), '0');
        EXPECT_EQ(std::stoull(written, nullptr, 16), hash);
        break;
    }
}

TEST(PageAnalysis, CountsAndAccessibility) {
    const std::vector<std::string> from_renderer = {"Renderer finding"};
    CrawlRow row = analyze({.html = "<html><head><meta name=viewport content=''>"
                                    "<link rel=alternate hreflang=en href='/page'>"
                                    "<script type='application/ld+json'>{}</script></head><body itemscope>"
                                    "<img src=a.png><img src=b.png alt=''><img src=c.png alt=ok>"
                                    "<a href='/x'><img src=d.png alt=x></a><a href='/y' aria-label=''></a>"
                                    "<a href='/z'> <span> </span></a><a>no href</a><a href='/w'>named</a></body></html>",
                            .accessibility = &from_renderer});
    EXPECT_EQ(row.language, "");
    EXPECT_EQ(row.hreflangCount, 1u);
    EXPECT_EQ(row.structuredDataCount, 2u);
    EXPECT_EQ(row.missingAltCount, 2u);
    EXPECT_EQ(row.audit.accessibilityIssues,
              (Lines{"Renderer finding", "Missing html lang attribute", "Missing viewport meta tag",
                     "2 images missing alt text", "1 links have no accessible name"}));

    CrawlRow clean = analyze({.html = std::string(kHead) + "</head><body><a href='/'>home</a></body></html>"});
    EXPECT_EQ(clean.language, "en");
    EXPECT_TRUE(clean.audit.accessibilityIssues.empty());
    EXPECT_TRUE(clean.audit.htmlIssues.empty()) << clean.audit.htmlIssues.front();
}

TEST(PageAnalysis, ALinkIsNamedAsABrowserNamesIt) {
    struct Case {
        const char* body;
        uint64_t unnamed;
    };
    const Case cases[] = {
        {"<a href='/'><img src=logo.png alt='Python logo'></a>", 0},
        {"<a href='/' aria-labelledby='gone  label'></a><p id=label> Docs </p>", 0},
        {"<a href='/'><svg><title>Home</title></svg></a>", 0},
        {"<a href='/'><svg title='Home'></svg></a>", 0},
        {"<a href='/' title='Home'></a>", 0},
        {"<map name=m><a href='/'><area alt='Region' href='/r'></a></map>", 0},
        {"<a href='/' aria-label=''></a>", 0},
        {"<a href='/'></a>", 1},
        {"<a href='/'><img src=spacer.gif alt=' '></a>", 1},
        {"<a href='/'><img src=spacer.gif alt=''><img src=no-alt.gif></a>", 1},
        {"<a href='/' title=' ' aria-labelledby='blank missing'><svg><title> </title></svg></a><p id=blank> </p>", 1},
        // The name of a link inside another names the outer one too, not the other way round.
        {"<a href='/outer' title=outer><table><tr><td><a href='/inner'></a></td></tr></table></a>", 1},
        {"<a href='/outer'><table><tr><td><a href='/inner'>inner</a></td></tr></table></a>", 0},
    };
    for (const Case& c : cases) {
        CrawlRow row = analyze({.html = std::string(kHead) + "</head><body>" + c.body + "</body></html>"});
        Lines found;
        for (const std::string& line : row.audit.accessibilityIssues)
            if (ends_with(line, "accessible name")) found.push_back(line);
        const Lines expected = c.unnamed ? Lines{cat(c.unnamed, " links have no accessible name")} : Lines{};
        EXPECT_EQ(found, expected) << c.body;
    }

    // A documentation page's header: the logo link named by its image, the version and search
    // links by their text, and the empty anchors left by nested links, which alone are counted.
    std::string page = std::string(kHead) +
                       "</head><body><div class=header><a href='https://www.example.org/'>"
                       "<img class=logo src='_static/logo.svg' alt='Project logo'></a>"
                       "<a href='../index.html'>3.13 Documentation</a> &raquo; "
                       "<a href='search.html' aria-label='Search'><svg aria-hidden=true></svg></a></div>";
    for (int i = 0; i < 3; ++i) page += "<dt><a href='#term-" + std::to_string(i) + "'><a href='#x'>term</a></a></dt>";
    page += "</body></html>";
    EXPECT_EQ(analyze({.html = page}).audit.accessibilityIssues, (Lines{"3 links have no accessible name"}));
}

TEST(PageAnalysis, JsonLdSyntaxAndValidation) {
    CrawlRow row = analyze({.html = "<script type='application/ld+json'>{</script>"
                                    "<script type='application/ld+json'>{</script>"
                                    "<div itemscope></div>"});
    EXPECT_EQ(row.audit.structuredDataIssues, (Lines{"Invalid JSON-LD syntax", "Invalid JSON-LD syntax"}));
    EXPECT_EQ(row.structuredDataCount, 3u);
    CrawlRow product = analyze({.html = "<script type='application/ld+json'>{\"@type\":\"Product\"}</script>"});
    EXPECT_FALSE(product.audit.structuredDataIssues.empty());
    EXPECT_NE(product.audit.structuredDataIssues.front(), "Invalid JSON-LD syntax");
}

TEST(PageAnalysis, HreflangChecks) {
    struct Case {
        std::string links;
        Lines issues;
    };
    for (const Case& c : std::vector<Case>{
             {"<link rel=alternate hreflang=en href='https://example.com/page/'>"
              "<link rel=alternate hreflang=en_US href='/us'><link rel=alternate hreflang=x-default href='/'>"
              "<link rel=alternate hreflang=X-Default href='/any'>",
              {"Invalid hreflang code: en_US"}},
             {"<link rel=alternate hreflang=de><link rel=alternate hreflang=x-default href='/'>", {}},
             {"<link rel=alternate hreflang=fr href=''><link rel=alternate hreflang=x-default href='/'>", {}},
             {"<link rel=alternate hreflang=e href='https://other.example/'>",
              {"Invalid hreflang code: e", "Missing self-referencing hreflang", "Missing x-default"}},
             {"<link rel=alternate hreflang=X-DEFAULT href='/page#top'>", {}},
             {"<link rel=alternate href='/page'>", {}},
         }) {
        EXPECT_EQ(analyze({.html = c.links}).audit.hreflangIssues, c.issues) << c.links;
    }
}

TEST(PageAnalysis, SecurityIssues) {
    EXPECT_EQ(analyze({.url = "https://example.com/", .hsts = false, .csp = false}).securityIssues,
              (Lines{"Missing HSTS", "Missing CSP"}));
    EXPECT_EQ(analyze({.url = "http://example.com/", .hsts = false, .csp = false}).securityIssues,
              (Lines{"Insecure HTTP", "Missing CSP"}));
    EXPECT_EQ(analyze({.url = "http://example.com/", .hsts = true, .csp = true}).securityIssues, Lines{"Insecure HTTP"});
    EXPECT_TRUE(analyze({.url = "https://example.com/"}).securityIssues.empty());
}

TEST(PageAnalysis, PageSizeLimitAndSize) {
    PageAnalysisSettings limited;
    limited.page_size_limit = 1024;
    CrawlRow big = analyze({.html = std::string(2000, 'x')}, limited);
    EXPECT_EQ(big.audit.crawlLimitIssues, Lines{"Page size 2000 bytes exceeds configured limit 1024 bytes"});
    EXPECT_EQ(big.sizeBytes, 2000u);
    EXPECT_EQ(big.wordCount, 1u);  // analysed in full all the same
    EXPECT_TRUE(analyze({.html = std::string(1024, 'x')}, limited).audit.crawlLimitIssues.empty());
    EXPECT_TRUE(analyze({.html = std::string(2000, 'x')}).audit.crawlLimitIssues.empty());

    CrawlRow million = analyze({.html = std::string(1'000'000, ' ')});
    EXPECT_DOUBLE_EQ(million.carbonEstimateGrams, 1'000'000 / 1e9 * 0.81 * 442);
    EXPECT_EQ(analyze({.html = ""}).carbonEstimateGrams, 0.0);
}

TEST(PageAnalysis, ABodyThatIsNotHtmlIsNotReadAsAPage) {
    PageAnalysisSettings limited;
    limited.page_size_limit = 10;
    bool discovered = false;
    const std::string body = std::string("\x89PNG\r\n\x1a\n", 8) +
                             "<title>Not a title</title><h1>x</h1><a href=/a>a</a> some words";
    CrawlRow row = analyze({.url = "http://example.com/logo.png", .html = body, .x_robots_tag = "noindex",
                            .csp = false, .html_body = false},
                           limited, [&](const html::Document&, std::string_view, CrawlRow&) { discovered = true; });
    EXPECT_FALSE(discovered);
    EXPECT_EQ(row.title, "");
    EXPECT_EQ(row.h1Count, 0u);
    EXPECT_EQ(row.wordCount, 0u);
    EXPECT_EQ(row.contentHash, "");
    EXPECT_EQ(row.contentFingerprint, "");
    EXPECT_TRUE(row.securityIssues.empty());
    EXPECT_TRUE(row.audit.htmlIssues.empty());
    EXPECT_TRUE(row.audit.accessibilityIssues.empty());
    // What holds for any body: its size, the size limit and the indexability verdict.
    EXPECT_EQ(row.sizeBytes, body.size());
    EXPECT_EQ(row.audit.crawlLimitIssues,
              Lines{cat("Page size ", body.size(), " bytes exceeds configured limit 10 bytes")});
    EXPECT_EQ(row.indexability, "Non-indexable: noindex");
}

TEST(PageAnalysis, OnlyBodiesDeclaredAsSomethingElseAreNotReadAsHtml) {
    const std::pair<const char*, bool> cases[] = {
        {"text/html; charset=utf-8", true}, {"TEXT/HTML", true}, {"application/xhtml+xml", true},
        {"", true},                         {" ; charset=utf-8", true}, {"image/png", false},
        {"application/pdf", false},         {"text/css", false}, {"application/javascript", false},
        {"text/plain; charset=html", false},
    };
    for (const auto& [type, html] : cases) EXPECT_EQ(body_may_be_html(type), html) << type;
}

TEST(PageAnalysis, LinkDiscoveryRunsOnTheDocumentBeforeIndexability) {
    PageAnalysisSettings limited;
    limited.page_size_limit = 10;
    std::string seen_robots;
    size_t links_seen = 0;
    CrawlRow row = analyze({.html = "<meta name=robots content='NoFollow'><a href=/a>a</a><a href=/b>b</a>"}, limited,
                           [&](const html::Document& document, std::string_view robots, CrawlRow& target) {
                               seen_robots = std::string(robots);
                               links_seen = analysis::count_selector_matches(document, "a[href]");
                               EXPECT_TRUE(target.indexability.empty());
                               EXPECT_EQ(target.securityIssues, Lines{});
                               target.audit.crawlLimitIssues.emplace_back("from links");
                           });
    EXPECT_EQ(seen_robots, "nofollow");
    EXPECT_EQ(links_seen, 2u);
    ASSERT_EQ(row.audit.crawlLimitIssues.size(), 2u);
    EXPECT_EQ(row.audit.crawlLimitIssues.back(), "from links");
    EXPECT_EQ(row.indexability, "Indexable");
}

std::string sent_text(const lk::testing::LoggedRequest& request) {
    for (const auto& pair : url::parse_form_urlencoded(request.body)) {
        if (pair.first == "text") return pair.second;
    }
    return "<none>";
}

TEST(PageAnalysis, GrammarCheckThroughTheChecker) {
    lk::testing::TextChecker checker;
    lk::testing::CheckerMatch match;
    match.rule_id = "R1";
    match.message = "Possible typo";
    match.context = " teh cat ";
    match.replacements = {"the"};
    checker.matches({match});
    PageAnalysisSettings settings;
    settings.language_tool = LanguageToolSettings{checker.check_url(), "en-US", 1000};

    CrawlRow row = analyze({.html = "<body><p>teh cat</p></body>"}, settings);
    EXPECT_EQ(row.audit.grammarIssues, Lines{"R1: Possible typo — teh cat (suggest: the)"});
    EXPECT_EQ(row.audit.grammarError, "");
    ASSERT_EQ(checker.log().size(), 1u);
    EXPECT_EQ(sent_text(checker.log()[0]), "teh cat");

    // White space only: nothing is sent.
    EXPECT_TRUE(analyze({.html = "<body> \u3000 </body>"}, settings).audit.grammarIssues.empty());
    EXPECT_EQ(checker.log().size(), 1u);

    // The text is cut to the first max_chars scalar values, however many bytes they take.
    std::string long_text;
    for (int i = 0; i < 1500; ++i) long_text += "\xc3\xa9 ";
    analyze({.html = "<body>" + long_text + "</body>"}, settings);
    ASSERT_EQ(checker.log().size(), 2u);
    std::string sent = sent_text(checker.log()[1]);
    EXPECT_EQ(text::char_count(sent), 1000u);
    EXPECT_EQ(sent.substr(0, 5), "\xc3\xa9 \xc3\xa9");

    lk::testing::Reply down;
    down.status = 503;
    checker.answer(down);
    CrawlRow failed = analyze({.html = "<body>some text</body>"}, settings);
    EXPECT_EQ(failed.audit.grammarError, "LanguageTool returned HTTP 503 Service Unavailable");
    EXPECT_TRUE(failed.audit.grammarIssues.empty());
}

}  // namespace
}  // namespace lk::crawler
