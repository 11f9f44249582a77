/*
 * Runs the HTTP client against a scripted server on the loopback interface and compares what the
 * caller gets with what the server logged. A test registers its routes first, builds a client from
 * a ClientConfig, sends requests singly or as a batch, and then reads the results, server.log() or
 * server.connections(). The cases cover headers, cookies, redirects, handle and connection reuse,
 * time limits, body limits and the destination guard. Time checks leave a margin on both sides,
 * since the waits are real and a busy machine adds to them.
 */
#include "platform/http/client.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "fixtures/http/child_process.h"
#include "fixtures/http/script_server.h"

namespace lk::http {
namespace {

using namespace std::chrono_literals;
using testing::Reply;
using testing::ScriptServer;

// Builds a client and records a failure with its message. It uses EXPECT because the fatal ASSERT
// macros of GoogleTest work only in functions that return void, and this one returns the client.
Client make_client(ClientConfig config = {}) {
    auto client = Client::create(std::move(config));
    EXPECT_TRUE(client.ok()) << client.message();
    return std::move(client).value();
}

// Uses the steady clock, which a change of the system time does not move, so the bounds checked
// with it stay meaningful.
double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A 404 is a normal answer, not an error: the result is ok and carries status, headers and body.
TEST(HttpClient, GetKeepsRawRepeatedHeadersAndTheBody) {
    ScriptServer server;
    Reply reply = Reply::text("hello", "text/html; charset=utf-8");
    reply.status = 404;
    reply.headers.emplace_back("X-Robots-Tag", "NoIndex");
    reply.headers.emplace_back("x-robots-tag", "second");
    // The last two bytes are é in UTF-8. The value must come back byte for byte from first(),
    // while first_text() gives nothing for it.
    reply.headers.emplace_back("X-Raw", "caf\xC3\xA9");
    server.route("/page", reply);

    auto response = make_client().fetch(Request::get(server.url("/page?q=1")));
    ASSERT_TRUE(response.ok()) << response.message();
    EXPECT_EQ(response->status, 404);
    EXPECT_EQ(response->reason(), "Not Found");
    EXPECT_EQ(response->url, server.url("/page?q=1"));
    // Lookup ignores case, and both spellings of the name land in one list in the order they were
    // sent.
    EXPECT_EQ(response->headers.all("X-ROBOTS-TAG"), (std::vector<std::string_view>{"NoIndex", "second"}));
    EXPECT_EQ(*response->headers.first("x-raw"), "caf\xC3\xA9");
    EXPECT_FALSE(response->headers.first_text("x-raw"));
    EXPECT_EQ(response->body(), "hello");
    EXPECT_EQ(server.log().at(0).target, "/page?q=1");
}

// Three layers set a header, the later one winning: the user_agent field, then default_headers,
// then the headers of the request. A request can also drop a default by name.
TEST(HttpClient, HeaderLayeringUserAgentDefaultsAndRequest) {
    ScriptServer server;
    server.route("/h", Reply::text("ok"));
    ClientConfig config;
    config.user_agent = "Larkspan/0.1";
    // Replaces the user_agent set just above, although the name is written in lower case; the log
    // must show Custom/2 and not Larkspan/0.1.
    config.default_headers.set("user-agent", "Custom/2");
    config.default_headers.set("X-Team", "seo");
    config.default_headers.set("Cookie", "session=1");
    Client client = make_client(config);

    Request plain = Request::get(server.url("/h"));
    Request overridden = Request::get(server.url("/h"));
    overridden.headers.set("X-TEAM", "ops");
    // Removes the default Cookie from this request only. The spelling differs from the default's,
    // so the match ignores case.
    overridden.omit_default_headers = {"cookie"};
    ASSERT_TRUE(client.fetch(plain).ok());
    ASSERT_TRUE(client.fetch(overridden).ok());

    auto log = server.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].header("User-Agent"), "Custom/2");
    EXPECT_EQ(log[0].header("X-Team"), "seo");
    EXPECT_EQ(log[0].header("Cookie"), "session=1");
    EXPECT_EQ(log[1].header("X-Team"), "ops");
    // The log gives an empty string for a header that was not sent.
    EXPECT_EQ(log[1].header("Cookie"), "");

    // Without a configured user agent no User-Agent header is sent at all.
    ASSERT_TRUE(make_client().fetch(plain).ok());
    EXPECT_EQ(server.log().back().header("User-Agent"), "");
}

// The single byte E9 is é in ISO-8859-1 and becomes C3 A9 in UTF-8. Under an unknown charset the
// same byte is not valid UTF-8 by itself and turns into EF BF BD, the replacement character
// U+FFFD, with no error.
TEST(HttpClient, TextIsDecodedByTheContentTypeCharset) {
    ScriptServer server;
    server.route("/latin1", Reply::text("caf\xE9", "text/html; charset=ISO-8859-1"));
    server.route("/unknown", Reply::text("caf\xE9", "text/html; charset=no-such"));
    Client client = make_client();
    EXPECT_EQ(client.fetch(Request::get(server.url("/latin1")))->text().value(), "caf\xC3\xA9");
    EXPECT_EQ(client.fetch(Request::get(server.url("/unknown")))->text().value(), "caf\xEF\xBF\xBD");
}

