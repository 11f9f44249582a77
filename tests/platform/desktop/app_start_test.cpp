#include <gtest/gtest.h>

#include <stdexcept>

#include "lib/shell/app_run.h"

namespace lk::shell {
namespace {

TEST(AppContext, WindowShellIsBuiltFromTheConfiguration) {
    AppContext context = build_app_context();
    const auto& shell = context.shell;
    EXPECT_EQ(shell.scheme, "larkspan");
    EXPECT_EQ(shell.host, "localhost");
    EXPECT_EQ(shell.window.label, "main");
    EXPECT_EQ(shell.window.page, "index.html");
    EXPECT_EQ(shell.window.title, "Larkspan - AI Powered SEO Automation");
    EXPECT_EQ(shell.window.width, 1440);
    EXPECT_EQ(shell.window.height, 920);
    EXPECT_EQ(shell.window.min_width, 1240);
    EXPECT_EQ(shell.window.min_height, 900);
    EXPECT_FALSE(shell.window.devtools);
    EXPECT_EQ(shell.window.icon_rgba.size(), 4096u);
    EXPECT_NE(shell.content_security_policy.find("frame-ancestors 'none'"), std::string::npos);
    EXPECT_NE(desktop::find_asset(shell.assets, "/index.html"), nullptr);
    EXPECT_TRUE(shell.operation_permitted("plugin:event|listen"));
    EXPECT_FALSE(shell.operation_permitted("plugin:window|set_title"));
    EXPECT_EQ(shell.not_allowed_text("plugin:window|set_title"),
              "Command plugin:window|set_title not allowed by ACL");
    EXPECT_TRUE(shell.open_url_permitted("https://example.com/"));
    EXPECT_FALSE(shell.open_url_permitted("http://example.com/"));
}

TEST(AppContext, BuiltOnAThreadWithAnEightMebibyteStack) {
    size_t stack = 0;
    AppContext context = build_context_on_thread([&stack] {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        return build_app_context();
    });
    EXPECT_GE(stack, 8u * 1024u * 1024u);
    EXPECT_EQ(context.shell.window.label, "main");
}

TEST(AppContextDeathTest, APanickingBuilderEndsTheProcessWithStatus101) {
    EXPECT_EXIT(build_context_on_thread([]() -> AppContext { throw std::runtime_error("bad table"); }),
                testing::ExitedWithCode(101),
                "^the generated application context panicked during its creation: bad table\n$");
}

}  // namespace
}  // namespace lk::shell
