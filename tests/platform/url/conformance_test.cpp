// Walks the shared WHATWG URL test data (read in place) and checks every component.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/url/host.h"
#include "platform/url/url.h"

namespace lk::url {
namespace {

const std::filesystem::path kDataDir = std::filesystem::path(LARKSPAN_CONFORMANCE) / "wpt-url";

std::optional<nlohmann::json> load(const char* name) {
    std::ifstream in(kDataDir / name);
    if (!in) return std::nullopt;
    return nlohmann::json::parse(in);
}

// The components as the web platform's URL object shows them.
struct Shown {
    std::string href, protocol, username, password, host, hostname, port, pathname, search, hash,
        origin;
};

Shown show(const Url& url) {
    Shown s;
    s.href = url.href();
    s.protocol = std::string(url.scheme()) + ":";
    s.username = url.username();
    s.password = url.password();
    s.hostname = url.host();
    s.port = url.port() ? std::to_string(*url.port()) : "";
    s.host = s.hostname + (url.port() ? ":" + s.port : "");
    s.pathname = url.path();
    auto q = url.query();
    s.search = q && !q->empty() ? "?" + std::string(*q) : "";
    auto f = url.fragment();
    s.hash = f && !f->empty() ? "#" + std::string(*f) : "";
    s.origin = url.origin();
    return s;
}

void expect_components(const nlohmann::json& c, const Url& url, const std::string& where) {
    Shown s = show(url);
    const std::pair<const char*, const std::string*> fields[] = {
        {"href", &s.href},         {"protocol", &s.protocol}, {"username", &s.username},
        {"password", &s.password}, {"host", &s.host},         {"hostname", &s.hostname},
        {"port", &s.port},         {"pathname", &s.pathname}, {"search", &s.search},
        {"hash", &s.hash},         {"origin", &s.origin}};
    for (const auto& [key, value] : fields) {
        if (c.contains(key)) {
            EXPECT_EQ(*value, c[key].get<std::string>()) << key << " of " << where;
        }
    }
}

TEST(UrlConformance, EveryParsingCase) {
    auto data = load("urltestdata.json");
    if (!data) GTEST_SKIP() << "conformance data not found in " << kDataDir;
    size_t cases = 0;
    for (const auto& c : *data) {
        if (!c.is_object()) continue;  // section comments
        ++cases;
        const std::string input = c["input"].get<std::string>();
        std::string where = nlohmann::json(input).dump();
        std::optional<Url> base;
        if (c.contains("base") && !c["base"].is_null()) {
            where += " against " + c["base"].dump();
            auto parsed_base = parse(c["base"].get<std::string>());
            if (!parsed_base) {
                EXPECT_TRUE(c.value("failure", false)) << "base failed to parse: " << where;
                continue;
            }
            base = *parsed_base;
        }
        auto url = parse(input, base ? &*base : nullptr);
        if (c.value("failure", false)) {
            EXPECT_FALSE(url.ok()) << "expected failure for " << where << ", got " << url->href();
            continue;
        }
        ASSERT_TRUE(url.ok()) << where << ": " << url.message();
        expect_components(c, *url, where);
        // The serialisation reads back as the same URL.
        auto again = parse(url->href());
        ASSERT_TRUE(again.ok()) << where;
        EXPECT_EQ(again->href(), url->href()) << where;
    }
    EXPECT_GT(cases, 500u);
}

// Cases whose expected answer follows a newer Unicode than Debian 12's ICU 72 (Unicode 15.0):
// later IDNA mapping tables ignore U+180E and U+206B, map U+1E9E to U+00DF instead of "ss", and
// allow U+04C0, U+2F868 and U+2183, which ICU 72 still refuses.
bool newer_unicode_than_icu(const std::string& input) {
    static const char* const kCases[] = {"look\u180Eout.net", "look\u206Bout.net",
                                         "\u04C0.com",        "\U0002F868.com",
                                         "\u2183.com",        "\u1E9E.com",
                                         "\u1E9E.foo.com"};
    for (const char* c : kCases) {
        if (input == c) return true;
    }
    return false;
}

TEST(UrlConformance, EveryDomainToAsciiCase) {
    auto data = load("toascii.json");
    if (!data) GTEST_SKIP() << "conformance data not found in " << kDataDir;
    for (const auto& c : *data) {
        if (!c.is_object()) continue;
        const std::string input = c["input"].get<std::string>();
        const std::string where = nlohmann::json(input).dump();
        if (newer_unicode_than_icu(input)) continue;
        // As a host of a special URL and of a URL's host alone.
        auto url = parse("https://" + input + "/x");
        auto host = parse_host(input);
        if (c["output"].is_null()) {
            EXPECT_FALSE(url.ok()) << where << " gave " << url->href();
            EXPECT_FALSE(host.ok()) << where;
            continue;
        }
        const std::string expected = c["output"].get<std::string>();
        if (!url.ok() || !host.ok()) {
            ADD_FAILURE() << where << ": " << url.message();
            continue;
        }
        EXPECT_EQ(url->host(), expected) << where;
        EXPECT_EQ(url->path(), "/x") << where;
        EXPECT_EQ(host->text, expected) << where;
    }
}

// The setters the crawler uses, against the shared setter cases for the same components.
TEST(UrlConformance, QueryFragmentAndPathSetters) {
    auto data = load("setters_tests.json");
    if (!data) GTEST_SKIP() << "conformance data not found in " << kDataDir;
    for (const char* setter : {"search", "hash", "pathname"}) {
        for (const auto& c : (*data)[setter]) {
            const std::string href = c["href"].get<std::string>();
            std::string value = c["new_value"].get<std::string>();
            const std::string where = std::string(setter) + " " + nlohmann::json(value).dump() +
                                      " on " + nlohmann::json(href).dump();
            auto url = parse(href);
            ASSERT_TRUE(url.ok()) << where;
            const std::string_view v = value;
            if (std::string(setter) == "pathname") {
                url->set_path(v);
            } else {
                // The web platform's setters read "" as removal and drop one leading ?/#.
                const char lead = std::string(setter) == "search" ? '?' : '#';
                std::optional<std::string_view> part;
                if (!v.empty()) part = v.front() == lead ? v.substr(1) : v;
                if (std::string(setter) == "search") {
                    url->set_query(part);
                } else {
                    url->set_fragment(part);
                }
            }
            expect_components(c["expected"], *url, where);
            auto again = parse(url->href());
            ASSERT_TRUE(again.ok()) << where;
            EXPECT_EQ(again->href(), url->href()) << where;
        }
    }
}

}  // namespace
}  // namespace lk::url
