// The Google half of the web service against the fake Google: the connection, token upkeep,
// the data routes and their failures.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fixtures/http/script_server.h"
#include "fixtures/providers/google/fake_google.h"
#include "platform/base/strings.h"
#include "platform/http/client.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/url/encoding.h"
#include "services/web/providers/google.h"
#include "services/web/providers/google_account.h"
#include "services/web/routes/research.h"
#include "services/web/service.h"
#include "service_harness.h"

namespace lk::web {
namespace {

namespace google = providers::google;
using json::Array;
using json::Object;
using json::Value;

using lk::testing::Answer;

// Reads the query of a URL into decoded names and values. A name without an equals sign gets an
// empty value, and a repeated name keeps its last value.
std::map<std::string, std::string> query_of(std::string_view url) {
    std::map<std::string, std::string> out;
    auto q = url.find('?');
    if (q == std::string_view::npos) return out;
    for (const auto& pair : split(url.substr(q + 1), '&')) {
        auto eq = pair.find('=');
        // Plus signs become spaces before percent decoding. The other way round, an encoded plus
        // (%2B) would decode to a plus and then be turned into a space.
        out[url::percent_decode(replace_all(pair.substr(0, eq), "+", " "))] =
            eq == std::string::npos ? "" : url::percent_decode(replace_all(pair.substr(eq + 1), "+", " "));
    }
    return out;
}

// Gives the first header of that name in any letter case, or an empty text when there is none, so
// a test can compare an absent header with "".
std::string header_of(const Answer& a, std::string_view name) {
    for (const auto& [k, v] : a.raw.headers)
        if (ascii_iequals(k, name)) return v;
    return "";
}

// A missing or non-numeric field reads as -1, which no test here expects, so it fails the
// comparison instead of dereferencing null.
double n(const Value* v) { return v && v->is_number() ? std::strtod(v->as_number().lexeme.c_str(), nullptr) : -1; }

using lk::testing::kShopSite;
// The domain form of a Search Console property, which is not a URL, beside the URL form of
// kShopSite.
const std::string kOther = "sc-domain:other.test";

// Gives each test a fresh service, database folder and fake Google, but no account, client
// settings or connection. Tests call account(), configure() and connect() themselves, in that
// order, because several of them check the states in between.
class GoogleTest : public lk::testing::ServiceHarness {
protected:
    void SetUp() override {
        // The process id separates programs running side by side, and the counter separates the
        // tests within one program.
        folder_ = std::filesystem::temp_directory_path() / cat("larkspan-google-test-", getpid(), "-", counter_++);
        std::filesystem::create_directories(folder_);
        ServiceOptions options = this->options((folder_ / "web.sqlite3").string());
        options.data_dir = folder_.string();
        // Sends the service's Google requests to the fake, which must therefore exist before the
        // service opens.
        options.google_base = fake_.base();
        open_with(options);
        fake_.script(script());
    }
    void TearDown() override {
        // The service holds its database inside the folder, so it is closed before the folder is
        // removed.
        service_.reset();
        std::filesystem::remove_all(folder_);
    }

    // Two Google accounts: the first owns two sites and three Analytics accounts.
    Value script(int64_t generated = 0) {
        // Rows are dated back from the service's clock in whole days, so they keep their place in
        // the windows whatever day the clock starts on.
        int64_t day = clock_ / 86400;
        auto date = [&](int64_t back) { return google::date_text(day - back); };
        // One query lands on two pages at positions 7 and 15, and another ranks second. The
        // segment, click-rate and cannibalization figures in the opportunities test come from
        // these three rows.
        Array search{
            Value(Object{{"date", Value(date(5))}, {"query", Value("buy shoes")}, {"page", Value(kShopSite + "shoes")},
                         {"clicks", Value(4)}, {"impressions", Value(400)}, {"position", Value(7.0)}}),
            Value(Object{{"date", Value(date(5))}, {"query", Value("buy shoes")}, {"page", Value(kShopSite + "sale")},
                         {"clicks", Value(1)}, {"impressions", Value(100)}, {"position", Value(15.0)}}),
            Value(Object{{"date", Value(date(6))}, {"query", Value("shoe size guide")}, {"page", Value(kShopSite + "guide")},
                         {"clicks", Value(30)}, {"impressions", Value(100)}, {"position", Value(2.0)}}),
            // Outside every 28-day window.
            Value(Object{{"date", Value(date(200))}, {"query", Value("old")}, {"page", Value(kShopSite + "old")},
                         {"clicks", Value(9)}, {"impressions", Value(9)}, {"position", Value(1.0)}}),
        };
        auto property = [](const std::string& id, const std::string& name) {
            return Value(Object{{"property", Value(id)}, {"displayName", Value(name)}, {"propertyType", Value("PROPERTY_TYPE_ORDINARY")}});
        };
        Array summaries;
        // Three accounts, because the fake lists them in pages of two and the second page must be
        // reached too. Account 1 holds properties/101, account 3 properties/103.
        for (int i = 1; i <= 3; ++i) {
            summaries.emplace_back(Object{{"name", Value(cat("accountSummaries/", i))},
                                          {"account", Value(cat("accounts/", i))},
                                          {"displayName", Value(cat("Account ", i))},
                                          {"propertySummaries", Value(Array{property(cat("properties/", 100 + i), cat("Shop ", i))})}});
        }
        // The organic and the direct row share a day and a landing page, so leaving out the
        // channel filter would show at once as 540 sessions instead of 40.
        Array analytics{
            Value(Object{{"date", Value(date(5))}, {"landingPage", Value("/shoes")}, {"channel", Value("Organic Search")},
                         {"sessions", Value(40)}, {"engagedSessions", Value(25)}, {"keyEvents", Value(3)}}),
            Value(Object{{"date", Value(date(5))}, {"landingPage", Value("/shoes")}, {"channel", Value("Direct")},
                         {"sessions", Value(500)}, {"engagedSessions", Value(400)}, {"keyEvents", Value(50)}}),
            Value(Object{{"date", Value(date(4))}, {"landingPage", Value("/guide")}, {"channel", Value("Organic Search")},
                         {"sessions", Value(10)}, {"engagedSessions", Value(6)}, {"keyEvents", Value(0)}}),
        };
        // The two sites differ in permission level and form, so a test can tell that each one's
        // own details come through.
        Array sites{Value(Object{{"siteUrl", Value(kShopSite)}, {"permissionLevel", Value("siteOwner")}}),
                    Value(Object{{"siteUrl", Value(kOther)}, {"permissionLevel", Value("siteFullUser")}})};
        // generatedRows asks the fake for that many search rows on top of the listed ones; only
        // the paging test sets it above zero.
        Value first(Object{{"email", Value("owner@shop.test")},
                           {"sites", Value(sites)},
                           {"accountSummaries", Value(summaries)},
                           {"searchRows", Value(search)},
                           {"generatedRows", Value(generated)},
                           {"analyticsRows", Value(analytics)}});
        // Shares no site with the first account and has no Analytics, so an answer shows which of
        // the two was connected.
        Value second(Object{{"email", Value("someone@else.test")},
                            {"sites", Value(Array{Value(Object{{"siteUrl", Value("https://else.test/")},
                                                               {"permissionLevel", Value("siteOwner")}})})},
                            {"accountSummaries", Value(Array{})}});
        // The client id and secret match what configure() stores. Tokens last 3600 seconds, the
        // figure the clock steps in the refresh test are built on.
        return Value(Object{{"clientId", Value("client-123.apps.test")},
                            {"clientSecret", Value("GOCSPX-secret-value")},
                            {"expiresIn", Value(3600)},
                            {"accounts", Value(Array{first, second})}});
    }

