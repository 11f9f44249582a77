#include "platform/html/parser_abort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/html/depth_guard.h"
#include "platform/html/matcher.h"

namespace lk::html {
namespace {

void aborts(void*) { std::abort(); }
void counts(void* context) { ++*static_cast<int*>(context); }

TEST(ParserAbort, AnAbortInTheCallComesBackAsFalse) {
    EXPECT_FALSE(call_recovering_from_abort(&aborts, nullptr));
    int calls = 0;
    EXPECT_TRUE(call_recovering_from_abort(&counts, &calls));
    EXPECT_EQ(calls, 1);
    // An inner call that aborts leaves the outer one going.
    struct Outer {
        bool inner_finished = true;
        int after = 0;
    } outer;
    EXPECT_TRUE(call_recovering_from_abort(
        [](void* context) {
            auto* o = static_cast<Outer*>(context);
            o->inner_finished = call_recovering_from_abort(&aborts, nullptr);
            ++o->after;
        },
        &outer));
    EXPECT_FALSE(outer.inner_finished);
    EXPECT_EQ(outer.after, 1);
    EXPECT_FALSE(call_recovering_from_abort(&aborts, nullptr));
}

TEST(ParserAbort, ThreadsRecoverEachFromItsOwnAbort) {
    std::atomic<int> recovered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&recovered] {
            for (int i = 0; i < 200; ++i) {
                if (!call_recovering_from_abort(&aborts, nullptr)) ++recovered;
                int calls = 0;
                if (!call_recovering_from_abort(&counts, &calls) || calls != 1) return;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(recovered.load(), 8 * 200);
}

TEST(ParserAbort, AnAbortAnywhereElseStillEndsTheProcess) {
    ASSERT_FALSE(call_recovering_from_abort(&aborts, nullptr));  // the handler is in place
    EXPECT_EXIT(std::abort(), testing::KilledBySignal(SIGABRT), "");
}

// Gumbo failed an assertion on this even where nothing is past any limit (svg elements named
// like table parts and selects put it in modes no HTML element explains), until the scan took
// out the tags it fails on.
constexpr std::string_view kAbortedTheParser =
    "<table><svg><tR><title><select><table></table><Select><td><title><Select><table><svg><td><title>"
    "<select></table>";

TEST(ParserAbort, APageTheParserFailedOnKeepsItsContent) {
    const std::string markup = std::string("<p id=before>a") + std::string(kAbortedTheParser) + "<p id=after>b";
    for (const size_t limit : {size_t{6}, size_t{512}, SIZE_MAX}) {
        const Document doc = Document::parse(markup, limit);
        EXPECT_EQ(select_all(doc, *parse_selector_list("p#before, p#after")).size(), 2u) << limit;
        EXPECT_EQ(select_all(doc, *parse_selector_list("table")).size(), 3u) << limit;
        EXPECT_EQ(select_all(doc, *parse_selector_list("svg")).size(), 2u) << limit;
        std::string text = doc.joined_text(doc.document_element());
        std::erase(text, ' ');
        EXPECT_EQ(text, "ab") << limit;
    }
}

// The texts of a document, in no order: a cautious reading keeps them all, though an end tag
// of an element it held back can close another one and move content.
std::vector<std::string> texts(const Document& doc) {
    std::vector<std::string> out;
    for (NodeId n = 1; n < doc.size(); ++n)
        if (doc.kind(n) == NodeKind::text) out.emplace_back(doc.data(n));
    std::sort(out.begin(), out.end());
    return out;
}

// Each reading that fails gives way to a more cautious one.
TEST(ParserAbort, AFailedReadingGivesWayToAMoreCautiousOne) {
    const std::string markup = "<table><tr><td><svg><td>a</td><circle r=1 /></svg>b</table><p class=x>c &amp; d";
    const struct {
        int failures;
        std::string_view selector;  // what tells the reading apart
        size_t matches;
    } cases[] = {
        {0, "td > svg > td:not(:empty) + circle", 1},
        {1, "td > svg > td:empty", 1},  // the svg td held back
        {2, "td > svg:empty", 1},       // the svg held back, its td an HTML cell
        {2, "tr > td + td", 1},
        {3, "svg, td, p", 0},           // one text
    };
    const std::vector<std::string> all{"a", "b", "c & d"};
    for (const auto& c : cases) {
        Document::fail_next_readings_for_testing(c.failures);
        const Document doc = Document::parse(markup);
        Document::fail_next_readings_for_testing(0);
        EXPECT_EQ(doc.parse_recovered(), c.failures > 0) << c.failures;
        EXPECT_EQ(select_all(doc, *parse_selector_list(c.selector)).size(), c.matches) << c.failures << " " << c.selector;
        if (c.failures < 3) {
            EXPECT_EQ(texts(doc), all) << c.failures;
        } else {
            EXPECT_EQ(texts(doc), std::vector<std::string>{markup}) << c.failures;
        }
    }
}

// The more cautious readings: foreign elements named like table parts, then all svg and math,
// held back as empty elements in their namespace.
TEST(ParserAbort, CautiousReadingsHoldBackForeignElements) {
    const std::string markup = "<table><svg><td>a</td><title>b</title></svg><td>c</table><math><tr/><mi>d</mi></math>";
    auto held = [&](Caution caution) {
        BoundedMarkup out;
        bound_tree_depth(markup, scan_limit(512), out, caution);
        std::string names;
        for (const HeldTag& tag : out.held) names += std::to_string(static_cast<int>(tag.ns)) + tag.name + " ";
        return names;
    };
    EXPECT_EQ(held(Caution::none), "");
    EXPECT_EQ(held(Caution::foreign_table_names), "1td ");
    EXPECT_EQ(held(Caution::no_foreign_content), "1svg 2math ");
}

}  // namespace
}  // namespace lk::html
