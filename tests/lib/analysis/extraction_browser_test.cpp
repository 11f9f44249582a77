// Runs generated extraction scripts in Debian's headless Chromium, the engine the renderer
// service uses, on a fixture page. Skipped when node, playwright-core or Chromium is missing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

#include "lib/analysis/extraction.h"
#include "platform/json/record.h"

namespace lk::analysis {
namespace {

namespace fs = std::filesystem;

// parent_path() drops the last component, so a fixtures path of tests/fixtures leads to
// tests/e2e/extraction. With a trailing slash only the slash would go.
const fs::path kE2eDir = fs::path(LARKSPAN_FIXTURES).parent_path() / "e2e" / "extraction";

struct BrowserRun {
    int exit_code = -1;
    // Standard output, followed by standard error when the exit code is not 0, so it is meant to
    // be parsed only after a run that returned 0.
    std::string out;
};

// Writes the script to a file, lets node run it on the fixture page and collects what it prints.
// The process id in the directory name keeps parallel test processes apart; calls within one
// process share the directory and must follow one another.
BrowserRun run_in_browser(const std::string& script) {
    const fs::path dir = fs::temp_directory_path() / ("larkspan-extraction-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path script_file = dir / "script.js";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before node opens it.
    std::ofstream(script_file) << script;
    // Standard error goes to a file of its own so that it cannot mix with the JSON on standard
    // output.
    const std::string command = "node '" + (kE2eDir / "run_script.mjs").string() + "' '" +
                                script_file.string() + "' '" + (kE2eDir / "page.html").string() +
                                "' 2>'" + (dir / "stderr.txt").string() + "'";
    BrowserRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
    int status = ::pclose(pipe);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Has to happen before the directory is removed, as the text explains a skip or a failed
    // assertion to the reader.
    if (run.exit_code != 0) {
        std::ifstream err(dir / "stderr.txt");
        run.out += std::string(std::istreambuf_iterator<char>(err), {});
    }
    fs::remove_all(dir);
    return run;
}

// numbered("item ", 1, 3) gives "item 1 | item 2 | item 3", the joined form expected of a list
// result; from above to gives an empty string.
std::string numbered(const std::string& prefix, int from, int to) {
    std::string out;
    for (int i = from; i <= to; ++i) out += (out.empty() ? "" : " | ") + prefix + std::to_string(i);
    return out;
}

TEST(ExtractionScriptInBrowser, EveryModeOnTheFixturePage) {
    if (std::system("command -v node >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
    // "same" occurs twice, under two modes, and the last name must survive being written into the
    // script and read back from JSON. The comment ending "long" must not swallow script text
    // placed after the expression.
    const std::vector<CrawlExtractionRule> rules = {
        // css: content, then href, then trimmed text; at most 100 elements.
        {"author", "css", "meta[name='author']"},
        {"feed", "css", "link[rel='alternate']"},
        {"heading", "css", "h1"},
        {"blank", "css", "p.empty"},
        {"prices", "css", ".price"},
        {"cssItems", "css", "#many li"},
        // xpath: node values (attributes, text nodes), else text content; at most 100 nodes.
        {"skus", "xpath", "//span[@class='price']/@data-sku"},
        {"titleText", "xpath", "//title/text()"},
        {"xpathItems", "xpath", "//ul[@id='many']/li"},
        // regex over the serialised document, case-insensitive, first group else whole match.
        {"notes", "regex", "DATA-NOTE=\"sku:([a-z0-9]+)\""},
        {"unmatchedGroup", "regex", "data-note=\"sku:(X)?[A-Z]\\d\""},
        {"regexItems", "regex", "<li>item (\\d+)</li>"},
        // javascript: the body of an async function; arrays give all their values.
        {"js150", "javascript", "return Array.from({length: 150}, (_, i) => 'v' + (i + 1));"},
        {"nothing", "javascript", "const unused = 1;"},
        {"awaited", "javascript", "await new Promise((r) => setTimeout(r, 10)); return document.querySelectorAll('li').length;"},
        {"mixed", "javascript", "return ['a', '', '  ', null, undefined, 0, ' b '];"},
        {"long", "javascript", "return 'x'.repeat(200000); // a trailing comment"},
        {"same", "css", "h1"},
        {"same", "javascript", "return 'later wins';"},
        {"quote\"back\\slash", "css", "title"},
    };
    auto script = extraction_script(rules);
    ASSERT_TRUE(script.ok()) << script.message();
    BrowserRun run = run_in_browser(*script);
    // Tested before the check for 0, which would otherwise turn the runner's request for a skip
    // into a failure.
    if (run.exit_code == 77) GTEST_SKIP() << run.out;
    ASSERT_EQ(run.exit_code, 0) << run.out;

    auto result = lk::json::from_text<std::map<std::string, std::string>>(run.out);
    ASSERT_TRUE(result.ok()) << result.message() << "\n" << run.out.substr(0, 2000);
    // "mixed" loses its empty, blank, null and undefined entries, keeps 0 and leaves the spaces of
    // ' b ' alone. "awaited" counts 150 li elements, yet "cssItems" ends at 100, while "js150"
    // keeps all 150 values. "long" is cut from 200,000 to 100,000 characters, and "nothing" still
    // gets an entry, with an empty value.
    const std::map<std::string, std::string> expected = {
        {"author", "Ada Writer"},
        {"feed", "/feed.xml"},
        {"heading", "Widget   Pro"},
        {"blank", ""},
        {"prices", "19.99 | 24.50"},
        {"cssItems", numbered("item ", 1, 100)},
        {"skus", "W-1 | W-2"},
        {"titleText", "Extraction fixture"},
        {"xpathItems", numbered("item ", 1, 100)},
        {"notes", "A1 | B2"},
        {"unmatchedGroup", "data-note=\"sku:A1\" | data-note=\"sku:B2\""},
        {"regexItems", numbered("", 1, 100)},
        {"js150", numbered("v", 1, 150)},
        {"nothing", ""},
        {"awaited", "150"},
        {"mixed", "a | 0 |  b "},
        {"long", std::string(100000, 'x')},
        {"same", "later wins"},
        {"quote\"back\\slash", "Extraction fixture"},
    };
    for (const auto& [name, value] : expected) {
        auto it = result->find(name);
        ASSERT_NE(it, result->end()) << name;
        EXPECT_EQ(it->second, value) << name;
    }
    // The 20 rules give 19 entries because "same" merges two. The loop above would not notice an
    // extra name.
    EXPECT_EQ(result->size(), expected.size());
}

TEST(ExtractionScriptInBrowser, ABadRuleAbortsTheScript) {
    if (std::system("command -v node >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
    // Building succeeds because "!!" is not blank and its mode is known; the selector fails only
    // once the browser evaluates it, and then the good rule before it does not save the run.
    auto script = extraction_script({{"ok", "css", "h1"}, {"bad", "css", "!!"}});
    ASSERT_TRUE(script.ok());
    BrowserRun run = run_in_browser(*script);
    if (run.exit_code == 77) GTEST_SKIP() << run.out;
    EXPECT_NE(run.exit_code, 0) << run.out;
}

}  // namespace
}  // namespace lk::analysis
