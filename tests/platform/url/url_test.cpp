#include "platform/url/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/url/host.h"

namespace lk::url {
namespace {

Url must_parse(std::string_view input, const Url* base = nullptr) {
    auto url = parse(input, base);
    EXPECT_TRUE(url.ok()) << input << ": " << url.message();
    return *url;
}

TEST(Url, RecordComponents) {
    Url u = must_parse("HTTPS://User:Pa%20ss@EXAMPLE.com:8443/a/./b/../c?x=1#frag");
    EXPECT_EQ(u.href(), "https://User:Pa%20ss@example.com:8443/a/c?x=1#frag");
    EXPECT_EQ(u.scheme(), "https");
    EXPECT_EQ(u.username(), "User");
    EXPECT_EQ(u.password(), "Pa%20ss");
    EXPECT_TRUE(u.has_credentials());
    EXPECT_EQ(u.host_kind(), HostKind::domain);
    EXPECT_EQ(u.host(), "example.com");
    EXPECT_EQ(u.port(), 8443);
    EXPECT_EQ(u.path(), "/a/c");
    EXPECT_EQ(u.path_segments(), (std::vector<std::string_view>{"a", "c"}));
    EXPECT_EQ(u.query(), "x=1");
    EXPECT_EQ(u.fragment(), "frag");
    EXPECT_EQ(u.origin(), "https://example.com:8443");
}

TEST(Url, EmptyQueryAndFragmentDifferFromAbsentOnes) {
    Url with = must_parse("http://h/p?#");
    EXPECT_EQ(with.query(), "");
    EXPECT_EQ(with.fragment(), "");
    Url without = must_parse("http://h/p");
    EXPECT_FALSE(without.query());
    EXPECT_FALSE(without.fragment());
    EXPECT_NE(with, without);
}

TEST(Url, PortsAndDefaults) {
    Url explicit_default = must_parse("http://h:80/");
    EXPECT_EQ(explicit_default.href(), "http://h/");
    EXPECT_FALSE(explicit_default.port());
    EXPECT_EQ(explicit_default.port_or_default(), 80);
    EXPECT_EQ(must_parse("https://h/").port_or_default(), 443);
    EXPECT_EQ(must_parse("ftp://h/").port_or_default(), 21);
    EXPECT_FALSE(must_parse("sc://h/").port_or_default());
    EXPECT_EQ(must_parse("sc://h:00070/").port(), 70);
}

TEST(Url, HostKindsAndAddresses) {
    Url v4 = must_parse("http://0x7f.1/");
    EXPECT_EQ(v4.host_kind(), HostKind::ipv4);
    EXPECT_EQ(v4.host(), "127.0.0.1");
    EXPECT_EQ(v4.ipv4_address(), 0x7f000001u);

    Url v6 = must_parse("http://[::FFFF:10.0.0.1]:81/");
    EXPECT_EQ(v6.host_kind(), HostKind::ipv6);
    EXPECT_EQ(v6.host(), "[::ffff:a00:1]");
    EXPECT_EQ(v6.ipv6_address(), (Ipv6Address{0, 0, 0, 0, 0, 0xffff, 0x0a00, 0x0001}));
    EXPECT_FALSE(v6.ipv4_address());

    EXPECT_EQ(must_parse("sc://H%41st/").host_kind(), HostKind::opaque);
    EXPECT_EQ(must_parse("sc://H%41st/").host(), "H%41st");
    EXPECT_EQ(must_parse("file:///etc").host_kind(), HostKind::empty);
    EXPECT_EQ(must_parse("file://localhost/etc").host_kind(), HostKind::empty);
    EXPECT_EQ(must_parse("mailto:a@b").host_kind(), HostKind::none);
    EXPECT_EQ(must_parse("http://b%C3%BCcher.de/").host(), "xn--bcher-kva.de");
}

TEST(Url, FailuresCarryAFixedTextPerKind) {
    const std::pair<const char*, std::string_view> cases[] = {
        {"/relative", kRelativeWithoutBase},
        {"http://", kEmptyHost},
        {"http://user@/", kEmptyHost},
        {"http://h:65536/", kInvalidPort},
        {"http://h:8a/", kInvalidPort},
        {"http://a b/", kInvalidDomainCharacter},
        {"http://1.2.3.256/", kInvalidIpv4},
        {"http://[1::2::3]/", kInvalidIpv6},
        {"http://\xEF\xBF\xBD.com/", kInvalidIdn},
    };
    for (const auto& [input, message] : cases) {
        auto url = parse(input);
        ASSERT_FALSE(url.ok()) << input;
        EXPECT_EQ(url.message(), message) << input;
    }
}

TEST(Url, JoinsAgainstABase) {
    Url page = must_parse("https://example.com/dir/page.html?q=1#top");
    const std::pair<const char*, const char*> cases[] = {
        {"other.html", "https://example.com/dir/other.html"},
        {"../up", "https://example.com/up"},
        {"/root", "https://example.com/root"},
        {"?q=2", "https://example.com/dir/page.html?q=2"},
        {"#next", "https://example.com/dir/page.html?q=1#next"},
        {"", "https://example.com/dir/page.html?q=1"},
        {"//cdn.example.net/x", "https://cdn.example.net/x"},
        {"http://other/", "http://other/"},
        {"  \tsp ace\n", "https://example.com/dir/sp%20ace"},
    };
    for (const auto& [href, expected] : cases) EXPECT_EQ(must_parse(href, &page).href(), expected) << href;
}

TEST(Url, OriginOfOpaqueAndBlobUrls) {
    EXPECT_EQ(must_parse("data:text/plain,x").origin(), "null");
    EXPECT_EQ(must_parse("file:///x").origin(), "null");
    EXPECT_EQ(must_parse("blob:https://a.example:8080/uuid").origin(), "https://a.example:8080");
    EXPECT_EQ(must_parse("blob:data:x").origin(), "null");
}

TEST(Url, SettersKeepTheRestOfTheUrl) {
    Url u = must_parse("https://h/p?a=1#f");
    u.set_query(std::nullopt);
    EXPECT_EQ(u.href(), "https://h/p#f");
    u.set_query("b c'#");
    EXPECT_EQ(u.href(), "https://h/p?b%20c%27%23#f");
    EXPECT_EQ(u.fragment(), "f");
    u.set_fragment(std::nullopt);
    EXPECT_EQ(u.href(), "https://h/p?b%20c%27%23");
    u.set_query("");
    EXPECT_EQ(u.href(), "https://h/p?");
    u.set_path("/x/../y z?");
    EXPECT_EQ(u.href(), "https://h/y%20z%3F?");
    EXPECT_EQ(u.query(), "");
    u.set_fragment("a b");
    EXPECT_EQ(u.href(), "https://h/y%20z%3F?#a%20b");

    // A host-less path that starts with "//" needs "/." to read back the same.
    Url hostless = must_parse("sc:/a");
    hostless.set_path("//b");
    EXPECT_EQ(hostless.href(), "sc:/.//b");
    EXPECT_EQ(hostless.path(), "//b");
    EXPECT_EQ(must_parse(hostless.href()).path(), "//b");

    Url opaque = must_parse("mailto:x");
    opaque.set_path("/y");
    EXPECT_EQ(opaque.href(), "mailto:x");
}

TEST(Url, SetterArgumentMayComeFromTheUrlItself) {
    Url u = must_parse("https://h/p?q#frag");
    std::string_view own_query = *u.query();
    u.set_fragment(own_query);
    EXPECT_EQ(u.href(), "https://h/p?q#q");
    u.set_query(*u.fragment());
    EXPECT_EQ(u.href(), "https://h/p?q#q");
}

}  // namespace
}  // namespace lk::url