TEST(HttpClient, FormAndJsonBodies) {
    ScriptServer server;
    server.route("/post", Reply::text("ok"));
    Client client = make_client();
    ASSERT_TRUE(client.fetch(Request::form_post(server.url("/post"), {{"user name", "a&b"}, {"pass", "é+1"}})).ok());
    ASSERT_TRUE(client.fetch(Request::json_post(server.url("/post"), R"({"script":"x"})")).ok());
    auto log = server.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].header("Content-Type"), "application/x-www-form-urlencoded");
    // Form encoding turns the space into '+', so a real '+' has to be sent as %2B, and '&' as %26
    // to keep it from splitting the field. The é goes out as its two UTF-8 bytes, C3 and A9.
    EXPECT_EQ(log[0].body, "user+name=a%26b&pass=%C3%A9%2B1");
    EXPECT_EQ(log[1].header("Content-Type"), "application/json");
    EXPECT_EQ(log[1].body, R"({"script":"x"})");
}

// Both clients come from the same config, which only switches the store on. The cookies themselves
// belong to each client, so a login through one must stay unknown to the other.
TEST(HttpClient, TwoClientsKeepSeparateCookies) {
    ScriptServer server;
    server.add_cookie_login("sid=abc");
    ClientConfig config;
    config.cookie_store = true;
    Client first = make_client(config);
    Client second = make_client(config);

    ASSERT_TRUE(first.fetch(Request::form_post(server.url("/login"), {{"u", "x"}})).ok());
    auto mine = first.fetch(Request::get(server.url("/whoami")));
    auto theirs = second.fetch(Request::get(server.url("/whoami")));
    ASSERT_TRUE(mine.ok() && theirs.ok());
    EXPECT_EQ(mine->body(), "sid=abc");
    EXPECT_EQ(theirs->body(), "");
    // A client without a cookie store sends nothing either.
    EXPECT_EQ(make_client().fetch(Request::get(server.url("/whoami")))->body(), "");
}

// Cookies must work on handles that have already served requests, not just on fresh ones. The
// login therefore comes after 20 plain fetches, and the cookie is then expected on single requests
// and on a batch.
TEST(HttpClient, HandlesReusedManyTimesStillStoreAndSendCookies) {
    ScriptServer server;
    server.add_cookie_login("sid=late");
    ClientConfig config;
    config.cookie_store = true;
    Client client = make_client(config);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(client.fetch(Request::get(server.url("/whoami")))->body(), "");
    ASSERT_TRUE(client.fetch(Request::form_post(server.url("/login"), {{"u", "x"}})).ok());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(client.fetch(Request::get(server.url("/whoami")))->body(), "sid=late");
    // Six requests at once need more than the one handle the single fetches kept reusing, and each
    // of them must see the same stored cookie.
    std::vector<Request> batch(6, Request::get(server.url("/whoami")));
    for (auto& result : client.fetch_all(std::move(batch))) EXPECT_EQ(result->body(), "sid=late");
}

// Follows four requests with different ends: a late body, a quick one, a refused connection and a
// redirect to the late body. For each, on_end must run exactly once and before on_answer.
TEST(HttpClient, EndHookTimesEachRequestToTheEndOfItsOwnBody) {
    ScriptServer server;
    Reply stalled = Reply::text("late body");
    // Only the body is held back, not the head, so a time taken when the head arrives would come
    // out well under 600 ms.
    stalled.body_delay = 600ms;
    server.route("/stalled", stalled);
    server.route("/quick", Reply::text("quick"));
    Request redirected = Request::get(server.url("/hop"));
    server.route("/hop", Reply::redirect(302, "/stalled"));
    std::vector<Request> batch{Request::get(server.url("/stalled")), Request::get(server.url("/quick")),
                               Request::get("http://127.0.0.1:" + std::to_string(testing::free_loopback_port()) + "/"),
                               std::move(redirected)};
    // Sized before the hooks are set, because the hooks write through references to these vectors.
    // All they refer to outlives fetch_all, which returns after the last hook has run.
    std::vector<int> calls(batch.size());
    std::vector<std::chrono::steady_clock::duration> took(batch.size());
    // Each answer is handed over as it is complete, after its end hook, and may be taken.
    std::vector<size_t> answered;
    std::string taken;
    for (size_t i = 0; i < batch.size(); ++i) {
        // The index is captured by value; a reference to the loop variable would be dangling by
        // the time the hook runs.
        batch[i].on_end = [&, i](std::chrono::steady_clock::time_point started, std::chrono::steady_clock::time_point ended) {
            ++calls[i];
            took[i] = ended - started;
        };
        batch[i].on_answer = [&, i](Result<Response>& outcome) {
            EXPECT_EQ(calls[i], 1);
            answered.push_back(i);
            // Moves the quick answer out inside the hook. results[1] is left moved from, which is
            // why it is not looked at again below.
            if (i == 1 && outcome.ok()) taken = Result<Response>(std::move(outcome))->body();
        };
    }
    ClientConfig config;
    // Redirects are not followed unless a limit is set, and /hop needs one step to reach the
    // stalled body.
    config.redirect_limit = 3;
    auto results = make_client(config).fetch_all(std::move(batch));
    ASSERT_TRUE(results[0].ok() && results[3].ok());
    EXPECT_EQ(results[0]->body(), "late body");
    EXPECT_EQ(results[3]->body(), "late body");
    EXPECT_FALSE(results[2].ok());
    // Once each, answered or failed; the stalled body (also behind a redirect) counts in full.
    EXPECT_EQ(calls, (std::vector<int>{1, 1, 1, 1}));
    EXPECT_GE(took[0], 600ms);
    // The redirected request is timed over its whole chain, so the 600 ms behind the hop count for
    // it as well.
    EXPECT_GE(took[3], 600ms);
    ASSERT_EQ(answered.size(), 4u);
    EXPECT_EQ(taken, "quick");
    // The quick page and the refused one come before either stalled body.
    EXPECT_LT(std::find(answered.begin(), answered.end(), 1) - answered.begin(), 2);
    EXPECT_LT(std::find(answered.begin(), answered.end(), 2) - answered.begin(), 2);
}

