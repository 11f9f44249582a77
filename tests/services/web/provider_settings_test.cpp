// Provider settings: storage with sealed secrets, the four routes, and the refusal of an
// unconfigured provider.
#include "services/web/providers/settings.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "provider_harness.h"
#include "services/web/routes/common.h"

namespace lk::web {
namespace {

using testing::ProviderHarness;

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class ProviderSettingsTest : public ProviderHarness {};

TEST_F(ProviderSettingsTest, SecretsAreSealedOnDiskAndNeverAnswered) {
    auto dir = std::filesystem::temp_directory_path() / cat("lk-provider-settings-", ::getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string db = (dir / "web.sqlite3").string();
    open(db);
    std::string token = account("owner@example.com");
    const std::string secret = "sk-very-secret-key-7f3a";

    auto put = call("PUT", "/integrations/search",
                    cat(R"({"endpoint":"https://serp.example.com/search.json","apiKey":")", secret, R"("})"), token);
    ASSERT_EQ(put.status, 200) << put.raw.body;
    EXPECT_EQ(put.raw.body.find(secret), std::string::npos);
    EXPECT_EQ(put["state"].as_string(), "configured");
    EXPECT_TRUE(put["secrets"].find("apiKey")->as_bool());

    auto list = call("GET", "/integrations", "", token);
    EXPECT_EQ(list.raw.body.find(secret), std::string::npos);

    // Omitting the secret keeps it; the endpoint changes.
    ASSERT_EQ(call("PUT", "/integrations/search", R"({"endpoint":"https://other.example.com/s"})", token).status, 200);

    struct stat st {};
    ASSERT_EQ(::stat((dir / providers::kKeyFileName).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A restart reads the same key and opens the stored secret.
    open(db);
    auto relogin = call("POST", "/auth/login", R"({"email":"owner@example.com","password":"A good password 1"})");
    ASSERT_EQ(relogin.status, 200);
    auto entry = provider_entry(relogin["token"].as_string(), "search");
    EXPECT_EQ(entry.find("settings")->find("endpoint")->as_string(), "https://other.example.com/s");
    service_.reset();

    for (const char* suffix : {"", "-wal"}) {
        std::string text = file_text(db + suffix);
        EXPECT_EQ(text.find(secret), std::string::npos) << suffix;
    }
    std::filesystem::remove_all(dir);
}

TEST_F(ProviderSettingsTest, SealedSecretsOpenOnlyForTheirAccountProviderAndKey) {
    std::string a = account("a@example.com");
    std::string b = account("b@example.com");
    ASSERT_EQ(call("PUT", "/integrations/ai", R"({"baseUrl":"http://127.0.0.1:9/v1","apiKey":"k-a","model":"m"})", a).status,
              200);
    EXPECT_EQ(provider_entry(b, "ai").find("state")->as_string(), "not_configured");

    auto blob_store = Stores::open("", cat("CREATE TABLE users(id INTEGER PRIMARY KEY); INSERT INTO users VALUES (1), (2);",
                                           providers::schema()),
                                   1);
    ASSERT_TRUE(blob_store.ok()) << blob_store.message();
    Stores::Write db(**blob_store);
    auto key = providers::memory_key();
    auto other_key = providers::memory_key();
    providers::ProviderConfig config;
    config.provider = "ai";
    config.secrets["apiKey"] = "k";
    ASSERT_TRUE(providers::save_provider(*db, *key, 1, config, 5).ok());
    auto loaded = providers::load_provider(*db, *key, 1, "ai");
    ASSERT_TRUE(loaded.ok() && *loaded);
    EXPECT_EQ((*loaded)->secret("apiKey"), "k");
    EXPECT_FALSE(providers::load_provider(*db, *other_key, 1, "ai").ok());
    // The same sealed value moved to another account or provider does not open.
    ASSERT_TRUE(db->execute("INSERT INTO provider_settings SELECT 2, provider, settings, sealed_secrets, state, "
                            "last_error, state_at, updated_at FROM provider_settings WHERE user_id = 1")
                    .ok());
    ASSERT_TRUE(db->execute("INSERT INTO provider_settings SELECT 1, 'search', settings, sealed_secrets, state, "
                            "last_error, state_at, updated_at FROM provider_settings WHERE user_id = 1")
                    .ok());
    EXPECT_FALSE(providers::load_provider(*db, *key, 2, "ai").ok());
    EXPECT_FALSE(providers::load_provider(*db, *key, 1, "search").ok());
}

TEST_F(ProviderSettingsTest, PutValidatesEachProvidersFields) {
    std::string token = account("owner@example.com");
    struct Case {
        const char* provider;
        const char* body;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"nothing", R"({})", 404, "Unknown provider"},
        {"search", R"({"endpoint":"https://x.example.com"})", 400, "`apiKey` is required"},
        {"search", R"({"endpoint":"https://x.example.com","apiKey":"k","extra":1})", 400,
         "`extra` is not a setting of this provider"},
        {"search", R"({"endpoint":"https://u:p@x.example.com","apiKey":"k"})", 400,
         "API endpoint must not contain a user name or password. Enter them in their own fields."},
        {"search", R"({"endpoint":"ftp://x.example.com","apiKey":"k"})", 400, "API endpoint must start with https:// or http://."},
        {"search", R"({"endpoint":"search results","apiKey":"k"})", 400,
         "API endpoint is not a web address. Enter it in full, for example https://api.example.com/."},
        // This service itself, by any name of this machine.
        {"search", R"({"endpoint":"http://127.0.0.1:18080/api/larkspan/serp","apiKey":"k"})", 400,
         "API endpoint points at this Larkspan web service itself. Enter the address of the provider's own server."},
        {"ai", R"({"baseUrl":"http://localhost:18080/v1","model":"m"})", 400,
         "Base URL points at this Larkspan web service itself. Enter the address of the provider's own server."},
        {"smtp", R"({"host":"127.0.0.1","port":18080,"security":"none","sender":"a@example.com"})", 400,
         "The SMTP host and port point at this Larkspan web service itself. Enter your mail server's."},
        {"ai", R"({"baseUrl":"https://x.example.com/v1","model":"m","maxTokens":5})", 400,
         "`maxTokens` must be a whole number from 64 to 32000"},
        {"smtp", R"({"host":"mail.example.com","port":25,"security":"none","sender":"a@example.com"})", 400,
         "`security` none is only allowed for an SMTP server on this machine; use starttls or tls"},
        {"smtp", R"({"host":"mail.example.com","port":587,"security":"ssl","sender":"a@example.com"})", 400,
         "`security` must be one of starttls, tls, none"},
        {"smtp", R"({"host":"mail.example.com","port":587,"sender":"nobody"})", 400, "Enter a valid e-mail address"},
        {"wordpress", R"({"siteUrl":"https://blog.example.com","username":"ed"})", 400,
         "`applicationPassword` is required"},
        // Each assistant's server has the AI provider's fields and rules.
        {"assistant-claude", R"({"baseUrl":"http://127.0.0.1:18080/v1","model":"m"})", 400,
         "Base URL points at this Larkspan web service itself. Enter the address of the provider's own server."},
        {"assistant-gemini", R"({"baseUrl":"https://x.example.com/v1"})", 400, "`model` is required"},
        {"assistant-copilot", R"({"baseUrl":"https://x.example.com/v1","model":"m","maxTokens":5})", 400,
         "`maxTokens` must be a whole number from 64 to 32000"},
        {"assistant-bard", R"({})", 404, "Unknown provider"},
    };
    for (const auto& c : cases) {
        auto a = call("PUT", cat("/integrations/", c.provider), c.body, token);
        EXPECT_EQ(a.status, c.status) << c.provider << " " << c.body;
        EXPECT_EQ(a.error(), c.message) << c.provider << " " << c.body;
    }
    // A server of the user's own, on this machine or its network, over http or https.
    for (const char* body : {R"({"endpoint":"http://127.0.0.1:8080/search.json","apiKey":"k"})",
                             R"({"endpoint":"http://10.1.2.3/search.json","apiKey":"k"})",
                             R"({"endpoint":"https://search.lan:8443/","apiKey":"k"})"}) {
        EXPECT_EQ(call("PUT", "/integrations/search", body, token).status, 200) << body;
    }
    // Defaults fill what the form leaves out.
    auto feed = call("PUT", "/integrations/feed", "{}", token);
    ASSERT_EQ(feed.status, 200) << feed.raw.body;
    EXPECT_EQ(feed["settings"].find("url")->as_string(), providers::kDefaultFeedUrl);
    auto smtp = call("PUT", "/integrations/smtp", R"({"host":"127.0.0.1","security":"none","sender":"Ops@Example.com"})",
                     token);
    ASSERT_EQ(smtp.status, 200) << smtp.raw.body;
    EXPECT_EQ(smtp["settings"].find("port")->as_number().lexeme, "587");
    EXPECT_EQ(smtp["settings"].find("sender")->as_string(), "ops@example.com");
}

// This machine and its network are the user's own servers; only this service's origin, by any
// loopback form of it, is refused.
TEST(ProviderEndpoints, OnlyTheServicesOwnOriginIsRefused) {
    providers::EndpointRule rule{"http://127.0.0.1:18080"};
    for (const char* url : {"http://127.0.0.1:8080/v1", "https://localhost/v1", "http://[::1]:1/", "https://192.168.1.5/",
                            "http://[::ffff:10.0.0.1]/", "http://127.0.0.1:18081/"}) {
        EXPECT_FALSE(providers::check_endpoint(url, rule, "Base URL").has_value()) << url;
    }
    for (const char* url : {"http://127.0.0.1:18080/v1", "http://localhost:18080/", "http://[::1]:18080/",
                            "http://[::ffff:127.0.0.1]:18080/", "http://127.9.9.9:18080/"}) {
        EXPECT_EQ(providers::check_endpoint(url, rule, "Base URL"),
                  "Base URL points at this Larkspan web service itself. Enter the address of the provider's own server.")
            << url;
    }
}

TEST_F(ProviderSettingsTest, UnconfiguredProvidersAnswer409NamingTheSetting) {
    std::string token = account("owner@example.com");
    auto list = call("GET", "/integrations", "", token);
    ASSERT_EQ(list.status, 200);
    ASSERT_EQ(list["providers"].as_array().size(), providers::provider_names().size());
    for (const auto& p : list["providers"].as_array()) EXPECT_EQ(p.find("state")->as_string(), "not_configured");

    auto test = call("POST", "/integrations/search/test", "", token);
    EXPECT_EQ(test.status, 409);
    EXPECT_EQ(test.error(), "Search results are not set up: add a search-results provider in Settings → Integrations");

    ASSERT_EQ(call("PUT", "/integrations/wordpress",
                   R"({"siteUrl":"https://blog.example.com","username":"ed","applicationPassword":"abcd efgh"})", token)
                  .status,
              200);
    EXPECT_EQ(call("DELETE", "/integrations/wordpress", "", token).status, 204);
    EXPECT_EQ(provider_entry(token, "wordpress").find("state")->as_string(), "not_configured");
    EXPECT_EQ(call("GET", "/integrations").status, 401);
}

TEST_F(ProviderSettingsTest, TheTestRecordsConnectedOrFailingWithTheReason) {
    static bool pass = true;
    static providers::TesterRegistration registration("expired-domains", [](routes::Context&, const providers::ProviderConfig& c)
                                                          -> Result<std::string> {
        if (pass) return std::string("Read 3 domains from ") + c.text("format");
        return Error("The list source answered 500");
    });
    std::string token = account("owner@example.com");
    ASSERT_EQ(call("PUT", "/integrations/expired-domains", R"({"url":"https://lists.example.com/a.csv"})", token).status, 200);
    auto ok = call("POST", "/integrations/expired-domains/test", "", token);
    ASSERT_EQ(ok.status, 200) << ok.raw.body;
    EXPECT_TRUE(ok["ok"].as_bool());
    EXPECT_EQ(ok["message"].as_string(), "Read 3 domains from auto");
    EXPECT_EQ(ok["provider"].find("state")->as_string(), "connected");

    pass = false;
    clock_ += 60;
    auto failed = call("POST", "/integrations/expired-domains/test", "", token);
    EXPECT_FALSE(failed["ok"].as_bool());
    auto entry = provider_entry(token, "expired-domains");
    EXPECT_EQ(entry.find("state")->as_string(), "failing");
    EXPECT_EQ(entry.find("lastError")->as_string(), "The list source answered 500");
    EXPECT_EQ(entry.find("stateAt")->as_string(), routes::iso_time(clock_));

    // Saving new settings starts over as configured.
    ASSERT_EQ(call("PUT", "/integrations/expired-domains", R"({"url":"https://lists.example.com/b.csv"})", token).status,
              200);
    EXPECT_EQ(provider_entry(token, "expired-domains").find("state")->as_string(), "configured");
}

}  // namespace
}  // namespace lk::web