    // Through the Host the callback address is built from, with the query decoded as a form
    // would be; only JSON answers are read as JSON.
    Answer call(const std::string& method, const std::string& path, const std::string& body = "",
                const std::string& token = "") {
        Request request = make_request(method, path, body, token, {{"host", "127.0.0.1:18080"}});
        // The path is passed on with its query still attached; the decoded copy goes into the
        // request separately.
        request.query = query_of(path);
        Answer a = send(request);
        // The callback answers with an HTML page, so its json is reset to a null value and tests
        // look at the raw body.
        if (a.raw.content_type != "application/json") a.json = Value();
        return a;
    }

    // Stores the client settings for one account only; another account has to call this for
    // itself. A failed assertion ends this helper but not the test that called it.
    void configure(const std::string& token) {
        auto put = call("PUT", "/integrations/google",
                        R"({"clientId":"client-123.apps.test","clientSecret":"GOCSPX-secret-value"})", token);
        ASSERT_EQ(put.status, 200) << put.raw.body;
    }

    // The start URL, the fake's consent for Google account `index`, the callback, and the
    // window's poll that redeems it: that answer, 400 when the consent did not connect.
    Answer connect(const std::string& token, size_t index = 0) {
        auto start = call("GET", "/integrations/google/start?service=google", "", token);
        // An EXPECT, since gtest's ASSERT macros return without a value and cannot be used in a
        // method that returns an Answer.
        EXPECT_EQ(start.status, 200) << start.raw.body;
        // A failed start has no URL text to read; the empty string keeps that from being read as
        // one.
        std::string url = start["url"].is_string() ? start["url"].as_string() : "";
        std::string location = follow(fake_.approve_url(url, index));
        auto q = location.find('?');
        // No token is passed: the browser that answers the consent need not hold the window's
        // session.
        auto back = call("GET", cat("/integrations/google/callback", location.substr(q)));
        // A refused callback is returned as it is, so the caller sees its status and page.
        if (back.status != 200) return back;
        // The poll must use the token that started the consent, as only that session can redeem
        // it.
        auto status = call("GET", "/integrations/google/status", "", token);
        const Value* consent = status.json.find("consent");
        const Value* connected = consent ? consent->find("connected") : nullptr;
        // A poll answers 200 even when nothing was connected. Turning that into 400 lets tests
        // check a connection by the status alone.
        if (!connected || !connected->as_bool()) status.status = 400;
        return status;
    }

    // The Location of a redirect answer.
    static std::string follow(const std::string& url) {
        auto client = http::Client::create({});
        auto answered = client->fetch(http::Request::get(url));
        EXPECT_TRUE(answered.ok());
        // The client does not follow the redirect, so its target is still in the headers.
        auto location = answered->headers.first_text("location");
        return location ? std::string(*location) : "";
    }

    // The fake's log entries of `path` (ends with), as JSON.
    std::vector<Value> logged(std::string_view path_end) {
        std::vector<Value> out;
        // The local holds the log while the loop walks its array.
        Value all = fake_.log();
        for (const Value& entry : all.as_array()) {
            const Value* p = entry.find("path");
            // Matching the end of the path covers addresses with a site or property in the middle,
            // such as those ending in :runReport. The log's order is kept, so back() is the latest
            // matching request.
            if (p && ends_with(p->as_string(), path_end)) out.push_back(entry);
        }
        return out;
    }

