/*
 * Pins down the findings that the HTML and AMP validation adds to an audit, including their
 * wording and mostly their order. Pages are written as short strings, parsed, and passed on both
 * as raw text and as a document. HTML findings and AMP findings go to separate lists, and a page
 * gets AMP findings only if its html tag marks it as AMP. Validation appends to whatever the audit
 * already holds, so callers can run it on an audit that other checks have filled.
 */
#include "lib/analysis/html_validation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lk::analysis {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Messages = std::vector<std::string>;

// Raw text and document must come from the same page, as the validation takes both; the audit
// starts empty, so what it returns stems from this call alone.
TechnicalAudit validate(const std::string& html) {
    TechnicalAudit audit;
    auto document = lk::html::Document::parse(html);
    validate_html_and_amp(html, document, audit);
    return audit;
}

// Supplies the encoding and title, leaving the doctype as the only thing a case can get wrong.
constexpr const char* kHead = "<meta charset=utf-8><title>T</title>";

TEST(HtmlValidation, DoctypeWindow) {
    const std::string comment40 = "<!--" + std::string(33, 'c') + "-->";  // 40 bytes
    const std::string e_acute = "\xC3\xA9";
    // The window is 32 bytes, and "<!DOCTYPE html" without its closing bracket takes 14. A comment
    // of 4 + 11 + 3 = 18 bytes before it ends exactly at 32 and is found; one more letter makes 33
    // and is not. In the case with the accented letter, 4 + 27 = 31 bytes precede a two-byte
    // character, so the cut would split it.
    const std::pair<std::string, bool> cases[] = {
        {"\n\n  \t<!DOCTYPE html><html>", true},
        {"\xE2\x80\x83<!doctype HTML>", true},  // leading Unicode white space is skipped
        {"<html>", false},
        {comment40 + "<!DOCTYPE html>", false},
        {"<!--" + std::string(11, 'c') + "--><!DOCTYPE html>", true},  // 18 bytes before it
        {"<!--" + std::string(12, 'c') + "--><!DOCTYPE html>", false},
        // Byte 32 inside a character: the whole text is searched.
        {"<!--" + std::string(27, 'c') + e_acute + "-->" + comment40 + "<!DOCTYPE html>", true},
        {"<!DOCTYPE>", false},
    };
    // The two checks together demand either no finding at all or exactly the doctype message, so
    // an unrelated finding fails the case.
    for (const auto& [html, found] : cases) {
        Messages issues = validate(html + kHead).htmlIssues;
        EXPECT_EQ(issues == Messages{"Missing HTML5 doctype"}, !found) << html;
        EXPECT_EQ(issues.empty(), found) << html;
    }
}

TEST(HtmlValidation, DocumentStructure) {
    struct Case {
        std::string html;
        Messages expected;
    };
    const std::string doctype = "<!DOCTYPE html>";
    // A content-type meta element counts as an encoding declaration even without a charset part.
    // In the ID case the parser keeps the first of two id attributes, the empty ID is ignored and
    // X differs from x, which leaves x occurring twice. The last case fixes the order: doctype,
    // title, encoding.
    const Case cases[] = {
        {doctype + "<title>a</title><title>b</title><meta charset=utf-8>", {"Multiple title elements (2)"}},
        {doctype + "<meta charset=utf-8>", {"Missing title element"}},
        {doctype + std::string(kHead) +
             "<link rel=canonical href=/a><link rel=canonical href=/b><link rel=canonical href=/c>",
         {"Multiple canonical links (3)"}},
        {doctype + "<title>T</title><meta http-equiv=content-type content='text/html; charset=utf-8'>", {}},
        {doctype + "<title>T</title><meta http-equiv=Content-Type content='text/html'>", {}},
        {doctype + "<title>T</title>", {"Missing character encoding declaration"}},
        {doctype + std::string(kHead) + "<p id=x id=y><b id=''></b><i id=X></i><i id=x></i>",
         {"Duplicate element IDs: x"}},
        {"<title>a</title><title>b</title>",
         {"Missing HTML5 doctype", "Multiple title elements (2)", "Missing character encoding declaration"}},
    };
    for (const auto& c : cases) EXPECT_EQ(validate(c.html).htmlIssues, c.expected) << c.html;
}

TEST(HtmlValidation, DuplicateIdsListEachOnce) {
    // a occurs three times and b twice, so both are named once in a single message; c is unique
    // and the repeated empty ID does not count. The order of the names is left open.
    Messages issues = validate(std::string("<!DOCTYPE html>") + kHead +
                               "<p id=a><p id=b><p id=a><p id=a><p id=c><p id=b><p id=''><p id=''>")
                          .htmlIssues;
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_THAT(issues[0], ::testing::AnyOf("Duplicate element IDs: a, b", "Duplicate element IDs: b, a"));
}

// Meets all the head requirements for AMP, so that a test sees only the findings its own additions
// cause.
constexpr const char* kAmpHead =
    "<meta charset=utf-8><title>T</title><link rel=canonical href=https://a.example/>"
    "<script async src=https://cdn.ampproject.org/v0.js></script><style amp-boilerplate>body{}</style>";

