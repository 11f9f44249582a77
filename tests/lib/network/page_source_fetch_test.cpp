#include "lib/network/page_source_fetch.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "fixtures/http/script_server.h"
#include "lib/network/public_destination.h"
#include "platform/text/utf8.h"

namespace lk::network {
namespace {

using lk::testing::Reply;
using lk::testing::ScriptServer;

struct PrivateOutbound {
    explicit PrivateOutbound(bool allowed) {
        if (allowed) {
            setenv("ALLOW_PRIVATE_OUTBOUND", "true", 1);
        } else {
            unsetenv("ALLOW_PRIVATE_OUTBOUND");
        }
    }
    ~PrivateOutbound() { unsetenv("ALLOW_PRIVATE_OUTBOUND"); }
};

Reply with_type(std::string body, std::string content_type) {
    Reply reply = Reply::text(std::move(body));
    reply.headers = {{"Content-Type", std::move(content_type)}};
    return reply;
}

TEST(PageSourceFetch, TenRedirectsEndWithTheUntriedEleventhUrlAndNoBody) {
    ScriptServer server;
    for (int i = 0; i < 11; ++i) server.route("/r" + std::to_string(i), Reply::redirect(302, "/r" + std::to_string(i + 1)));
    auto page = fetch_page_source(server.url("/r0"));
    ASSERT_TRUE(page.ok()) << page.message();
    ASSERT_EQ(page->redirectChain.size(), 10u);
    EXPECT_EQ(page->redirectChain[0], (RedirectHop{server.url("/r0"), 302, "/r1"}));
    EXPECT_EQ(page->redirectChain[9].url, server.url("/r9"));
    EXPECT_EQ(page->finalUrl, server.url("/r10"));
    EXPECT_TRUE(page->html.empty());
    EXPECT_EQ(server.log().size(), 10u);
}

TEST(PageSourceFetch, FollowsRedirectsByHandAndRecordsEachResponse) {
    ScriptServer server;
    server.route("/old", Reply::redirect(301, "new?x=1"));
    server.route("/new", with_type("<title>New</title>", "text/html"));
    // A Location holding a byte outside visible ASCII is no Location: the answer is final.
    Reply odd = Reply::text("moved body");
    odd.status = 302;
    odd.headers = {{"Location", "/caf\xC3\xA9"}};
    server.route("/odd", odd);
    server.route("/broken", Reply::redirect(302, "http://[::1"));

    auto page = fetch_page_source(server.url("/old"));
    ASSERT_TRUE(page.ok()) << page.message();
    EXPECT_EQ(page->redirectChain, (std::vector<RedirectHop>{{server.url("/old"), 301, "new?x=1"},
                                                             {server.url("/new?x=1"), 200, ""}}));
    EXPECT_EQ(page->finalUrl, server.url("/new?x=1"));
    EXPECT_EQ(page->html, "<title>New</title>");

    auto odd_page = fetch_page_source(server.url("/odd"));
    ASSERT_TRUE(odd_page.ok());
    EXPECT_EQ(odd_page->redirectChain, (std::vector<RedirectHop>{{server.url("/odd"), 302, ""}}));
    EXPECT_EQ(odd_page->html, "moved body");

    EXPECT_FALSE(fetch_page_source(server.url("/broken")).ok());
    EXPECT_EQ(fetch_page_source("/relative").message(), "Invalid URL");
    EXPECT_EQ(fetch_page_source("not a url").message(), "Invalid URL");
}

TEST(PageSourceFetch, TheByteOrderMarkBeatsTheDeclaredCharsetAndTheTextIsCutByScalarValues) {
    ScriptServer server;
    server.route("/bom", with_type("\xEF\xBB\xBF" "caf\xC3\xA9", "text/html; charset=windows-1252"));
    server.route("/latin", with_type("caf\xE9", "text/html; charset=ISO-8859-1"));
    server.route("/utf16", with_type(std::string("\xFF\xFE" "a\0b\0", 6), "text/html"));
    server.route("/unknown", with_type("caf\xC3\xA9", "text/html; charset=nonsense"));
    std::string long_body;
    for (size_t i = 0; i < kPageSourceCharLimit + 5; ++i) long_body += "\xC3\xA9";
    server.route("/long", with_type(long_body, "text/html"));
    struct Case {
        const char* path;
        std::string html;
    };
    for (const Case& c : {Case{"/bom", "caf\xC3\xA9"}, Case{"/latin", "caf\xC3\xA9"}, Case{"/utf16", "ab"},
                          Case{"/unknown", "caf\xC3\xA9"}}) {
        auto page = fetch_page_source(server.url(c.path));
        ASSERT_TRUE(page.ok()) << c.path;
        EXPECT_EQ(page->html, c.html) << c.path;
    }
    auto page = fetch_page_source(server.url("/long"));
    ASSERT_TRUE(page.ok());
    EXPECT_EQ(text::char_count(page->html), kPageSourceCharLimit);
    EXPECT_EQ(page->html.size(), 2 * kPageSourceCharLimit);
}

TEST(PageSourceFetch, TheDestinationCheckIsTheCallersChoice) {
    ScriptServer server;
    server.route("/", with_type("hello", "text/html"));
    PrivateOutbound env(false);
    EXPECT_EQ(fetch_page_source(server.url("/"), {DestinationCheck::kPublicOnly, {}}).message(),
              std::string(kPrivateDestinationText));
    EXPECT_TRUE(server.log().empty());
    auto unchecked = fetch_page_source(server.url("/"), {DestinationCheck::kNone, {}});
    ASSERT_TRUE(unchecked.ok()) << unchecked.message();
    EXPECT_EQ(unchecked->html, "hello");
}

TEST(PageSourceFetch, EveryRedirectHopIsCheckedWhenTheCheckIsOn) {
    ScriptServer server;
    server.route("/", with_type("hello", "text/html"));
    // Credentials in a URL are refused even where private destinations are allowed, so a hop
    // carrying them shows whether redirect targets are checked.
    server.route("/hop", Reply::redirect(302, "http://user:secret@127.0.0.1:" + std::to_string(server.port()) + "/"));
    PrivateOutbound env(true);
    EXPECT_EQ(fetch_page_source(server.url("/hop"), {DestinationCheck::kPublicOnly, {}}).message(),
              std::string(kCredentialsText));
    EXPECT_EQ(server.log().size(), 1u);
    auto unchecked = fetch_page_source(server.url("/hop"), {DestinationCheck::kNone, {}});
    ASSERT_TRUE(unchecked.ok()) << unchecked.message();
    EXPECT_EQ(unchecked->html, "hello");
}

TEST(PageSourceFetch, ACallThatMustGiveUpEndsItsRequestInTime) {
    ScriptServer server;
    Reply slow = Reply::text("late");
    slow.delay = std::chrono::milliseconds(3000);
    server.route("/slow", slow);
    const auto started = std::chrono::steady_clock::now();
    auto page = fetch_page_source(server.url("/slow"), {DestinationCheck::kNone, std::chrono::milliseconds(300)});
    EXPECT_FALSE(page.ok());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500));
}

}  // namespace
}  // namespace lk::network