    // Static, because gtest builds a new fixture object for every test and a plain member would
    // start at zero each time.
    static inline int counter_ = 0;
    std::filesystem::path folder_;
    // One fake per test, so the request counts in its log start from nothing.
    testing::FakeGoogle fake_;
};

// A fixed pair checks the hash and its encoding; a generated verifier is then checked for length
// and alphabet.
TEST(GooglePkce, ChallengeIsTheUnpaddedBase64UrlOfTheVerifiersSha256) {
    // The example verifier and challenge of RFC 7636, appendix B.
    EXPECT_EQ(google::s256_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    auto pkce = google::make_pkce();
    ASSERT_TRUE(pkce.ok());
    // 43 is the shortest verifier PKCE allows.
    EXPECT_EQ(pkce->verifier.size(), 43u);
    // Searches for the first character outside the URL-safe alphabet. Finding none also rules out
    // the padding sign and the plus and slash of ordinary Base64.
    EXPECT_EQ(pkce->verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
}

// Goes through the connection step by step instead of using connect(), so the log and answers can
// be checked between steps, and ends by searching the stored files for secrets.
TEST_F(GoogleTest, ConnectsWithPkceAndKeepsTokensSealed) {
    std::string token = account("owner@example.com");
    // Not configured: the start names the setting.
    auto unconfigured = call("GET", "/integrations/google/start?service=google", "", token);
    EXPECT_EQ(unconfigured.status, 409);
    // Until client settings are stored, the status reports Google as not available to this
    // account.
    EXPECT_FALSE(call("GET", "/integrations/google/status", "", token)["available"].as_bool());
    configure(token);

    auto start = call("GET", "/integrations/google/start?service=google", "", token);
    ASSERT_EQ(start.status, 200) << start.raw.body;
    // The values are decoded here, so they compare with plain text.
    auto q = query_of(start["url"].as_string());
    EXPECT_TRUE(starts_with(start["url"].as_string(), fake_.base() + "/o/oauth2/v2/auth?"));
    EXPECT_EQ(q["client_id"], "client-123.apps.test");
    // Built from the Host header that call() sends, with the public prefix of the API in front of
    // the route.
    EXPECT_EQ(q["redirect_uri"], "http://127.0.0.1:18080/api/larkspan/integrations/google/callback");
    EXPECT_EQ(q["response_type"], "code");
    EXPECT_EQ(q["code_challenge_method"], "S256");
    // A SHA-256 digest has 256 bits; at six bits a character that makes 43 without padding.
    EXPECT_EQ(q["code_challenge"].size(), 43u);
    // Without offline access Google issues no refresh token, and the connection would end with the
    // first access token.
    EXPECT_EQ(q["access_type"], "offline");
    EXPECT_GE(q["state"].size(), 40u);
    // One consent asks for both services, which is why Search Console and Analytics come out
    // connected together below.
    EXPECT_TRUE(contains(q["scope"], "webmasters.readonly") && contains(q["scope"], "analytics.readonly"));
    // The URL passes through the browser, so the client secret must stay out of it; the service
    // sends it only when exchanging the code.
    EXPECT_EQ(q.count("client_secret"), 0u);

    std::string location = follow(fake_.approve_url(start["url"].as_string()));
    // Taken apart so that the real code can be sent with a state that is wrong by one character.
    auto back = query_of(location);
    // A forged or altered state is refused and exchanges nothing.
    auto forged = call("GET", cat("/integrations/google/callback?state=", back["state"], "x&code=", url::percent_encode(back["code"], url::EncodeSet::component)));
    EXPECT_EQ(forged.status, 400);
    EXPECT_TRUE(contains(forged.raw.body, "unknown or has expired"));
    // The code was genuine, so the state alone stopped the request before any exchange.
    EXPECT_TRUE(logged("/token").empty());

    // The unaltered redirect still works, so the forged attempt did not use up the pending
    // consent.
    auto done = call("GET", cat("/integrations/google/callback", location.substr(location.find('?'))));
    EXPECT_EQ(done.status, 200) << done.raw.body;
    EXPECT_TRUE(contains(done.raw.content_type, "text/html"));
    EXPECT_TRUE(contains(done.raw.body, "close this window"));
    // The browser's answer is only kept: nothing is exchanged until the window asks.
    EXPECT_TRUE(logged("/token").empty());
    // The state is answered: the same redirect again is refused.
    EXPECT_EQ(call("GET", cat("/integrations/google/callback", location.substr(location.find('?')))).status, 400);

    // This poll is what exchanges the code; the log is read after it and holds exactly one grant.
    auto status = call("GET", "/integrations/google/status", "", token);
    auto exchanges = logged("/token");
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(exchanges[0].find("grantType")->as_string(), "authorization_code");
    EXPECT_TRUE(status["consent"].find("connected")->as_bool());
    EXPECT_EQ(status.text("account"), "owner@shop.test");
    EXPECT_TRUE(status["gsc"].find("connected")->as_bool());
    EXPECT_TRUE(status["ga4"].find("connected")->as_bool());
    EXPECT_TRUE(status["available"].as_bool());
    // A data request succeeds, so the sealed token can be opened and used again.
    EXPECT_EQ(call("GET", "/integrations/google/properties?service=gsc", "", token).status, 200);

    // Neither the tokens nor the client secret appear in the database files, nor in any answer.
    service_.reset();
    std::string stored;
    // Reads each file in the folder and not just the database, so anything written beside it is
    // searched as well.
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        stored += s.str();
    }
    // Guards the search below: with nothing read, every secret would count as absent.
    EXPECT_FALSE(stored.empty());
    // The entries ending in a dash are prefixes, so they match whatever the fake appends to them.
    for (std::string secret : {"ya29.fake-", "1//fake-refresh-", "GOCSPX-secret-value", "4/fake-code-"}) {
        EXPECT_FALSE(contains(stored, secret)) << secret;
        EXPECT_FALSE(contains(status.raw.body, secret)) << secret;
    }
}

// Moves the clock through the life of a token: fresh, about to expire, then expired after the
// grant was revoked, and ends with a new connection.
TEST_F(GoogleTest, RefreshesBeforeExpiryAndMarksARefusedRefreshFailing) {
    std::string token = account("owner@example.com");
    configure(token);
    ASSERT_EQ(connect(token).status, 200);
    ASSERT_EQ(call("GET", "/integrations/google/properties?service=gsc", "", token).status, 200);
    EXPECT_EQ(logged("/token").size(), 1u);  // the exchange only: the token is fresh

    // Leaves 60 seconds of the token's 3600. It would still be valid, but the service refreshes it
    // ahead of time.
    clock_ += 3600 - 60;  // inside the margin before expiry
    ASSERT_EQ(call("GET", "/integrations/google/properties?service=gsc", "", token).status, 200);
    auto grants = logged("/token");
    // The exchange and one refresh.
    ASSERT_EQ(grants.size(), 2u);
    EXPECT_EQ(grants[1].find("grantType")->as_string(), "refresh_token");

    // The user revokes the grant at Google: the next refresh is refused.
    fake_.revoke_all();
    // Carries the clock past the end of the refreshed token as well, so the next request cannot
    // avoid asking Google for a new one.
    clock_ += 3600;
    // Asks for Analytics this time; the checks below then show Search Console failing with it, as
    // both rest on one grant.
    auto refused = call("GET", "/integrations/google/properties?service=ga4", "", token);
    EXPECT_EQ(refused.status, 409);
    EXPECT_TRUE(contains(refused.error(), "Token has been expired or revoked.")) << refused.error();
    auto status = call("GET", "/integrations/google/status", "", token);
    EXPECT_FALSE(status["gsc"].find("connected")->as_bool());
    // Google's own message is stored with the connection, so later polls can show it without
    // asking Google again.
    EXPECT_EQ(status["error"].as_string(), "Token has been expired or revoked.");
    // The provider list shows the connection failing with Google's message.
    auto list = call("GET", "/integrations", "", token);
    EXPECT_TRUE(contains(list.raw.body, "failing")) << list.raw.body;
    // Connecting again clears it.
    ASSERT_EQ(connect(token).status, 200);
    // A new consent replaces the failed grant and its error together.
    EXPECT_TRUE(call("GET", "/integrations/google/status", "", token)["gsc"].find("connected")->as_bool());
}

// Lists the sites and the Analytics accounts with one grant, and checks that the details of each
// entry pass through unchanged.
TEST_F(GoogleTest, PropertiesOfBothServices) {
    std::string token = account("owner@example.com");
    configure(token);
    ASSERT_EQ(connect(token).status, 200);
    auto sites = call("GET", "/integrations/google/properties?service=gsc", "", token);
    ASSERT_EQ(sites.status, 200);
    ASSERT_EQ(sites["siteEntry"].as_array().size(), 2u);
    EXPECT_EQ(sites["siteEntry"].as_array()[1].find("siteUrl")->as_string(), kOther);
    EXPECT_EQ(sites["siteEntry"].as_array()[1].find("permissionLevel")->as_string(), "siteFullUser");
    // Three accounts come in pages of two: both pages are gathered.
    auto ga4 = call("GET", "/integrations/google/properties?service=ga4", "", token);
    ASSERT_EQ(ga4.status, 200);
    ASSERT_EQ(ga4["accountSummaries"].as_array().size(), 3u);
    // The third account is alone on the second page, so finding properties/103 proves that page
    // was read and put after the first.
    const Value& last = ga4["accountSummaries"].as_array()[2];
    EXPECT_EQ(last.find("propertySummaries")->as_array()[0].find("property")->as_string(), "properties/103");
    // Three accounts at two a page take two requests, with no third to look for more.
    EXPECT_EQ(logged("/accountSummaries").size(), 2u);
    // An unknown service name is turned down as a bad request.
    EXPECT_EQ(call("GET", "/integrations/google/properties?service=x", "", token).status, 400);
    // The Integrations test reads the sites with the stored grant.
    auto tested = call("POST", "/integrations/google/test", "", token);
    EXPECT_EQ(tested.status, 200) << tested.raw.body;
    // The number in the message is the count of sites scripted for the first account.
    EXPECT_TRUE(contains(tested.raw.body, "Connected: 2 Search Console properties")) << tested.raw.body;
}

// Uses more rows than one request can return and checks both the total and the requests that
// gathered it.
TEST_F(GoogleTest, SearchAnalyticsIsPagedToTheLastRow) {
    // Replaces the script from SetUp before connecting, with the same accounts plus 30,000
    // generated rows.
    fake_.script(script(30000));
    std::string token = account("owner@example.com");
    configure(token);
    ASSERT_EQ(connect(token).status, 200);
    auto rows = call("GET", cat("/keywords/gsc?property=", url::percent_encode(kShopSite, url::EncodeSet::component)), "", token);
    ASSERT_EQ(rows.status, 200) << rows.error();
    // 30,000 generated rows and the three of the 90-day window.
    EXPECT_EQ(rows["rows"].as_array().size(), 30003u);
    // Reaching the last row is reported as a complete answer.
    EXPECT_FALSE(rows["truncated"].as_bool());
    auto pages = logged("/searchAnalytics/query");
    // The first request returns a full 25,000 rows and the second the remaining 5,003. A page
    // shorter than the limit is the last, so no third request follows.
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(n(pages[0].find("body")->find("startRow")), 0);
    // The second request starts where the first left off, so no row is skipped or counted twice.
    EXPECT_EQ(n(pages[1].find("body")->find("startRow")), 25000);
    EXPECT_EQ(n(pages[1].find("body")->find("rowLimit")), 25000);
}

// Checks the dates of each kind of window, both in the service's answer and in the request Google
// received.
TEST_F(GoogleTest, WindowsEndTwoDaysAgo) {
    std::string token = account("owner@example.com");
    configure(token);
    ASSERT_EQ(connect(token).status, 200);
    int64_t today = clock_ / 86400;
    // The two numbers are days before today, and both ends belong to the window, so its length is
    // first_back - last_back + 1.
    struct Case {
        std::string query;
        int64_t first_back, last_back;
    };
    // No setting gives 90 days (91 to 2 back). The 28 days before the 28-day window run from 57 to
    // 30 back, ending right before day 29. For seven days the current window is 8 to 2 back and
    // the previous one 15 to 9.
    for (const Case& k : std::vector<Case>{{"", 91, 2}, {"&days=28", 29, 2}, {"&days=28&period=previous", 57, 30},
                                           {"&days=7&period=previous", 15, 9}}) {
        auto a = call("GET", cat("/keywords/gsc?property=", url::percent_encode(kShopSite, url::EncodeSet::component), k.query), "", token);
        ASSERT_EQ(a.status, 200) << k.query << a.error();
        EXPECT_EQ(a["startDate"].as_string(), google::date_text(today - k.first_back)) << k.query;
        EXPECT_EQ(a["endDate"].as_string(), google::date_text(today - k.last_back)) << k.query;
        // The log grows with each case, so the last entry belongs to the request just made.
        auto sent = logged("/searchAnalytics/query");
        const Value* body = sent.back().find("body");
        // The dates shown to the user must be the dates Google was asked for.
        EXPECT_EQ(body->find("startDate")->as_string(), a["startDate"].as_string());
        EXPECT_EQ(body->find("dimensions")->as_array().size(), 2u);
    }
    // Below the range, above it, not a number, and an unknown period: each is refused, not
    // replaced by the default.
    for (std::string bad : {"&days=0", "&days=487", "&days=x", "&period=next"}) {
        EXPECT_EQ(call("GET", cat("/keywords/gsc?property=", kShopSite, bad), "", token).status, 400) << bad;
    }
    // The property has no default, so leaving it out is an error.
    EXPECT_EQ(call("GET", "/keywords/gsc", "", token).status, 400);
}

// Scripts one failure at a time and checks that status, wait and reason reach the caller.
TEST_F(GoogleTest, GoogleFailuresArePassedOnWithTheirReason) {
    std::string token = account("owner@example.com");
    configure(token);
    ASSERT_EQ(connect(token).status, 200);
    std::string path = cat("/keywords/gsc?property=", url::percent_encode(kShopSite, url::EncodeSet::component));
    // google is the status the fake sends and ours the one the service should answer with; reason
    // is Google's error code, which helps decide between them.
    struct Case {
        int google;
        std::string reason;
        int ours;
    };
    // Google's 429 names its wait (Retry-After: 30): that is passed on, and a quota answer
    // without one gets none (never the sign-in lockout's).
    for (const Case& k : std::vector<Case>{{429, "rateLimitExceeded", 429},
                                           {403, "quotaExceeded", 429},
                                           {403, "forbidden", 403},
                                           {500, "backendError", 503}}) {
        // The last argument limits the failure to one request, so cases do not run into each other
        // and later calls succeed again.
        fake_.fail("api", k.google, k.reason, cat("Scripted ", k.reason), 1);
        auto a = call("GET", path, "", token);
        // The two 403 cases show that the status alone does not decide: a used-up quota becomes
        // 429, while a plain refusal stays 403. Google's 500 becomes 503, since the fault is not
        // the service's own.
        EXPECT_EQ(a.status, k.ours) << k.reason;
        // header_of() gives an empty text for a missing header, so the comparison also proves that
        // none was sent.
        EXPECT_EQ(header_of(a, "Retry-After"), k.google == 429 ? "30" : "") << k.reason;
        EXPECT_TRUE(contains(a.error(), k.reason) && contains(a.error(), cat("Scripted ", k.reason))) << a.error();
        // A failure must not look like a result with no rows.
        EXPECT_FALSE(a.json.find("rows")) << k.reason;
    }
    // A site the Google account cannot read.
    auto denied = call("GET", "/keywords/gsc?property=https%3A%2F%2Fnot-mine.test%2F", "", token);
    // The site is not among those of the connected account, so Google's refusal is passed on.
    EXPECT_EQ(denied.status, 403);
    // A 401 from the API gets one refresh and one more try.
    fake_.fail("api", 401, "authError", "Invalid Credentials", 1);
    EXPECT_EQ(call("GET", path, "", token).status, 200);
    // The request succeeded only because the token was refreshed in between; the caller saw
    // nothing of the 401.
    EXPECT_EQ(logged("/token").back().find("grantType")->as_string(), "refresh_token");
}

// When Google has refused a token and it could not be replaced, the service must remember that.
// Otherwise the next request would spend a call on the same refused token.
TEST_F(GoogleTest, ATokenGoogleRefusedIsNotSentAgain) {
    std::string token = account("owner@example.com");
    configure(token);
    ASSERT_EQ(connect(token).status, 200);
    std::string path = cat("/keywords/gsc?property=", url::percent_encode(kShopSite, url::EncodeSet::component));
    // The API refuses the token, and the refresh that follows fails on Google's side.
    fake_.fail("api", 401, "authError", "Invalid Credentials", 1);
    // Fails the refresh once. The 401 before it triggers that refresh, so both failures are used
    // up by one request.
    fake_.fail("token", 503, "backendError", "Token service down", 1);
    // The trouble is temporary and on Google's side, so the answer is 503 and not a call to
    // connect again.
    EXPECT_EQ(call("GET", path, "", token).status, 503);
    // Counted after the failure, so the next two checks measure the following request alone.
    size_t api = logged("/searchAnalytics/query").size();
    size_t grants = logged("/token").size();
    // The next request refreshes first and asks the API once.
    EXPECT_EQ(call("GET", path, "", token).status, 200);
    EXPECT_EQ(logged("/token").size(), grants + 1);
    // Exactly one more API call. Sending the refused token first would have made two.
    EXPECT_EQ(logged("/searchAnalytics/query").size(), api + 1);
    Value all = fake_.log();
    const auto& entries = all.as_array();
    ASSERT_GE(entries.size(), 2u);
    // The entry before the last is the refresh, so it came ahead of the API call and not after
    // another refusal.
    EXPECT_TRUE(ends_with(entries[entries.size() - 2].find("path")->as_string(), "/token"));
}

// The rows are scripted so that Google's own order is the reverse of date order; only sorting by
// date makes the lists come out right.
TEST_F(GoogleTest, DaySeriesComeOutOldestFirst) {
    // Newer days have more clicks and sessions: Search Analytics sends rows by clicks and this
    // Data API server by the first metric, both newest first.
    int64_t day = clock_ / 86400;
    Array search, analytics;
    // Eight days, from 10 to 3 back. Clicks rise from 10 to 17 and sessions from 30 to 37 towards
    // the newest day.
    for (int back = 10; back >= 3; --back) {
        std::string date = google::date_text(day - back);
        search.emplace_back(Object{{"date", Value(date)}, {"query", Value("q")}, {"page", Value(kShopSite)},
                                   {"clicks", Value(20 - back)}, {"impressions", Value(100)}, {"position", Value(3.0)}});
        analytics.emplace_back(Object{{"date", Value(date)}, {"landingPage", Value("/")}, {"channel", Value("Organic Search")},
                                      {"sessions", Value(40 - back)}, {"engagedSessions", Value(5)}, {"keyEvents", Value(0)}});
    }
    Value s = script();
    // A copy of the accounts array: the rows are replaced in the copy, which must then be set back
    // into the script to take effect.
    Array accounts = s.find("accounts")->as_array();
    accounts[0].set("searchRows", Value(search));
    accounts[0].set("analyticsRows", Value(analytics));
    s.set("accounts", Value(accounts));
    // The fake works from the last script it was given, so this replaces the one from SetUp.
    fake_.script(s);
    std::string token = account("owner@example.com");
    configure(token);
    ASSERT_EQ(connect(token).status, 200);

    auto gsc = call("GET", cat("/integrations/google/data?service=gsc&dimension=date&property=",
                               url::percent_encode(kShopSite, url::EncodeSet::component)), "", token);
    ASSERT_EQ(gsc.status, 200) << gsc.raw.body;
    std::vector<std::string> days;
    for (const auto& r : gsc["rows"].as_array()) days.push_back(r.find("keys")->as_array()[0].as_string());
    // The count is checked as well, because an empty or shortened list would also be sorted.
    ASSERT_EQ(days.size(), 8u);
    // Dates written year first sort as text in the order of time.
    EXPECT_TRUE(std::is_sorted(days.begin(), days.end())) << join(days, " ");

    auto ga4 = call("GET", "/integrations/google/data?service=ga4&dimension=date&property=properties/101", "", token);
    ASSERT_EQ(ga4.status, 200) << ga4.raw.body;
    days.clear();
    // Analytics names its row fields differently from Search Console, and its dates have no
    // dashes, but they too sort as text.
    for (const auto& r : ga4["rows"].as_array()) {
        days.push_back(r.find("dimensionValues")->as_array()[0].find("value")->as_string());
    }
    ASSERT_EQ(days.size(), 8u);
    EXPECT_TRUE(std::is_sorted(days.begin(), days.end())) << join(days, " ");
    // Date order is asked of the Data API, which offers it.
    auto reports = logged(":runReport");
    ASSERT_FALSE(reports.empty());
    // Analytics can sort by the date dimension itself, so the request must carry that as its one
    // ordering.
    const Value* order = reports.back().find("body")->find("orderBys");
    ASSERT_TRUE(order && order->is_array() && order->as_array().size() == 1u);
    EXPECT_EQ(order->as_array()[0].find("dimension")->find("dimensionName")->as_string(), "date");
}

// Whoever answers the consent in a browser (its address can be read by others on this machine)
// binds nothing: the answer waits for the window's session that started it, which names the
// Google account connected; a refusal by anyone costs the window a new start, nothing more.
TEST_F(GoogleTest, AConsentIsRedeemedOnlyByTheSessionThatStartedIt) {
    // Three sessions: the window that starts the consent, a second sign-in to the same account,
    // and a different account. Only the first may redeem it.
    std::string window = account("owner@example.com");
    std::string other_session = login("owner@example.com", "A good password 1");
    std::string other_account = account("other@example.com");
    configure(window);
    // Each call starts a new consent with a state of its own.
    auto start = [&] { return call("GET", "/integrations/google/start?service=google", "", window).text("url"); };
    // Delivers the browser's answer without a session token, so nothing ties it to a user except
    // the state in the redirect.
    auto answer = [&](const std::string& redirect) {
        return call("GET", cat("/integrations/google/callback", redirect.substr(redirect.find('?'))));
    };
    // Null when the poll has no consent to report. The pointer leads into the Answer passed in,
    // which must stay alive while it is used.
    auto consent = [](const Answer& status) { return status.json.find("consent"); };

    // Completed in a browser as the second Google account: nothing saved until the window asks.
    ASSERT_EQ(answer(follow(fake_.approve_url(start(), 1))).status, 200);
    // Neither poll sees the waiting consent, and neither uses it up: the window still redeems it
    // further down. Being signed in to the same account is not enough.
    for (const std::string& token : {other_session, other_account}) {
        auto status = call("GET", "/integrations/google/status", "", token);
        EXPECT_EQ(consent(status), nullptr);
        EXPECT_FALSE(status["gsc"].find("connected")->as_bool());
    }
    EXPECT_TRUE(logged("/token").empty());
    // Until the window's own poll, the service has no grant to read sites with.
    EXPECT_EQ(call("GET", "/integrations/google/properties?service=gsc", "", window).status, 409);
    // The window's poll redeems it and names the Google account, so a wrong one is seen at once.
    auto redeemed = call("GET", "/integrations/google/status", "", window);
    ASSERT_NE(consent(redeemed), nullptr);
    EXPECT_TRUE(consent(redeemed)->find("connected")->as_bool());
    EXPECT_EQ(redeemed.text("account"), "someone@else.test");
    // Once: the next poll has no consent to report.
    EXPECT_EQ(consent(call("GET", "/integrations/google/status", "", window)), nullptr);

    // Refused in a browser: the window learns it and starts again; the connection stays.
    EXPECT_EQ(answer(follow(fake_.deny_url(start()))).status, 400);
    auto refused = call("GET", "/integrations/google/status", "", window);
    ASSERT_NE(consent(refused), nullptr);
    EXPECT_FALSE(consent(refused)->find("connected")->as_bool());
    EXPECT_EQ(consent(refused)->find("message")->as_string(),
              "Google access was not granted (access_denied). Connect again to try once more.");
    // The refused attempt left the earlier connection and its Google account in place.
    EXPECT_EQ(refused.text("account"), "someone@else.test");
    // Without an ID token the address comes from userinfo.
    Value script = this->script();
    // Makes the fake leave out the ID token, so the service has to look the address up with a
    // separate request.
    script.set("idToken", Value(false));
    fake_.script(script);
    // Connects as the first Google account this time, over the existing connection to the second.
    auto again = connect(window, 0);
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(again.text("account"), "owner@shop.test");
    EXPECT_FALSE(logged("/v1/userinfo").empty());
    // Two sites belong to the first account and one to the second, so the new grant has replaced
    // the old one and not just its address.
    EXPECT_EQ(call("GET", "/integrations/google/properties?service=gsc", "", window)["siteEntry"].as_array().size(), 2u);
}

// Two accounts of the service side by side: first only one is connected, then each with its own
// Google account.
TEST_F(GoogleTest, AnotherAccountsConnectionIsNeverVisible) {
    std::string owner = account("owner@example.com");
    std::string other = account("other@example.com");
    configure(owner);
    ASSERT_EQ(connect(owner).status, 200);
    auto status = call("GET", "/integrations/google/status", "", other);
    EXPECT_FALSE(status["gsc"].find("connected")->as_bool());
    // Even the client settings belong to one account, so the other sees Google as not set up at
    // all.
    EXPECT_FALSE(status["available"].as_bool());
    // The data routes refuse as well, so the connection is hidden in more than the status answer.
    EXPECT_EQ(call("GET", "/integrations/google/properties?service=gsc", "", other).status, 409);
    EXPECT_EQ(call("GET", cat("/keywords/gsc?property=", kShopSite), "", other).status, 409);
    // Configured with its own client and connected as the second Google account, it sees that
    // account's sites only.
    configure(other);
    ASSERT_EQ(connect(other, 1).status, 200);
    auto sites = call("GET", "/integrations/google/properties?service=gsc", "", other);
    ASSERT_EQ(sites["siteEntry"].as_array().size(), 1u);
    EXPECT_EQ(sites["siteEntry"].as_array()[0].find("siteUrl")->as_string(), "https://else.test/");
    // Connecting the second account left the first one's grant as it was.
    EXPECT_EQ(call("GET", "/integrations/google/properties?service=gsc", "", owner)["siteEntry"].as_array().size(), 2u);
}

// Both services share one grant at Google, so it may be given up only when the second of them is
// disconnected.
TEST_F(GoogleTest, DisconnectRevokesOnlyWhenNoServiceRemains) {
    std::string token = account("owner@example.com");
    configure(token);
    ASSERT_EQ(connect(token).status, 200);
    EXPECT_EQ(call("DELETE", "/integrations/google/gsc", "", token).status, 204);
    auto status = call("GET", "/integrations/google/status", "", token);
    EXPECT_FALSE(status["gsc"].find("connected")->as_bool());
    EXPECT_TRUE(status["ga4"].find("connected")->as_bool());
    // Google would still honour the grant for this request; the service itself refuses because
    // Search Console was disconnected.
    EXPECT_EQ(call("GET", "/integrations/google/properties?service=gsc", "", token).status, 409);
    // Revoking at this point would have cut off Analytics, which is still connected.
    EXPECT_TRUE(logged("/revoke").empty());
    EXPECT_EQ(call("DELETE", "/integrations/google/ga4", "", token).status, 204);
    // No service is left to use the grant, so it is revoked at Google, once.
    EXPECT_EQ(logged("/revoke").size(), 1u);
    EXPECT_FALSE(call("GET", "/integrations/google/status", "", token)["ga4"].find("connected")->as_bool());
    // The last part of the path must name one of the two services; there is no word for both.
    EXPECT_EQ(call("DELETE", "/integrations/google/all", "", token).status, 400);
}

// Checks the organic filter on the daily Analytics series, then the daily Search Console series
// and two unusable properties.
TEST_F(GoogleTest, AnalyticsSessionsByDateAreOrganicOnly) {
    std::string token = account("owner@example.com");
    configure(token);
    ASSERT_EQ(connect(token).status, 200);
    auto a = call("GET", "/integrations/google/data?service=ga4&property=properties%2F101&dimension=date&organic=true", "", token);
    ASSERT_EQ(a.status, 200) << a.error();
    const Array& rows = a["rows"].as_array();
    // One row for each of the two days with organic visits, 5 and 4 days back.
    ASSERT_EQ(rows.size(), 2u);
    // The direct visits of the same day are left out.
    std::string day5 = replace_all(google::date_text(clock_ / 86400 - 5), "-", "");
    // Rows for other days are skipped in the loop, so without this flag a missing day would pass
    // unnoticed.
    bool seen = false;
    for (const Value& r : rows) {
        if (r.find("dimensionValues")->as_array()[0].find("value")->as_string() != day5) continue;
        seen = true;
        // Counting the direct visits too would give 540 sessions and 425 engaged ones.
        EXPECT_EQ(r.find("metricValues")->as_array()[0].find("value")->as_string(), "40");
        EXPECT_EQ(r.find("metricValues")->as_array()[1].find("value")->as_string(), "25");
    }
    EXPECT_TRUE(seen);
    // The headers name the metric values by position, so the second value checked above is
    // engagedSessions.
    EXPECT_EQ(a["metricHeaders"].as_array()[1].find("name")->as_string(), "engagedSessions");
    auto gsc = call("GET", cat("/integrations/google/data?service=gsc&dimension=date&property=", kShopSite), "", token);
    ASSERT_EQ(gsc.status, 200);
    // The two rows dated 5 days back are merged into one, the row 6 days back is the other, and
    // the one 200 days back is outside.
    EXPECT_EQ(gsc["rows"].as_array().size(), 2u);  // two days with data in the window
    // A malformed number is refused as a bad request, while the well-formed 999 below is refused
    // as a property this account cannot read.
    EXPECT_EQ(call("GET", "/integrations/google/data?service=ga4&property=properties%2F1x", "", token).status, 400);
    EXPECT_EQ(call("GET", "/integrations/google/data?service=ga4&property=properties%2F999", "", token).status, 403);
}

// Works through the three scripted search rows by hand: segments, click-rate gap, Analytics
// figures joined by page, and pages competing for one query.
TEST_F(GoogleTest, OpportunitiesScoreSegmentAndJoinAnalyticsByPage) {
    std::string token = account("owner@example.com");
    configure(token);
    ASSERT_EQ(connect(token).status, 200);
    auto a = call("GET", cat("/research/opportunities?property=", url::percent_encode(kShopSite, url::EncodeSet::component),
                             "&ga4Property=properties%2F101"),
                  "", token);
    ASSERT_EQ(a.status, 200) << a.error();
    EXPECT_EQ(a["gscRows"].as_array().size(), 3u);
    // Three rows but two different queries, as "buy shoes" appears on two pages.
    EXPECT_EQ(n(&a["trackedKeywordCount"]), 2);
    EXPECT_TRUE(a["ga4Available"].as_bool());
    const Value& seg = a["segments"];
    EXPECT_EQ(n(seg.find("top10")), 1);      // position 7
    EXPECT_EQ(n(seg.find("quickWins")), 1);  // position 15
    // Neither the position 2 page nor the other two fall into this segment.
    EXPECT_EQ(n(seg.find("build")), 0);
    // 4 clicks of 400 at position 7 (1 %) against 3 % expected, and 1 of 100 at 15 (1 %, as
    // expected there); the guide at 2 beats its benchmark.
    EXPECT_EQ(n(seg.find("lowCtr")), 1);
    // Found by page and not by index, so the check does not depend on how the rows are ordered.
    const Value* shoes = nullptr;
    for (const Value& r : a["rows"].as_array())
        if (r.find("page")->as_string() == kShopSite + "shoes") shoes = &r;
    ASSERT_TRUE(shoes);
    EXPECT_EQ(shoes->find("intent")->as_string(), "Transactional");
    // 3 % expected less the 1 % reached, in percentage points.
    EXPECT_EQ(n(shoes->find("ctrGap")), 2);
    // Search rows carry full URLs and Analytics rows only paths, so /shoes must be matched with
    // the shop's shoes page.
    EXPECT_EQ(n(shoes->find("metric")->find("sessions")), 40);  // organic only
    // The organic row's 3 key events; the direct row's 50 are left out like its sessions.
    EXPECT_EQ(n(shoes->find("metric")->find("conversions")), 3);
    const Array& cannibal = a["cannibalizationRows"].as_array();
    // Only "buy shoes" appears with more than one page; the guide's query has a single page and is
    // no conflict.
    ASSERT_EQ(cannibal.size(), 1u);
    EXPECT_EQ(cannibal[0].find("query")->as_string(), "buy shoes");
    EXPECT_EQ(cannibal[0].find("pages")->as_array()[0].as_string(), kShopSite + "shoes");  // most impressions first
    // The best position is the smallest number, 7 rather than 15.
    EXPECT_EQ(n(cannibal[0].find("bestPosition")), 7);
    // Without Analytics the rows carry no metrics, and say so.
    auto plain = call("GET", cat("/research/opportunities?property=", url::percent_encode(kShopSite, url::EncodeSet::component)), "", token);
    EXPECT_FALSE(plain["ga4Available"].as_bool());
}

// Compares clicks while an update rolled out with a window of the same length right before it, for
// a finished, a running and a just-begun incident.
TEST_F(GoogleTest, UpdateImpactComparesEqualWindowsBeforeAndDuring) {
    int64_t day = clock_ / 86400;
    auto date = [&](int64_t back) { return google::date_text(day - back); };
    auto row = [&](int64_t back, const std::string& page, int clicks, int impressions, double position) {
        return Value(Object{{"date", Value(date(back))}, {"query", Value("q")}, {"page", Value(kShopSite + page)},
                            {"clicks", Value(clicks)}, {"impressions", Value(impressions)}, {"position", Value(position)}});
    };
    Value s = script();
    // Reaches the accounts by position: they are the fourth entry that script() builds, so a key
    // added ahead of them there would shift this index. The reference leads into s, so the change
    // below needs no setting back.
    Value& first = s.as_object()[3].second.as_array()[0];
    // For the core update, the row 12 days back falls before, the two 8 days back fall during, and
    // the one 20 days back lies outside both windows.
    first.set("searchRows", Value(Array{row(12, "shoes", 100, 1000, 3.0), row(8, "shoes", 40, 900, 6.0),
                                        row(8, "guide", 10, 50, 9.0), row(20, "old", 7, 70, 2.0)}));
    fake_.script(s);
    testing::ScriptServer feed;
    // Three incidents: one with an end, one still open because it has no end, and one that begins
    // today.
    feed.route("/incidents.json",
               testing::Reply::text(json::to_text(Value(Array{
                                        Value(Object{{"id", Value("core-1")}, {"external_desc", Value("Core update")},
                                                     {"begin", Value(date(10) + "T16:00:00+00:00")},
                                                     {"end", Value(date(6) + "T08:00:00+00:00")}}),
                                        Value(Object{{"id", Value("spam-2")}, {"external_desc", Value("Spam update")},
                                                     {"begin", Value(date(4) + "T16:00:00+00:00")}}),
                                        Value(Object{{"id", Value("new-3")}, {"external_desc", Value("Today")},
                                                     {"begin", Value(date(0) + "T16:00:00+00:00")}})})),
                                    "application/json"));
    std::string token = account("owner@example.com");
    configure(token);
    ASSERT_EQ(connect(token).status, 200);
    // Ends with an empty incident parameter, to which each call below adds an id.
    std::string path = cat("/algorithm/impact?property=", url::percent_encode(kShopSite, url::EncodeSet::component), "&incident=");
    EXPECT_EQ(call("GET", path + "core-1", "", token).status, 409);  // no feed set up yet
    ASSERT_EQ(call("PUT", "/integrations/feed", cat(R"({"url":")", feed.url("/incidents.json"), R"("})"), token).status, 200);

    auto a = call("GET", path + "core-1", "", token);
    ASSERT_EQ(a.status, 200) << a.raw.body;
    // Five days during (day -10 to -6), the five days before them.
    EXPECT_EQ(a["during"].find("start")->as_string(), date(10));
    // The times of day in the feed play no part in the window: both the first and the last
    // calendar day count in full.
    EXPECT_EQ(a["during"].find("end")->as_string(), date(6));
    // Day -15 to day -11, so the windows touch without sharing a day.
    EXPECT_EQ(a["before"].find("start")->as_string(), date(15));
    EXPECT_EQ(n(a["before"].find("clicks")), 100);
    // 40 clicks on the shoes page and 10 on the guide.
    EXPECT_EQ(n(a["during"].find("clicks")), 50);
    // From 100 clicks to 50.
    EXPECT_EQ(n(&a["clickChangePct"]), -50);
    EXPECT_EQ(a["risk"].as_string(), "High");
    EXPECT_EQ(a["confidence"].as_string(), "Medium");
    const Array& pages = a["affectedPages"].as_array();
    // The page last seen 20 days back has no data in either window and is not listed.
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].find("page")->as_string(), kShopSite + "shoes");  // the largest loss first
    // 40 clicks during less 100 before. The guide gained 10, so it comes after.
    EXPECT_EQ(n(pages[0].find("clickDelta")), -60);
    EXPECT_EQ(n(pages[1].find("positionDuring")), 9);
    // The guide had no data before the update. Its position is left out, since a zero would read
    // as a rank.
    EXPECT_FALSE(pages[1].find("positionBefore"));
    EXPECT_FALSE(a["actions"].as_array().empty());

