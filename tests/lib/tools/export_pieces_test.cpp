// Text exports written in pieces: the file is its pieces in order, appears under its name only
// when finished, and an export given up leaves nothing behind and an earlier file as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/tools/export_pieces.h"
#include "tools_support.h"

namespace lk::tools {
namespace {

using testing::read_file;
using testing::ScratchDir;

std::vector<std::string> listing(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ExportPieces, AFileIsItsPiecesInOrderUnderItsNameOnlyOnceFinished) {
    ScratchDir scratch;
    const auto target = scratch.path() / "crawl.csv";
    auto opened = open_export_pieces(target, "crawl.csv");
    ASSERT_TRUE(opened.ok()) << opened.message();
    EXPECT_EQ(opened->path, target.string());
    for (const char* piece : {"\xEF\xBB\xBF\"URL\"\n", "\"https://a.test/\"", "", "\n\"https://a.test/\xC3\xA9\""}) {
        ASSERT_TRUE(append_export_piece(opened->id, piece).ok());
    }
    // Meanwhile only a hidden file is there.
    const auto partial = listing(scratch.path());
    ASSERT_EQ(partial.size(), 1u);
    EXPECT_EQ(partial[0].front(), '.');

    auto path = finish_export_pieces(opened->id);
    ASSERT_TRUE(path.ok()) << path.message();
    EXPECT_EQ(read_file(target), "\xEF\xBB\xBF\"URL\"\n\"https://a.test/\"\n\"https://a.test/\xC3\xA9\"");
    EXPECT_EQ(listing(scratch.path()), std::vector<std::string>{"crawl.csv"});
    // Finished is gone: nothing more is taken under its id.
    EXPECT_EQ(append_export_piece(opened->id, "x").message(), kUnknownExportText);
    EXPECT_EQ(finish_export_pieces(opened->id).message(), kUnknownExportText);
}

TEST(ExportPieces, AnExportGivenUpLeavesTheEarlierFileAndNothingElse) {
    ScratchDir scratch;
    const auto target = scratch.path() / "crawl.json";
    auto earlier = open_export_pieces(target, "crawl.json");
    ASSERT_TRUE(earlier.ok());
    ASSERT_TRUE(append_export_piece(earlier->id, "[]").ok());
    ASSERT_TRUE(finish_export_pieces(earlier->id).ok());

    // Two exports of the same name at once each have their own partial file.
    auto first = open_export_pieces(target, "crawl.json");
    auto second = open_export_pieces(target, "crawl.json");
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_NE(first->id, second->id);
    ASSERT_TRUE(append_export_piece(first->id, "[\n  1").ok());
    ASSERT_TRUE(append_export_piece(second->id, "[\n  2").ok());
    EXPECT_EQ(listing(scratch.path()).size(), 3u);
    cancel_export_pieces(first->id);
    cancel_export_pieces(second->id);
    cancel_export_pieces(second->id);  // once more: no failure
    EXPECT_EQ(read_file(target), "[]");
    EXPECT_EQ(listing(scratch.path()), std::vector<std::string>{"crawl.json"});

    // A folder that cannot take the file fails at the start, with the system's words.
    EXPECT_FALSE(open_export_pieces(scratch.path() / "missing" / "x.csv", "x.csv").ok());
}

}  // namespace
}  // namespace lk::tools
