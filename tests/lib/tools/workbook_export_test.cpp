// Workbook exports opened the way a spreadsheet program opens them: the checker under
// fixtures/spreadsheet reads the file with openpyxl and reports types, panes and widths.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "lib/tools/exports.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "tools_support.h"

namespace lk::tools {
namespace {

using testing::ScopedEnv;
using testing::ScratchDir;
using testing::ToolsDb;

// The checker's report on `path` as JSON, or the reason it gave none.
json::Value read_workbook(const std::string& path) {
    const std::string command =
        std::string("/usr/bin/python3 " LARKSPAN_FIXTURES "/spreadsheet/read_xlsx.py '") + path + "' 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    char buffer[4096];
    while (pipe && fgets(buffer, sizeof buffer, pipe.get())) out += buffer;
    auto parsed = json::parse(out);
    EXPECT_TRUE(parsed.ok()) << out;
    return parsed.ok() ? *parsed : json::Value();
}

std::string at(const json::Value& report, const char* key) {
    const json::Value* found = report.find(key);
    return found ? json::to_text(*found) : "<missing>";
}

// A crawl's page table as the interface sends it: numbers, booleans, absent cells, texts
// that look like numbers, a nested value and one text beyond a cell's limit.
std::string crawl_table() {
    const std::string long_text(40000, 'x');
    return R"({"title":"Site Crawl: pages/all","headers":["URL","Status","Response time","Indexable","Title","Extra"],"rows":[)"
           R"(["https://acme.test/",200,0.25,true,"Home – Acme",null],)"
           R"(["https://acme.test/a",404,1.5,false,"007",{"k":[1]}],)"
           R"(["https://acme.test/b",301,12,false,")" + long_text + R"(",""]]})";
}

TEST(WorkbookExports, ACrawlTableBecomesATypedWorkbookWithAFrozenHeader) {
    ScratchDir scratch;
    ScopedEnv home("HOME", scratch.path().string());
    ToolsDb t;
    auto path = export_analysis_file(t.db, "p", "acme-crawl-all-pages.xlsx", crawl_table());
    ASSERT_TRUE(path.ok()) << path.message();
    const json::Value report = read_workbook(*path);
    EXPECT_EQ(at(report, "sheets"), R"(["Site Crawl_ pages_all"])");
    EXPECT_EQ(at(report, "frozen"), R"("A2")");
    EXPECT_EQ(at(report, "rows"), "4");
    EXPECT_EQ(at(report, "boldHeader"), "true");
    const std::string cells = at(report, "cells");
    EXPECT_EQ(cells.substr(0, cells.find(R"(,[["str","https://acme.test/b"])")),
              R"([[["str","URL"],["str","Status"],["str","Response time"],["str","Indexable"],["str","Title"],["str","Extra"]],)"
              R"([["str","https://acme.test/"],["int",200],["float",0.25],["bool",true],["str","Home – Acme"],["NoneType",null]],)"
              R"([["str","https://acme.test/a"],["int",404],["float",1.5],["bool",false],["str","007"],["str","{\"k\":[1]}"]])");
    // The long text is cut to what a cell holds rather than failing the export.
    EXPECT_NE(cells.find(R"(["str",")" + std::string(32767, 'x') + "\"]"), std::string::npos);
    EXPECT_EQ(cells.find(std::string(32768, 'x')), std::string::npos);
    // Columns follow their content within bounds: the short headers are not squeezed, the
    // long title does not take the screen.
    auto widths = json::parse(at(report, "widths"));
    ASSERT_TRUE(widths.ok());
    auto width = [&](const char* column) {
        const json::Value* found = widths->find(column);
        return found && found->is_number() ? std::stod(found->as_number().lexeme) : -1.0;
    };
    EXPECT_GT(width("A"), 20);
    EXPECT_GE(width("B"), 8);
    EXPECT_LT(width("B"), width("A"));
    EXPECT_LE(width("E"), 61);
}

TEST(WorkbookExports, AHeaderOnlyTableStillOpens) {
    ScratchDir scratch;
    ScopedEnv home("HOME", scratch.path().string());
    ToolsDb t;
    auto path = export_analysis_file(t.db, "p", "empty.XLSX", R"({"headers":["URL"],"rows":[]})");
    ASSERT_TRUE(path.ok()) << path.message();
    const json::Value report = read_workbook(*path);
    EXPECT_EQ(at(report, "sheets"), R"(["Sheet1"])");
    EXPECT_EQ(at(report, "rows"), "1");
}

TEST(WorkbookExports, ATableThatIsNotOneIsRefusedAndAnExistingFileKept) {
    ScratchDir scratch;
    ScopedEnv home("HOME", scratch.path().string());
    ToolsDb t;
    auto first = export_analysis_file(t.db, "p", "t.xlsx", R"({"headers":["A"],"rows":[[1]]})");
    ASSERT_TRUE(first.ok()) << first.message();
    const std::string before = testing::read_file(*first);
    const std::string invalid(kInvalidWorkbookTableText);
    struct Case {
        const char* content;
        std::string message;
    };
    for (const Case& c : std::vector<Case>{
             {"<table></table>", invalid + ": expected value at line 1 column 1"},
             {R"(["A"])", invalid + ": expected an object"},
             {R"({"rows":[]})", invalid + ": `headers` must be an array"},
             {R"({"headers":[1],"rows":[]})", invalid + ": every header must be a text"},
             {R"({"headers":["A"],"rows":[1]})", invalid + ": every row must be an array"},
         }) {
        EXPECT_EQ(export_analysis_file(t.db, "p", "t.xlsx", c.content).message(), c.message) << c.content;
    }
    EXPECT_EQ(testing::read_file(*first), before);
    // Other names keep their text as given.
    auto csv = export_analysis_file(t.db, "p", "t.xlsx.csv", "\xEF\xBB\xBF\"A\"");
    ASSERT_TRUE(csv.ok());
    EXPECT_EQ(testing::read_file(*csv), "\xEF\xBB\xBF\"A\"");
}

}  // namespace
}  // namespace lk::tools
