/*
 * Builds requests, passes them straight to a Service object and turns each response into an Answer
 * that tests can query. A test calls call(), which runs make_request() and then send(); account()
 * and login() are built on call() and return the bearer token for later calls. The service and its
 * clock belong to the fixture: the service reads the clock through a callback, so adding seconds
 * to it ages sessions and schedules at once. Opening another service replaces the current one, and
 * SetUp has opened one before a test body starts.
 */
#pragma once
// A service in test mode driven through Service::handle without a socket: opening it, signing
// accounts in and sending requests the way the interface does.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "platform/base/strings.h"
#include "platform/json/reader.h"
#include "platform/url/encoding.h"
#include "services/web/service.h"

namespace lk::testing {

using web::Request;
using web::Response;
using web::Service;
using web::ServiceOptions;

// The parsed body sits beside the raw response. When the body is empty or is not JSON, `json`
// keeps its default value and `body` still holds the text for a failure message.
struct Answer {
    int status = 0;
    json::Value json;
    std::string body;
    Response raw;
    std::string error() const {
        const json::Value* e = json.find("error");
        const json::Value* m = e ? e->find("message") : nullptr;
        return m && m->is_string() ? m->as_string() : "";
    }
    // A missing key gives a reference to one shared default value, so lookups need no null check.
    // The static is needed because the reference must outlive the call.
    const json::Value& operator[](std::string_view key) const {
        static const json::Value none;
        const json::Value* v = json.find(key);
        return v ? *v : none;
    }
    std::string text(std::string_view key) const {
        const json::Value& v = (*this)[key];
        return v.is_string() ? v.as_string() : "";
    }
    // The number is returned as it was written in the JSON, so it can be pasted into a path or a
    // body without conversion.
    std::string id() const { return (*this)["id"].is_number() ? (*this)["id"].as_number().lexeme : ""; }
};

class ServiceHarness : public ::testing::Test {
protected:
    void SetUp() override { open(""); }

    // Cheap password hashing keeps sign-ins fast; the clock is the fixture's own.
    ServiceOptions options(const std::string& path = "", bool test_routes = true) {
        ServiceOptions o;
        o.database_path = path;
        // The first number is the scrypt cost, 1024 here. AnOlderHashIsReplacedAtTheNextSignIn
        // expects that value at the start of the stored hash, so the two change together.
        o.scrypt = {1u << 10, 8, 1, 32};
        o.test_routes = test_routes;
        // The callback reads the member on each call instead of fixing a time at opening. It
        // captures the fixture, so a service made from these options must not outlive it.
        o.now = [this] { return clock_; };
        return o;
    }

    void open(const std::string& path, bool test_routes = true) { open_with(options(path, test_routes)); }

    void open_with(const ServiceOptions& o) {
        // The old service goes away before the new one opens, so a test can reopen the same
        // database file without two services holding it.
        service_.reset();
        auto opened = Service::open(o);
        ASSERT_TRUE(opened.ok()) << opened.message();
        service_ = std::move(*opened);
    }

    // The request the interface would send; the query is split but left encoded.
    Request make_request(const std::string& method, const std::string& path, const std::string& body = "",
                         const std::string& token = "", std::map<std::string, std::string> headers = {}) {
        Request request;
        request.method = method;
        // For "/reports?projectId=3" the path keeps "/reports" and the query gets projectId=3.
        // Without a question mark `q` is npos and substr takes the whole path.
        auto q = path.find('?');
        request.path = cat(web::kBasePath, path.substr(0, q));
        if (q != std::string::npos) {
            for (const auto& pair : split(path.substr(q + 1), '&')) {
                auto eq = pair.find('=');
                request.query[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
            }
        }
        request.body = body;
        request.remote_address = "127.0.0.1";
        // A test that passes its own content-type keeps it, which is how the wrong-type case gets
        // through. The key must be in lower case to be found here.
        if (!body.empty() && !headers.count("content-type")) headers["content-type"] = "application/json";
        if (!token.empty()) headers["authorization"] = "Bearer " + token;
        request.headers = std::move(headers);
        return request;
    }

    // The query as a server hands it over: each name and value percent-decoded.
    static void decode_query(Request& request) {
        // The pairs are moved out first because decoding can change the names, and so the keys.
        // Two encoded names that decode to the same text end up as one entry.
        auto encoded = std::move(request.query);
        request.query.clear();
        for (const auto& [key, value] : encoded) request.query[url::percent_decode(key)] = url::percent_decode(value);
    }

    Answer send(const Request& request) {
        Answer a;
        a.raw = service_->handle(request);
        a.status = a.raw.status;
        a.body = a.raw.body;
        if (!a.raw.body.empty()) {
            auto parsed = json::parse(a.raw.body);
            if (parsed.ok()) a.json = std::move(*parsed);
        }
        return a;
    }

    Answer call(const std::string& method, const std::string& path, const std::string& body = "",
                const std::string& token = "", std::map<std::string, std::string> headers = {}) {
        return send(make_request(method, path, body, token, std::move(headers)));
    }

    // A signed-in account whose temporary password was already replaced.
    std::string account(const std::string& email, const std::string& password = "A good password 1") {
        // The password change uses the token from the first sign-in, and that same token is
        // returned. Both passwords are pasted into JSON unescaped, so they must hold no quote or
        // backslash.
        auto created = service_->create_account(email, "");
        EXPECT_TRUE(created.ok()) << created.message();
        if (!created.ok()) return "";
        std::string token = login(email, created->temporary_password);
        auto changed = call("PUT", "/auth/password",
                            cat(R"({"currentPassword":")", created->temporary_password, R"(","newPassword":")",
                                password, R"("})"),
                            token);
        EXPECT_EQ(changed.status, 200) << changed.body;
        return token;
    }

    std::string login(const std::string& email, const std::string& password) {
        auto a = call("POST", "/auth/login", cat(R"({"email":")", email, R"(","password":")", password, R"("})"));
        // EXPECT is used because a gtest ASSERT cannot return from a function that yields a value.
        // After a failed sign-in the caller gets an empty token.
        EXPECT_EQ(a.status, 200) << a.body;
        return a.text("token");
    }

    // 2027-01-15T08:00:00Z
    int64_t clock_ = 1'800'000'000;
    // Declared after the clock, so it is destroyed first and its callback cannot read a clock that
    // is already gone.
    std::unique_ptr<Service> service_;
};

// The site the Google tests' property and projects belong to.
inline const std::string kShopSite = "https://shop.test/";

}  // namespace lk::testing
