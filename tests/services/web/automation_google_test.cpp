// The Autopilot's first-party evidence against the fake Google: Analytics' organic landing pages
// over the asked window, once Analytics is connected and a property is chosen.
#include <gtest/gtest.h>

#include "fixtures/providers/google/fake_google.h"
#include "platform/base/strings.h"
#include "platform/http/client.h"
#include "platform/json/reader.h"
#include "platform/url/encoding.h"
#include "services/web/providers/google_account.h"
#include "services/web/service.h"
#include "service_harness.h"

namespace lk::web {
namespace {

using json::Array;
using json::Object;
using json::Value;

using lk::testing::Answer;

class AutopilotEvidenceTest : public lk::testing::ServiceHarness {
protected:
    void SetUp() override {
        ServiceOptions options = this->options();
        options.google_base = fake_.base();
        open_with(options);
        int64_t day = clock_ / 86400;
        auto row = [&](int64_t back, const char* page, const char* channel, int sessions, int events) {
            return Value(Object{{"date", Value(providers::google::date_text(day - back))}, {"landingPage", Value(page)},
                                {"channel", Value(channel)}, {"sessions", Value(sessions)}, {"engagedSessions", Value(sessions)},
                                {"keyEvents", Value(events)}});
        };
        Array analytics{row(5, "/a", "Organic Search", 40, 3), row(6, "/b", "Organic Search", 10, 1),
                        row(5, "/a", "Direct", 500, 50), row(200, "/old", "Organic Search", 70, 7)};
        Value google_account(Object{{"email", Value("owner@shop.test")},
                             {"sites", Value(Array{})},
                             {"accountSummaries", Value(Array{Value(Object{
                                 {"name", Value("accountSummaries/1")},
                                 {"account", Value("accounts/1")},
                                 {"displayName", Value("Shop")},
                                 {"propertySummaries", Value(Array{Value(Object{{"property", Value("properties/101")},
                                                                                {"displayName", Value("Shop")},
                                                                                {"propertyType", Value("PROPERTY_TYPE_ORDINARY")}})})}})})},
                             {"analyticsRows", Value(analytics)}});
        fake_.script(Value(Object{{"clientId", Value("client-123.apps.test")},
                                  {"clientSecret", Value("GOCSPX-secret-value")},
                                  {"expiresIn", Value(3600)},
                                  {"accounts", Value(Array{google_account})}}));
    }

    // As the signed-in owner, through the Host the callback address is built from, with the
    // query decoded as a server would.
    Answer call(const std::string& method, const std::string& path, const std::string& body = "") {
        Request request = make_request(method, path, body, token_, {{"host", "127.0.0.1:18080"}});
        decode_query(request);
        return send(request);
    }

    void sign_in() {
        token_ = account("owner@example.com");
        ASSERT_FALSE(token_.empty());
        project_ = call("POST", "/projects", R"({"name":"Shop","domain":"https://shop.test"})").json.find("id")->as_number().lexeme;
    }

    // Google's consent for the account, through the fake's "Allow" link and the callback.
    void connect() {
        ASSERT_EQ(call("PUT", "/integrations/google", R"({"clientId":"client-123.apps.test","clientSecret":"GOCSPX-secret-value"})").status, 200);
        auto start = call("GET", "/integrations/google/start?service=google");
        auto client = http::Client::create({});
        auto answered = client->fetch(http::Request::get(fake_.approve_url(start.json.find("url")->as_string())));
        ASSERT_TRUE(answered.ok());
        std::string location(*answered->headers.first_text("location"));
        ASSERT_EQ(call("GET", cat("/integrations/google/callback", location.substr(location.find('?')))).status, 200);
    }

    testing::FakeGoogle fake_;
    std::string token_;
    std::string project_;
};

TEST_F(AutopilotEvidenceTest, OrganicLandingPagesOfTheWindowOnceAnalyticsIsConnected) {
    sign_in();
    auto measured = [&](const std::string& extra = "") { return call("GET", "/autopilot/measurements?projectId=" + project_ + extra); };
    EXPECT_EQ(measured().json.find("configured")->as_bool(), false);
    connect();
    // Connected, but no property chosen yet.
    EXPECT_EQ(measured().json.find("configured")->as_bool(), false);
    ASSERT_EQ(call("PUT", "/settings", R"({"ga4Property":"properties/101","gscProperty":"sc-domain:shop.test"})").status, 200);

    auto a = measured();
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_TRUE(a.json.find("configured")->as_bool());
    const Value& e = *a.json.find("evidence");
    // 90 days ending two days ago; Direct sessions and the day outside the window are left out.
    EXPECT_EQ(e.find("periodEnd")->as_string(), providers::google::date_text(clock_ / 86400 - 2));
    EXPECT_EQ(e.find("periodStart")->as_string(), providers::google::date_text(clock_ / 86400 - 91));
    EXPECT_EQ(e.find("metrics")->find("sessions")->as_number().lexeme, "50");
    EXPECT_EQ(e.find("metrics")->find("conversions")->as_number().lexeme, "4");
    EXPECT_EQ(e.find("sampleSize")->as_number().lexeme, "50");

    std::string day5 = providers::google::date_text(clock_ / 86400 - 5);
    auto narrow = measured(cat("&windowStart=", day5, "&windowEnd=", day5));
    EXPECT_EQ(narrow.json.find("evidence")->find("metrics")->find("sessions")->as_number().lexeme, "40");
    EXPECT_EQ(measured("&windowStart=2027-13-01").status, 400);
    EXPECT_EQ(measured(cat("&windowStart=", day5, "&windowEnd=2020-01-01")).status, 400);
}

}  // namespace
}  // namespace lk::web
