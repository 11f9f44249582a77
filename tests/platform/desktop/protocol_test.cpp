#include <gtest/gtest.h>

#include "platform/desktop/protocol.h"

namespace lk::desktop {
namespace {

TEST(BridgeProtocol, RepliesCarryJsonValuesAndQuotedMessages) {
    EXPECT_EQ(reply_json(true, "\"\""), R"({"ok":true,"value":""})");
    EXPECT_EQ(reply_json(true, "null"), R"({"ok":true,"value":null})");
    EXPECT_EQ(reply_json(true, ""), R"({"ok":true,"value":null})");
    EXPECT_EQ(reply_json(false, "Command nope not found"),
              R"({"ok":false,"message":"Command nope not found"})");
    EXPECT_EQ(reply_json(false, "invalid args `projectId` for command `x`: \"a\"\n\\"),
              R"({"ok":false,"message":"invalid args `projectId` for command `x`: \"a\"\n\\"})");
}

TEST(BridgeProtocol, QuotingEscapesControlsAndScriptLineBreaks) {
    EXPECT_EQ(json_quote(std::string("a\0b", 3)), R"("a\u0000b")");
    EXPECT_EQ(json_quote("\x1f\t\r\b\f"), R"("\u001f\t\r\b\f")");
    EXPECT_EQ(json_quote("x\xE2\x80\xA8y\xE2\x80\xA9"), R"("x\u2028y\u2029")");
    EXPECT_EQ(json_quote("caf\xC3\xA9 </script>"), "\"caf\xC3\xA9 </script>\"");
}

TEST(BridgeProtocol, EventsNameTheirListener) {
    EXPECT_EQ(event_json(3, "crawl-job-finished", 9, R"({"jobId":"crawl-1"})"),
              R"({"handler":3,"event":"crawl-job-finished","id":9,"payload":{"jobId":"crawl-1"}})");
    EXPECT_EQ(event_json(1, "e", 2, ""), R"({"handler":1,"event":"e","id":2,"payload":null})");
}

TEST(BridgeProtocol, OnlyTheApplicationsOwnOriginIsTrusted) {
    struct Case {
        const char* uri;
        bool own;
    } cases[] = {
        {"larkspan://localhost/index.html", true},
        {"larkspan://localhost/", true},
        {"larkspan://localhost", true},
        {"larkspan://localhost.evil.example/", false},
        {"larkspan://localhostx/", false},
        {"larkspan://other/", false},
        {"https://localhost/", false},
        {"http://larkspan://localhost/", false},
        {"about:blank", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_app_uri(c.uri, "larkspan", "localhost"), c.own) << c.uri;
}

TEST(BridgeProtocol, ShellOperationsAreTheirOwnNamespace) {
    EXPECT_TRUE(is_shell_operation("plugin:event|listen"));
    EXPECT_TRUE(is_shell_operation("plugin:window|set_title"));
    EXPECT_FALSE(is_shell_operation("load_selected_project"));
    EXPECT_FALSE(is_shell_operation("Plugin:event|listen"));
}

}  // namespace
}  // namespace lk::desktop