// Eight answers that take 1 s each must finish together in little more than 1 s, and the results
// must stand in the order of the requests, whichever ended first.
TEST(HttpClient, BatchRunsConcurrentlyAndAnswersInSubmissionOrder) {
    ScriptServer server;
    std::vector<Request> batch;
    for (int i = 0; i < 8; ++i) {
        Reply reply = Reply::text("page " + std::to_string(i));
        reply.delay = 1000ms;
        server.route("/slow" + std::to_string(i), reply);
        batch.push_back(Request::get(server.url("/slow" + std::to_string(i))));
    }
    // A request that fails at once sits in the middle and holds up nothing.
    batch.insert(batch.begin() + 3, Request::get("http://127.0.0.1:" + std::to_string(testing::free_loopback_port()) + "/"));

    auto start = std::chrono::steady_clock::now();
    auto results = make_client().fetch_all(std::move(batch));
    double elapsed = seconds_since(start);
    // The floor is a little under the 1 s delay to allow for timer rounding; it shows that the
    // delay really took place.
    EXPECT_GE(elapsed, 0.95);
    // One after another they would take 8 s; the margin is for a loaded machine.
    EXPECT_LT(elapsed, 3.0);
    ASSERT_EQ(results.size(), 9u);
    EXPECT_EQ(results[3].message(), "connection refused");
    // Two counters are needed because the failed request sits at index 3: results[2] is page 2,
    // but results[4] is page 3.
    for (size_t i = 0, page = 0; i < results.size(); ++i) {
        if (i == 3) continue;
        ASSERT_TRUE(results[i].ok()) << results[i].message();
        EXPECT_EQ(results[i]->body(), "page " + std::to_string(page++));
    }
}

// A batch may mix clients. Each request must go out with the user agent and the cookies of the
// client it is paired with, even when the clients alternate.
TEST(HttpClient, OneBatchOverSeveralClientsKeepsEachClientsDefaultsAndCookies) {
    ScriptServer server;
    server.add_cookie_login("sid=abc");
    // Echoes the user agent into the body, so the result itself tells which client's settings were
    // used.
    server.route("/agent", [](const testing::LoggedRequest& r) { return Reply::text(r.header("User-Agent")); });
    ClientConfig a;
    a.cookie_store = true;
    a.user_agent = "first";
    ClientConfig b = a;
    b.user_agent = "second";
    Client first = make_client(a);
    Client second = make_client(b);
    ASSERT_TRUE(first.fetch(Request::form_post(server.url("/login"), {{"u", "x"}})).ok());

    // Holds plain pointers, so both clients have to live until fetch_each returns.
    std::vector<std::pair<const Client*, Request>> batch;
    for (const Client* client : {&first, &second, &first, &second}) batch.emplace_back(client, Request::get(server.url("/agent")));
    batch.emplace_back(&first, Request::get(server.url("/whoami")));
    batch.emplace_back(&second, Request::get(server.url("/whoami")));
    auto results = Client::fetch_each(std::move(batch));
    ASSERT_EQ(results.size(), 6u);
    for (auto& r : results) ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(results[0]->body(), "first");
    EXPECT_EQ(results[1]->body(), "second");
    EXPECT_EQ(results[2]->body(), "first");
    EXPECT_EQ(results[3]->body(), "second");
    EXPECT_EQ(results[4]->body(), "sid=abc");
    EXPECT_EQ(results[5]->body(), "");
}

// Three batches of 4 and one single request make 13 requests. A client that keeps its connections
// needs no more than the 4 that the widest batch can use at once.
TEST(HttpClient, ConnectionsAreKeptAcrossRequestsAndBatches) {
    ScriptServer server;
    server.route("/k", Reply::text("kept"));
    Client client = make_client();
    for (int round = 0; round < 3; ++round) {
        std::vector<Request> batch(4, Request::get(server.url("/k")));
        // Passes the batch as an lvalue, so fetch_all works on a copy.
        for (auto& result : client.fetch_all(batch)) ASSERT_TRUE(result.ok()) << result.message();
    }
    ASSERT_TRUE(client.fetch(Request::get(server.url("/k"))).ok());
    EXPECT_EQ(server.log().size(), 13u);
    EXPECT_LE(server.connections(), 4u);
}

// The same reuse at full width. Two rounds of kMaxBatch requests must leave the count at
// kMaxBatch: if any connection were closed between the rounds, the second round would open a new
// one and raise it.
TEST(HttpClient, AFullBatchKeepsItsConnectionsForTheNext) {
    ScriptServer server;
    Reply reply = Reply::text("kept");
    reply.delay = 50ms;  // every request of a batch is in flight at once, each on its own connection
    server.route("/k", reply);
    Client client = make_client();
    for (int round = 0; round < 2; ++round) {
        std::vector<Request> batch(kMaxBatch, Request::get(server.url("/k")));
        for (auto& result : client.fetch_all(batch)) ASSERT_TRUE(result.ok()) << result.message();
    }
    EXPECT_EQ(server.connections(), kMaxBatch);
}

