// A saved content version sent to the account's WordPress site as a draft, against the loopback
// fake of the WordPress REST API.
#include <gtest/gtest.h>

#include <memory>

#include "fixtures/http/child_process.h"
#include "platform/http/client.h"
#include "provider_harness.h"

namespace lk::web {
namespace {

class ContentPublishTest : public testing::ProviderHarness {
protected:
    void SetUp() override {
        port_ = lk::testing::free_loopback_port();
        fake_ = std::make_unique<lk::testing::ChildProcess>(
            // The fake's mail server is not used here: "0" lets the system choose its port, so no
            // other test can take it between the pick and the bind.
            std::vector<std::string>{lk::testing::find_program("python3"), cat(LARKSPAN_FIXTURES, "/providers/fake_providers.py"),
                                     cat(port_), "0"},
            dir_.path() + "/fakes.log", port_);
        ASSERT_TRUE(fake_->ready());
        ProviderHarness::SetUp();
        token_ = account("owner@example.com");
    }

    std::string base() const { return cat("http://127.0.0.1:", port_); }

    // What the fake WordPress was sent, as its log records it.
    std::vector<json::Value> sent() {
        auto client = http::Client::create({});
        auto r = client->fetch(http::Request::get(base() + "/_log"));
        auto log = json::parse(r.ok() ? r->body() : "[]");
        std::vector<json::Value> out;
        for (const auto& entry : log->as_array()) {
            const json::Value* p = entry.find("provider");
            if (p && p->is_string() && p->as_string() == "wordpress") out.push_back(entry);
        }
        return out;
    }

    lk::testing::TempDir dir_;
    uint16_t port_ = 0;
    std::unique_ptr<lk::testing::ChildProcess> fake_;
    std::string token_;
};

TEST_F(ContentPublishTest, ASavedVersionLeavesAsAnEscapedDraftOnceTheSiteIsSetUp) {
    auto saved = call("POST", "/content",
                      R"({"title":"Pond <pumps>","stage":"article","body":"## Intro\nFirst line\n\n<script>x()</script> & more"})", token_);
    ASSERT_EQ(saved.status, 201) << saved.raw.body;
    std::string id = saved["id"].as_number().lexeme;

    auto unset = call("POST", "/content/" + id + "/publish", "", token_);
    EXPECT_EQ(unset.status, 409);
    EXPECT_NE(unset.error().find("Settings → Integrations"), std::string::npos) << unset.error();

    auto configured = call("PUT", "/integrations/wordpress",
                           cat(R"({"siteUrl":")", base(), R"(","username":"editor","applicationPassword":"abcd efgh ijkl mnop"})"), token_);
    ASSERT_EQ(configured.status, 200) << configured.raw.body;
    auto published = call("POST", "/content/" + id + "/publish", "", token_);
    ASSERT_EQ(published.status, 200) << published.raw.body;
    EXPECT_GT(published["cmsDraft"].find("id")->as_number().lexeme.size(), 0u);
    EXPECT_EQ(published["version"], json::Value(int64_t{1}));

    auto requests = sent();
    ASSERT_EQ(requests.size(), 1u);
    auto body = json::parse(requests[0].find("body")->as_string());
    ASSERT_TRUE(body.ok());
    // The title is HTML to WordPress too: escaped as the body is.
    EXPECT_EQ(body->find("title")->as_string(), "Pond &lt;pumps&gt;");
    EXPECT_EQ(body->find("content")->as_string(),
              "<p>## Intro<br>First line</p>\n<p>&lt;script&gt;x()&lt;/script&gt; &amp; more</p>\n");
    EXPECT_EQ(body->find("status")->as_string(), "draft");
}

}  // namespace
}  // namespace lk::web
