/*
 * Checks how crawl options become the values and HTTP clients a crawl runs with. effective_options
 * is tested alone for defaults and clamping, prepare_crawl for the message of each refused setting
 * and for the clients, proxies and headers it builds. Some tests run crawl_site against a
 * ScriptServer, since only the server's log shows which headers, cookies and proxies were used.
 * Proxied requests are told apart by the name each tinyproxy puts into the Via header.
 */
#include "lib/crawler/crawl_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "fixtures/http/child_process.h"
#include "fixtures/http/script_server.h"
#include "fixtures/renderer/scripted_renderer.h"
#include "lib/crawler/crawl_site.h"
#include "crawl_test_support.h"

namespace lk::crawler {
namespace {

using lk::testing::Reply;
using lk::testing::ScriptServer;

// Nothing listens here; a case that would send a request says so.
const std::string kStart = "http://site.test:9/";

TEST(CrawlSetUp, EffectiveValuesAndClamps) {
    EffectiveOptions none = effective_options(std::nullopt);
    EXPECT_EQ(none.user_agent, "Larkspan/0.1");
    EXPECT_EQ(none.timeout_seconds, 20u);
    EXPECT_TRUE(none.respect_robots);
    EXPECT_EQ(none.max_depth, kUnlimited);
    EXPECT_EQ(none.concurrency, 4u);
    EXPECT_EQ(none.page_size_limit, std::nullopt);
    EXPECT_EQ(none.max_links_per_page, kUnlimited);
    EXPECT_EQ(none.max_redirects, 10u);
    EXPECT_EQ(effective_options(CrawlOptions{}).user_agent, none.user_agent);

    // Zero is raised to 1 for the timeout and the concurrency, kept as 0 for redirects, and read
    // as no limit for page size and links per page. The language tool limit has a floor of 1000
    // characters, and a user agent of blanks counts as not given.
    CrawlOptions low;
    low.timeout = 0;
    low.concurrency = 0;
    low.maxRedirects = 0;
    low.maxPageSizeKb = 0;
    low.maxLinksPerPage = 0;
    low.languageToolMaxChars = 10;
    low.userAgent = "   ";
    EffectiveOptions l = effective_options(low);
    EXPECT_EQ(l.timeout_seconds, 1u);
    EXPECT_EQ(l.concurrency, 1u);
    EXPECT_EQ(l.max_redirects, 0u);
    EXPECT_EQ(l.page_size_limit, std::nullopt);
    EXPECT_EQ(l.max_links_per_page, kUnlimited);
    EXPECT_EQ(l.language_tool_max_chars, 1000u);
    EXPECT_EQ(l.user_agent, "Larkspan/0.1");

    CrawlOptions high;
    high.timeout = 500;
    high.concurrency = 100;
    high.maxRedirects = 99;
    // Kilobytes are multiplied by 1024, and UINT64_MAX / 1000 * 1024 no longer fits in 64 bits.
    // The result has to stop at UINT64_MAX; a wrapped product would be a far lower limit than the
    // one asked for.
    high.maxPageSizeKb = UINT64_MAX / 1000;
    high.languageToolMaxChars = 100000;
    high.userAgent = " agent ";
    EffectiveOptions h = effective_options(high);
    EXPECT_EQ(h.timeout_seconds, 120u);
    EXPECT_EQ(h.concurrency, 32u);
    EXPECT_EQ(h.max_redirects, 50u);
    EXPECT_EQ(h.page_size_limit, std::optional<uint64_t>(UINT64_MAX));
    EXPECT_EQ(h.language_tool_max_chars, 50000u);
    // Blanks around a real name are kept; only a value that is all blanks gives way to the
    // default.
    EXPECT_EQ(h.user_agent, " agent ");
    high.maxPageSizeKb = 2;
    EXPECT_EQ(effective_options(high).page_size_limit, std::optional<uint64_t>(2048));
}

// One refused crawl: the input for prepare_crawl and the error expected back. message must not be
// empty, because the loop below looks at its last character.
struct MessageCase {
    std::string start;
    CrawlOptions options;
    std::string message;  // a trailing "*" matches any rest
};

// Changes only what the callback sets, so no other setting can fail first. The parameter is a
// plain function pointer and its lambdas cannot capture; cases that need a port or URL known at
// run time are added after the table.
CrawlOptions with(void (*set)(CrawlOptions&)) {
    CrawlOptions o;
    set(o);
    return o;
}

TEST(CrawlSetUp, EveryCheckHasItsMessageInOrder) {
    PrivateOutbound allow;
    ScriptServer site;
    site.route("/refused", Reply::text("no", "text/plain"));
    Reply refused = Reply::text("no");
    refused.status = 401;
    site.route("/login", refused);
    lk::testing::ScriptedRenderer renderer;
    Reply down;
    down.status = 503;
    renderer.answer("/health", down);
    const std::string dead_login = "http://site.test:" + std::to_string(lk::testing::free_loopback_port()) + "/login";
    const std::string renderer_url = renderer.render_url();

    std::vector<MessageCase> cases = {
        {"site.test/", {}, "Enter a valid absolute URL"},
        {"ftp://site.test/", {}, "Only HTTP(S) URLs are allowed"},
        {kStart, with([](CrawlOptions& o) { o.stripParameterRegex = "("; }), "Invalid parameter regex: *"},
        // The first failing check decides, whatever follows.
        {kStart, with([](CrawlOptions& o) { o.rewritePattern = "("; o.includeRegex = "("; }), "Invalid rewrite regex: *"},
        {kStart, with([](CrawlOptions& o) { o.rewriteRules = std::vector<std::string>{"a => b", "x"}; }),
         "Invalid rewrite rule (expected regex => replacement): x"},
        {kStart, with([](CrawlOptions& o) { o.rewritePattern = "^http:"; o.rewriteReplacement = "/"; }),
         "URL rewrite produced an invalid absolute URL"},
        {kStart, with([](CrawlOptions& o) { o.includeRegex = "("; }), "Invalid include regex: *"},
        {kStart, with([](CrawlOptions& o) { o.excludeRegex = "("; }), "Invalid exclude regex: *"},
        {kStart, with([](CrawlOptions& o) {
             o.customExtractions = std::vector<analysis::CrawlExtractionRule>{{" ", "css", "h1"}};
         }),
         "Custom extraction names and expressions cannot be empty"},
        {kStart, with([](CrawlOptions& o) { o.contentAreaSelector = "##"; }), "Invalid content area selector: ##"},
        {kStart, with([](CrawlOptions& o) { o.excludeContentSelectors = std::vector<std::string>{"", "nav", "##"}; }),
         "Invalid content exclusion selector: ##"},
        {kStart, with([](CrawlOptions& o) { o.languageToolEnabled = true; o.languageToolUrl = " "; }),
         "Enter a LanguageTool-compatible check endpoint"},
        {kStart, with([](CrawlOptions& o) { o.languageToolEnabled = true; o.languageToolUrl = "/check"; }),
         "LanguageTool URL must be an absolute HTTP(S) URL"},
        {kStart, with([](CrawlOptions& o) { o.languageToolEnabled = true; o.languageToolUrl = "ftp://lt.test/"; }),
         "LanguageTool URL must use HTTP or HTTPS"},
        {kStart, with([](CrawlOptions& o) { o.customHeaders = std::map<std::string, std::string>{{"Bad Name", "v"}}; }),
         "Invalid header name: *"},
        {kStart, with([](CrawlOptions& o) { o.customHeaders = std::map<std::string, std::string>{{"X-A", "a\x01"}}; }),
         "Invalid header value: *"},
        {kStart, with([](CrawlOptions& o) { o.cookies = "a=\x01"; }), "Invalid cookie header: *"},
        {kStart, with([](CrawlOptions& o) { o.proxyUrl = "not a proxy"; }), "Invalid proxy URL: not a proxy"},
        {kStart, with([](CrawlOptions& o) { o.proxyUrl = "http://p1.test:1\nhttp://p2.test:1"; o.pacScript = "x"; }),
         "Use either a PAC script or a manual proxy pool, not both"},
        {kStart, with([](CrawlOptions& o) { o.loginUrl = "login"; }), "Enter a valid absolute login URL"},
        {kStart, with([](CrawlOptions& o) { o.loginUrl = "ftp://site.test/login"; }), "Only HTTP(S) URLs are allowed"},
        {kStart, with([](CrawlOptions& o) { o.loginUrl = "http://www.site.test:9/login"; }),
         "Form authentication URL must use the crawled hostname"},
        {kStart, with([](CrawlOptions& o) { o.loginUrl = "http://site.test:9/login"; }),
         "Add form login fields or capture a browser cookie session"},
    };
    CrawlOptions dead;
    dead.loginUrl = dead_login;
    dead.loginFields = std::map<std::string, std::string>{{"user", "u"}};
    cases.push_back({kStart, dead, "Form login failed: *"});
    // Keeps the login fields of the case before, and takes start and login URL from the same
    // server so that their host names agree.
    CrawlOptions unauthorised = dead;
    unauthorised.loginUrl = site.url("/login");
    cases.push_back({site.url("/"), unauthorised, "Form login returned HTTP 401"});
    CrawlOptions render;
    render.renderJavascript = true;
    render.rendererUrl = renderer_url;
    cases.push_back({kStart, render,
                     "JavaScript renderer is unavailable. Restart Larkspan, which starts its local renderer service (it "
                     "needs Node.js 20 or later), and try again."});
    render.rendererUrl = "";
    cases.push_back({kStart, render,
                     "JavaScript renderer is unavailable. Restart Larkspan, which starts its local renderer service (it "
                     "needs Node.js 20 or later), and try again."});

    for (const MessageCase& c : cases) {
        auto settings = prepare_crawl(c.start, c.options);
        ASSERT_FALSE(settings.ok()) << c.message;
        // The fixed part must stand at the very start, which rfind with position 0 checks, and
        // some detail must follow it: a bare "Invalid include regex: " would fail.
        if (c.message.back() == '*') {
            const std::string prefix = c.message.substr(0, c.message.size() - 1);
            EXPECT_EQ(settings.message().rfind(prefix, 0), 0u) << settings.message();
            EXPECT_GT(settings.message().size(), prefix.size()) << c.message;
        } else {
            EXPECT_EQ(settings.message(), c.message);
        }
    }
}

TEST(CrawlSetUp, DefaultsRewriteAndHeaderMap) {
    PrivateOutbound allow;
    auto plain = prepare_crawl(kStart, std::nullopt);
    ASSERT_TRUE(plain.ok()) << plain.message();
    ASSERT_EQ(plain->clients.size(), 1u);
    // An empty proxy entry stands for a direct connection, so a crawl without proxies still has
    // one entry and one client.
    EXPECT_EQ(plain->proxies, std::vector<ProxyEntry>{std::nullopt});
    EXPECT_EQ(plain->primary_client().config().user_agent, std::optional<std::string>("Larkspan/0.1"));
    EXPECT_EQ(plain->primary_client().config().timeout, std::optional<std::chrono::milliseconds>(20000));
    // The client gets no redirect limit although the options default to 10: the crawl counts the
    // hops itself and gives redirects rows of their own.
    EXPECT_FALSE(plain->primary_client().config().redirect_limit.has_value());
    EXPECT_TRUE(plain->header_map.empty());
    EXPECT_EQ(plain->renderer_url, "http://localhost:18081/render");

    CrawlOptions o;
    o.rewritePattern = "^http://(.*)$";
    o.rewriteReplacement = "https://$1";
    // Both this map and the cookies option name a cookie. The option replaces the value given here
    // and is not joined to it, its blanks are kept, and header names keep the case they were given
    // in.
    o.customHeaders = std::map<std::string, std::string>{{"Cookie", "from=headers"}, {"user-agent", "Mine"}};
    o.cookies = " sid=1 ";
    auto s = prepare_crawl("http://Site.Test:9/a", o);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(s->start_url.href(), "https://site.test:9/a");
    EXPECT_EQ(s->crawl_host, "site.test");
    EXPECT_EQ(s->header_map, (http::Headers{{"Cookie", " sid=1 "}, {"user-agent", "Mine"}}));
}

// Cookies count as a ready session. A login URL with neither cookies nor fields is refused in the
// table above, while here it is accepted and never requested.
TEST(CrawlSetUp, CookiesAndHeadersReachThePagesAndCookiesAloneSkipTheLogin) {
    PrivateOutbound allow;
    ScriptServer site;
    site.route("/", [](const lk::testing::LoggedRequest& r) { return Reply::text(r.header("User-Agent"), "text/html"); });
    CrawlOptions o;
    // Header names are matched without regard to case, so this entry has to replace the default
    // user agent and not travel beside it.
    o.customHeaders = std::map<std::string, std::string>{{"USER-AGENT", "Mine"}};
    o.cookies = "sid=1";
    o.loginUrl = site.url("/login");
    o.respectRobots = false;
    auto rows = crawl_site(site.url("/"), 1, o, std::nullopt);
    ASSERT_TRUE(rows.ok()) << rows.message();
    for (const auto& request : site.log()) {
        EXPECT_NE(request.target, "/login");
        EXPECT_EQ(request.header("User-Agent"), "Mine");
        EXPECT_EQ(request.header("Cookie"), "sid=1");
    }
}

TEST(CrawlSetUp, PacAnswerGivesOneClientPerProxyThenADirectOne) {
    PrivateOutbound allow;
    lk::testing::ScriptedRenderer renderer;
    renderer.pac_result("PROXY p1.test:3128; PROXY p2.test:3128; DIRECT");
    CrawlOptions o;
    o.pacScript = "function FindProxyForURL(u, h) { return 'x'; }";
    o.rendererUrl = renderer.render_url();
    auto s = prepare_crawl(kStart, o);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(s->proxies, (std::vector<ProxyEntry>{"http://p1.test:3128", "http://p2.test:3128", std::nullopt}));
    EXPECT_EQ(s->clients.size(), 3u);

    // Starting over drops pacScript, which would be refused together with a manual pool. A pool
    // has one URL per line, keeps its schemes and gets no direct entry added, so two lines give
    // two clients.
    o = {};
    o.proxyUrl = "http://p1.test:3128\nsocks5h://p2.test:1080";
    s = prepare_crawl(kStart, o);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(s->proxies, (std::vector<ProxyEntry>{"http://p1.test:3128", "socks5h://p2.test:1080"}));
    EXPECT_EQ(s->clients.size(), 2u);
}

// A proxy process and the loopback port it listens on. The struct owns the process, so it has to
// stay in scope while requests go through it.
struct Tinyproxy {
    uint16_t port = 0;
    std::unique_ptr<lk::testing::ChildProcess> process;
};

// Writes a configuration into dir and starts the proxy from it; callers check ready() before they
// crawl. ViaProxyName makes the proxy announce itself as name in the Via header, the mark by which
// the log tells two proxies apart.
Tinyproxy start_tinyproxy(const lk::testing::TempDir& dir, const std::string& name) {
    Tinyproxy proxy;
    proxy.port = lk::testing::free_loopback_port();
    std::string config = "Port " + std::to_string(proxy.port) +
                         "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\nViaProxyName \"" + name +
                         "\"\n";
    std::string file = dir.write(name + ".conf", config);
    // The -d switch keeps tinyproxy in the foreground, so the process held here is the proxy
    // itself and not a parent that exits at once.
    proxy.process = std::make_unique<lk::testing::ChildProcess>(
        std::vector<std::string>{lk::testing::find_program("tinyproxy"), "-d", "-c", file}, dir.path() + "/" + name + ".log",
        proxy.port);
    return proxy;
}

// Each client has to log in for itself through its own proxy before pages are fetched, and the
// pages then alternate between the two.
TEST(CrawlSetUp, ManualPoolLogsInThroughEveryProxyAndPagesAlternate) {
    if (lk::testing::find_program("tinyproxy").empty()) GTEST_SKIP() << "tinyproxy is not installed";
    PrivateOutbound allow;
    lk::testing::TempDir dir;
    Tinyproxy first = start_tinyproxy(dir, "first");
    Tinyproxy second = start_tinyproxy(dir, "second");
    ASSERT_TRUE(first.process->ready()) << first.process->output();
    ASSERT_TRUE(second.process->ready()) << second.process->output();
    ScriptServer site;
    site.add_cookie_login("sid=abc");
    // Makes handlers that serve body only to requests with the session cookie; a client that had
    // not logged in would get 401 and fail the status check below. body is captured by value
    // because the handlers outlive this call.
    auto page = [](std::string body) {
        return [body](const lk::testing::LoggedRequest& r) {
            if (r.header("Cookie").find("sid=abc") == std::string::npos) {
                Reply no = Reply::text("log in first", "text/html");
                no.status = 401;
                return no;
            }
            return Reply::text(body, "text/html");
        };
    };
    site.route("/", page("<a href='/a'>a</a><a href='/b'>b</a><a href='/c'>c</a>"));
    for (const char* path : {"/a", "/b", "/c"}) site.route(path, page("leaf"));

    CrawlOptions o;
    o.proxyUrl = "http://127.0.0.1:" + std::to_string(first.port) + "\nhttp://127.0.0.1:" + std::to_string(second.port);
    o.loginUrl = site.url("/login");
    o.loginFields = std::map<std::string, std::string>{{"user", "u"}, {"password", "p"}};
    o.respectRobots = false;
    auto rows = crawl_site(site.url("/"), 0, o, std::nullopt);
    ASSERT_TRUE(rows.ok()) << rows.message();
    ASSERT_EQ(rows->size(), 4u);
    for (const auto& row : *rows) EXPECT_EQ(row.status, 200) << row.url;

    std::vector<std::string> login_vias;
    std::vector<std::pair<std::string, std::string>> page_vias;
    for (const auto& request : site.log()) {
        const std::string via = request.header("Via");
        const std::string proxy = via.find("first") != std::string::npos ? "first" : "second";
        if (request.target == "/login") {
            login_vias.push_back(proxy);
            // loginFields is an ordered map, so password comes before user in the form body.
            EXPECT_EQ(request.body, "password=p&user=u");
        } else if (request.target != "/robots.txt" && request.target != "/sitemap.xml") {
            page_vias.emplace_back(request.target, proxy);
        }
    }
    EXPECT_EQ(login_vias, (std::vector<std::string>{"first", "second"}));
    // Requests of one batch can arrive in any order, so sort by path. With two clients, row n uses
    // client n mod 2: / is row 0 and takes first, /a is row 1 and takes second, /b returns to
    // first.
    std::sort(page_vias.begin(), page_vias.end());
    EXPECT_EQ(page_vias, (std::vector<std::pair<std::string, std::string>>{
                             {"/", "first"}, {"/a", "second"}, {"/b", "first"}, {"/c", "second"}}));
}

TEST(CrawlSetUp, PageFetchesRotateOverThePacClientsByRowNumber) {
    if (lk::testing::find_program("tinyproxy").empty()) GTEST_SKIP() << "tinyproxy is not installed";
    PrivateOutbound allow;
    lk::testing::TempDir dir;
    Tinyproxy first = start_tinyproxy(dir, "first");
    Tinyproxy second = start_tinyproxy(dir, "second");
    ASSERT_TRUE(first.process->ready()) << first.process->output();
    ASSERT_TRUE(second.process->ready()) << second.process->output();
    lk::testing::ScriptedRenderer renderer;
    renderer.pac_result("PROXY 127.0.0.1:" + std::to_string(first.port) + "; PROXY 127.0.0.1:" +
                        std::to_string(second.port) + "; DIRECT");
    ScriptServer site;
    std::string links;
    // Eight leaves and the start page make nine rows, three for each of the three clients.
    for (int i = 1; i <= 8; ++i) {
        links += "<a href='/" + std::to_string(i) + "'>" + std::to_string(i) + "</a>";
        site.route("/" + std::to_string(i), Reply::text("leaf", "text/html"));
    }
    site.route("/", Reply::text(links, "text/html"));

    CrawlOptions o;
    o.pacScript = "function FindProxyForURL(url, host) { return 'PROXY a'; }";
    o.rendererUrl = renderer.render_url();
    o.respectRobots = false;
    auto rows = crawl_site(site.url("/"), 9, o, std::nullopt);
    ASSERT_TRUE(rows.ok()) << rows.message();
    ASSERT_EQ(rows->size(), 9u);
    // Row n went through client n mod 3: first proxy, second proxy, then direct.
    std::map<std::string, std::string> via_of;
    // Arrival order need not match row order, so each row's request is looked up by its full URL.
    // A direct request has no Via header and gives an empty name.
    for (const auto& request : site.log()) via_of[site.url(request.target)] = request.header("Via");
    const char* expected[] = {"first", "second", ""};
    for (size_t n = 0; n < rows->size(); ++n) {
        const std::string via = via_of[(*rows)[n].url];
        const std::string got = via.find("first") != std::string::npos    ? "first"
                                : via.find("second") != std::string::npos ? "second"
                                                                          : "";
        EXPECT_EQ(got, expected[n % 3]) << (*rows)[n].url;
    }
}

}  // namespace
}  // namespace lk::crawler
