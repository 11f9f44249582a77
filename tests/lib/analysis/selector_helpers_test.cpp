/*
 * Covers two lookups on a parsed page: the text of the first element that matches a selector, and
 * one attribute of it. Both answer with an empty string when nothing matches or the selector is
 * refused, so an empty result does not tell why. Text is normalised, whereas attribute values keep
 * their spaces and case.
 */
#include "lib/analysis/selector_helpers.h"

#include <gtest/gtest.h>

namespace lk::analysis {
namespace {

using lk::html::Document;

// Text nodes are joined with a space and runs of white space then shrink to one, so "Hel" and "lo"
// give "Hel lo" even inside a word, while "Hello " and "World" still get a single space. A comment
// splits the text around it in the same way.
TEST(SelectorHelpers, TextCases) {
    const struct {
        std::string_view page;
        std::string_view selector;
        std::string_view expected;
    } cases[] = {
        {"<title>\n  Two \n\t Words  \n</title>", "title", "Two Words"},
        {"<p>Hel<b>lo</b></p>", "p", "Hel lo"},
        {"<p>Hello <b>World</b></p>", "p", "Hello World"},
        {"<p>a<!-- c -->b</p>", "p", "a b"},
        // Text moved out of a table joins the text node before the table, as in a browser.
        {"<div><table>foo<tr><td>a</td>bar</tr></table></div>", "div", "foobar a"},
        {"<p> \n\t\xC2\xA0 </p>", "p", ""},
        {"<p></p>", "p", ""},
        {"<h1>First</h1><h1>Second</h1>", "h1", "First"},
        {"<h1>x</h1>", "h2", ""},
        {"<p>x</p>", "p[", ""},
        {"<p>x</p>", "p:hover", ""},
        {"<body><style>p{}</style>x</body>", "body", "p{} x"},
        {"", "body", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text(Document::parse(c.page), c.selector), c.expected) << c.page << " / " << c.selector;
}

// The parser stores CONTENT in lower case, so asking for "content" finds it and asking for
// "CONTENT" does not: callers must pass lower-case names. Entities arrive already decoded.
TEST(SelectorHelpers, AttrCases) {
    const struct {
        std::string_view page;
        std::string_view selector;
        std::string_view name;
        std::string_view expected;
    } cases[] = {
        {"<link rel=canonical href=/one><link rel=canonical href=/two>", "link[rel='canonical']", "href", "/one"},
        // Later matches are not consulted when the first has no such attribute.
        {"<link rel=canonical><link rel=canonical href=/two>", "link[rel='canonical']", "href", ""},
        {"<meta name=robots content=' noindex '>", "meta[name='robots']", "content", " noindex "},
        {"<meta name=description content='A &amp; B'>", "meta[name='description']", "content", "A & B"},
        {"<meta name=description content='x'>", "meta[name='description'", "content", ""},
        {"<html lang=EN-gb>", "html[lang]", "lang", "EN-gb"},
        {"<html>", "html[lang]", "lang", ""},
        {"<meta name=viewport CONTENT=w>", "meta[name='viewport']", "content", "w"},
        {"<meta name=viewport content=w>", "meta[name='viewport']", "CONTENT", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(attr(Document::parse(c.page), c.selector, c.name), c.expected) << c.page << " / " << c.selector;
}

}  // namespace
}  // namespace lk::analysis