// A reused handle keeps its options until they are changed, so method, body and headers must be
// reset for each request. The sequence puts a different request after each special one, so that
// leftovers would show.
TEST(HttpClient, ReusedHandlesCarryNothingFromTheRequestBefore) {
    ScriptServer server;
    server.route("/r", Reply::text("ok"));
    Client client = make_client();
    Request custom = Request::get(server.url("/r"));
    // Only the method changes, which makes a DELETE without a body. The plain GET after it must
    // not inherit the custom method.
    custom.method = "DELETE";
    Request marked = Request::get(server.url("/r"));
    marked.headers.set("X-Once", "1");
    // One after the other, so each request takes the handle the one before gave back.
    const std::vector<Request> sequence{Request::form_post(server.url("/r"), {{"a", "1"}}), marked, custom,
                                        Request::get(server.url("/r")), Request::json_post(server.url("/r"), "{}"),
                                        Request::get(server.url("/r"))};
    for (const auto& request : sequence) ASSERT_TRUE(client.fetch(request).ok());
    auto log = server.log();
    ASSERT_EQ(log.size(), sequence.size());
    const std::vector<std::string> methods{"POST", "GET", "DELETE", "GET", "POST", "GET"};
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].method, methods[i]) << i;
        EXPECT_EQ(log[i].header("X-Once"), i == 1 ? "1" : "") << i;
        // The requests without a body follow a form post or a JSON post at some point. A leftover
        // body, type or length would appear in exactly these fields.
        if (methods[i] != "POST") {
            EXPECT_EQ(log[i].body, "") << i;
            EXPECT_EQ(log[i].header("Content-Type"), "") << i;
            EXPECT_EQ(log[i].header("Content-Length"), "") << i;
        }
    }
    EXPECT_EQ(log[4].body, "{}");
}

// The time-out covers the whole request, but its result depends on how far the answer came:
// without a head the fetch fails, with a head it succeeds and only the body is marked as failed.
TEST(HttpClient, WholeRequestTimeOut) {
    ScriptServer server;
    Reply stall;
    stall.stall = true;
    server.route("/stall", stall);
    Reply half;
    half.stall_after_head = true;
    // Promises 100 bytes that are never sent, so the client goes on waiting for the body until the
    // limit ends it.
    half.generated_body_size = 100;
    server.route("/half", half);
    ClientConfig config;
    config.timeout = 1000ms;
    Client client = make_client(config);

    auto start = std::chrono::steady_clock::now();
    auto stalled = client.fetch(Request::get(server.url("/stall")));
    double elapsed = seconds_since(start);
    EXPECT_EQ(stalled.message(), "request timed out");
    EXPECT_GE(elapsed, 0.95);
    EXPECT_LT(elapsed, 4.0);  // the stall bound alone would take 120 s

    // A head that arrived is a response; the body it never got is unreadable.
    auto partial = client.fetch(Request::get(server.url("/half")));
    ASSERT_TRUE(partial.ok()) << partial.message();
    EXPECT_EQ(partial->status, 200);
    EXPECT_EQ(partial->body_state(), BodyState::kFailed);
    EXPECT_EQ(partial->body_error(), "request timed out");
}

// on_head can end a request once the status and headers are known. The body here never arrives, so
// only a client that stops at the head returns quickly.
TEST(HttpClient, HeadHookStopsBeforeTheBody) {
    ScriptServer server;
    Reply half;
    half.status = 302;
    half.headers.emplace_back("Location", "/next");
    half.stall_after_head = true;
    half.generated_body_size = 100;
    server.route("/r", half);
    Request request = Request::get(server.url("/r"));
    int calls = 0;
    request.on_head = [&](const ResponseHead& head) {
        ++calls;
        EXPECT_EQ(head.status, 302);
        EXPECT_EQ(*head.headers.first("location"), "/next");
        // Skipping is the caller's choice and not a failure: the response stays ok with the state
        // kSkipped, but body_result() holds an error, so a skipped body cannot pass for an empty
        // one.
        return HeadAction::kSkipBody;
    };
    ClientConfig config;
    config.timeout = 5000ms;
    auto start = std::chrono::steady_clock::now();
    auto response = make_client(config).fetch(request);
    ASSERT_TRUE(response.ok()) << response.message();
    EXPECT_LT(seconds_since(start), 4.0);  // reading the body would wait out the 5 s limit
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(response->body_state(), BodyState::kSkipped);
    EXPECT_FALSE(response->body_result().ok());
}

TEST(HttpClient, RedirectsOffOrLimited) {
    ScriptServer server;
    // Builds the chain /hop1 to /hop5. Starting at /hop2 takes three redirects to land and
    // starting at /hop1 takes four, which is exactly at the limit of 3 and one over it.
    for (int i = 1; i <= 4; ++i)
        server.route("/hop" + std::to_string(i), Reply::redirect(i == 1 ? 301 : 302, "/hop" + std::to_string(i + 1)));
    server.route("/hop5", Reply::text("landed"));

    // Without a redirect_limit the 301 itself is the answer, with its Location and its own body.
    auto unfollowed = make_client().fetch(Request::get(server.url("/hop1")));
    ASSERT_TRUE(unfollowed.ok());
    EXPECT_EQ(unfollowed->status, 301);
    EXPECT_EQ(*unfollowed->headers.first("Location"), "/hop2");
    EXPECT_EQ(unfollowed->body(), "redirecting");

    ClientConfig config;
    config.redirect_limit = 3;
    Client client = make_client(config);
    auto three = client.fetch(Request::get(server.url("/hop2")));
    ASSERT_TRUE(three.ok()) << three.message();
    EXPECT_EQ(three->status, 200);
    EXPECT_EQ(three->url, server.url("/hop5"));
    EXPECT_EQ(three->redirects_followed, 3u);
    EXPECT_EQ(three->body(), "landed");

    auto four = client.fetch(Request::get(server.url("/hop1")));
    EXPECT_EQ(four.message(), "too many redirects (limit 3)");

    // Zero is not the same as unset: following is on, but the first redirect is already one too
    // many and gives an error instead of the 302.
    config.redirect_limit = 0;
    EXPECT_EQ(make_client(config).fetch(Request::get(server.url("/hop4"))).message(), "too many redirects (limit 0)");
}