    // Still rolling out: the during window runs to the newest data, two days ago.
    auto rolling = call("GET", path + "spam-2", "", token);
    ASSERT_EQ(rolling.status, 200);
    EXPECT_EQ(rolling["during"].find("end")->as_string(), date(2));
    // Day -4 to day -2 makes three days, so the window before runs from day -7 to day -5.
    EXPECT_EQ(rolling["before"].find("start")->as_string(), date(7));
    // The incident is known but starts after the newest data, so there is no during window yet. An
    // id the feed does not have gives 404 instead.
    EXPECT_EQ(call("GET", path + "new-3", "", token).status, 409);  // no data yet
    EXPECT_EQ(call("GET", path + "missing", "", token).status, 404);
}

// Most checks compare two scores that differ in one argument, so they fix the ordering and leave
// the exact weights free.
TEST(GoogleScoring, ScoreOrdersDemandPositionAndGap) {
    using routes::opportunity_score;
    // Same demand: page two beats rank two; a CTR gap and conversions add to it.
    EXPECT_GT(opportunity_score(1000, 1000, 12, 0, 0), opportunity_score(1000, 1000, 2, 0, 0));
    EXPECT_GT(opportunity_score(1000, 1000, 12, 5, 0), opportunity_score(1000, 1000, 12, 0, 0));
    EXPECT_GT(opportunity_score(1000, 1000, 12, 5, 20), opportunity_score(1000, 1000, 12, 5, 0));
    // A huge gap and a huge number of conversions still end at 100, the top of the scale.
    EXPECT_EQ(opportunity_score(1000, 1000, 12, 50, 1e9), 100);
    // No demand, position 80 and a negative gap still score 3, not zero or less.
    EXPECT_EQ(opportunity_score(0, 0, 80, -3, 0), 3);
    // Scheme, host, query and fragment are dropped, which leaves the form Analytics uses for
    // landing pages. A URL without a path becomes the root, not an empty text.
    EXPECT_EQ(routes::path_of("https://x.test/a/b?c=1#d"), "/a/b");
    EXPECT_EQ(routes::path_of("https://x.test"), "/");
}

// Opens a second service from plain options instead of the harness's, to show that the configured
// Google address has no effect in normal use.
TEST_F(GoogleTest, NormalStartUsesGooglesOwnAddresses) {
    ServiceOptions options;
    options.google_base = fake_.base();  // ignored outside test mode
    // A low scrypt cost keeps the password hashing in this test quick.
    options.scrypt = {1u << 10, 8, 1, 32};
    // The lambda reads the fixture's clock through this, which is valid because TearDown ends the
    // service before the fixture goes.
    options.now = [this] { return clock_; };
    auto opened = Service::open(options);
    ASSERT_TRUE(opened.ok());
    // Replaces the service opened in SetUp, so call() and the helpers now reach this one.
    service_ = std::move(*opened);
    // Without test routes the account must be made by the service itself.
    auto created = service_->create_account("owner@example.com", "");
    ASSERT_TRUE(created.ok());
    // The account comes with a temporary password, which is used for this first sign-in and then
    // exchanged for a permanent one.
    auto login = call("POST", "/auth/login", cat(R"({"email":"owner@example.com","password":")", created->temporary_password, R"("})"));
    std::string token = login["token"].as_string();
    call("PUT", "/auth/password", cat(R"({"currentPassword":")", created->temporary_password, R"(","newPassword":"A good password 1"})"), token);
    configure(token);
    auto start = call("GET", "/integrations/google/start?service=google", "", token);
    ASSERT_EQ(start.status, 200) << start.raw.body;
    // The URL is compared and not fetched, so the test does not contact Google.
    EXPECT_TRUE(starts_with(start["url"].as_string(), "https://accounts.google.com/o/oauth2/v2/auth?"));
}

}  // namespace
}  // namespace lk::web
