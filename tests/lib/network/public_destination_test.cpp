#include "lib/network/public_destination.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "fixtures/http/script_server.h"

namespace lk::network {
namespace {

// Sets or clears ALLOW_PRIVATE_OUTBOUND for one scope and puts the old value back.
class OutboundOverride {
public:
    explicit OutboundOverride(const char* value) {
        if (const char* old = std::getenv(kName)) saved_ = old;
        if (value) ::setenv(kName, value, 1);
        else ::unsetenv(kName);
    }
    ~OutboundOverride() {
        if (saved_) ::setenv(kName, saved_->c_str(), 1);
        else ::unsetenv(kName);
    }

private:
    static constexpr const char* kName = "ALLOW_PRIVATE_OUTBOUND";
    std::optional<std::string> saved_;
};

std::string verdict(const std::string& text) {
    auto url = url::parse(text);
    if (!url.ok()) return "unparsable: " + url.message();
    Status status = validate_public_url(*url);
    return status.ok() ? "ok" : status.message();
}

constexpr const char* kOk = "ok";
const std::string kPrivate(kPrivateDestinationText);

struct DestinationCase {
    const char* url;
    const char* override_value;  // null: unset
    std::string expected;
};

TEST(PublicDestination, SchemeCredentialsAndOverride) {
    const std::string only_http(kOnlyHttpUrlsText), credentials(kCredentialsText);
    for (const DestinationCase& c : std::vector<DestinationCase>{
             {"ftp://example.com/", nullptr, only_http},
             {"ftp://example.com/", "true", only_http},
             {"file:///etc/passwd", "true", only_http},
             {"http://user@127.0.0.1/", "true", credentials},
             {"https://user:pw@example.com/", nullptr, credentials},
             {"http://:pw@example.com/", "true", credentials},
             {"HTTP://127.0.0.1:8080/", "true", kOk},
             {"http://127.0.0.1/", "true", kOk},
             {"http://10.1.2.3/", "true", kOk},
             {"http://no-such-host.invalid/", "true", kOk},
             {"http://127.0.0.1/", "TRUE", kPrivate},
             {"http://10.1.2.3/", "1", kPrivate},
             {"http://10.1.2.3/", "yes", kPrivate},
             {"http://127.0.0.1/", " true", kPrivate},
             {"http://127.0.0.1/", "true ", kPrivate},
             {"http://127.0.0.1/", "", kPrivate},
         }) {
        OutboundOverride env(c.override_value);
        EXPECT_EQ(verdict(c.url), c.expected) << c.url << " with " << (c.override_value ? c.override_value : "(unset)");
    }
}

TEST(PublicDestination, AddressRows) {
    OutboundOverride env(nullptr);
    for (const DestinationCase& c : std::vector<DestinationCase>{
             {"http://127.0.0.1/", nullptr, kPrivate},
             {"http://127.255.0.9:22/", nullptr, kPrivate},
             {"http://0.0.0.0/", nullptr, kPrivate},
             {"http://169.254.169.254/latest", nullptr, kPrivate},
             {"http://172.31.0.1/", nullptr, kPrivate},
             {"http://192.168.1.1/", nullptr, kPrivate},
             {"http://10.0.0.1/", nullptr, kPrivate},
             {"http://224.0.0.1/", nullptr, kPrivate},
             {"http://239.255.255.255/", nullptr, kPrivate},
             {"http://255.255.255.255/", nullptr, kPrivate},
             {"http://2130706433/", nullptr, kPrivate},  // 127.0.0.1 in another number form
             {"http://172.32.0.1/", nullptr, kOk},
             {"http://172.15.255.255/", nullptr, kOk},
             {"http://100.64.0.1/", nullptr, kOk},
             {"http://0.0.0.1/", nullptr, kOk},
             {"http://240.0.0.1/", nullptr, kOk},
             {"http://255.255.255.254/", nullptr, kOk},
             {"http://203.0.113.7:22/", nullptr, kOk},
             {"https://198.18.0.1/", nullptr, kOk},
             {"http://[::]/", nullptr, kPrivate},
             {"http://[::1]:8080/", nullptr, kPrivate},
             {"http://[fc00::1]/", nullptr, kPrivate},
             {"http://[fdff::1]/", nullptr, kPrivate},
             {"http://[fe80::1]/", nullptr, kPrivate},
             {"http://[febf::1]/", nullptr, kPrivate},
             {"http://[ff02::1]/", nullptr, kPrivate},
             {"http://[::ffff:127.0.0.1]/", nullptr, kPrivate},
             {"http://[::ffff:10.0.0.5]/", nullptr, kPrivate},
             {"http://[::169.254.1.1]/", nullptr, kPrivate},
             {"http://[::ffff:8.8.8.8]/", nullptr, kOk},
             {"http://[fec0::1]/", nullptr, kOk},
             {"http://[64:ff9b::a00:1]/", nullptr, kOk},
             {"http://[2001:db8::1]/", nullptr, kOk},
             {"http://[::2]/", nullptr, kOk},
             // Just outside a refused range.
             {"http://169.255.0.1/", nullptr, kOk},
             {"http://192.169.0.1/", nullptr, kOk},
             {"http://223.255.255.255/", nullptr, kOk},
             {"http://[fbff::1]/", nullptr, kOk},
             {"http://[fe00::1]/", nullptr, kOk},
         })
        EXPECT_EQ(verdict(c.url), c.expected) << c.url;
}

TEST(PublicDestination, NamesAreJudgedByEveryResolvedAddress) {
    OutboundOverride env(nullptr);
    EXPECT_EQ(verdict("http://localhost/"), kPrivate);
    EXPECT_EQ(verdict("https://localhost:8443/"), kPrivate);
    EXPECT_EQ(verdict("http://no-such-host.invalid/"), kUnresolvedText);
    // Each resolved address is judged by the same table as a literal.
    EXPECT_TRUE(is_refused_address(IpAddress::v4(0xC0A80101)));
    EXPECT_FALSE(is_refused_address(IpAddress::v4(0x08080808)));
}

TEST(PublicDestination, GuardPinsCheckedAddressesAndRefusesRedirects) {
    lk::testing::ScriptServer server;
    server.route("/", lk::testing::Reply::text("home"));
    server.route("/away", lk::testing::Reply::redirect(302, "http://localhost:" + std::to_string(server.port()) + "/"));
    http::ClientConfig config;
    config.redirect_limit = 3;
    config.destination_guard = public_destination_guard();
    auto client = http::Client::create(config);
    ASSERT_TRUE(client.ok());
    {
        OutboundOverride env(nullptr);
        EXPECT_EQ(client->fetch(http::Request::get(server.url("/"))).message(), kPrivate);
        EXPECT_TRUE(server.log().empty());
        EXPECT_EQ(public_destination_guard()("http://[::ffff:10.0.0.5]/").message(), kPrivate);
        // A first hop the caller already approved still has its redirect target judged.
        http::Request approved = http::Request::get("http://approved.invalid:" + std::to_string(server.port()) + "/away");
        approved.pinned_addresses = {"127.0.0.1"};
        EXPECT_EQ(client->fetch(approved).message(), kPrivate);
        ASSERT_EQ(server.log().size(), 1u);
        EXPECT_EQ(server.log()[0].target, "/away");
    }
    {
        OutboundOverride env("true");
        // Nothing resolved, nothing pinned: the client connects as usual.
        EXPECT_EQ(public_destination_guard()("http://localhost/").value(), std::vector<std::string>{});
        auto followed = client->fetch(http::Request::get(server.url("/away")));
        ASSERT_TRUE(followed.ok()) << followed.message();
        EXPECT_EQ(followed->body(), "home");
    }
}

TEST(PublicDestination, AnAllowedLocalOriginPassesAloneAtItsPort) {
    OutboundOverride env(nullptr);
    const DestinationPolicy policy = crawl_destination_policy(LocalOrigin{"127.0.0.1", 18777});
    const std::string refused = kPrivate + std::string(kAllowLocalSiteHint);
    struct Row {
        const char* url;
        std::string expected;
    };
    for (const Row& row : std::vector<Row>{
             {"http://127.0.0.1:18777/page", kOk},
             {"https://127.0.0.1:18777/", kOk},            // the port, not the scheme, is the site
             {"http://127.0.0.1:18778/", refused},          // same host, other port
             {"http://127.0.0.1/", refused},                // the default port is another port
             {"http://localhost:18777/", refused},          // same address, other host
             {"http://127.0.0.2:18777/", refused},
             {"http://10.0.0.5:18777/", refused},
             {"http://[::ffff:127.0.0.1]:18777/", refused},
             {"ftp://127.0.0.1:18777/", std::string(kOnlyHttpUrlsText)},
             {"http://u:p@127.0.0.1:18777/", std::string(kCredentialsText)},
         }) {
        auto url = url::parse(row.url);
        ASSERT_TRUE(url.ok()) << row.url;
        Status status = validate_public_url(*url, policy);
        EXPECT_EQ(status.ok() ? kOk : status.message(), row.expected) << row.url;
    }
    // Without an allowed origin a crawl's refusal still names the option; other callers keep
    // the plain text, as no crawl option applies to them.
    EXPECT_EQ(validate_public_url(*url::parse("http://10.0.0.5/"), crawl_destination_policy(std::nullopt)).message(),
              refused);
    EXPECT_EQ(verdict("http://127.0.0.1:18777/"), kPrivate);

    // The text form is the one the interface sends: the URL's host, the port written out.
    EXPECT_EQ(LocalOrigin::of(*url::parse("HTTP://[0:0::1]/"))->text(), "[::1]:80");
    EXPECT_EQ(LocalOrigin::of(*url::parse("https://Intranet/x"))->text(), "intranet:443");
    EXPECT_FALSE(LocalOrigin::of(*url::parse("ftp://localhost/")));

    // An allowed name is looked up and pinned to what it resolves to.
    auto pinned = resolve_public_destination(*url::parse("http://localhost:8080/"),
                                             crawl_destination_policy(LocalOrigin{"localhost", 8080}));
    ASSERT_TRUE(pinned.ok()) << pinned.message();
    ASSERT_FALSE(pinned->empty());
    for (const IpAddress& address : *pinned) EXPECT_TRUE(is_refused_address(address)) << address.text();
}

// A site tool gets the project's permission as the "host:port" text the interface keeps; only
// a text that names exactly one origin allows anything, and the refusal says where the
// permission is given.
TEST(PublicDestination, ASiteToolsPolicyReadsThePermissionText) {
    OutboundOverride env(nullptr);
    const std::string refused = kPrivate + std::string(kAllowLocalSiteToolHint);
    struct Row {
        std::optional<std::string> permission;
        const char* url;
        std::string expected;
    };
    for (const Row& row : std::vector<Row>{
             {"127.0.0.1:18777", "http://127.0.0.1:18777/a", kOk},
             {"localhost:80", "http://localhost/", kOk},
             {"[::1]:8080", "http://[::1]:8080/", kOk},
             {"127.0.0.1:18777", "http://127.0.0.1:18778/", refused},
             {"127.0.0.1:18777", "http://192.168.0.7:18777/", refused},
             {std::nullopt, "http://127.0.0.1:18777/", refused},
             {"", "http://127.0.0.1:18777/", refused},
             {"127.0.0.1", "http://127.0.0.1/", refused},
             {"127.0.0.1:18777/x", "http://127.0.0.1:18777/", refused},
             {"LOCALHOST:80", "http://localhost/", refused},
             {"u@127.0.0.1:18777", "http://127.0.0.1:18777/", refused},
         }) {
        Status status = validate_public_url(*url::parse(row.url), site_tool_destination_policy(row.permission));
        EXPECT_EQ(status.ok() ? kOk : status.message(), row.expected) << row.permission.value_or("(none)") << " " << row.url;
    }
    EXPECT_EQ(LocalOrigin::parse("intranet:443"), (LocalOrigin{"intranet", 443}));
    EXPECT_FALSE(LocalOrigin::parse("intranet:99999"));
}

TEST(PublicDestination, AllowedOriginGuardRefusesRedirectsToOtherLocalHosts) {
    OutboundOverride env(nullptr);
    lk::testing::ScriptServer site, other;
    site.route("/", lk::testing::Reply::text("home"));
    site.route("/here", lk::testing::Reply::redirect(302, "/"));
    site.route("/away", lk::testing::Reply::redirect(302, "http://localhost:" + std::to_string(site.port()) + "/"));
    site.route("/other", lk::testing::Reply::redirect(302, other.url("/")));
    http::ClientConfig config;
    config.redirect_limit = 3;
    config.destination_guard = public_destination_guard(crawl_destination_policy(LocalOrigin{"127.0.0.1", site.port()}));
    auto client = http::Client::create(config);
    ASSERT_TRUE(client.ok());
    auto home = client->fetch(http::Request::get(site.url("/here")));
    ASSERT_TRUE(home.ok()) << home.message();
    EXPECT_EQ(home->body(), "home");
    const std::string refused = kPrivate + std::string(kAllowLocalSiteHint);
    EXPECT_EQ(client->fetch(http::Request::get(site.url("/away"))).message(), refused);
    EXPECT_EQ(client->fetch(http::Request::get(site.url("/other"))).message(), refused);
    EXPECT_TRUE(other.log().empty());
    std::vector<std::string> targets;
    for (const auto& r : site.log()) targets.push_back(r.target);
    EXPECT_EQ(targets, (std::vector<std::string>{"/here", "/", "/away", "/other"}));
}

TEST(PublicDestination, TheCheckedHostIsTheFetchedHost) {
    OutboundOverride env(nullptr);
    lk::testing::ScriptServer server;
    if (!server.listens_on_ipv6()) GTEST_SKIP() << "no IPv6 loopback";
    server.route("/", lk::testing::Reply::text("private"));
    http::ClientConfig config;
    config.destination_guard = public_destination_guard();
    config.connect_timeout = std::chrono::milliseconds(500);
    auto client = http::Client::create(config);
    ASSERT_TRUE(client.ok());
    // The URL parser reads the backslash as a slash: the host is the public 203.0.113.9, and
    // "@[::1]:port" is path. That is the host the connection must go to, never ::1.
    auto response = client->fetch(http::Request::get("http://203.0.113.9\\@[::1]:" + std::to_string(server.port()) + "/"));
    EXPECT_FALSE(response.ok() && response->body() == "private");
    EXPECT_TRUE(server.log().empty());
}

}  // namespace
}  // namespace lk::network