// Two rules about what a redirect carries over. A 303 turns the POST into a GET without a body,
// and Authorization and Cookie are sent on only if the target has the same origin.
TEST(HttpClient, RedirectAfterPostBecomesGetAndDropsCrossOriginCredentials) {
    ScriptServer server;
    ScriptServer other_port;
    other_port.route("/done", Reply::text("ok"));
    server.route("/form", Reply::redirect(303, "/done"));
    server.route("/done", Reply::text("ok"));
    server.route("/same", Reply::redirect(307, "/done"));
    // The same server on the same port, but under the name localhost. A different host name is
    // enough to make another origin.
    server.route("/away", Reply::redirect(307, "http://localhost:" + std::to_string(server.port()) + "/done"));
    // Same host, another port: another server, which gets none of the credentials either.
    server.route("/port", Reply::redirect(307, other_port.url("/done")));
    ClientConfig config;
    config.redirect_limit = 5;
    Client client = make_client(config);
    ASSERT_TRUE(client.fetch(Request::form_post(server.url("/form"), {{"a", "1"}})).ok());
    auto log = server.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].method, "GET");
    EXPECT_EQ(log[1].body, "");

    // Sets the credentials as headers of the request itself, so the rule must hold for these too
    // and not just for cookies from a store.
    for (const char* path : {"/same", "/away", "/port"}) {
        Request request = Request::get(server.url(path));
        request.headers.set("Authorization", "Bearer secret");
        request.headers.set("Cookie", "sid=1");
        ASSERT_TRUE(client.fetch(request).ok()) << path;
    }
    log = server.log();
    // Two entries from /form, two each from /same and /away, and one from /port, whose landing is
    // logged by the other server: 2 + 2 + 2 + 1 = 7. Index 3 is therefore the landing of /same and
    // index 5 that of /away.
    ASSERT_EQ(log.size(), 7u);
    EXPECT_EQ(log[3].header("Authorization"), "Bearer secret");  // /same lands on /done
    EXPECT_EQ(log[3].header("Cookie"), "sid=1");
    EXPECT_EQ(log[5].header("Authorization"), "");  // /away lands on localhost
    EXPECT_EQ(log[5].header("Cookie"), "");
    ASSERT_EQ(other_port.log().size(), 1u);
    EXPECT_EQ(other_port.log()[0].header("Authorization"), "");
    EXPECT_EQ(other_port.log()[0].header("Cookie"), "");
}

// The scheme is checked twice, on the URL the caller gives and on every redirect target that would
// be followed. The two cases have different texts.
TEST(HttpClient, OnlyHttpAndHttpsAreFetched) {
    ScriptServer server;
    server.route("/to-file", Reply::redirect(302, "file:///etc/passwd"));
    server.route("/to-ftp", Reply::redirect(302, "ftp://127.0.0.1/x"));
    ClientConfig config;
    config.redirect_limit = 5;
    Client client = make_client(config);
    // The upper-case FILE shows that the scheme is compared without regard to case.
    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/", "gopher://127.0.0.1/", "FILE:///etc/passwd"})
        EXPECT_EQ(client.fetch(Request::get(url)).message(), "only http and https URLs are fetched") << url;
    for (const char* path : {"/to-file", "/to-ftp"})
        EXPECT_EQ(client.fetch(Request::get(server.url(path))).message(),
                  "redirect to a URL that is not http or https refused") << path;
    // Unfollowed, the same redirect is just an answer.
    auto plain = make_client().fetch(Request::get(server.url("/to-file")));
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(*plain->headers.first("Location"), "file:///etc/passwd");
}

// A body over the limit does not fail the request. Status and headers stay usable, the state is
// kTooLarge, and body() is empty rather than cut off at the limit.
TEST(HttpClient, BodyOverTheCapIsUnreadableWithoutBeingHeld) {
    ScriptServer server;
    Reply declared;
    declared.generated_body_size = 8u << 20;
    server.route("/declared", declared);
    Reply streamed = declared;
    // Here the end of the body is marked by closing the connection, so no length is announced and
    // the excess shows only while the bytes arrive. /declared can be judged by its length alone.
    streamed.close_delimited = true;
    server.route("/streamed", streamed);
    Reply fits = declared;
    // Exactly the limit of 1048576 bytes, which must still be accepted: the limit is inclusive.
    fits.generated_body_size = 1u << 20;
    server.route("/fits", fits);

    ClientConfig config;
    config.body_limit = 1u << 20;
    Client client = make_client(config);
    for (const char* path : {"/declared", "/streamed"}) {
        auto response = client.fetch(Request::get(server.url(path)));
        ASSERT_TRUE(response.ok()) << path << ": " << response.message();
        EXPECT_EQ(response->status, 200);
        EXPECT_EQ(response->body_state(), BodyState::kTooLarge) << path;
        EXPECT_EQ(response->body_error(), "response body larger than the limit of 1048576 bytes");
        EXPECT_LE(response->body().size(), 0u);
    }
    auto exact = client.fetch(Request::get(server.url("/fits")));
    ASSERT_TRUE(exact.ok());
    EXPECT_EQ(exact->body().size(), 1u << 20);
    // The default limit is 64 MiB, or 67108864 bytes, when the config does not set one.
    EXPECT_EQ(Client::create({})->config().body_limit, 64u << 20);
}