TEST(HtmlValidation, AmpDetection) {
    // amp counts as a separate word in the html tag, in any case and even inside an attribute
    // value, but not as part of amp-page or in the text of the page.
    const std::pair<std::string, bool> cases[] = {
        {"<!DOCTYPE html><html \xE2\x9A\xA1 lang=en>", true},
        {"<!DOCTYPE html><html AMP>", true},
        {"<!DOCTYPE html><html lang=en amp=''>", true},
        {"<!DOCTYPE html><html class=amp-page>", false},
        {"<!DOCTYPE html><html data-x='a amp'>", true},
        {"<!DOCTYPE html><html lang=en>", false},
        {"<!DOCTYPE html><p>no html tag amp</p>", false},
    };
    for (const auto& [start, amp] : cases) {
        // The page breaks several AMP rules on purpose: once it is taken for AMP it must have
        // findings, so a non-empty list stands for detection.
        TechnicalAudit audit = validate(start + "<head><img src=a.png>");
        EXPECT_EQ(!audit.ampIssues.empty(), amp) << start;
    }
}

TEST(HtmlValidation, AmpChecks) {
    // Of the scripts, the runtime, both JSON-LD blocks, whatever the case of their type, and the
    // one with custom-element are allowed. Only the inline script is counted, hence 1.
    TechnicalAudit audit = validate(std::string("<!DOCTYPE html><html amp><head>") + kAmpHead +
                                    "<script type=application/ld+json>{}</script>"
                                    "<script type=APPLICATION/LD+JSON>{}</script>"
                                    "<script async custom-element=amp-carousel "
                                    "src=https://cdn.ampproject.org/v0/amp-carousel-0.1.js></script>"
                                    "</head><body><img><img><img><img><script>var x;</script>");
    EXPECT_THAT(audit.ampIssues, ElementsAre("4 img elements should use amp-img",
                                             "1 custom scripts are not allowed in AMP"));
    EXPECT_THAT(audit.htmlIssues, IsEmpty());

    // Neither script is the runtime: one uses http and the other lacks the path. Both therefore
    // count as custom scripts, besides the runtime being reported as missing.
    audit = validate("<!DOCTYPE html><html amp><head><meta charset=utf-8><title>T</title>"
                     "<script src=http://cdn.ampproject.org/v0.js></script><script src=https://cdn.ampproject.org></script>");
    EXPECT_THAT(audit.ampIssues, ElementsAre("AMP document is missing a canonical link", "AMP runtime script is missing",
                                             "AMP boilerplate style is missing",
                                             "2 custom scripts are not allowed in AMP"));

    // Three canonical links satisfy the canonical rule while being an HTML finding.
    audit = validate(std::string("<!DOCTYPE html><html amp><head>") + kAmpHead +
                     "<link rel=canonical href=/b><link rel=canonical href=/c>");
    EXPECT_THAT(audit.htmlIssues, ElementsAre("Multiple canonical links (3)"));
    EXPECT_THAT(audit.ampIssues, IsEmpty());

    // A page that is not AMP never gets AMP findings.
    audit = validate("<!DOCTYPE html><html><head><title>T</title><meta charset=utf-8></head><img><script>1</script>");
    EXPECT_THAT(audit.ampIssues, IsEmpty());
}

TEST(HtmlValidation, OnlyAppends) {
    const std::string html = "<html amp><p id=a><p id=a>";
    auto document = lk::html::Document::parse(html);
    TechnicalAudit audit;
    audit.grammarError = "kept";
    audit.htmlIssues = {"earlier"};
    validate_html_and_amp(html, document, audit);
    const size_t html_count = audit.htmlIssues.size();
    const size_t amp_count = audit.ampIssues.size();
    validate_html_and_amp(html, document, audit);
    // The first count includes "earlier". With four findings per run it is 5, and the second run
    // makes it 9, which is 2 * 5 - 1. The AMP list started empty, so it simply doubles.
    EXPECT_EQ(audit.htmlIssues.size(), 2 * html_count - 1);
    EXPECT_EQ(audit.ampIssues.size(), 2 * amp_count);
    EXPECT_EQ(audit.htmlIssues[0], "earlier");
    EXPECT_EQ(audit.grammarError, "kept");
    EXPECT_TRUE(audit.hreflangIssues.empty());
}

TEST(CountSelectorMatches, CountsAndRefusals) {
    auto document = lk::html::Document::parse("<p class=a><p class=a><div><p></div>");
    EXPECT_EQ(count_selector_matches(document, "p"), 3u);
    EXPECT_EQ(count_selector_matches(document, "p.a"), 2u);
    // A selector that cannot be parsed gives 0, just as one without matches does, so callers
    // cannot tell the two apart.
    EXPECT_EQ(count_selector_matches(document, "!!"), 0u);
    EXPECT_EQ(count_selector_matches(document, "span"), 0u);
}

}  // namespace
}  // namespace lk::analysis
