/*
 * Follows an export from a requested file name and project id to a file on disk. Names and ids are
 * reduced to one safe path component, the folder comes from app_state or from a default under
 * HOME, and the file is written there or wherever a file dialog answers. Two things are shared by
 * the whole process: the HOME variable, which most tests set for themselves, and the installed
 * dialogs, which tests reset to null when done. The settings tests check how the export choices
 * are stored and read.
 */
#include "lib/tools/exports.h"

#include <gtest/gtest.h>

#include "lib/tools/project_settings.h"
#include "tools_support.h"

namespace lk::tools {
namespace {

using testing::ScopedEnv;
using testing::ScratchDir;
using testing::ToolsDb;

TEST(SafeExportName, EveryScalarOutsideTheSafeSetBecomesOneUnderscore) {
    // Replacement works on whole characters, not bytes: the fourth name has 9 bytes in UTF-8 but
    // three characters, so it gives three underscores. Neighbouring characters are not merged,
    // which is why the colon and the space after "report" give two.
    const std::pair<const char*, const char*> cases[] = {
        {"Crawl report: M\xC3\xA4rz/2025.csv", "Crawl_report__M_rz_2025.csv"},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"...", "..."},
        {"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", "___"},
        {" ", "_"},
        {"a-b_c.TXT", "a-b_c.TXT"},
    };
    for (const auto& [name, safe] : cases) {
        auto made = safe_export_file_name(name);
        ASSERT_TRUE(made.ok()) << name;
        EXPECT_EQ(*made, safe);
    }
    // "." and ".." consist of allowed characters but name a folder and its parent, so they are
    // refused, while "..." is an ordinary name.
    for (const char* refused : {"", ".", ".."}) EXPECT_EQ(safe_export_file_name(refused).message(), kInvalidExportFileNameText);
}

TEST(ExportFolders, DefaultFolderUsesTheIdAsOneSafeComponent) {
    ScopedEnv home("HOME", "/home/ana");
    // The id is trimmed first, and a blank one becomes "default" without the "project-" prefix.
    // Slashes turn into underscores, so the dots in the third id stay inside one component and
    // cannot climb out of the folder.
    const std::pair<const char*, const char*> cases[] = {
        {" 42 ", "/home/ana/Downloads/Larkspan/project-42"},
        {"  ", "/home/ana/Downloads/Larkspan/default"},
        {"x/../../.ssh", "/home/ana/Downloads/Larkspan/project-x_.._.._.ssh"},
    };
    for (const auto& [id, folder] : cases) EXPECT_EQ(default_export_directory(id)->string(), folder);
    // Without HOME there is no base for the default folder, and the result is an error instead of
    // a relative path.
    ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_EQ(default_export_directory("1").message(), kNoHomeDirectoryText);
}

TEST(ExportFolders, StoredFolderIsTrimmedCreatedAndBlankFallsBack) {
    ScratchDir scratch;
    ScopedEnv home("HOME", scratch.path().string());
    ToolsDb t;
    const std::string out = (scratch.path() / "out").string();
    // Trimming must come before the check for an absolute path, since a path with leading spaces
    // does not start with a slash. Saving also creates the folder.
    ASSERT_TRUE(save_export_directory(t.db, "p", "  " + out + " \n").ok());
    EXPECT_TRUE(std::filesystem::is_directory(out));
    EXPECT_EQ(*load_export_directory(t.db, "p"), out);
    EXPECT_EQ(save_export_directory(t.db, "p", "relative/dir").message(), kExportDirectoryNotAbsoluteText);
    // Writes the blank value straight into app_state to test the reading side, which must treat it
    // like a missing setting.
    t.exec("UPDATE app_state SET value='   ' WHERE key='export_directory:p'");
    EXPECT_EQ(*load_export_directory(t.db, "p"), (scratch.path() / "Downloads/Larkspan/project-p").string());
}

TEST(ExportFiles, WritesTheSafeNameInsideTheFolderAndOverwrites) {
    ScratchDir scratch;
    ScopedEnv home("HOME", scratch.path().string());
    ToolsDb t;
    const std::filesystem::path area = scratch.path() / "Downloads/Larkspan";
    // Both the id and the name try to climb upwards. Each is cleaned on its own, so the result
    // lies exactly two components below the area folder.
    auto first = export_analysis_file(t.db, "x/../../.ssh", "../../etc/passwd", "one, two");
    ASSERT_TRUE(first.ok()) << first.message();
    EXPECT_EQ(*first, (area / "project-x_.._.._.ssh/.._.._etc_passwd").string());
    // The second content is shorter than the first, so any leftover of "one, two" would show up if
    // the file were not truncated.
    auto second = export_analysis_file(t.db, "x/../../.ssh", "../../etc/passwd", "3");
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(testing::read_file(*second), "3");
    EXPECT_FALSE(std::filesystem::exists(scratch.path() / ".ssh"));
    EXPECT_EQ(export_analysis_file(t.db, "p", "..", "x").message(), kInvalidExportFileNameText);
}

TEST(ExportFiles, SaveDialogAnswersThePresetPathOrCancels) {
    ScratchDir scratch;
    ScopedEnv home("HOME", scratch.path().string());
    const std::string target = (scratch.path() / "chosen.csv").string();
    {
        // The preset dialogs give the same path to both questions. The file is therefore written
        // to the answered path, not under the suggested name "report.csv".
        install_file_dialogs(preset_file_dialogs(target));
        auto saved = save_export_file("report.csv", "a,b");
        ASSERT_TRUE(saved.ok()) << saved.message();
        EXPECT_EQ(*saved, target);
        EXPECT_EQ(testing::read_file(target), "a,b");
        EXPECT_EQ(*choose_export_directory("relative"), target);
    }
    // Removed so that the check below shows whether the cancelled save wrote anything.
    std::filesystem::remove(target);
    install_file_dialogs(preset_file_dialogs("cancel"));
    auto cancelled = save_export_file("report.csv", "a,b");
    // Cancelling is a success with an empty optional, not an error, so callers have to check both
    // levels.
    ASSERT_TRUE(cancelled.ok());
    EXPECT_FALSE(*cancelled);
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_FALSE(*choose_export_directory("/tmp"));
    // The installed dialogs would still answer "cancel", which is a success; getting the error
    // shows that the name is checked first.
    EXPECT_EQ(save_export_file(".", "x").message(), kInvalidExportFileNameText);
    install_file_dialogs(nullptr);
}

// Records what the dialogs were opened with.
class RecordingDialogs : public FileDialogs {
public:
    // Returns an empty optional, which means cancelled, so a save through this class records its
    // arguments but writes no file.
    Result<std::optional<std::string>> save_file(const std::string& start, const std::string& name) override {
        seen = start + "|" + name;
        return std::optional<std::string>();
    }
    Result<std::optional<std::string>> choose_folder(const std::optional<std::string>& start) override {
        seen = start.value_or("<none>");
        return std::optional<std::string>();
    }
    std::string seen;
};

TEST(ExportFiles, DialogsStartInDownloadsAndAtAnAbsoluteCurrentFolderOnly) {
    ScopedEnv home("HOME", "/home/ana");
    // A shared pointer, because the test goes on reading "seen" after handing the object over to
    // be installed.
    auto dialogs = std::make_shared<RecordingDialogs>();
    install_file_dialogs(dialogs);
    ASSERT_TRUE(save_export_file("a b.csv", "x").ok());
    EXPECT_EQ(dialogs->seen, "/home/ana/Downloads|a_b.csv");
    // The current folder is passed on only if it is absolute as given. It is not trimmed here,
    // unlike a stored folder, so " /tmp" counts as relative and the dialog gets no start.
    for (const auto& [current, start] : std::vector<std::pair<std::string, std::string>>{
             {"", "<none>"}, {"rel/dir", "<none>"}, {" /tmp", "<none>"}, {"/srv/x", "/srv/x"}}) {
        ASSERT_TRUE(choose_export_directory(current).ok());
        EXPECT_EQ(dialogs->seen, start) << current;
    }
    install_file_dialogs(nullptr);
    EXPECT_EQ(choose_export_directory("").message(), kNoFileDialogText);
}

TEST(ExportFiles, TheEnvironmentNeverAnswersTheApplicationsDialogs) {
    ScratchDir scratch;
    ScopedEnv home("HOME", scratch.path().string());
    const std::string target = (scratch.path() / "planted.csv").string();
    ScopedEnv planted("LARKSPAN_DIALOG_ANSWER", target);
    // With no dialogs installed the variable would be the only possible answer, and the save must
    // still fail.
    install_file_dialogs(nullptr);
    EXPECT_EQ(save_export_file("report.csv", "a,b").message(), kNoFileDialogText);
    auto dialogs = std::make_shared<RecordingDialogs>();
    install_file_dialogs(dialogs);
    ASSERT_TRUE(save_export_file("report.csv", "a,b").ok());
    EXPECT_EQ(dialogs->seen, (scratch.path() / "Downloads").string() + "|report.csv");
    // The recording dialogs cancel, so a file at this path could only have come from the variable.
    EXPECT_FALSE(std::filesystem::exists(target));
    install_file_dialogs(nullptr);
}

TEST(ProjectSettings, FreshDefaultsAndStoredValues) {
    ScratchDir scratch;
    ScopedEnv home("HOME", scratch.path().string());
    ToolsDb t;
    auto google = load_project_google_properties(t.db, "p");
    ASSERT_TRUE(google.ok());
    EXPECT_EQ(json::to_text(*google), R"({"gscProperty":"","ga4Property":""})");
    ASSERT_TRUE(save_project_google_properties(t.db, "p", "sc-domain:a.com", "").ok());
    EXPECT_EQ(json::to_text(*load_project_google_properties(t.db, "p")),
              R"({"gscProperty":"sc-domain:a.com","ga4Property":""})");
    // An empty property is stored as a row with an empty value; clearing one is a write, not a
    // deletion.
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM app_state WHERE key='google_property:p:ga4' AND value=''"), 1);

    auto settings = load_project_export_settings(t.db, "p");
    ASSERT_TRUE(settings.ok());
    EXPECT_FALSE(settings->saveToDirectory);
    // The folder is filled in even while saving to it is off, so callers always get a usable
    // default here.
    EXPECT_EQ(settings->directory, (scratch.path() / "Downloads/Larkspan/project-p").string());
}

TEST(ProjectSettings, ExportFlagOnlyExactTrueAndFolderCheckedOnlyWhenUsed) {
    ScratchDir scratch;
    ScopedEnv home("HOME", scratch.path().string());
    ToolsDb t;
    // With the flag off the folder is neither checked nor stored, so a relative path passes and
    // only the flag is written.
    ASSERT_TRUE(save_project_export_settings(t.db, "p", false, "relative").ok());
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM app_state WHERE key LIKE 'export_directory:%'"), 0);
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM app_state WHERE key='export_to_directory:p' AND value='false'"), 1);
    EXPECT_EQ(save_project_export_settings(t.db, "p", true, "relative").message(), kExportDirectoryNotAbsoluteText);
    // The refused folder must leave the earlier flag alone; otherwise the project would be
    // switched to folder export without a valid folder.
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM app_state WHERE key='export_to_directory:p' AND value='false'"), 1);

    const std::string out = (scratch.path() / "out").string();
    ASSERT_TRUE(save_project_export_settings(t.db, "p", true, out).ok());
    EXPECT_TRUE(load_project_export_settings(t.db, "p")->saveToDirectory);
    EXPECT_EQ(load_project_export_settings(t.db, "p")->directory, out);
    // Only the exact text "true" switches the flag on. Other spellings, even one with a trailing
    // space, read as off and raise no error.
    for (const char* stored : {"TRUE", "1", "true "}) {
        t.exec(std::string("UPDATE app_state SET value='") + stored + "' WHERE key='export_to_directory:p'");
        EXPECT_FALSE(load_project_export_settings(t.db, "p")->saveToDirectory) << stored;
    }
}

}  // namespace
}  // namespace lk::tools
