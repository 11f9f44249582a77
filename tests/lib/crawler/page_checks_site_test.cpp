// A crawl of the audit fixture site (tests/fixtures/audit_site), whose truth is known page by
// page: the page checks judge its pages, and its redirects, images and missing pages keep only
// the findings that fit them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/http/nginx_site.h"
#include "lib/analysis/duplicates.h"
#include "lib/crawler/crawl_site.h"

namespace lk::crawler {
namespace {

using analysis::CrawlRow;
using Paths = std::set<std::string>;

struct PrivateOutbound {
    PrivateOutbound() { ::setenv("ALLOW_PRIVATE_OUTBOUND", "true", 1); }
    ~PrivateOutbound() { ::unsetenv("ALLOW_PRIVATE_OUTBOUND"); }
};

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The labels that judge a page's own markup and headers.
const std::set<std::string> kPageCheckTabs = {
    "Page Titles", "Meta Description", "H1",  "H2",        "Content",         "Canonicals",
    "Hreflang",    "Structured Data",  "AMP", "Security",  "HTML Validation", "Accessibility"};

class AuditSite : public ::testing::Test {
protected:
    void SetUp() override {
        if (!lk::testing::NginxSite::available(false)) GTEST_SKIP() << "nginx is not installed";
        const std::string root = std::string(LARKSPAN_FIXTURES) + "/audit_site";
        site_ = std::make_unique<lk::testing::NginxSite>(lk::testing::NginxOptions{.server_config = read_file(root + "/server.conf")});
        ASSERT_TRUE(site_->ready()) << site_->output();
        site_->add_folder(root + "/www");
        // Both name the site's own address, port included.
        site_->add_page("robots.txt", "User-agent: *\nDisallow: /private.html\nSitemap: " + site_->url("/sitemap.xml") + "\n");
        site_->add_page("sitemap.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                       "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">"
                                       "<url><loc>" + site_->url("/") + "</loc></url>"
                                       "<url><loc>" + site_->url("/sitemap-only.html") + "</loc></url></urlset>\n");
        auto crawled = crawl_site(site_->url("/"), 0, std::nullopt, std::nullopt);
        ASSERT_TRUE(crawled.ok()) << crawled.message();
        rows_ = std::move(*crawled);
        // As a finished crawl does before it is stored.
        analysis::materialize_cross_row_issues(rows_);
        for (const CrawlRow& row : rows_) by_path_[row.url.substr(site_->url("").size())] = &row;
    }

    // The paths of the rows that carry `label` under `tab`.
    Paths labelled(const std::string& tab, const std::string& label) const {
        Paths out;
        for (const auto& [path, row] : by_path_) {
            auto found = row->issues.find(tab);
            if (found == row->issues.end()) continue;
            for (const std::string& l : found->second)
                if (l == label) out.insert(path);
        }
        return out;
    }

    const CrawlRow& row(const std::string& path) const {
        auto found = by_path_.find(path);
        EXPECT_NE(found, by_path_.end()) << path;
        return *found->second;
    }

    PrivateOutbound allow_;
    std::unique_ptr<lk::testing::NginxSite> site_;
    std::vector<CrawlRow> rows_;
    std::map<std::string, const CrawlRow*> by_path_;
};

TEST_F(AuditSite, PageChecksJudgeOnlyItsPages) {
    const Paths missing = {"/gone-1.html", "/gone-2.html", "/gone-3.html"};
    const Paths redirects = {"/moved", "/moved-for-now"};
    const Paths images = {"/img/square.png", "/img/square-copy.png"};
    for (const auto& group : {missing, redirects, images})
        for (const std::string& path : group) ASSERT_TRUE(by_path_.count(path)) << path;

    // Only the two pages that declare no canonical miss one; the others name themselves.
    EXPECT_EQ(labelled("Canonicals", "Missing canonical"), (Paths{"/no-canonical-1.html", "/no-canonical-2.html"}));
    EXPECT_EQ(row("/no-canonical-1.html").canonical, "");
    EXPECT_EQ(labelled("Canonicals", "Non-self canonical"), Paths{});

    // Redirects, missing pages and images keep their own findings and no page check.
    for (const auto& group : {missing, redirects, images}) {
        for (const std::string& path : group) {
            for (const auto& [tab, labels] : row(path).issues)
                EXPECT_FALSE(kPageCheckTabs.count(tab)) << path << " has " << tab << ": " << labels.front();
        }
    }
    for (const std::string& path : missing)
        EXPECT_EQ(row(path).issues.at("Response Codes"), std::vector<std::string>{"4xx client error"}) << path;
    for (const std::string& path : redirects)
        EXPECT_EQ(row(path).issues.at("Response Codes"), std::vector<std::string>{"Redirect"}) << path;

    // An image is no page: nothing of it is read as text.
    for (const std::string& path : images) {
        EXPECT_EQ(row(path).wordCount, 0u) << path;
        EXPECT_EQ(row(path).contentHash, "") << path;
        EXPECT_EQ(row(path).contentFingerprint, "") << path;
        EXPECT_GT(row(path).sizeBytes, 0u) << path;
    }
}

TEST_F(AuditSite, RobotsAndSitemapOfTheSitesOwnPortShapeTheCrawl) {
    EXPECT_EQ(by_path_.count("/private.html"), 0u);
    EXPECT_EQ(by_path_.count("/sitemap-only.html"), 1u);
}

TEST_F(AuditSite, DuplicatesAreFoundAmongPagesOnly) {
    EXPECT_EQ(labelled("Page Titles", "Duplicate title"), (Paths{"/title-a.html", "/title-b.html"}));
    EXPECT_EQ(labelled("Meta Description", "Duplicate description"),
              (Paths{"/description-a.html", "/description-b.html"}));
    EXPECT_EQ(labelled("H1", "Multiple H1"), Paths{"/two-headings.html"});
    EXPECT_EQ(row("/two-headings.html").h1Count, 2u);
    EXPECT_EQ(row("/title-a.html").h1Count, 1u);
    EXPECT_EQ(labelled("Issue Pages", "Page Titles: Duplicate title"), (Paths{"/title-a.html", "/title-b.html"}));
    // The missing pages answer one body and the two images are the same file: none of them is
    // a page, so none is a duplicate of another.
    EXPECT_EQ(labelled("Duplicates", "Exact duplicate"), Paths{});
}

}  // namespace
}  // namespace lk::crawler
