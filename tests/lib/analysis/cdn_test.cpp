#include "lib/analysis/cdn.h"

#include <gtest/gtest.h>

namespace lk::analysis {
namespace {

TEST(DetectCdn, RulesInOrder) {
    struct Case {
        ResponseHeaders headers;
        std::string expected;
    };
    const Case cases[] = {
        {{}, ""},
        {{{"Server", "CloudFlare"}}, "Cloudflare"},
        {{{"server", "nginx"}, {"CF-Ray", "8a1b"}}, "Cloudflare"},
        {{{"Server", "Vercel"}}, "Vercel"},
        {{{"x-vercel-id", "fra1"}, {"x-amz-cf-id", "abc"}}, "Vercel"},
        {{{"Server", "AmazonCloudFront"}}, "Amazon CloudFront"},
        {{{"Server", "AmazonS3"}}, ""},
        {{{"X-Amz-Cf-Id", ""}}, "Amazon CloudFront"},
        {{{"Server", "fastly"}}, ""},
        {{{"x-fastly-request-id", "1"}}, "Fastly"},
        {{{"Fastly-Debug-Digest", "1"}}, "Fastly"},
        {{{"Akamai-GRN", "0.1"}}, "Akamai"},
        {{{"x-akamai-transformed", "9"}}, "Akamai"},
        {{{"Server", "BunnyCDN-DE1-123"}}, "Bunny CDN"},
        {{{"cdn-pullzone", ""}}, "Bunny CDN"},
        {{{"Server", "cloudflare"}, {"Server", "vercel"}}, "Cloudflare"},
        // Only the first server header counts.
        {{{"Server", "nginx"}, {"Server", "cloudflare"}}, ""},
        // A tab is allowed inside the value.
        {{{"Server", "\tcloudflare"}}, "Cloudflare"},
    };
    for (const auto& c : cases) {
        std::string names;
        for (const auto& h : c.headers) names += h.first + "=" + h.second + ";";
        EXPECT_EQ(detect_cdn(c.headers), c.expected) << names;
    }
}

TEST(DetectCdn, NonAsciiServerHeaderCountsAsAbsent) {
    EXPECT_EQ(detect_cdn({{"Server", "cloudflare \xC3\xA9"}}), "");
    EXPECT_EQ(detect_cdn({{"Server", "cloudflare\x7F"}}), "");
    EXPECT_EQ(detect_cdn({{"Server", "cloudflare\x01"}}), "");
    // Other headers still decide.
    EXPECT_EQ(detect_cdn({{"Server", "cloudflare \x80"}, {"cdn-pullzone", "1"}}), "Bunny CDN");
}

}  // namespace
}  // namespace lk::analysis