// Callers see these texts, so each kind of failure must keep its own wording.
TEST(HttpClient, TransportFailuresHaveTheirOwnTexts) {
    ScriptServer server;
    Reply reset;
    reset.reset = true;
    server.route("/reset", reset);
    Client client = make_client();
    EXPECT_EQ(client.fetch(Request::get(server.url("/reset"))).message(), "connection reset");
    EXPECT_EQ(client.fetch(Request::get("http://127.0.0.1:" + std::to_string(testing::free_loopback_port()))).message(),
              "connection refused");
    // The top-level name .invalid is reserved and never resolves, so this lookup fails on any
    // network.
    EXPECT_EQ(client.fetch(Request::get("http://no-such-host.invalid/")).message(), "host not found");
}

// The guard is given each URL before it is fetched and returns either the addresses to connect to
// or an error. It is asked again for a redirect target, and its error becomes the message of the
// fetch.
TEST(HttpClient, GuardPinsTheConnectionAndChecksRedirectTargets) {
    ScriptServer server;
    std::string port = std::to_string(server.port());
    server.route("/start", Reply::redirect(302, "http://refused.invalid:" + port + "/x"));
    server.route("/pinned", Reply::text("reached"));
    std::vector<std::string> checked;
    std::mutex checked_mutex;
    ClientConfig config;
    config.redirect_limit = 5;
    // The guard may run on a thread other than the caller's, so the list it writes is locked.
    config.destination_guard = [&](const std::string& url) -> Result<std::vector<std::string>> {
        {
            std::lock_guard<std::mutex> hold(checked_mutex);
            checked.push_back(url);
        }
        if (url.find("refused.invalid") != std::string::npos) return Error("Private destination");
        // A name nobody can resolve reaches the server only through the pin.
        return std::vector<std::string>{"127.0.0.1"};
    };
    Client client = make_client(config);

    auto pinned = client.fetch(Request::get("http://pinned.invalid:" + port + "/pinned"));
    ASSERT_TRUE(pinned.ok()) << pinned.message();
    EXPECT_EQ(pinned->body(), "reached");
    // The first hop is allowed and answers with a redirect. The refusal comes from the second call
    // of the guard, for the target.
    EXPECT_EQ(client.fetch(Request::get(server.url("/start"))).message(), "Private destination");

    // Addresses pinned by the caller stand for the first hop: the guard is not asked again.
    Request prechecked = Request::get("http://prechecked.invalid:" + port + "/pinned");
    prechecked.pinned_addresses = {"127.0.0.1"};
    ASSERT_TRUE(client.fetch(prechecked).ok());
    // Three calls in order: the pinned name, /start and its redirect target. The prechecked URL is
    // absent, since it came with its own addresses.
    EXPECT_EQ(checked, (std::vector<std::string>{"http://pinned.invalid:" + port + "/pinned", server.url("/start"),
                                                 "http://refused.invalid:" + port + "/x"}));
}

// The guard, the connection and the request must all work from one normalised URL. If the guard
// saw another spelling than the one fetched, its answer could be about a different host.
TEST(HttpClient, TheParsersSerialisationIsCheckedPinnedAndFetched) {
    ScriptServer server;
    server.route("/p", Reply::text("reached"));
    const std::string port = std::to_string(server.port());
    // Shared pointers captured by value keep the list and its mutex alive for as long as the guard
    // exists, even if a call of it outlasts the test body.
    auto checked = std::make_shared<std::vector<std::string>>();
    auto checked_mutex = std::make_shared<std::mutex>();
    ClientConfig config;
    // Stands for a check whose own lookup gave the loopback address: a connection that
    // resolves the name again instead of using the pin cannot reach the server.
    config.destination_guard = [checked, checked_mutex](const std::string& url) -> Result<std::vector<std::string>> {
        std::lock_guard<std::mutex> hold(*checked_mutex);
        checked->push_back(url);
        return std::vector<std::string>{"127.0.0.1"};
    };
    Client client = make_client(config);

    // An escaped dot in the host: checked, pinned and fetched as rebind.test.
    auto escaped = client.fetch(Request::get("http://rebind%2etest:" + port + "/p#part"));
    ASSERT_TRUE(escaped.ok()) << escaped.message();
    EXPECT_EQ(escaped->body(), "reached");
    // The fragment stays in the response URL but is never sent: the log below shows the bare
    // target /p.
    EXPECT_EQ(escaped->url, "http://rebind.test:" + port + "/p#part");
    // Upper-case schemes and hosts are the same URL.
    auto upper = client.fetch(Request::get("HTTP://REBIND.TEST:" + port + "/p"));
    ASSERT_TRUE(upper.ok()) << upper.message();
    // The escaped dot and the upper-case spelling reach the guard as the same host, rebind.test,
    // with the scheme in lower case.
    EXPECT_EQ(*checked, (std::vector<std::string>{"http://rebind.test:" + port + "/p#part",
                                                  "http://rebind.test:" + port + "/p"}));
    auto log = server.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].target, "/p");
    // The Host header carries the normalised name, not the address the connection was pinned to.
    EXPECT_EQ(log[0].header("Host"), "rebind.test:" + port);
    // The bracket of the IPv6 host is never closed, so parsing fails before the guard is asked.
    EXPECT_EQ(client.fetch(Request::get("http://[::1/")).message(), "invalid URL");
}

