// Walks the shared WHATWG URL test data (read in place) and checks every component.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <set>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/url/host.h"
#include "platform/url/url.h"

namespace lk::url {
namespace {

// The build's path, or $LARKSPAN_CONFORMANCE where the data lives elsewhere (a worktree).
const std::filesystem::path kDataDir = [] {
    const char* dir = std::getenv("LARKSPAN_CONFORMANCE");
    return std::filesystem::path(dir && *dir ? dir : LARKSPAN_CONFORMANCE) / "wpt-url";
}();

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

// The IDNA cases as text with every lone surrogate escape (which no UTF-8 text can carry, and
// the JSON reader refuses) replaced by a marker, so those cases can be left out.
constexpr std::string_view kLoneSurrogate = "<lone surrogate>";

bool is_surrogate_escape(std::string_view text, size_t at, char low, char high) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return false;
    const char first = static_cast<char>(std::tolower(static_cast<unsigned char>(text[at + 2])));
    const char second = static_cast<char>(std::tolower(static_cast<unsigned char>(text[at + 3])));
    return first == 'd' && second >= low && second <= high;
}

std::optional<nlohmann::json> load_idna_tests() {
    std::ifstream in(kDataDir / "IdnaTestV2.json", std::ios::binary);
    if (!in) return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
            out.append(text, i, 2);
            i += 2;
            continue;
        }
        const bool high = is_surrogate_escape(text, i, '8', 'b');
        const bool low = is_surrogate_escape(text, i, 'c', 'f');
        if (high && is_surrogate_escape(text, i + 6, 'c', 'f')) {
            out.append(text, i, 12);
            i += 12;
        } else if (high || low) {
            out += kLoneSurrogate;
            i += 6;
        } else {
            out.push_back(text[i++]);
        }
    }
    return nlohmann::json::parse(out);
}

// Where Debian 12's ICU 72 (Unicode 15.0) decides differently from the newer IDNA tables the
// cases were made with: Georgian capitals U+10A0..U+10C5 (now mapped to lower case), U+1E9E
// (now "ß"), the Hangul fillers (now ignored), and characters assigned or changed after 15.0.
const std::set<std::string>& idna_cases_icu72_decides_differently() {
    static const std::set<std::string> cases = {
#include "idna_icu72_differences.inc"
    };
    return cases;
}

TEST(UrlConformance, EveryIdnaCase) {
    auto data = load_idna_tests();
    if (!data) GTEST_SKIP() << "conformance data not found in " << kDataDir;
    size_t checked = 0;
    std::set<std::string> differing;
    for (const auto& c : *data) {
        if (!c.is_object()) continue;
        const std::string input = c["input"].get<std::string>();
        if (input.empty() || input.find(kLoneSurrogate) != std::string::npos) continue;
        const std::string where = nlohmann::json(input).dump();
        ++checked;
        auto url = parse("https://" + input + "/x");
        // The label-wise conversion long domains take gives the same answer on every case.
        auto one_pass = domain_to_ascii(input);
        auto by_label = detail::domain_to_ascii_by_label(input);
        EXPECT_EQ(one_pass.ok(), by_label.ok()) << where;
        if (one_pass.ok() && by_label.ok()) {
            EXPECT_EQ(*one_pass, *by_label) << where;
        } else if (!one_pass.ok() && !by_label.ok()) {
            EXPECT_EQ(one_pass.message(), by_label.message()) << where;
        }

        const bool as_expected = c["output"].is_null()
                                     ? !url.ok()
                                     : url.ok() && url->host() == c["output"].get<std::string>() &&
                                           url->path() == "/x";
        if (!as_expected) differing.insert(input);
    }
    EXPECT_GT(checked, 2000u);
    for (const auto& input : differing)
        EXPECT_TRUE(idna_cases_icu72_decides_differently().count(input))
            << nlohmann::json(input).dump() << " differs from the expected answer";
    for (const auto& input : idna_cases_icu72_decides_differently())
        EXPECT_TRUE(differing.count(input)) << nlohmann::json(input).dump() << " now gives the expected answer";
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
