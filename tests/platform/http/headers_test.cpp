#include "platform/http/headers.h"

#include <gtest/gtest.h>

#include "platform/http/status.h"

namespace lk::http {
namespace {

TEST(Headers, SetReplacesEveryValueOfTheNameInPlace) {
    Headers h{{"User-Agent", "a"}, {"X-One", "1"}, {"user-agent", "b"}};
    h.set("USER-AGENT", "c");
    EXPECT_EQ(h.entries(), (std::vector<Header>{{"USER-AGENT", "c"}, {"X-One", "1"}}));
    h.add("x-one", "2");
    EXPECT_EQ(h.all("X-ONE"), (std::vector<std::string_view>{"1", "2"}));
    EXPECT_EQ(*h.first("x-one"), "1");
}

TEST(Headers, FirstTextCountsAnInvalidFirstValueAsMissing) {
    Headers h{{"Content-Type", "text/html; charset=\xC3\xA9"}, {"Content-Type", "text/plain"},
              {"X-Tab", "a\tb"}};
    EXPECT_FALSE(h.first_text("content-type"));
    EXPECT_EQ(h.first_text("x-tab"), "a\tb");
    EXPECT_FALSE(h.first_text("missing"));
}

TEST(Headers, NameAndValueValidation) {
    EXPECT_TRUE(validate_header_name("X-Custom_1!").ok());
    for (const char* bad : {"", "Bad Name", "Na:me", "N\xC3\xA9"})
        EXPECT_FALSE(validate_header_name(bad).ok()) << bad;
    EXPECT_TRUE(validate_header_value("a\tb \xC3\xA9").ok());
    for (const char* bad : {"a\rb", "a\nb", "a\x7f"})
        EXPECT_FALSE(validate_header_value(bad).ok()) << bad;
}

TEST(Status, ReasonPhrases) {
    EXPECT_EQ(status_line_text(503), "503 Service Unavailable");
    EXPECT_EQ(status_line_text(401), "401 Unauthorized");
    EXPECT_EQ(status_line_text(299), "299 <unknown status code>");
    EXPECT_FALSE(reason_phrase(0));
}

}  // namespace
}  // namespace lk::http