TEST(HttpClient, EachRequestsTimeOutStartsWhenItStarts) {
    // The server answers on a clock that starts when it sees the first request, which is
    // after the batch was handed over: the first kMaxBatch requests at half the time-out, the
    // rest only once a whole time-out has passed. A time-out counted from the batch ends those
    // whatever the load; counted from each request's start, every request keeps half of its
    // time-out in hand for the scheduling of a busy machine.
    constexpr auto kTimeout = 2000ms;
    ScriptServer server;
    // Shared by the handlers of both routes, so that their delays are measured from one common
    // zero. The mutex is needed because requests can be handled at the same time.
    struct Clock {
        std::mutex mutex;
        std::optional<std::chrono::steady_clock::time_point> first;
    };
    auto clock = std::make_shared<Clock>();
    // Makes a handler that answers at a fixed moment after the first request was seen, however
    // late its own request comes in.
    auto answer_at = [clock](std::chrono::milliseconds after) {
        return ScriptServer::Handler([clock, after](const testing::LoggedRequest&) {
            std::lock_guard<std::mutex> hold(clock->mutex);
            const auto now = std::chrono::steady_clock::now();
            if (!clock->first) clock->first = now;
            Reply reply = Reply::text("late but in time");
            // The delay is the time left until that moment. A /second request seen 1000 ms after
            // the first waits 2050 - 1000 = 1050 ms, about half of its own time-out. ceil rounds
            // up so that no answer is early, and max turns a moment already past into no delay.
            reply.delay = std::max(0ms, std::chrono::ceil<std::chrono::milliseconds>(*clock->first + after - now));
            return reply;
        });
    };
    server.route("/first", answer_at(kTimeout / 2));
    // 50 ms more than a whole time-out after the first request, so a limit counted from the start
    // of the batch would have run out.
    server.route("/second", answer_at(kTimeout + 50ms));
    ClientConfig config;
    config.timeout = kTimeout;
    // Requests are admitted in order: the last ones start when the first ones end.
    std::vector<Request> batch(kMaxBatch, Request::get(server.url("/first")));
    // Adds eight requests over the admission limit. They have to wait for a free place, and that
    // wait must not use up their time.
    batch.resize(kMaxBatch + 8, Request::get(server.url("/second")));
    const auto start = std::chrono::steady_clock::now();
    auto results = make_client(config).fetch_all(std::move(batch));
    EXPECT_GT(seconds_since(start), 2.0);
    ASSERT_EQ(results.size(), kMaxBatch + 8);
    for (size_t i = 0; i < results.size(); ++i) ASSERT_TRUE(results[i].ok()) << i << ": " << results[i].message();
}

// The answer to a HEAD may announce a length but has no body. A client that waited for the 100
// bytes would run into the 3 s limit and report a failed body.
TEST(HttpClient, HeadReadsNoBodyWhateverTheLengthSays) {
    ScriptServer server;
    // The length of the body a GET would get; the server sends none and waits for the next
    // request on the connection.
    Reply head;
    head.headers.emplace_back("Content-Length", "100");
    server.route("/h", head);
    server.route("/g", Reply::text("body"));
    ClientConfig config;
    config.timeout = 3000ms;
    Client client = make_client(config);
    Request request = Request::get(server.url("/h"));
    request.method = "HEAD";
    auto response = client.fetch(request);
    ASSERT_TRUE(response.ok()) << response.message();
    // The empty body counts as read in full, although Content-Length says 100.
    EXPECT_EQ(response->body_state(), BodyState::kRead) << response->body_error();
    EXPECT_EQ(response->body(), "");
    EXPECT_EQ(*response->headers.first("Content-Length"), "100");
    EXPECT_EQ(server.log().at(0).method, "HEAD");
    // The handle that sent the HEAD reads the next GET's body.
    auto next = client.fetch(Request::get(server.url("/g")));
    ASSERT_TRUE(next.ok()) << next.message();
    EXPECT_EQ(next->body(), "body");
    // A HEAD setting left on the reused handle would show here as a wrong method or as a missing
    // body.
    EXPECT_EQ(server.log().at(1).method, "GET");
}

// Even without a whole-request time-out, connecting and silence are each limited by default. The
// stall limit ends a wait for the head as well as a wait for the rest of a body.
TEST(HttpClient, EveryWaitIsBoundedWithoutATimeOut) {
    const ClientConfig defaults;
    EXPECT_EQ(defaults.connect_timeout, kDefaultConnectTimeout);
    EXPECT_EQ(defaults.stall_timeout, kDefaultStallTimeout);
    EXPECT_FALSE(defaults.timeout);

    ScriptServer server;
    Reply stall;
    stall.stall = true;
    server.route("/stall", stall);
    Reply half;
    half.stall_after_head = true;
    half.generated_body_size = 100;
    server.route("/half", half);
    ClientConfig config;
    // Shortened from the default to keep the test quick. The error text names the configured
    // value, here 1 s.
    config.stall_timeout = 1000ms;
    Client client = make_client(config);
    // A server that accepts and never answers.
    EXPECT_EQ(client.fetch(Request::get(server.url("/stall"))).message(), "the server sent nothing for 1 s");
    // Once the head has arrived, the same silence gives an ok response whose body failed, just as
    // with the whole-request time-out.
    auto partial = client.fetch(Request::get(server.url("/half")));
    ASSERT_TRUE(partial.ok()) << partial.message();
    EXPECT_EQ(partial->body_state(), BodyState::kFailed);
    EXPECT_EQ(partial->body_error(), "the server sent nothing for 1 s");
}

