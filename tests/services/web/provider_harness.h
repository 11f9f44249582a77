#pragma once
// A service in test mode driven without a socket, with signed-in accounts, for the provider
// tests.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "platform/base/strings.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "services/web/service.h"

namespace lk::web::testing {

struct Answer {
    int status = 0;
    json::Value json;
    Response raw;
    std::string error() const {
        const json::Value* e = json.find("error");
        const json::Value* m = e ? e->find("message") : nullptr;
        return m && m->is_string() ? m->as_string() : "";
    }
    const json::Value& operator[](std::string_view key) const {
        static const json::Value none;
        const json::Value* v = json.is_object() ? json.find(key) : nullptr;
        return v ? *v : none;
    }
};

class ProviderHarness : public ::testing::Test {
protected:
    void SetUp() override { open(""); }

    void open(const std::string& path, bool test_routes = true) {
        ServiceOptions options;
        options.database_path = path;
        options.scrypt = {1u << 10, 8, 1, 32};
        options.test_routes = test_routes;
        options.now = [this] { return clock_; };
        service_.reset();
        auto opened = Service::open(options);
        ASSERT_TRUE(opened.ok()) << opened.message();
        service_ = std::move(*opened);
    }

    Answer call(const std::string& method, const std::string& path, const std::string& body = "",
                const std::string& token = "") {
        Request request;
        request.method = method;
        auto q = path.find('?');
        request.path = cat(kBasePath, path.substr(0, q));
        if (q != std::string::npos) {
            for (const auto& pair : split(path.substr(q + 1), '&')) {
                auto eq = pair.find('=');
                request.query[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
            }
        }
        request.body = body;
        request.remote_address = "127.0.0.1";
        if (!body.empty()) request.headers["content-type"] = "application/json";
        if (!token.empty()) request.headers["authorization"] = "Bearer " + token;
        Answer a;
        a.raw = service_->handle(request);
        a.status = a.raw.status;
        if (!a.raw.body.empty()) {
            auto parsed = json::parse(a.raw.body);
            if (parsed.ok()) a.json = std::move(*parsed);
        }
        return a;
    }

    // A signed-in account whose temporary password was already replaced.
    std::string account(const std::string& email, const std::string& password = "A good password 1") {
        auto created = service_->create_account(email, "");
        EXPECT_TRUE(created.ok()) << created.message();
        auto a = call("POST", "/auth/login",
                      cat(R"({"email":")", email, R"(","password":")", created->temporary_password, R"("})"));
        std::string token = a["token"].is_string() ? a["token"].as_string() : "";
        auto changed = call("PUT", "/auth/password",
                            cat(R"({"currentPassword":")", created->temporary_password, R"(","newPassword":")",
                                password, R"("})"),
                            token);
        EXPECT_EQ(changed.status, 200) << changed.raw.body;
        return token;
    }

    // The provider's entry in GET /integrations.
    json::Value provider_entry(const std::string& token, std::string_view provider) {
        auto a = call("GET", "/integrations", "", token);
        EXPECT_EQ(a.status, 200) << a.raw.body;
        for (const auto& p : a["providers"].as_array()) {
            if (p.find("provider")->as_string() == provider) return p;
        }
        ADD_FAILURE() << "no entry for " << provider;
        return {};
    }

    int64_t clock_ = 1'800'000'000;
    std::unique_ptr<Service> service_;
};

}  // namespace lk::web::testing
