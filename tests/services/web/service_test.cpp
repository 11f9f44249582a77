// Every route of the web service, driven through Service::handle without a socket.
#include "services/web/service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "fixtures/http/child_process.h"
#include "service_harness.h"
#include "platform/base/strings.h"
#include "platform/db/connection.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"

namespace lk::web {
namespace {

using testing::Answer;

// The empty subclass gives these tests their own suite name and adds no state to the shared
// harness.
class WebServiceTest : public testing::ServiceHarness {};

// An account made by create_account starts with a temporary password. Its session may ask who it
// is and change the password, while other routes answer 403 until the change has been made.
TEST_F(WebServiceTest, TemporaryPasswordForcesAChangeBeforeAnythingElse) {
    auto created = service_->create_account("Owner@Example.COM ", "");
    ASSERT_TRUE(created.ok());
    // The address was given with capitals and a trailing space; the stored form is trimmed and in
    // lower case. The sign-in below uses yet another spelling and must find the same account.
    EXPECT_EQ(created->email, "owner@example.com");
    auto a = call("POST", "/auth/login",
                  cat(R"({"email":"OWNER@example.com","password":")", created->temporary_password, R"("})"));
    ASSERT_EQ(a.status, 200) << a.raw.body;
    std::string token = a["token"].as_string();
    EXPECT_EQ(token.size(), 64u);
    EXPECT_TRUE(a["user"].find("mustChangePassword")->as_bool());
    // The session is valid, so the refusal is 403 and not 401. The next line shows that the same
    // token does work on /auth/me.
    EXPECT_EQ(call("GET", "/projects", "", token).status, 403);
    EXPECT_EQ(call("GET", "/auth/me", "", token).status, 200);

    // A wrong current password is answered with 400, not 401, because the session itself is still
    // good. The second body has a number where text is expected and must be refused before any
    // password is compared.
    for (auto [body, message] : std::vector<std::pair<std::string, std::string>>{
             {cat(R"({"currentPassword":"wrong","newPassword":"long enough"})"), "The current password is incorrect"},
             {R"({"currentPassword":1,"newPassword":"long enough"})", "`currentPassword` must be a text"},
         }) {
        auto refused = call("PUT", "/auth/password", body, token);
        EXPECT_EQ(refused.status, 400);
        EXPECT_EQ(refused.error(), message);
    }
    // The rule the interface's hint states: 12 characters, both cases and a digit.
    for (std::string weak : {"short", "abcdefghij", "abcdefghijkl1", "ABCDEFGHIJKL1", "Abcdefghijkl", "Abcdefghij1"}) {
        // Each candidate breaks at least one part of the rule: "abcdefghijkl1" has 13 characters
        // but no capital, "Abcdefghijkl" has 12 but no digit, and "Abcdefghij1" has both cases and
        // a digit but only 11 characters. The right current password is sent, so nothing else can
        // cause the refusal.
        auto refused = call("PUT", "/auth/password",
                            cat(R"({"currentPassword":")", created->temporary_password, R"(","newPassword":")", weak, R"("})"),
                            token);
        EXPECT_EQ(refused.status, 400) << weak;
        EXPECT_EQ(refused.error(),
                  "The new password must have at least 12 characters, with upper and lower case letters and a number")
            << weak;
    }
    auto changed = call("PUT", "/auth/password",
                        cat(R"({"currentPassword":")", created->temporary_password, R"(","newPassword":"My own secret 12"})"), token);
    // None of the refusals above may have used up the temporary password, or this change would
    // fail.
    ASSERT_EQ(changed.status, 200);
    EXPECT_FALSE(changed.json.find("mustChangePassword")->as_bool());
    // The token from before the change now passes where it got 403, so the restriction follows the
    // account's state and is not fixed in the session at sign-in.
    EXPECT_EQ(call("GET", "/projects", "", token).status, 200);
    EXPECT_EQ(call("POST", "/auth/login", R"({"email":"owner@example.com","password":"My own secret 12"})").status, 200);
}

// The default password has 16 characters with both cases and digits, so it meets the password
// rule. Arguments go into the JSON unescaped and must not contain quotes or backslashes.
std::string first_account_body(const std::string& email, const std::string& password = "First-Owner-2026") {
    return cat(R"({"name":"Ada","email":")", email, R"(","password":")", password, R"("})");
}

// Walks the setup route from an empty installation to a second attempt. The first creation returns
// a token directly, and from then on the route answers 409 whatever address is sent.
TEST_F(WebServiceTest, TheFirstAccountIsCreatedOnceAndSignsIn) {
    // Asked without a token, since nobody could have one before the first account exists.
    EXPECT_FALSE(call("GET", "/auth/first-account")["accountExists"].as_bool());
    // Refusals create nothing: a weak password, a missing name.
    auto weak = call("POST", "/auth/first-account", first_account_body("ada@example.com", "abcdefghij"));
    EXPECT_EQ(weak.status, 400);
    EXPECT_NE(weak.error().find("at least 12 characters"), std::string::npos) << weak.error();
    // Here the password is acceptable and the name is what is missing, so this refusal has another
    // cause than the one before.
    EXPECT_EQ(call("POST", "/auth/first-account", R"({"email":"ada@example.com","password":"First-Owner-2026"})").status, 400);
    EXPECT_FALSE(call("GET", "/auth/first-account")["accountExists"].as_bool());

    // The leading space and the capital letters check that this route normalises the address as
    // create_account does.
    auto created = call("POST", "/auth/first-account", first_account_body(" Ada@Example.com"));
    ASSERT_EQ(created.status, 201) << created.raw.body;
    const json::Value& user = created["user"];
    EXPECT_EQ(user.find("email")->as_string(), "ada@example.com");
    EXPECT_EQ(user.find("name")->as_string(), "Ada");
    // The owner chose this password, so no change is forced, unlike with the temporary password
    // that create_account hands out. That is why the token can open /projects straight away.
    EXPECT_FALSE(user.find("mustChangePassword")->as_bool());
    std::string token = created["token"].as_string();
    EXPECT_EQ(call("GET", "/projects", "", token).status, 200);
    EXPECT_EQ(call("GET", "/notifications", "", token).status, 200);
    EXPECT_TRUE(call("GET", "/auth/first-account")["accountExists"].as_bool());
    login("ada@example.com", "First-Owner-2026");

    // A second creation, with another address or the same one, is refused and changes nothing.
    for (std::string email : {"eve@example.com", "ada@example.com"}) {
        auto again = call("POST", "/auth/first-account", first_account_body(email, "Second-Owner-2026"));
        // The password sent is strong and the body complete, so the conflict can come only from
        // the account that already exists.
        EXPECT_EQ(again.status, 409);
        EXPECT_EQ(again.error(), "An account already exists on this installation. Sign in with it instead.");
    }
    // These two sign-ins check different damage: the first would succeed if a second account had
    // been added, the second if the existing account's password had been overwritten.
    EXPECT_EQ(call("POST", "/auth/login", R"({"email":"eve@example.com","password":"Second-Owner-2026"})").status, 401);
    EXPECT_EQ(call("POST", "/auth/login", R"({"email":"ada@example.com","password":"Second-Owner-2026"})").status, 401);
}

// Creating the first account needs no sign-in, so the peer address of the connection decides who
// may do it. Loopback is accepted; other addresses, and a missing one, get 403.
TEST_F(WebServiceTest, TheFirstAccountComesOnlyFromThisMachine) {
    auto from = [&](const std::string& peer, std::map<std::string, std::string> headers = {}) {
        Request request;
        request.method = "POST";
        request.path = cat(kBasePath, "/auth/first-account");
        request.body = first_account_body("ada@example.com");
        headers["content-type"] = "application/json";
        request.headers = std::move(headers);
        request.remote_address = peer;
        return service_->handle(request).status;
    };
    // Headers a client writes itself never stand in for the socket's peer.
    EXPECT_EQ(from("192.0.2.7", {{"x-forwarded-for", "127.0.0.1"}, {"x-real-ip", "127.0.0.1"}, {"remote_addr", "127.0.0.1"},
                                 {"forwarded", "for=127.0.0.1"}}),
              403);
    // This is an IPv4 address in its IPv6-mapped form. The prefix alone must not make it look
    // local, and an empty peer on the next line counts as unknown, not as local.
    EXPECT_EQ(from("::ffff:192.0.2.7"), 403);
    EXPECT_EQ(from(""), 403);
    // Must come before the last request: had one of the refused calls created the account, the
    // loopback request below would get 409 instead of 201.
    EXPECT_FALSE(call("GET", "/auth/first-account")["accountExists"].as_bool());
    EXPECT_EQ(from("::1"), 201);
}

// Four threads ask for the first account at the same moment, each with its own address. Checking
// for an existing account and inserting the new one must act as a single step, or two threads
// could both find the table empty.
TEST_F(WebServiceTest, RacingFirstAccountCreationsLeaveOneAccount) {
    testing::TempDir dir;
    open(dir.path() + "/race.sqlite3");
    std::vector<std::thread> threads;
    // The vector has its full size before the threads start. Each thread writes one element of its
    // own, so no lock is needed and nothing is reallocated under them.
    std::vector<int> statuses(4);
    for (size_t i = 0; i < statuses.size(); ++i) {
        // The index is captured by value because the loop variable changes while the threads run;
        // everything else is shared by reference.
        threads.emplace_back([&, i] {
            statuses[i] = call("POST", "/auth/first-account", first_account_body(cat("owner", i, "@example.com"))).status;
        });
    }
    for (auto& t : threads) t.join();
    // One 201 and three 409 account for all four threads, so no request may fail in another way,
    // for instance with a database-busy error.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 201), 1);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409), 3);
    EXPECT_EQ(*service_->account_count(), 1);
}

// Sends one login body per kind of defect and checks status and message. The last entries show
// that a well-formed request for an unknown account is a 401, while a defect in the request itself
// is a 4xx of its own.
TEST_F(WebServiceTest, RefusesBadInputWithAClearError) {
    // An empty message means the exact wording is not compared; the loop still demands some error
    // text. Headers left empty let make_request supply the JSON content type.
    struct Case {
        std::string body;
        std::map<std::string, std::string> headers;
        int status;
        std::string message;
    };
    // The byte \xff cannot occur in UTF-8, so that body fails before its JSON matters. The last
    // body holds a password of kMaxBodyBytes characters, and the JSON around it pushes the total
    // past the limit.
    std::vector<Case> cases = {
        {R"({"email":"a@b.c","password":"x"})", {{"content-type", "text/plain"}}, 415,
         "Request body must be JSON (Content-Type: application/json)"},
        {"{\"email\":\"a@b.c\",\"password\":\"\xff\"}", {}, 400, "Request body is not valid UTF-8"},
        {R"({"email":"a@b.c",)", {}, 400, ""},
        {R"(["a@b.c"])", {}, 400, "Request body must be a JSON object"},
        {R"({"email":"a@b.c"})", {}, 400, "`password` is required"},
        {R"({"email":"not an address","password":"x"})", {}, 400, "Enter a valid e-mail address"},
        {R"({"email":"a@b.c","password":"x"})", {}, 401, "Invalid email or password"},
        {cat(R"({"email":"a@b.c","password":")", std::string(kMaxBodyBytes, 'x'), R"("})"), {}, 413,
         "Request body is larger than 1 MB"},
    };
    for (const auto& c : cases) {
        auto a = call("POST", "/auth/login", c.body, "", c.headers);
        EXPECT_EQ(a.status, c.status) << c.body.substr(0, 60);
        if (!c.message.empty()) {
            EXPECT_EQ(a.error(), c.message);
        }
        EXPECT_FALSE(a.error().empty());
    }
    // Only the start is compared, because the parser's own description of the problem follows the
    // colon.
    EXPECT_TRUE(starts_with(call("POST", "/auth/login", R"({"email":"a@b.c",)").error(), "Request body is not valid JSON: "));
    // Without a token an unknown path answers 401, not 404, so a caller who is not signed in
    // cannot tell which routes exist. /health is open and needs no token.
    EXPECT_EQ(call("GET", "/nothing/here").status, 401);
    EXPECT_EQ(call("GET", "/health").status, 200);
}

// Failures are counted per e-mail address. Once kMaxLoginFailures is reached, further attempts for
// that address get 429 until the waiting time has passed.
TEST_F(WebServiceTest, TenWrongPasswordsHoldTheAddressBack) {
    account("owner@example.com", "Right password 1");
    for (int i = 0; i < kMaxLoginFailures; ++i) {
        // Each of these still answers 401, including the one that reaches the limit. The hold
        // shows from the following attempt on.
        EXPECT_EQ(call("POST", "/auth/login", R"({"email":"owner@example.com","password":"wrong"})").status, 401);
    }
    // The password is right this time, so the refusal shows that the hold is applied whatever the
    // password is. Otherwise a guesser would learn of a hit during the wait.
    auto held = call("POST", "/auth/login", R"({"email":"owner@example.com","password":"Right password 1"})");
    EXPECT_EQ(held.status, 429);
    EXPECT_EQ(held.error(), "Too many failed sign-in attempts. Wait a few minutes and try again.");
    bool waits = false;
    // The headers are searched one by one, so the test does not depend on their order. 900 seconds
    // is the fifteen minutes the clock is moved by below.
    for (const auto& [name, value] : held.raw.headers) waits = waits || (name == "Retry-After" && value == "900");
    EXPECT_TRUE(waits);
    // 15 * 60 + 1 is 901 seconds, one past the announced 900, so the test does not depend on how
    // the exact boundary is treated.
    clock_ += 15 * 60 + 1;
    EXPECT_EQ(call("POST", "/auth/login", R"({"email":"owner@example.com","password":"Right password 1"})").status, 200);
    // Unknown addresses are counted too, so probing for accounts is slowed the same way.
    for (int i = 0; i < kMaxLoginFailures; ++i) call("POST", "/auth/login", R"({"email":"ghost@example.com","password":"x"})");
    EXPECT_EQ(call("POST", "/auth/login", R"({"email":"ghost@example.com","password":"x"})").status, 429);
}

// Covers the ways a session ends: deleted from another session, logged out, logged out everywhere,
// and left idle. In each case the token must answer 401 afterwards.
TEST_F(WebServiceTest, RevokedAndIdleSessionsAnswer401) {
    // account() leaves one session and the two logins add one each, which gives the three sessions
    // listed below.
    std::string first = account("owner@example.com", "Right password 1");
    std::string second = login("owner@example.com", "Right password 1");
    std::string third = login("owner@example.com", "Right password 1");
    auto sessions = call("GET", "/auth/sessions", "", first);
    ASSERT_EQ(sessions.status, 200);
    ASSERT_EQ(sessions.json.as_array().size(), 3u);
    std::string second_id;
    // The loop runs over the named `sessions` value. Iterating over the result of a call inside
    // the loop header would leave a reference into a destroyed temporary.
    for (const auto& s : sessions.json.as_array()) {
        // The listing names sessions by their public id, never by the bearer token.
        for (const auto& t : {first, second, third}) EXPECT_EQ(json::to_text(s).find(t), std::string::npos);
        if (s.find("current")->as_bool()) {
            EXPECT_EQ(s.find("ipAddress")->as_string(), "127.0.0.1");
        }
    }
    // Find the second session: the one whose deletion makes `second` fail.
    for (const auto& s : sessions.json.as_array()) {
        // The current session is skipped because `first` must stay valid to make the calls that
        // follow.
        if (s.find("current")->as_bool()) continue;
        EXPECT_EQ(call("DELETE", "/auth/sessions/" + s.find("token")->as_string(), "", first).status, 204);
        // Despite its key, "token" in the listing holds the public id, as the check above shows.
        // It is kept to test a second deletion of the same session.
        second_id = s.find("token")->as_string();
        break;
    }
    // Deleting it again finds nothing, so the session has really left the account's list.
    EXPECT_EQ(call("DELETE", "/auth/sessions/" + second_id, "", first).status, 404);
    // The listing does not tell which of the two other tokens was deleted, so the test adds up the
    // two results as 0 or 1. A sum of 1 means one was revoked and the other left alone.
    int alive = (call("GET", "/auth/me", "", second).status == 200) + (call("GET", "/auth/me", "", third).status == 200);
    EXPECT_EQ(alive, 1);

    EXPECT_EQ(call("POST", "/auth/logout", "", first).status, 204);
    // The logout must take effect at the very next request with the same token.
    EXPECT_EQ(call("GET", "/auth/me", "", first).status, 401);
    std::string fourth = login("owner@example.com", "Right password 1");
    EXPECT_EQ(call("POST", "/auth/logout-all", "", fourth).status, 204);
    EXPECT_EQ(call("GET", "/auth/me", "", fourth).status, 401);
    // A token that was never issued gets the same status as a revoked one.
    EXPECT_EQ(call("GET", "/auth/me", "", "0000").status, 401);

    std::string idle = login("owner@example.com", "Right password 1");
    // Moves the clock 31 days with no request in between, so the session counts as idle when it is
    // next used.
    clock_ += 31 * 24 * 3600;
    EXPECT_EQ(call("GET", "/auth/me", "", idle).status, 401);
}

// Bob tries each kind of access to Alice's project. The answer is 404 and not 403, the same as for
// an id that does not exist, so the status does not reveal that the project is there.
TEST_F(WebServiceTest, AnotherAccountsProjectIsAlways404) {
    std::string alice = account("alice@example.com");
    std::string bob = account("bob@example.com");
    auto made = call("POST", "/projects", R"({"name":"Shop","domain":"https://shop.example","language":"English","market":"Global","extra":{"k":1}})", alice);
    ASSERT_EQ(made.status, 201) << made.raw.body;
    ASSERT_TRUE(made["id"].is_number());
    std::string id = made["id"].as_number().lexeme;
    // "extra" is not a field the service names in its checks here, yet it comes back unchanged, so
    // unknown members of a project are kept.
    EXPECT_EQ(made["extra"], *json::parse(R"({"k":1})"));

    EXPECT_EQ(call("GET", "/projects", "", bob).json.as_array().size(), 0u);
    EXPECT_EQ(call("GET", "/projects/" + id, "", bob).status, 404);
    // The body is complete and valid on purpose, so the 404 must come from the ownership check and
    // not from bad input.
    EXPECT_EQ(call("PUT", "/projects/" + id, R"({"name":"Mine","domain":"https://x.example"})", bob).status, 404);
    EXPECT_EQ(call("DELETE", "/projects/" + id, "", bob).status, 404);
    // The project is named in the body here and in the query on the next line. Ownership has to be
    // checked in both places, not only where the id is part of the path.
    EXPECT_EQ(call("POST", "/schedules", cat(R"({"projectId":)", id, R"(,"action":"crawl"})"), bob).status, 404);
    EXPECT_EQ(call("GET", "/extraction-schemas?projectId=" + id, "", bob).status, 404);

    // The id in the body disagrees with the one in the path. The path wins: the project keeps its
    // id, and the count below shows that no second project appeared.
    auto edited = call("PUT", "/projects/" + id, R"({"id":999,"name":"Shop 2","domain":"https://shop.example"})", alice);
    ASSERT_EQ(edited.status, 200);
    EXPECT_EQ(edited["name"].as_string(), "Shop 2");
    EXPECT_EQ(edited["id"].as_number().lexeme, id);
    EXPECT_EQ(call("GET", "/projects", "", alice).json.as_array().size(), 1u);
    EXPECT_EQ(call("POST", "/projects", R"({"name":"","domain":"https://x.example"})", alice).error(), "`name` must not be empty");
    EXPECT_EQ(call("POST", "/projects", R"({"name":"X","domain":5})", alice).error(), "`domain` must be a text");
    // An id that is not a number is treated as an unknown project, not as a malformed request.
    EXPECT_EQ(call("GET", "/projects/abc", "", alice).status, 404);
    EXPECT_EQ(call("DELETE", "/projects/" + id, "", alice).status, 204);
    EXPECT_EQ(call("GET", "/projects/" + id, "", alice).status, 404);
}

// Settings are a free-form JSON object for each account. The text that was stored is the text that
// is returned, and one account's write does not show up in another's.
TEST_F(WebServiceTest, SettingsAreStoredAsGivenPerAccount) {
    std::string alice = account("alice@example.com");
    std::string bob = account("bob@example.com");
    // An account that has stored nothing gets an empty object, so a client can read the answer
    // without a special case.
    EXPECT_EQ(call("GET", "/settings", "", alice).raw.body, "{}");
    std::string settings = R"({"gscProperty":"sc-domain:shop.example","timeout":30,"nested":{"a":[1,2.50]}})";
    EXPECT_EQ(call("PUT", "/settings", settings, alice).status, 200);
    // Compares the raw text, not parsed values: the key order and the spelling 2.50 must survive,
    // where a round trip through a floating-point number would give 2.5.
    EXPECT_EQ(call("GET", "/settings", "", alice).raw.body, settings);
    EXPECT_EQ(call("GET", "/settings", "", bob).raw.body, "{}");
    // The array is valid JSON but not an object, and the service refuses it.
    EXPECT_EQ(call("PUT", "/settings", "[1]", alice).status, 400);
}

// Follows one account's list from the welcome message through reading and deleting, while a second
// account tries to touch it and must keep its own list intact.
TEST_F(WebServiceTest, NotificationsBelongToTheirAccount) {
    std::string alice = account("alice@example.com");
    std::string bob = account("bob@example.com");
    auto list = call("GET", "/notifications", "", alice);
    ASSERT_EQ(list.status, 200);
    ASSERT_EQ(list.json.as_array().size(), 1u);  // the welcome message
    const auto& welcome = list.json.as_array()[0];
    // A null readAt means unread; the service puts a text there once the notification is read.
    EXPECT_TRUE(welcome.find("readAt")->is_null());
    std::string id = welcome.find("id")->as_number().lexeme;

    // Bob's attempts come before Alice's, so a success here would be a real leak and not a repeat
    // of a change already made.
    EXPECT_EQ(call("POST", "/notifications/" + id + "/read", "", bob).status, 404);
    EXPECT_EQ(call("DELETE", "/notifications/" + id, "", bob).status, 404);
    EXPECT_EQ(call("POST", "/notifications/" + id + "/read", "", alice).status, 204);
    EXPECT_TRUE(call("GET", "/notifications", "", alice).json.as_array()[0].find("readAt")->is_string());

    // This route exists because the fixture turns test routes on. It takes no token and names the
    // account by e-mail address.
    ASSERT_EQ(call("POST", "/test/notifications", R"({"email":"alice@example.com","count":3,"actionUrl":"app:Site Crawl"})").status, 204);
    // `auto` takes a copy of the array, which is needed because the Answer it comes from is
    // destroyed at the end of this statement.
    auto three = call("GET", "/notifications", "", alice).json.as_array();
    // The welcome message and the three new ones make four. The first entry is one of the new
    // ones, so the list starts with the latest.
    ASSERT_EQ(three.size(), 4u);
    EXPECT_EQ(three[0].find("actionUrl")->as_string(), "app:Site Crawl");
    EXPECT_EQ(call("POST", "/notifications/read-all", "", alice).status, 204);
    // The answer is kept in a variable so that the array is still alive while the loop runs over
    // it.
    auto all_read = call("GET", "/notifications", "", alice);
    for (const auto& n : all_read.json.as_array()) EXPECT_TRUE(n.find("readAt")->is_string());
    EXPECT_EQ(call("DELETE", "/notifications/" + id, "", alice).status, 204);
    // Four notifications less the one just deleted leaves three; the delete-all that follows
    // brings the list to zero.
    EXPECT_EQ(call("GET", "/notifications", "", alice).json.as_array().size(), 3u);
    EXPECT_EQ(call("DELETE", "/notifications", "", alice).status, 204);
    EXPECT_EQ(call("GET", "/notifications", "", alice).json.as_array().size(), 0u);
    // Bob's own welcome message is still there, so neither read-all nor delete-all reached past
    // Alice's account.
    EXPECT_EQ(call("GET", "/notifications", "", bob).json.as_array().size(), 1u);

    // The test switch makes every notification route answer 404 until switched back or reset.
    EXPECT_EQ(call("POST", "/test/notifications/missing", R"({"missing":"yes"})").status, 400);
    // The line above sent a text instead of a boolean and was refused, so the switch is still off
    // at this point. The next two requests show that it covers reading and writing routes.
    ASSERT_EQ(call("POST", "/test/notifications/missing", R"({"missing":true})").status, 204);
    EXPECT_EQ(call("GET", "/notifications", "", bob).status, 404);
    EXPECT_EQ(call("POST", "/notifications/read-all", "", bob).status, 404);
    // Switching back restores the answers without reopening the service, and the notification data
    // is untouched.
    ASSERT_EQ(call("POST", "/test/notifications/missing", R"({"missing":false})").status, 204);
    EXPECT_EQ(call("GET", "/notifications", "", bob).status, 200);
}

// The expected times follow from the fixture's clock, which starts at 2027-01-15T08:00:00Z.
TEST_F(WebServiceTest, SchedulesRunAndMoveTheirNextRun) {
    std::string alice = account("alice@example.com");
    std::string project = call("POST", "/projects", R"({"name":"Shop","domain":"https://shop.example"})", alice)["id"].as_number().lexeme;
    // The project id is sent as a text here and as a number further down, and both forms are
    // accepted.
    auto made = call("POST", "/schedules",
                     cat(R"({"projectId":")", project, R"(","action":"crawl","cadence":"weekly","config":{"limit":500,"renderMode":"javascript"}})"), alice);
    ASSERT_EQ(made.status, 201) << made.raw.body;
    EXPECT_TRUE(made["enabled"].as_bool());
    // A weekly cadence puts the first run seven days after creation: the 15th at 08:00 becomes the
    // 22nd at 08:00.
    EXPECT_EQ(made["nextRun"].as_string(), "2027-01-22T08:00:00Z");
    std::string id = made["id"].as_number().lexeme;
    clock_ += 3600;
    auto ran = call("POST", "/schedules/" + id + "/run", "", alice);
    ASSERT_EQ(ran.status, 200);
    EXPECT_EQ(ran["lastRun"].as_string(), "2027-01-15T09:00:00Z");
    // The next run is counted from the manual run, not from the old plan. A run at 09:00 on the
    // 15th moves it to 09:00 on the 22nd, one hour later than before.
    EXPECT_EQ(ran["nextRun"].as_string(), "2027-01-22T09:00:00Z");
    EXPECT_EQ(ran["config"].find("limit")->as_number().lexeme, "500");
    EXPECT_EQ(call("GET", "/schedules", "", alice).json.as_array().size(), 1u);

    // Both projectId and cadence are missing, and the error names projectId, so that field is
    // reported first. With the project given, the next line gets as far as the missing action.
    EXPECT_EQ(call("POST", "/schedules", R"({"action":"crawl"})", alice).error(), "`projectId` is required");
    EXPECT_EQ(call("POST", "/schedules", cat(R"({"projectId":)", project, "}"), alice).error(), "`action` is required");
    EXPECT_EQ(call("POST", "/schedules/999/run", "", alice).status, 404);

    std::string bob = account("bob@example.com");
    // Bob can neither run nor delete the schedule. Alice's deletion afterwards must still find it,
    // which shows that his attempt removed nothing.
    EXPECT_EQ(call("POST", "/schedules/" + id + "/run", "", bob).status, 404);
    EXPECT_EQ(call("DELETE", "/schedules/" + id, "", bob).status, 404);
    EXPECT_EQ(call("DELETE", "/schedules/" + id, "", alice).status, 204);
}

// Extraction schemas and autopilot runs hang on a project. The test uses two projects of the same
// account, so that filtering is checked apart from ownership.
TEST_F(WebServiceTest, ExtractionSchemasAndAutopilotFollowTheirProject) {
    std::string alice = account("alice@example.com");
    std::string p1 = call("POST", "/projects", R"({"name":"A","domain":"https://a.example"})", alice)["id"].as_number().lexeme;
    std::string p2 = call("POST", "/projects", R"({"name":"B","domain":"https://b.example"})", alice)["id"].as_number().lexeme;
    auto made = call("POST", "/extraction-schemas", cat(R"({"projectId":")", p1, R"(","name":"Prices","fields":[{"selector":".price"}]})"), alice);
    ASSERT_EQ(made.status, 201) << made.raw.body;
    EXPECT_EQ(call("GET", "/extraction-schemas?projectId=" + p1, "", alice).json.as_array().size(), 1u);
    // The second project belongs to the same account and stays empty, so the query parameter
    // really narrows the list.
    EXPECT_EQ(call("GET", "/extraction-schemas?projectId=" + p2, "", alice).json.as_array().size(), 0u);
    // Apart from the project this body lacks what the accepted one had, so the refusal comes from
    // the missing members.
    EXPECT_EQ(call("POST", "/extraction-schemas", cat(R"({"projectId":")", p1, R"("})"), alice).status, 400);

    auto measured = call("GET", "/autopilot/measurements?projectId=" + p1, "", alice);
    ASSERT_EQ(measured.status, 200);
    // Nothing was set up for measuring, and the route reports that as an ordinary 200 answer with
    // a flag instead of an error.
    EXPECT_FALSE(measured["configured"].as_bool());
    EXPECT_EQ(call("POST", "/autopilot/runs", cat(R"({"projectId":)", p1, R"(,"summary":{"proposals":3}})"), alice).status, 201);
    EXPECT_EQ(call("GET", "/autopilot/runs?projectId=" + p1, "", alice).json.as_array().size(), 1u);

    // Deleting the project takes what belongs to it along.
    EXPECT_EQ(call("DELETE", "/projects/" + p1, "", alice).status, 204);
    // The list is asked for without a project, since filtering by the deleted one would fail with
    // 404 and prove nothing about the schema.
    EXPECT_EQ(call("GET", "/extraction-schemas", "", alice).json.as_array().size(), 0u);
}

// Runs a report through creation, listing, reading and deletion, then checks the limits on its
// size. Two projects and two accounts are used so that wrong filtering and wrong ownership can be
// told apart.
TEST_F(WebServiceTest, ReportsBelongToTheirAccountAndListNewestFirst) {
    std::string alice = account("alice@example.com");
    std::string bob = account("bob@example.com");
    std::string p1 = call("POST", "/projects", R"({"name":"A","domain":"https://a.example"})", alice)["id"].as_number().lexeme;
    std::string p2 = call("POST", "/projects", R"({"name":"B","domain":"https://b.example"})", alice)["id"].as_number().lexeme;
    // The project id goes in without quotes, so it must be a JSON number. Name and project are
    // pasted in as they are.
    auto post = [&](const std::string& project, const std::string& name, const std::string& token) {
        return call("POST", "/reports", cat(R"({"projectId":)", project, R"(,"name":")", name, R"(","content":"<p>x</p>"})"), token);
    };
    auto first = post(p1, "First", alice);
    ASSERT_EQ(first.status, 201) << first.raw.body;
    EXPECT_EQ(first["content"].as_string(), "<p>x</p>");
    EXPECT_EQ(first["status"].as_string(), "generated");
    // The clock moves so that the second report gets a later time than the first. The order
    // checked below depends on it.
    clock_ += 60;
    ASSERT_EQ(post(p1, "Second", alice).status, 201);
    ASSERT_EQ(post(p2, "Other project", alice).status, 201);

    auto listed = call("GET", "/reports?projectId=" + p1, "", alice);
    ASSERT_EQ(listed.status, 200);
    ASSERT_EQ(listed.json.as_array().size(), 2u);
    EXPECT_EQ(*listed.json.as_array()[0].find("name"), json::Value("Second"));
    EXPECT_EQ(*listed.json.as_array()[1].find("name"), json::Value("First"));
    // Without a project the list covers the whole account: two reports in the first project and
    // one in the second.
    EXPECT_EQ(call("GET", "/reports", "", alice).json.as_array().size(), 3u);
    // The list leaves the documents out; each is read by its id.
    EXPECT_EQ(listed.json.as_array()[1].find("content"), nullptr);
    // The list carries a flag in place of the text, so a client knows there is a document to fetch
    // without receiving it.
    EXPECT_TRUE(listed.json.as_array()[1].find("hasContent")->as_bool());
    auto whole = call("GET", "/reports/" + first["id"].as_number().lexeme, "", alice);
    EXPECT_EQ(whole["content"].as_string(), "<p>x</p>");
    EXPECT_EQ(whole["name"].as_string(), "First");

    // Another account sees none of it and reaches none of it.
    std::string id = first["id"].as_number().lexeme;
    EXPECT_EQ(call("GET", "/reports", "", bob).json.as_array().size(), 0u);
    // Asking without a project gave Bob an empty list, while naming Alice's project is answered
    // with 404. An empty list here would hide that the project is not his.
    EXPECT_EQ(call("GET", "/reports?projectId=" + p1, "", bob).status, 404);
    EXPECT_EQ(call("DELETE", "/reports/" + id, "", bob).status, 404);
    EXPECT_EQ(call("GET", "/reports/" + id, "", bob).status, 404);
    EXPECT_EQ(post(p1, "Mine", bob).status, 404);

    // Each body has one defect, except the last, which is not an object at all. Content made of
    // spaces counts as empty, and an object in its place is refused, not turned into text.
    for (auto [body, message] : std::vector<std::pair<std::string, std::string>>{
             {R"({"name":"N","content":"c"})", "`projectId` is required"},
             {cat(R"({"projectId":)", p1, R"(,"content":"c"})"), "`name` is required"},
             {cat(R"({"projectId":)", p1, R"(,"name":"N","content":"  "})"), "`content` must not be empty"},
             {cat(R"({"projectId":)", p1, R"(,"name":"N","content":{"html":1}})"), "`content` must be a text"},
             {"[1]", "Request body must be a JSON object"},
         }) {
        auto refused = call("POST", "/reports", body, alice);
        EXPECT_EQ(refused.status, 400) << body;
        EXPECT_EQ(refused.error(), message) << body;
    }

    // Whole documents pass up to the document limit; one byte more is refused.
    std::string wrapper = cat(R"({"projectId":)", p1, R"(,"name":"Big","content":"")", "}");
    // `wrapper` is the request body with empty content, so its length is the cost of everything
    // but the text. Filling the rest with one-byte letters makes the whole body exactly
    // kMaxDocumentBodyBytes long; a longer project id is covered because it is part of the
    // wrapper.
    std::string big(kMaxDocumentBodyBytes - wrapper.size(), 'a');
    auto at_limit = call("POST", "/reports", cat(R"({"projectId":)", p1, R"(,"name":"Big","content":")", big, R"("})"), alice);
    EXPECT_EQ(at_limit.status, 201);
    // The extra letter before the closing quote makes the body one byte too long, so together the
    // two requests pin the limit to the exact byte.
    auto over = call("POST", "/reports", cat(R"({"projectId":)", p1, R"(,"name":"Big","content":")", big, R"(a"})"), alice);
    EXPECT_EQ(over.status, 413);
    EXPECT_EQ(over.error(), "Request body is larger than 20 MiB");

    EXPECT_EQ(call("DELETE", "/reports/" + id, "", alice).status, 204);
    // "Second" and "Big" remain after "First" is deleted. The refused oversized report is not
    // among them.
    EXPECT_EQ(call("GET", "/reports?projectId=" + p1, "", alice).json.as_array().size(), 2u);
    EXPECT_EQ(call("DELETE", "/reports/" + id, "", alice).status, 404);
}

// A report larger than one request arrives in pieces and is stored whole when the upload is
// named: its text (escapes, characters beyond ASCII) is the pieces' concatenation, the upload
// is gone then, and another account reaches none of it.
TEST_F(WebServiceTest, AReportSentInPiecesIsStoredWhole) {
    std::string alice = account("alice@example.com");
    std::string bob = account("bob@example.com");
    std::string project = call("POST", "/projects", R"({"name":"A","domain":"https://a.example"})", alice).id();
    // The first piece ends in the middle of a word and carries an escaped quote and an escaped
    // backslash. Pieces must be joined as decoded text, or the escapes would show in the stored
    // document.
    auto opened = call("POST", "/reports/uploads", R"({"content":"<p title=\"a\\b\">caf"})", alice);
    ASSERT_EQ(opened.status, 201) << opened.raw.body;
    std::string upload = opened["uploadId"].as_number().lexeme;
    // Bob sends the very piece Alice sends next. If his were accepted, the "é" would appear twice
    // in the final text.
    EXPECT_EQ(call("POST", "/reports/uploads/" + upload, R"({"content":"é</p>"})", bob).status, 404);
    EXPECT_EQ(call("POST", "/reports/uploads/" + upload, R"({"content":"é</p>"})", alice).status, 204);
    EXPECT_EQ(call("POST", "/reports/uploads/" + upload, R"({"content":"\n<p>2</p>"})", alice).status, 204);
    auto by_bob = call("POST", "/reports", cat(R"({"projectId":)", project, R"(,"name":"N","uploadId":)", upload, "}"), bob);
    EXPECT_EQ(by_bob.status, 404);
    // Content and an upload are two sources for the same document, so giving both is refused. The
    // upload must survive this, because the request below still uses it.
    auto both = call("POST", "/reports", cat(R"({"projectId":)", project, R"(,"name":"N","content":"c","uploadId":)", upload, "}"), alice);
    EXPECT_EQ(both.status, 400);

    // The name holds escaped quotes, so this also checks that a name is decoded and written again
    // correctly when the text comes from an upload.
    auto stored = call("POST", "/reports", cat(R"({"projectId":)", project, R"(,"name":"Big \"one\"","uploadId":)", upload, "}"), alice);
    ASSERT_EQ(stored.status, 201) << stored.raw.body;
    EXPECT_EQ(stored["name"].as_string(), "Big \"one\"");
    EXPECT_EQ(stored["status"].as_string(), "generated");
    EXPECT_TRUE(stored["hasContent"].as_bool());
    auto whole = call("GET", "/reports/" + stored.id(), "", alice);
    // The three pieces in the order they were sent: "caf" and "é" join into one word, and the
    // newline escape becomes a real line break.
    EXPECT_EQ(whole["content"].as_string(), "<p title=\"a\\b\">café</p>\n<p>2</p>");
    EXPECT_EQ(whole["projectId"].as_number().lexeme, project);
    auto listed = call("GET", "/reports?projectId=" + project, "", alice);
    ASSERT_EQ(listed.json.as_array().size(), 1u);
    EXPECT_TRUE(listed.json.as_array()[0].find("hasContent")->as_bool());

    // Storing the report used the upload up, so naming it again is a 404. Adding another piece to
    // it fails in the same way below.
    auto again = call("POST", "/reports", cat(R"({"projectId":)", project, R"(,"name":"N","uploadId":)", upload, "}"), alice);
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(again.error(), "Report upload not found");
    EXPECT_EQ(call("POST", "/reports/uploads/" + upload, R"({"content":"x"})", alice).status, 404);
    EXPECT_EQ(call("POST", "/reports/uploads", R"({"content":" "})", alice).error(), "`content` must not be empty");

    // An upload left unfinished for a day is gone once the account opens its next one.
    std::string left = call("POST", "/reports/uploads", R"({"content":"a"})", alice)["uploadId"].as_number().lexeme;
    // One second more than a day. The unfinished upload is now old enough to be dropped, but
    // moving the clock alone does not remove it.
    clock_ += 24 * 60 * 60 + 1;
    // Opening another upload is the step that clears out the old one, so it must come before the
    // check on the last line.
    ASSERT_EQ(call("POST", "/reports/uploads", R"({"content":"b"})", alice).status, 201);
    EXPECT_EQ(call("POST", "/reports/uploads/" + left, R"({"content":"c"})", alice).status, 404);
}

// A large stored document is not built while the server could not send it: the route asks for
// room first and answers 503 at once; small answers are never asked about.
TEST_F(WebServiceTest, ALargeDocumentIsRefusedBeforeItIsBuiltWhenAnswersCannotBeSent) {
    // Stores one report of 300 KiB and one of a single character, then watches which of them makes
    // the service ask for room. The callback below stands in for the server's limit on unsent
    // answers.
    std::string token = account("owner@example.com");
    std::string project = call("POST", "/projects", R"({"name":"P","domain":"https://p.example"})", token).id();
    auto stored = call("POST", "/reports", cat(R"({"projectId":)", project, R"(,"name":"Big","content":")", std::string(300 << 10, 'x'), R"("})"), token);
    ASSERT_EQ(stored.status, 201) << stored.body.substr(0, 200);
    std::string big = stored.id();
    std::string small = call("POST", "/reports", cat(R"({"projectId":)", project, R"(,"name":"Small","content":"x"})"), token).id();
    // The callback captures this flag by reference, so setting it to true later changes the answer
    // without installing a new callback.
    bool room = false;
    std::vector<size_t> asked;
    service_->set_answer_room([&](size_t bytes) {
        asked.push_back(bytes);
        return room;
    });
    // The callback returns false, so the route must give up with 503. It is a temporary state, as
    // the error text tells the client.
    auto busy = call("GET", "/reports/" + big, "", token);
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(busy.error(), "The service is busy sending other answers; try again in a moment");
    EXPECT_EQ(call("GET", "/reports/" + small, "", token).status, 200);
    // There were two requests but one question, so the small report was answered without asking.
    // Its 200 above came while the callback would still have said no.
    ASSERT_EQ(asked.size(), 1u);
    // 300 << 10 is 307,200 bytes, the length of the content alone. The size asked for may be
    // larger because the answer holds more than that text.
    EXPECT_GE(asked[0], size_t{300} << 10);
    room = true;
    EXPECT_EQ(call("GET", "/reports/" + big, "", token).status, 200);
    // The callback holds references to `room` and `asked`, which end with this function, while the
    // service lives until the fixture is destroyed. It has to be removed here.
    service_->set_answer_room({});
}

// Covers saved drafts, which get version numbers, and the brand voice, of which a project has one.
// Both follow the rule that another account's project is answered with 404.
TEST_F(WebServiceTest, ContentVersionsAndBrandVoiceBelongToTheirAccount) {
    std::string alice = account("alice@example.com");
    std::string bob = account("bob@example.com");
    std::string p1 = call("POST", "/projects", R"({"name":"A","domain":"https://a.example"})", alice)["id"].as_number().lexeme;
    // The project is pasted in without quotes, so passing "null" yields a JSON null and saves a
    // draft that belongs to no project.
    auto save = [&](const std::string& project, const std::string& title, const std::string& token) {
        return call("POST", "/content",
                    cat(R"({"projectId":)", project, R"(,"title":")", title, R"(","stage":"outline","body":"## Draft","prompt":"outline: )", title, R"("})"),
                    token);
    };
    auto first = save(p1, "Pond pumps", alice);
    ASSERT_EQ(first.status, 201) << first.raw.body;
    // Versions count up within one title and project: the first save is 1 and the same title again
    // is 2. The same title with no project starts again at 1, so the project is part of the key.
    EXPECT_EQ(first["version"], json::Value(int64_t{1}));
    EXPECT_EQ(first["prompt"].as_string(), "outline: Pond pumps");
    clock_ += 60;
    EXPECT_EQ(save(p1, "Pond pumps", alice)["version"], json::Value(int64_t{2}));
    EXPECT_EQ(save("null", "Pond pumps", alice)["version"], json::Value(int64_t{1}));
    auto listed = call("GET", "/content", "", alice);
    ASSERT_EQ(listed.json.as_array().size(), 3u);
    // The list runs from the latest save to the earliest: the draft without a project, then
    // version 2, then version 1. The first two were saved at the same clock value, so the order
    // must not rest on the time alone.
    EXPECT_EQ(*listed.json.as_array()[1].find("version"), json::Value(int64_t{2}));
    EXPECT_EQ(call("GET", "/content", "", bob).json.as_array().size(), 0u);
    EXPECT_EQ(save(p1, "Mine", bob).status, 404);

    // The four bodies name no project, which is allowed for drafts, so the errors concern the
    // other fields.
    for (auto [body, message] : std::vector<std::pair<std::string, std::string>>{
             {R"({"stage":"brief","body":"x"})", "`title` is required"},
             {R"({"title":"T","stage":"brief","body":"  "})", "`body` must not be empty"},
             {R"({"title":"T","body":"x"})", "`stage` is required"},
             {R"({"title":"T","stage":"brief","body":"x","prompt":7})", "`prompt` must be a text"},
         }) {
        auto refused = call("POST", "/content", body, alice);
        EXPECT_EQ(refused.status, 400) << body;
        EXPECT_EQ(refused.error(), message) << body;
    }

    // Sending a draft to the CMS needs the account's CMS; another account's document is not found.
    std::string id = first["id"].as_number().lexeme;
    // Alice owns the draft but has no CMS set up, so she gets a conflict that points to the
    // settings. Bob gets 404 for the same draft: ownership is decided before the missing CMS is
    // mentioned.
    auto publish = call("POST", "/content/" + id + "/publish", "", alice);
    EXPECT_EQ(publish.status, 409);
    EXPECT_NE(publish.error().find("Settings → Integrations"), std::string::npos);
    EXPECT_EQ(call("POST", "/content/" + id + "/publish", "", bob).status, 404);

    auto blank = call("GET", "/brand-voice?projectId=" + p1, "", alice);
    ASSERT_EQ(blank.status, 200);
    // A project without a saved brand voice answers with its id alone. The id is converted because
    // the answer holds a number, while `p1` is its text.
    EXPECT_EQ(blank.json, json::Value(json::Object{{"projectId", json::Value(std::stoll(p1))}}));
    auto put = [&](const std::string& body, const std::string& token, const std::string& project) {
        return call("PUT", "/brand-voice?projectId=" + project, body, token);
    };
    // The project id in the body is wrong on purpose. The one in the query decides, as the check
    // on the stored value shows, so a body cannot redirect the write.
    auto saved = put(R"({"projectId":999,"tone":"Plain","requiredTerms":"Flow Lab","extra":{"kept":true}})", alice, p1);
    ASSERT_EQ(saved.status, 200) << saved.raw.body;
    EXPECT_EQ(saved["projectId"], json::Value(std::stoll(p1)));
    ASSERT_EQ(put(R"({"tone":"Warm"})", alice, p1).status, 200);
    auto read = call("GET", "/brand-voice?projectId=" + p1, "", alice);
    EXPECT_EQ(read["tone"].as_string(), "Warm");
    // The second PUT left "extra" out and it is gone, so a PUT replaces the whole brand voice and
    // does not merge. The lookup yields null for a key that is missing.
    EXPECT_TRUE(read["extra"].is_null());
    EXPECT_EQ(put(R"({"tone":5})", alice, p1).error(), "`tone` must be a text");
    EXPECT_EQ(call("GET", "/brand-voice", "", alice).error(), "`projectId` is required");
    EXPECT_EQ(call("GET", "/brand-voice?projectId=" + p1, "", bob).status, 404);
    EXPECT_EQ(put(R"({"tone":"Mine"})", bob, p1).status, 404);
}

// With no Google account linked, each route must say so plainly. The status route reports it as
// data, routes that need the connection answer 409, and a request without a token gets 401 first.
TEST_F(WebServiceTest, GoogleAnswersNotConnectedHonestly) {
    std::string alice = account("alice@example.com");
    auto status = call("GET", "/integrations/google/status", "", alice);
    ASSERT_EQ(status.status, 200);
    EXPECT_FALSE(status["gsc"].find("connected")->as_bool());
    EXPECT_FALSE(status["ga4"].find("connected")->as_bool());
    EXPECT_EQ(call("GET", "/integrations/google/start?service=google", "", alice).status, 409);
    EXPECT_EQ(call("GET", "/integrations/google/properties?service=gsc", "", alice).status, 409);
    // An unknown service name is a bad request even though nothing is connected, so the name is
    // checked before the connection.
    EXPECT_EQ(call("GET", "/integrations/google/properties?service=other", "", alice).status, 400);
    // Disconnecting what was never connected succeeds, so a client may repeat the call without
    // handling an error.
    EXPECT_EQ(call("DELETE", "/integrations/google/ga4", "", alice).status, 204);
    EXPECT_EQ(call("GET", "/keywords/gsc?property=x", "", alice).status, 409);
    EXPECT_EQ(call("GET", "/integrations/google/status").status, 401);
}

// The manifest, the package and its signature are served from the data folder's releases/ to
// anyone (the updater has no session); nothing outside that folder is.
TEST(WebServiceReleases, ServesPublishedFilesOnly) {
    namespace fs = std::filesystem;
    // The process id in the name keeps test runs that go on at the same time out of each other's
    // folder.
    fs::path dir = fs::temp_directory_path() / cat("larkspan-releases-", ::getpid());
    fs::create_directories(dir / "releases");
    // The length is given because the text contains zero bytes, at which a plain conversion from a
    // literal would stop. Two leading bytes, a zero, "binary", another zero and "bytes" make 15.
    const std::string package("\x1f\x8b\0binary\0bytes", 15);
    // Each stream is a temporary that closes at the end of its statement, so the files are
    // complete before the service is asked for them.
    std::ofstream(dir / "releases" / "latest.json") << R"({"version":"0.2.0"})";
    std::ofstream(dir / "releases" / "larkspan-0.2.0.tar.gz", std::ios::binary) << package;
    std::ofstream(dir / "releases" / "larkspan-0.2.0.tar.gz.minisig") << "untrusted comment: x\n";
    std::ofstream(dir / "releases" / ".hidden") << "no";
    std::ofstream(dir / "secret.txt") << "no";
    // The link sits inside the releases folder but leads out of it. Checking the name alone would
    // let it through.
    fs::create_symlink(dir / "secret.txt", dir / "releases" / "link.txt");

    ServiceOptions options;
    options.data_dir = dir.string();
    auto service = Service::open(options);
    ASSERT_TRUE(service.ok()) << service.message();
    // Builds its own request because this test does not use the harness. No authorization header
    // is set, as these files are open to callers without a session.
    auto get = [&](const std::string& path) {
        Request r;
        r.method = "GET";
        r.path = cat(kBasePath, path);
        r.remote_address = "127.0.0.1";
        return (*service)->handle(r);
    };
    EXPECT_EQ(get("/releases/latest.json").body, R"({"version":"0.2.0"})");
    Response tarball = get("/releases/larkspan-0.2.0.tar.gz");
    EXPECT_EQ(tarball.status, 200);
    // Answered as the open file, which the server sends from disk in pieces.
    ASSERT_TRUE(tarball.file);
    // The size comes with the open file, so the server can announce the length before reading any
    // of the content.
    EXPECT_EQ(tarball.file->size, package.size());
    std::string read(package.size(), '\0');
    // Reads from offset 0 through the descriptor in the response. Comparing all 15 bytes also
    // shows that the zero bytes do not cut the package short.
    EXPECT_EQ(::pread(tarball.file->fd, read.data(), read.size(), 0), static_cast<ssize_t>(package.size()));
    EXPECT_EQ(read, package);
    EXPECT_EQ(tarball.content_type, "application/gzip");
    EXPECT_EQ(get("/releases/larkspan-0.2.0.tar.gz.minisig").status, 200);
    // In turn: a name that starts with a dot, a link leading outside, the parent folder, a file
    // that is not there, and a slash hidden by percent-encoding. They share one 404, so the answer
    // does not tell a forbidden name from a missing one.
    for (const char* path : {"/releases/.hidden", "/releases/link.txt", "/releases/..", "/releases/missing.deb",
                             "/releases/a%2F..%2Fsecret.txt"}) {
        EXPECT_EQ(get(path).status, 404) << path;
    }
    fs::remove_all(dir);
}

// Checks the help content as data the interface depends on, then the support and password-reset
// routes as they behave when no mail can be sent.
TEST_F(WebServiceTest, HelpSupportAndPasswordRequests) {
    std::string alice = account("alice@example.com");
    auto help = call("GET", "/help-center", "", alice);
    ASSERT_EQ(help.status, 200);
    for (const char* key : {"version", "title", "subtitle", "brand", "searchPlaceholder", "noResultsText", "topics",
                            "featured", "quickTips", "support"}) {
        EXPECT_NE(help.json.find(key), nullptr) << key;
    }
    // Every topic draws with a known icon and accent (others fall back to a plain book and the
    // default colour), and the featured guide opens a topic that exists.
    const std::set<std::string> icons{"globe", "shield", "chart", "link", "users", "sliders"};
    // These names must match what the interface can draw. A new icon or accent in the help content
    // has to be added here as well.
    const std::set<std::string> accents{"emerald", "cyan", "violet", "amber", "blue", "rose"};
    std::set<std::string> ids;
    for (const auto& topic : help["topics"].as_array()) {
        for (const char* key : {"id", "icon", "accent", "title", "description", "articleTitle", "articleBody"}) {
            EXPECT_NE(topic.find(key), nullptr) << key;
        }
        EXPECT_TRUE(icons.count(topic.find("icon")->as_string())) << topic.find("id")->as_string();
        EXPECT_TRUE(accents.count(topic.find("accent")->as_string())) << topic.find("id")->as_string();
        // The ids are collected so that the featured guide can be checked after the loop, when
        // every topic is known.
        ids.insert(topic.find("id")->as_string());
    }
    EXPECT_TRUE(ids.count(help["featured"].find("articleId")->as_string()));
    EXPECT_FALSE(help["support"].find("email")->as_string().empty());
    // Without mail settings of the account the message is only stored, and the answer names no
    // address it went to.
    auto contacted = call("POST", "/support/contact", R"({"subject":"Hi","message":"Crawls stop at 500"})", alice);
    // The message counts as received even though nothing was mailed, so the status is 201 and not
    // an error.
    EXPECT_EQ(contacted.status, 201);
    EXPECT_EQ(contacted.raw.body.find("mailedTo"), std::string::npos);
    EXPECT_EQ(call("POST", "/support/contact", R"({"subject":"  ","message":"x"})", alice).error(), "`subject` must not be empty");
    // Without a mail server the request says how the password is reset instead.
    auto request = call("POST", "/auth/password/request", R"({"email":"nobody@example.com"})");
    // The address belongs to no account, yet the answer is about the missing mail server, so it
    // does not give away whether the account exists.
    EXPECT_EQ(request.status, 409);
    EXPECT_NE(request.error().find("services/web/start --reset-password EMAIL"), std::string::npos);
}

// A valid session alone is not enough to delete an account; the password must come with the
// request. Afterwards the session, the sign-in and the account row must all be gone.
TEST_F(WebServiceTest, AccountDeletionNeedsThePassword) {
    std::string alice = account("alice@example.com", "Right password 1");
    // The project gives the account a row that depends on it, so the deletion below has to cope
    // with owned data.
    call("POST", "/projects", R"({"name":"A","domain":"https://a.example"})", alice);
    // A wrong password gives 400 and leaves the session working, since the next request with the
    // same token succeeds.
    EXPECT_EQ(call("DELETE", "/auth/account", R"({"password":"wrong"})", alice).status, 400);
    EXPECT_EQ(call("DELETE", "/auth/account", R"({"password":"Right password 1"})", alice).status, 204);
    EXPECT_EQ(call("GET", "/auth/me", "", alice).status, 401);
    EXPECT_EQ(call("POST", "/auth/login", R"({"email":"alice@example.com","password":"Right password 1"})").status, 401);
    EXPECT_EQ(*service_->account_count(), 0);
}

// Browser requests are let in by two headers: Origin must be the application's own, and Host must
// name this machine. Both guard a local service against pages from other sites, including those
// whose domain resolves to 127.0.0.1.
TEST_F(WebServiceTest, CorsOnlyForTheApplicationsOrigin) {
    // A preflight carries no token, because browsers send it without credentials, so it has to be
    // answered before the session is checked.
    auto preflight = call("OPTIONS", "/projects", "", "", {{"origin", std::string(kAppOrigin)}});
    EXPECT_EQ(preflight.status, 204);
    // Looks for an exact pair of name and value, because several headers are present and their
    // order does not matter here.
    auto has = [](const Response& r, const std::string& name, const std::string& value) {
        for (const auto& [k, v] : r.headers) {
            if (k == name && v == value) return true;
        }
        return false;
    };
    EXPECT_TRUE(has(preflight.raw, "Access-Control-Allow-Origin", std::string(kAppOrigin)));
    EXPECT_TRUE(has(preflight.raw, "Access-Control-Allow-Headers", "Authorization, Content-Type, Cache-Control, Pragma"));
    // The real request after the preflight needs the header too, or the browser would hide the
    // answer from the page.
    auto health = call("GET", "/health", "", "", {{"origin", std::string(kAppOrigin)}});
    EXPECT_EQ(health.status, 200);
    EXPECT_TRUE(has(health.raw, "Access-Control-Allow-Origin", std::string(kAppOrigin)));

    auto foreign = call("OPTIONS", "/projects", "", "", {{"origin", "https://evil.example"}});
    // The foreign origin is refused outright and is not echoed in the allow header, which would
    // grant it access.
    EXPECT_EQ(foreign.status, 403);
    EXPECT_FALSE(has(foreign.raw, "Access-Control-Allow-Origin", "https://evil.example"));
    // Browsers send "null" for sandboxed pages and local files. Unknown credentials would give
    // 401, so the 403 shows that the origin is checked before the sign-in is tried.
    EXPECT_EQ(call("POST", "/auth/login", R"({"email":"a@b.c","password":"x"})", "", {{"origin", "null"}}).status, 403);

    // Loopback names are accepted in any case, with or without a port and up to port 65535. An
    // IPv6 address needs its brackets to keep its colons apart from the port.
    for (const char* host : {"127.0.0.1:18080", "localhost:18080", "LOCALHOST", "[::1]:18080", "[::1]", "127.0.0.1:65535"}) {
        EXPECT_EQ(call("GET", "/health", "", "", {{"host", host}}).status, 200) << host;
    }
    // These look local at the start or the end but are not exact: a longer domain, an unclosed
    // bracket, a trailing dot, a host after an @, text after the bracket. The ports are out of
    // range, empty, zero, signed, not numeric or written with a leading zero. A prefix comparison
    // or a lenient number parser would let some of them through.
    for (const char* host : {"evil.example:18080", "127.0.0.1.evil.example", "[::1", "localhost.:18080",
                             "127.0.0.1:18080@evil.example", "127.0.0.1:99999", "127.0.0.1:abc", "127.0.0.1:", "127.0.0.1:0",
                             "127.0.0.1:+80", "[::1]evil.example", "[::1]:1@evil.example", "localhost:018080"}) {
        EXPECT_EQ(call("GET", "/health", "", "", {{"host", host}}).status, 403) << host;
    }
    // Google's redirect address names the service's own origin, whatever port the Host names.
    std::string token = account("owner@example.com");
    // Host passes the check above because its name is local, but the port is not taken over.
    // Building the redirect from Host would send Google to a port the caller chose.
    auto status = call("GET", "/integrations/google/status", "", token, {{"host", "localhost:31337"}});
    EXPECT_EQ(status.text("redirectUri"), cat(service_->origin(), "/api/larkspan/integrations/google/callback")) << status.body;
}

// Writes an account and a session to a real file and then searches its raw bytes. Neither the
// bearer token nor the password may appear as plain text.
TEST_F(WebServiceTest, TokensAndPasswordsNeverReachTheDatabaseFile) {
    testing::TempDir dir;
    std::string path = dir.path() + "/web.sqlite3";
    open(path);
    std::string token = account("alice@example.com", "Plain secret words 1");
    std::string project = call("POST", "/projects", R"({"name":"Shop","domain":"https://shop.example"})", token)["id"].as_number().lexeme;
    // The service is closed before the files are read, so that its writes are in them.
    service_.reset();
    std::string bytes;
    // SQLite in write-ahead mode keeps recent pages in a second file beside the database, so both
    // are searched. If that file does not exist the stream yields nothing.
    for (const auto& file : {path, path + "-wal"}) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        bytes += s.str();
    }
    EXPECT_EQ(bytes.find(token), std::string::npos);
    EXPECT_EQ(bytes.find("Plain secret words 1"), std::string::npos);
    // Reopened, the service keeps the account, the session and the project.
    open(path);
    // The old token still opens its session after the reopening, although the file does not
    // contain it. What is stored must therefore be enough to recognise a token without holding it.
    EXPECT_EQ(call("GET", "/auth/me", "", token).status, 200);
    EXPECT_EQ(call("GET", "/projects/" + project, "", token).status, 200);
}

// On a file, GET requests run on reader connections while writes go through the writer: a
// commit must be seen by the very next read, and the writes a reading route needs (last-seen,
// idle expiry) must reach the writer rather than fail on a read-only connection.
TEST_F(WebServiceTest, ReadersOfAFileSeeEveryCommitAtOnce) {
    testing::TempDir dir;
    open(dir.path() + "/web.sqlite3");
    std::string token = account("alice@example.com");
    // Asks through the whole request path each time, so the count comes from a reader connection
    // and not from anything the test remembers.
    auto projects = [&] { return call("GET", "/projects", "", token).json.as_array().size(); };
    EXPECT_EQ(projects(), 0u);
    // Several rounds, so that every reader has its statements kept before the next commit.
    for (size_t i = 1; i <= 12; ++i) {
        ASSERT_EQ(call("POST", "/projects", R"({"name":"Shop","domain":"https://shop.example"})", token).status, 201);
        // The count must match right after each commit. A reader still holding an older snapshot
        // would return i - 1 here.
        EXPECT_EQ(projects(), i);
    }

    // The session's last-seen time is written by the service during ordinary requests, so calling
    // this can change the value it reads.
    auto last_seen = [&] { return call("GET", "/auth/sessions", "", token).json.as_array().at(0).find("lastSeenAt")->as_string(); };
    std::string seen = last_seen();
    clock_ += 30;
    EXPECT_EQ(last_seen(), seen);  // within the minute nothing is written
    // 30 and 31 seconds add up to 61, just over a minute since the time was last written.
    clock_ += 31;
    EXPECT_NE(last_seen(), seen);  // a minute later a GET moves it, through the writer

    // A second session is used, so that revoking it leaves `token` valid for the idle check
    // further down.
    std::string other = login("alice@example.com", "A good password 1");
    // This read comes before the logout, so a reader has already accepted the token once. The 401
    // after the logout shows that the acceptance was not remembered.
    EXPECT_EQ(call("GET", "/notifications", "", other).status, 200);
    EXPECT_EQ(call("POST", "/auth/logout", "", other).status, 204);
    EXPECT_EQ(call("GET", "/notifications", "", other).status, 401);

    // 31 days without a request make the session idle. The request that follows is a GET, yet it
    // has to record the expiry, which a read-only connection could not do.
    clock_ += 31 * 24 * 3600;
    EXPECT_EQ(call("GET", "/projects", "", token).status, 401);
    clock_ -= 31 * 24 * 3600;
    // The idle session was revoked, not only refused: it stays refused once the clock is back.
    EXPECT_EQ(call("GET", "/projects", "", token).status, 401);
}

// Many readers at once while the writer revokes: no request fails for any other reason, and
// once the revocation is answered no read lets the token through.
TEST_F(WebServiceTest, ConcurrentReadsAndARevocation) {
    testing::TempDir dir;
    open(dir.path() + "/web.sqlite3");
    std::string token = account("alice@example.com");
    ASSERT_EQ(call("POST", "/projects", R"({"name":"Shop","domain":"https://shop.example"})", token).status, 201);
    // Set only after the logout has been answered. A reader that sees true therefore knows that
    // the revocation is complete.
    std::atomic<bool> revoked{false};
    std::atomic<int> unexpected{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t) {
        // `t` is captured by value, since the loop moves on while the threads run. Odd threads
        // read projects and even ones read notifications, so two different routes are under load.
        readers.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // The flag must be read before the request is sent. Read afterwards, it could turn
                // true while a rightly accepted request was on its way and count that as an error.
                bool after = revoked.load();
                int status = call("GET", t % 2 ? "/projects" : "/notifications", "", token).status;
                // Once the flag was seen, only 401 is right. Before that both 200 and 401 are
                // possible, because the logout may take effect between the load and the answer.
                // Anything else, such as a 500 from a busy database, counts as unexpected.
                if (after ? status != 401 : status != 200 && status != 401) ++unexpected;
            }
        });
    }
    // Gives the readers time to get going, so the logout falls among running requests and not
    // before them.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(call("POST", "/auth/logout", "", token).status, 204);
    revoked = true;
    for (auto& r : readers) r.join();
    // Checked after all threads have joined, so the count covers all 1,600 requests.
    EXPECT_EQ(unexpected.load(), 0);
}

// A hash stored with older, cheaper parameters still signs in, and that sign-in replaces it
// with one of the current cost (a wrong password changes nothing).
TEST_F(WebServiceTest, AnOlderHashIsReplacedAtTheNextSignIn) {
    testing::TempDir dir;
    std::string path = dir.path() + "/web.sqlite3";
    open(path);
    account("alice@example.com", "Right password 1");
    // The service is closed before the test changes the file through a connection of its own.
    service_.reset();
    // 1u << 9 is 512, half the 1,024 that the fixture's options ask for, so this hash counts as an
    // outdated one for the same password.
    std::string old_hash = *crypto::hash_password("Right password 1", {1u << 9, 8, 1, 32});
    // Opens a fresh connection for each look, so it sees what the running service has committed.
    auto stored = [&] {
        auto db = db::Connection::open(path);
        return *db->query_text("SELECT password_hash FROM users WHERE email = 'alice@example.com'");
    };
    {
        // The extra block closes this connection before the service opens the file again. No WHERE
        // clause is needed because the database holds one account.
        auto db = db::Connection::open(path);
        ASSERT_TRUE(db->execute("UPDATE users SET password_hash = ?1", {old_hash}).ok());
    }
    open(path);
    EXPECT_EQ(call("POST", "/auth/login", R"({"email":"alice@example.com","password":"wrong password"})").status, 401);
    // The wrong password must leave the old hash as it is. Replacing it here would store a hash of
    // a password that was never confirmed.
    EXPECT_EQ(stored(), old_hash);
    login("alice@example.com", "Right password 1");
    // The stored text starts with the cost numbers, and 1024 is the 1u << 10 from the fixture's
    // options. The plain password is known at this moment only, which is why the upgrade happens
    // at sign-in.
    EXPECT_TRUE(starts_with(stored(), "scrypt$1024$8$1$")) << stored();
    // Signs in once more, now against the new hash, to show that the replacement was made from the
    // right password.
    login("alice@example.com", "Right password 1");
}

// The rule catalogue for signed-in accounts, and the evaluation of a page set: only rules with
// an affected page answer, in catalogue order, with the URLs in page order.
TEST_F(WebServiceTest, RulesAreListedAndEvaluatedForTheOwnersProject) {
    EXPECT_EQ(call("GET", "/seo/rules").status, 401);
    std::string alice = account("alice@example.com");
    std::string bob = account("bob@example.com");

    // Both filters are given here; the request without filters a few lines below must return the
    // same number of rules, and the one for drafts none.
    auto rules = call("GET", "/seo/rules?executionMode=local&status=executable", "", alice);
    ASSERT_EQ(rules.status, 200) << rules.raw.body;
    EXPECT_GE(rules["version"].as_number().lexeme, "1");
    size_t count = rules["rules"].as_array().size();
    EXPECT_GE(count, 10u);
    // Each listed rule must name a detector, as a rule without one could be shown but not
    // evaluated.
    for (const auto& rule : rules["rules"].as_array()) EXPECT_FALSE(rule.find("detectorId")->as_string().empty());
    EXPECT_EQ(call("GET", "/seo/rules", "", alice)["rules"].as_array().size(), count);
    EXPECT_EQ(call("GET", "/seo/rules?status=draft", "", alice)["rules"].as_array().size(), 0u);

    std::string id = call("POST", "/projects", R"({"name":"Shop","domain":"https://shop.example"})", alice)["id"].as_number().lexeme;
    // `facts` is pasted in as JSON and not as a quoted text, so the caller passes a whole object.
    auto page = [](const std::string& url, const std::string& type, const std::string& facts) {
        return cat(R"({"url":")", url, R"(","pageType":")", type, R"(","language":"","facts":)", facts, "}");
    };
    // This page gives a sound value for each fact that the rules look at here, so it must appear
    // in no finding.
    const std::string good = R"({"url":"u","status":200,"title":"Shop","meta_description":"Things","h1":"Shop","canonical":"c",)"
                             R"("word_count":500,"internal_inlinks":9,"structured_data_count":1})";
    // The second page is an HTML page with status 404 and an empty title, so two rules should
    // report it. The third has the same faults but is an asset.
    std::string body = cat(R"({"projectId":)", id, R"(,"pages":[)",
                           page("https://shop.example/", "html", good), ",",
                           page("https://shop.example/gone", "html", R"({"status":404,"title":"","word_count":500,"internal_inlinks":3,"structured_data_count":1,"meta_description":"x","h1":"x","canonical":"x"})"), ",",
                           page("https://shop.example/a.png", "asset", R"({"status":404,"title":""})"), "]}");
    auto evaluated = call("POST", "/seo/evaluations", body, alice);
    ASSERT_EQ(evaluated.status, 200) << evaluated.raw.body;
    // The map sorts by rule code, so the comparison below covers which rules answered and for
    // which pages, not the order of the findings.
    std::map<std::string, std::string> found;
    for (const auto& f : evaluated["findings"].as_array()) {
        std::string urls;
        // The URLs are joined in the order of the answer with a space after each one, which is why
        // the expected texts end in a space and why page order matters in them.
        for (const auto& u : f.find("affectedUrls")->as_array()) urls += u.as_string() + " ";
        found[f.find("code")->as_string()] = urls;
        for (std::string_view key : {"name", "severity", "recommendation", "impact"}) {
            EXPECT_TRUE(f.find(key) && f.find(key)->is_string()) << key;
        }
        // The interface reads the validation steps as a list, so it must be an array in each
        // finding.
        EXPECT_TRUE(f.find("fixPattern")->find("validation")->is_array());
    }
    // The image is broken too, but only rules for every page type look at it.
    EXPECT_EQ(found, (std::map<std::string, std::string>{
                         {"LK-STATUS-CLIENT-ERROR", "https://shop.example/gone https://shop.example/a.png "},
                         {"LK-TITLE-MISSING", "https://shop.example/gone "}}));

    // The body is the one that just succeeded for Alice, so the 404 is due to the project's owner
    // alone.
    EXPECT_EQ(call("POST", "/seo/evaluations", body, bob).status, 404);
    std::string many = cat(R"({"projectId":)", id, R"(,"pages":[)");
    // 1,001 pages is one more than the limit. The comma goes before each page but the first, which
    // keeps the list valid JSON, so the size is the sole reason for the refusal.
    for (int i = 0; i < 1001; ++i) many += cat(i ? "," : "", page("https://shop.example/", "html", "{}"));
    many += "]}";
    // The bodies fail at different depths: the JSON itself, the project, the list, then single
    // pages. Errors inside the list carry the index, so a client can find the page that caused
    // them.
    for (auto [sent, message] : std::vector<std::pair<std::string, std::string>>{
             {R"({"projectId":)" + id + R"(,"pages":[)", "Request body is not valid JSON"},
             {R"({"pages":[]})", "`projectId` is required"},
             {R"({"projectId":)" + id + "}", "`pages` must be a list"},
             {R"({"projectId":)" + id + R"(,"pages":[{"url":"x","facts":[]}]})", "`pages[0].facts` must be an object"},
             {R"({"projectId":)" + id + R"(,"pages":[{"facts":{}}]})", "`pages[0].url` must be a non-empty text"},
             {many, "`pages` holds more than 1000 pages"},
         }) {
        auto refused = call("POST", "/seo/evaluations", sent, alice);
        EXPECT_EQ(refused.status, 400) << sent.substr(0, 80);
        // Only the start is compared because the JSON error goes on with the parser's own text.
        EXPECT_TRUE(starts_with(refused.error(), message)) << refused.error();
    }
}

}  // namespace
}  // namespace lk::web