// A slow guard must not stretch a request past its limits. Its time counts towards the whole
// time-out and towards the connect time-out, and the text tells which of them ran out.
TEST(HttpClient, TheDestinationCheckCountsInsideTheLimits) {
    ScriptServer server;
    server.route("/p", Reply::text("ok"));
    // The check owns nothing of the test: it may still be running when the test has ended.
    auto slow_check = [](const std::string&) -> Result<std::vector<std::string>> {
        // Six times either limit, so both fetches have to return while their check is still
        // asleep.
        std::this_thread::sleep_for(3s);
        return std::vector<std::string>{};
    };
    ClientConfig whole;
    whole.timeout = 500ms;
    whole.destination_guard = slow_check;
    ClientConfig connect;
    connect.connect_timeout = 500ms;
    connect.destination_guard = slow_check;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(make_client(whole).fetch(Request::get(server.url("/p"))).message(), "request timed out");
    EXPECT_EQ(make_client(connect).fetch(Request::get(server.url("/p"))).message(), "connection timed out");
    // Either check waited out would alone take 3 s.
    EXPECT_LT(seconds_since(start), 2.9);
    // Nothing was sent while the check was pending: without its answer no request may reach the
    // server.
    EXPECT_TRUE(server.log().empty());
}

// Two separate limits apply to a response head, one for a single line and one for the sum of all
// lines, and each has its own text.
TEST(HttpClient, HeadsOverLibcurlsLimitsSaySo) {
    ScriptServer server;
    Reply long_line = Reply::text("x");
    // 150 KB in one line is over the line limit of 100 KB but under the 300 KB for the whole head,
    // so only the first limit can be the cause.
    long_line.headers.emplace_back("X-Long", std::string(150 * 1024, 'a'));
    server.route("/line", long_line);
    Reply many = Reply::text("x");
    // 40 headers of 9 KB make 360 KB, over the total of 300 KB, while each line alone stays far
    // below 100 KB.
    for (int i = 0; i < 40; ++i) many.headers.emplace_back("X-Many-" + std::to_string(i), std::string(9 * 1024, 'b'));
    server.route("/many", many);
    Client client = make_client();
    EXPECT_EQ(client.fetch(Request::get(server.url("/line"))).message(),
              "a response header line is longer than the limit of 100 KB");
    EXPECT_EQ(client.fetch(Request::get(server.url("/many"))).message(),
              "the response head is larger than the limit of 300 KB");
}

// The limit applies to the memory held, not only to the length of the body. The buffer must grow
// to the limit at most, whether or not the length was known beforehand.
TEST(HttpClient, ABodysBufferStaysWithinTheCap) {
    // A buffer doubled from 1048576 bytes would jump to 2097152, almost twice this limit.
    constexpr size_t kLimit = 1'100'000;  // not a power of two: doubling would overshoot it
    ScriptServer server;
    Reply declared;
    declared.generated_body_size = kLimit;
    server.route("/declared", declared);
    Reply streamed = declared;
    streamed.close_delimited = true;
    server.route("/streamed", streamed);
    ClientConfig config;
    config.body_limit = kLimit;
    Client client = make_client(config);
    for (const char* path : {"/declared", "/streamed"}) {
        auto response = client.fetch(Request::get(server.url(path)));
        ASSERT_TRUE(response.ok()) << path << ": " << response.message();
        ASSERT_EQ(response->body().size(), kLimit) << path;
        // Capacity is what the string has allocated, so this catches a buffer that grew too far
        // even though the size is right.
        EXPECT_LE(response->body().capacity(), kLimit) << path;
    }
}

// Bodies that arrive together draw on one budget smaller than their sum. Some must wait, but they
// may not all wait for each other: every request has to end, either with its whole body or as too
// large.
TEST(HttpClient, BodiesOfOneBatchShareABudgetAndAllFinish) {
    ScriptServer server;
    Reply endless;
    // 1 TiB without an announced length, so in practice it ends only when the client gives up at
    // its own limit.
    endless.generated_body_size = size_t{1} << 40;
    endless.close_delimited = true;
    server.route("/endless", endless);
    Reply large;
    // 1536 KiB is under the 2 MiB limit for one body, so these must arrive complete however long
    // they wait for room.
    large.generated_body_size = 1536 * 1024;
    large.close_delimited = true;
    server.route("/large", large);
    ClientConfig config;
    config.body_limit = 2u << 20;
    config.batch_body_budget = 4u << 20;  // room for two or three bodies at a time
    config.timeout = 60s;                 // a batch that stood still would end here
    std::vector<Request> batch;
    // Even places get the endless body and odd ones the large body, so both kinds compete for the
    // budget throughout the batch.
    for (size_t i = 0; i < kMaxBatch; ++i) batch.push_back(Request::get(server.url(i % 2 ? "/large" : "/endless")));
    auto results = make_client(config).fetch_all(std::move(batch));
    ASSERT_EQ(results.size(), kMaxBatch);
    for (size_t i = 0; i < results.size(); ++i) {
        // Running out of budget is a reason to wait and never an error of the request, so even the
        // oversized bodies give an ok response.
        ASSERT_TRUE(results[i].ok()) << i << ": " << results[i].message();
        if (i % 2) {
            EXPECT_EQ(results[i]->body_state(), BodyState::kRead) << i << ": " << results[i]->body_error();
            EXPECT_EQ(results[i]->body().size(), 1536u * 1024) << i;
        } else {
            EXPECT_EQ(results[i]->body_state(), BodyState::kTooLarge) << i;
        }
    }
}

}  // namespace
}  // namespace lk::http