namespace lk::url {
namespace {

// The address helpers the destination policy uses on their own.
TEST(HostHelpers, AddressForms) {
    const std::pair<const char*, std::optional<uint32_t>> v4[] = {
        {"192.168.0.1", 0xC0A80001u}, {"0300.0250.0.1", 0xC0A80001u}, {"0xC0.0xA8.1", 0xC0A80001u},
        {"3232235521", 0xC0A80001u},  {"127.1.", 0x7F000001u},       {"1.2.3.4.5", std::nullopt},
        {"256.1.1.1", std::nullopt},  {"example.com", std::nullopt}, {"09.1.1.1", std::nullopt},
    };
    for (const auto& [text, expected] : v4) EXPECT_EQ(parse_ipv4(text), expected) << text;
    EXPECT_EQ(serialize_ipv4(0xC0A80001u), "192.168.0.1");

    auto mapped = parse_ipv6("::ffff:127.0.0.1");
    ASSERT_TRUE(mapped);
    EXPECT_EQ(serialize_ipv6(*mapped), "::ffff:7f00:1");
    EXPECT_EQ(serialize_ipv6(*parse_ipv6("2001:db8:0:0:1:0:0:1")), "2001:db8::1:0:0:1");
    EXPECT_EQ(serialize_ipv6(*parse_ipv6("0:0:0:0:0:0:0:0")), "::");
    EXPECT_FALSE(parse_ipv6("1:2:3:4:5:6:7"));
    EXPECT_FALSE(parse_ipv6("::1.2.3"));

    auto host = parse_host("EXAMPLE.%63om");
    ASSERT_TRUE(host.ok());
    EXPECT_EQ(host->kind, HostKind::domain);
    EXPECT_EQ(host->text, "example.com");
    EXPECT_EQ(parse_host("a b", true).message(), kInvalidDomainCharacter);
}

TEST(HostHelpers, LongInternationalDomainsConvertLabelByLabel) {
    // Past a kilobyte a domain is converted one label at a time; the answer is the one the
    // labels give together, full-stop variants and the domain-wide Bidi rule included.
    std::string input, expected;
    for (int i = 0; i < 400; ++i) {
        input += i % 2 ? "b\xC3\xBC" "cher\xE3\x80\x82" : "B\xC3\x9C" "CHER.";  // "。" and upper case
        expected += "xn--bcher-kva.";
    }
    const std::string hebrew = "\xD7\x90";
    struct Case {
        std::string domain;
        std::optional<std::string> ascii;
    };
    const Case cases[] = {
        {input + "com", expected + "com"},
        {"1a." + input + "com", "1a." + expected + "com"},  // no right-to-left label: no Bidi rule
        {input + hebrew, expected + "xn--4db"},
        {"1a." + input + hebrew, std::nullopt},  // a digit cannot start a label of a Bidi domain
        {input + hebrew + ".1a", std::nullopt},
        {input + "xn--4db.1a", std::nullopt},  // the ACE form of the same label counts too
        {input + "xn--bcher-kva.com", expected + "xn--bcher-kva.com"},
        {input + "a\xE2\x80\x8D" "b", std::nullopt},  // a joiner outside its context
        {input + "\xFF", std::nullopt},
    };
    for (const auto& c : cases) {
        auto ascii = domain_to_ascii(c.domain);
        ASSERT_EQ(ascii.ok(), c.ascii.has_value()) << c.domain.substr(c.domain.size() - 20);
        if (c.ascii) EXPECT_EQ(*ascii, *c.ascii);
        else EXPECT_EQ(ascii.message(), kInvalidIdn);
        auto by_label = detail::domain_to_ascii_by_label(c.domain);
        EXPECT_EQ(by_label.ok(), ascii.ok());
    }
}

TEST(HostHelpers, LabelByLabelBidiAgreesWithOnePass) {
    // Every domain of up to three labels drawn from left-to-right, right-to-left, Arabic-number,
    // ACE and mark-bearing labels: the domain-wide Bidi rule must come out as in one pass.
    const std::vector<std::string> labels = {
        "a", "1a", "a1", "a-", "\xD7\x90", "\xD7\x90" "1", "1\xD7\x90", "\xD9\xA1", "xn--4db",
        "a\xCC\x88", "\xD7\x90\xCC\x88", "a\xD7\x90", "\xD8\xA7" "1", "\xC3\xBC", "", "_a"};
    for (const auto& a : labels)
        for (const auto& b : labels)
            for (const auto& c : labels) {
                const std::string domain = a + "." + b + "." + c;
                auto one_pass = domain_to_ascii(domain);
                auto by_label = detail::domain_to_ascii_by_label(domain);
                ASSERT_EQ(one_pass.ok(), by_label.ok()) << domain;
                if (one_pass.ok()) EXPECT_EQ(*one_pass, *by_label) << domain;
                else EXPECT_EQ(one_pass.message(), by_label.message()) << domain;
            }
}

}  // namespace
}  // namespace lk::url
