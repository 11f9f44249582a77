// Workbook exports opened the way a spreadsheet program opens them: the checker under
// fixtures/spreadsheet reads the file with openpyxl and reports types, panes and widths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "lib/tools/export_pieces.h"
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

// The table split into pieces as the interface sends a large export: each piece a table of its
// own with some of the rows, the first one's title and headers naming and heading the sheet.
TEST(WorkbookExports, AWorkbookInPiecesHoldsWhatTheWholeTableWrites) {
    ScratchDir scratch;
    ScopedEnv home("HOME", scratch.path().string());
    ToolsDb t;
    auto whole = export_analysis_file(t.db, "p", "whole.xlsx", crawl_table());
    ASSERT_TRUE(whole.ok()) << whole.message();

    const std::string head = R"({"title":"Site Crawl: pages/all","headers":["URL","Status","Response time","Indexable","Title","Extra"],"rows":)";
    const std::string long_text(40000, 'x');
    auto opened = open_export_in_folder(t.db, "p", "pieces.xlsx");
    ASSERT_TRUE(opened.ok()) << opened.message();
    for (const std::string& rows : {std::string(R"([["https://acme.test/",200,0.25,true,"Home – Acme",null]])"),
                                    std::string(R"([])"),
                                    R"([["https://acme.test/a",404,1.5,false,"007",{"k":[1]}],["https://acme.test/b",301,12,false,")" +
                                        long_text + R"(",""]])"}) {
        ASSERT_TRUE(append_export_piece(opened->id, head + rows + "}").ok());
    }
    auto finished = finish_export_pieces(opened->id);
    ASSERT_TRUE(finished.ok()) << finished.message();
    EXPECT_EQ(*finished, opened->path);
    // Cells, their types, the widths, the frozen and bold header: the same report.
    EXPECT_EQ(json::to_text(read_workbook(*finished)), json::to_text(read_workbook(*whole)));

    // A piece that is not a table gives the export up; nothing is left of it.
    auto bad = open_export_in_folder(t.db, "p", "bad.xlsx");
    ASSERT_TRUE(bad.ok());
    EXPECT_EQ(append_export_piece(bad->id, "[1]").message(), std::string(kInvalidWorkbookTableText) + ": expected an object");
    EXPECT_EQ(finish_export_pieces(bad->id).message(), kUnknownExportText);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(*whole).parent_path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"pieces.xlsx", "whole.xlsx"}));
}

}  // namespace
}  // namespace lk::tools
