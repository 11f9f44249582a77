/*
 * Pins down the built-in application settings, the page's content security policy, the data
 * directory rule, the permitted shell operations, the scope of opened URLs and the raw window
 * icon. The policy tests turn the header text back into a map from directive to sources and
 * compare the lists element by element, so the order of sources counts as much as their presence.
 * The data directory test changes XDG_DATA_HOME and HOME for the whole process while it runs, so
 * nothing else in the process should read them at the same time.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>

#include "lib/config/app_config.h"
#include "lib/config/permissions.h"

namespace lk::config {
namespace {

TEST(AppConfig, MainWindow) {
    const auto& c = app_config();
    // Fatal on a mismatch, because the next line indexes the first window and an empty list has
    // none.
    ASSERT_EQ(c.windows.size(), 1u);
    const auto& w = c.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "Larkspan - AI Powered SEO Automation");
    EXPECT_EQ(w.width, 1440);
    EXPECT_EQ(w.height, 920);
    EXPECT_EQ(w.min_width, 1240);
    EXPECT_EQ(w.min_height, 900);
    EXPECT_FALSE(w.devtools);
    EXPECT_TRUE(w.resizable && w.decorations && w.visible && w.drag_drop && w.javascript);
    EXPECT_EQ(c.identifier, "com.velmora.larkspan");
    EXPECT_EQ(c.version, "0.1.0");
    EXPECT_EQ(c.product_name, "Larkspan");
    EXPECT_EQ(c.description, "AI-powered SEO intelligence desktop app");
}

// Splits a policy header into directive -> sources.
std::map<std::string, std::vector<std::string>> parse_policy(const std::string& header) {
    // Cuts the header at each ';' and each piece at spaces; the first word becomes the key and the
    // rest its sources, in order. "font-src 'self' data:" gives "font-src" with {"'self'",
    // "data:"}.
    std::map<std::string, std::vector<std::string>> out;
    size_t start = 0;
    while (start < header.size()) {
        size_t end = header.find(';', start);
        // The last directive needs no closing ';': its end is the header's end, and start then
        // moves past it and stops the loop.
        if (end == std::string::npos) end = header.size();
        std::string part = header.substr(start, end - start);
        std::vector<std::string> words;
        size_t p = 0;
        while (p < part.size()) {
            while (p < part.size() && part[p] == ' ') ++p;
            size_t q = part.find(' ', p);
            if (q == std::string::npos) q = part.size();
            // With trailing spaces p already stands at the end of the part, so q equals p and no
            // empty word is added.
            if (q > p) words.push_back(part.substr(p, q - p));
            p = q;
        }
        // A part with nothing but spaces, as after a final "; ", has no first word to use as a
        // key.
        if (!words.empty()) {
            // Browsers honour the first of two equal directives, while the assignment below keeps
            // the last, so a repeated one has to fail here rather than be compared wrongly.
            EXPECT_EQ(out.count(words[0]), 0u) << "directive twice: " << words[0];
            out[words[0]] = {words.begin() + 1, words.end()};
        }
        start = end + 1;
    }
    return out;
}

TEST(AppConfig, PagePolicyHasTheBuiltInDirectivesAndScriptSelfOnly) {
    // Not const, since operator[] inserts an empty list for an absent directive; the comparison
    // with the expected sources then fails.
    auto policy = parse_policy(page_content_security_policy());
    using V = std::vector<std::string>;
    EXPECT_EQ(policy["base-uri"], V{"'none'"});
    EXPECT_EQ(policy["default-src"], V{"'self'"});
    // The extra parentheses keep the macro from taking the comma inside the braces as an argument
    // separator; one-element lists do without.
    EXPECT_EQ(policy["font-src"], (V{"'self'", "data:"}));
    EXPECT_EQ(policy["frame-ancestors"], V{"'none'"});
    EXPECT_EQ(policy["img-src"],
              (V{"'self'", "asset:", "http://asset.localhost", "blob:", "data:"}));
    EXPECT_EQ(policy["object-src"], V{"'none'"});
    EXPECT_EQ(policy["style-src"], (V{"'self'", "'unsafe-inline'"}));
    // No hash, no nonce, no 'unsafe-inline': an inline script added to the page never runs.
    EXPECT_EQ(policy["script-src"], V{"'self'"});
    const auto& connect = policy["connect-src"];
    // Must stop the test on a mismatch: the lines below reach up to index 7.
    ASSERT_EQ(connect.size(), 8u);
    EXPECT_EQ((V{connect.begin(), connect.begin() + 6}),
              (V{"ipc:", "http://ipc.localhost", "http://localhost:18080", "http://127.0.0.1:18080",
                 "http://localhost:18081", "http://127.0.0.1:18081"}));
    // rfind with position 0 can match only at the very start, which makes this a prefix test.
    EXPECT_EQ(connect[6].rfind("https://", 0), 0u);
    EXPECT_EQ(connect[7].rfind("https://", 0), 0u);
    // Nine is exactly the number of directives looked up above, so an additional one in the header
    // fails here.
    EXPECT_EQ(policy.size(), 9u);
}

// One setting text with the normalized origin expected from it.
struct OriginCase {
    const char* text;
    const char* origin;  // nullptr: refused
};

// The page's policy follows this setting, so nothing but this machine's own http service may
// pass: no other host, scheme, path, credentials or look-alike name.
TEST(AppConfig, WebServiceOriginIsALoopbackHttpOriginOnly) {
    const OriginCase cases[] = {
        {"http://127.0.0.1:18080", "http://127.0.0.1:18080"},
        {"http://127.0.0.1:43117/", "http://127.0.0.1:43117"},
        {"HTTP://LocalHost:0080", "http://localhost:80"},
        {"http://localhost", "http://localhost"},
        {"https://127.0.0.1:18080", nullptr},
        {"http://example.com:18080", nullptr},
        {"http://127.0.0.1.example.com:1", nullptr},
        {"http://localhost.:1", nullptr},
        {"http://127.0.0.2:1", nullptr},
        {"http://[::1]:1", nullptr},
        {"http://user@127.0.0.1:1", nullptr},
        {"http://127.0.0.1:1/api", nullptr},
        {"http://127.0.0.1:1?x", nullptr},
        {"http://127.0.0.1:0", nullptr},
        {"http://127.0.0.1:65536", nullptr},
        {"http://127.0.0.1:", nullptr},
        {"http://127.0.0.1:+1", nullptr},
        {"http://127.0.0.1:18080 https://evil.example", nullptr},
        {"http://127.0.0.1:18080;script-src *", nullptr},
        {"127.0.0.1:18080", nullptr},
    };
    for (const auto& c : cases) {
        auto parsed = parse_web_service_origin(c.text);
        if (c.origin) {
            ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.message();
            EXPECT_EQ(*parsed, c.origin);
        } else {
            ASSERT_FALSE(parsed.ok()) << c.text;
            EXPECT_EQ(parsed.message(),
                      std::string("LARKSPAN_WEB_SERVICE must be a loopback http origin such as "
                                  "http://127.0.0.1:18080 or http://localhost:PORT, not \"") + c.text + "\"");
        }
    }
}

TEST(AppConfig, PagePolicyAllowsTheWebServiceAtItsOriginInPlaceOfTheBuiltInOne) {
    // auto copies the list out of the temporary map, which is gone after this statement; a
    // reference would dangle.
    auto connect = parse_policy(page_content_security_policy("http://localhost:43117"))["connect-src"];
    auto built_in = parse_policy(page_content_security_policy())["connect-src"];
    ASSERT_EQ(connect.size(), built_in.size());
    // One setting replaces a pair of sources: both loopback names are allowed with the chosen
    // port, localhost first, whichever of them was given.
    EXPECT_EQ(connect[2], "http://localhost:43117");
    EXPECT_EQ(connect[3], "http://127.0.0.1:43117");
    for (std::size_t i = 0; i < connect.size(); ++i) {
        if (i != 2 && i != 3) {
            EXPECT_EQ(connect[i], built_in[i]);
        }
    }
    // Port 18081 remains, as positions 4 and 5 must equal the built-in ones; only the replaced
    // port has to be gone.
    for (const auto& source : connect) EXPECT_EQ(source.find("18080"), std::string::npos) << source;
    // Every other directive is the built-in one.
    auto other = parse_policy(page_content_security_policy("http://127.0.0.1:43117"));
    auto plain = parse_policy(page_content_security_policy());
    // Taken out of both maps so that the comparison covers the remaining directives as a whole.
    other.erase("connect-src");
    plain.erase("connect-src");
    EXPECT_EQ(other, plain);
}

TEST(AppConfig, UpdateEndpointIsOnTheMakersSite) {
    const auto& c = app_config();
    // Both indexes are positions in the settings, so adding a directive before the third or a
    // source before the seventh changes what is compared.
    EXPECT_EQ(c.update_endpoint, c.csp[2].sources[6] + "/api/larkspan/releases/latest.json");
}

// A null xdg or home unsets the variable, whereas "" sets it to an empty value; the two are
// separate inputs.
struct EnvCase {
    const char* xdg;
    const char* home;
    const char* expected;  // nullptr: "unknown path"
};

TEST(AppConfig, DataDirectory) {
    const EnvCase cases[] = {
        {"/tmp/xdg", "/home/u", "/tmp/xdg/com.velmora.larkspan"},
        {"/tmp/xdg/", "/home/u", "/tmp/xdg/com.velmora.larkspan"},
        {nullptr, "/home/u", "/home/u/.local/share/com.velmora.larkspan"},
        // A relative XDG_DATA_HOME is not a data directory; the home default applies.
        {"rel/dir", "/home/u", "/home/u/.local/share/com.velmora.larkspan"},
        {"", "/home/u", "/home/u/.local/share/com.velmora.larkspan"},
        // Only XDG_DATA_HOME must be absolute; HOME is taken as it is.
        {nullptr, "rel/home", "rel/home/.local/share/com.velmora.larkspan"},
        {nullptr, nullptr, nullptr},
        {"rel", "", nullptr},
    };
    // Copied into strings before the first setenv, which may invalidate the pointer getenv
    // returned.
    std::string saved_xdg = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    for (const auto& c : cases) {
        // The final 1 makes setenv overwrite; without it each case would keep the value left by
        // the one before.
        c.xdg ? setenv("XDG_DATA_HOME", c.xdg, 1) : unsetenv("XDG_DATA_HOME");
        c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
        auto dir = app_data_dir();
        if (c.expected) {
            ASSERT_TRUE(dir.ok()) << dir.message();
            EXPECT_EQ(*dir, c.expected);
        } else {
            ASSERT_FALSE(dir.ok());
            EXPECT_EQ(dir.message(), "unknown path");
        }
    }
    saved_xdg.empty() ? unsetenv("XDG_DATA_HOME") : setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);
    setenv("HOME", saved_home.c_str(), 1);
}

TEST(Permissions, TableHasNinetyNineOperationsByGroup) {
    const auto& ops = permitted_shell_operations();
    std::set<std::string> unique(ops.begin(), ops.end());
    EXPECT_EQ(ops.size(), 99u);
    EXPECT_EQ(unique.size(), ops.size());
    std::map<std::string, int> per_group;
    for (const auto& op : ops) {
        ASSERT_EQ(op.rfind("plugin:", 0), 0u) << op;
        // Takes the text between "plugin:", seven characters long, and '|'. In
        // "plugin:event|listen" the bar is at 12, so 12 - 7 = 5 characters give "event".
        per_group[op.substr(7, op.find('|') - 7)]++;
    }
    // The group counts add up to the 99 above, so a new operation means changing both numbers.
    EXPECT_EQ(per_group, (std::map<std::string, int>{
                             {"app", 8}, {"event", 4}, {"image", 5}, {"menu", 22}, {"opener", 2},
                             {"path", 8}, {"process", 1}, {"resources", 1}, {"tray", 12},
                             {"updater", 4}, {"webview", 4}, {"window", 28}}));
}

TEST(Permissions, OperationsTheInterfaceUsesArePermittedAndOthersAreNot) {
    for (const char* op :
         {"plugin:event|listen", "plugin:event|unlisten", "plugin:resources|close",
          "plugin:updater|check", "plugin:updater|download", "plugin:updater|install",
          "plugin:updater|download_and_install", "plugin:process|restart",
          "plugin:opener|open_url", "plugin:opener|open_path", "plugin:window|title"})
        EXPECT_TRUE(shell_operation_permitted(op)) << op;
    // Besides real operations outside the table, this covers a missing bar, an empty operation
    // name, a group in capitals and a name without the plugin prefix.
    for (const char* op :
         {"plugin:window|set_title", "plugin:window|close", "plugin:window|set_size",
          "plugin:window|hide", "plugin:fs|read_file", "plugin:shell|execute",
          "plugin:http|fetch", "plugin:clipboard-manager|write_text", "plugin:dialog|open",
          "plugin:opener|reveal_item_in_dir", "plugin:event", "plugin:event|", "",
          "plugin:EVENT|listen", "load_selected_project"})
        EXPECT_FALSE(shell_operation_permitted(op)) << op;
    EXPECT_EQ(not_allowed_text("plugin:window|set_title"),
              "Command plugin:window|set_title not allowed by ACL");
}

TEST(Permissions, OpenUrlScopeIsHttpsOnly) {
    // The scheme matches in either case, but as the next list shows, a leading space or a single
    // slash is enough to refuse.
    for (const char* url : {"https://example.com/", "https://example.com/a?b#c", "HTTPS://x.org"})
        EXPECT_TRUE(open_url_in_scope(url)) << url;
    for (const char* url : {"http://example.com/", "mailto:a@b.c", "file:///etc/passwd",
                            "tel:+100", "javascript:alert(1)", "https:/x", " https://x", ""})
        EXPECT_FALSE(open_url_in_scope(url)) << url;
}

}  // namespace
}  // namespace lk::config

#include "lib/config/window_icon.h"

namespace lk::config {
namespace {

TEST(WindowIcon, RawRgbaOfTheLogo) {
    const auto& icon = window_icon_rgba();
    ASSERT_EQ(icon.size(), 4096u);
    // Pixels lie row by row, four bytes each: pixel(16, 2) starts at (2 * 32 + 16) * 4 = 320. Byte
    // 3 is alpha and byte 1 green, and the last pixel ends exactly at byte 4096.
    auto pixel = [&](int x, int y) { return &icon[static_cast<size_t>((y * 32 + x) * 4)]; };
    EXPECT_EQ(pixel(0, 0)[3], 0);    // rounded corners are transparent
    EXPECT_EQ(pixel(31, 31)[3], 0);
    EXPECT_EQ(pixel(16, 2)[3], 255);  // the square is opaque
    EXPECT_EQ(pixel(16, 2)[1], 0x1d);
    EXPECT_EQ(pixel(16, 19)[1], 0xbd);  // the dot
}

}  // namespace
}  // namespace lk::config
