/*
 * Checks the figures behind the system usage report: which mount point holds a path, how many
 * bytes a folder and the database files take, and how the snapshot becomes JSON. Mount choice and
 * number format are tested on fixed input and sizes on files written to a scratch folder. The full
 * snapshot is taken from the running machine, so its values can only be checked against bounds.
 */
#include "lib/tools/system_usage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "platform/json/reader.h"
#include "tools_support.h"

namespace lk::tools {
namespace {

using testing::ScratchDir;

// choose_disk answers an index into the list, which tells equal mount points apart.
// "/home/user/data" lies under "/" (0) and "/home" (1 and 4); the longest match wins and the later
// of the two equal ones is taken, hence 4. "/homes" merely shares letters with "/home", so it
// falls back to "/".
TEST(SystemUsage, DiskIsTheLongestComponentMatchAndTheLaterOfEqualOnes) {
    const std::string table =
        "/dev/sda1 / ext4 rw 0 0\n"
        "/dev/sdb1 /home ext4 rw 0 0\n"
        "/dev/sdc1 /homework ext4 rw 0 0\n"
        "tmpfs /mnt/with\\040space tmpfs rw 0 0\n"
        "/dev/sdd1 /home ext4 rw 0 0\n";
    const std::vector<std::string> points = parse_mount_points(table);
    // Parsing keeps the table's order and its duplicates, and turns the octal escape for a space
    // back into a space.
    ASSERT_EQ(points, (std::vector<std::string>{"/", "/home", "/homework", "/mnt/with space", "/home"}));
    EXPECT_EQ(choose_disk("/home/user/data", points), 4u);
    EXPECT_EQ(choose_disk("/homework/x", points), 2u);
    EXPECT_EQ(choose_disk("/homes", points), 0u);
    EXPECT_EQ(choose_disk("/mnt/with space/a", points), 3u);
    EXPECT_EQ(choose_disk("/home/", {"/", "/home/"}), 1u);
    EXPECT_FALSE(choose_disk("/x", {"/home"}));
}

void write_bytes(const std::filesystem::path& path, size_t size) {
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

TEST(SystemUsage, SizesCountRegularFilesAndNeverFollowLinks) {
    ScratchDir scratch;
    const auto dir = scratch.path() / "data";
    EXPECT_EQ(path_size(dir), 0u);
    EXPECT_EQ(local_database_bytes(dir), 0u);
    std::filesystem::create_directories(dir / "sub");
    write_bytes(dir / "quillfen.sqlite3", 100);
    EXPECT_EQ(local_database_bytes(dir), 100u);
    write_bytes(dir / "quillfen.sqlite3-wal", 20);
    write_bytes(dir / "quillfen.sqlite3-shm", 3);
    EXPECT_EQ(local_database_bytes(dir), 123u);
    write_bytes(dir / "sub" / "big", 1000);
    std::filesystem::create_symlink(dir / "sub" / "big", dir / "link");
    std::filesystem::create_directory_symlink(dir, dir / "sub" / "loop");
    // 100 + 20 + 3 + 1000 = 1123: the file link does not count "big" a second time, and the folder
    // link back to the top does not send the walk round in a loop.
    EXPECT_EQ(path_size(dir), 1123u);
    // Root can read a folder whatever its mode, so this case needs another user. The 50 hidden
    // bytes are left out and the total stays the same.
    if (::geteuid() != 0) {
        std::filesystem::create_directories(dir / "closed");
        write_bytes(dir / "closed" / "hidden", 50);
        std::filesystem::permissions(dir / "closed", std::filesystem::perms::none);
        EXPECT_EQ(path_size(dir), 1123u);
        // ScratchDir restores the mode of its top folder only, so this one has to be opened again
        // before the clean-up can empty it.
        std::filesystem::permissions(dir / "closed", std::filesystem::perms::owner_all);
    }
}

TEST(SystemUsage, SnapshotAnswersEveryKey) {
    ScratchDir scratch;
    auto snapshot = collect_system_usage(scratch.path());
    ASSERT_TRUE(snapshot.ok()) << snapshot.message();
    EXPECT_GT(snapshot->processMemoryBytes, 0u);
    EXPECT_GT(snapshot->systemMemoryTotalBytes, 0u);
    EXPECT_LE(snapshot->systemMemoryUsedBytes, snapshot->systemMemoryTotalBytes);
    EXPECT_GE(snapshot->logicalCpuCount, 1u);
    auto parsed = json::parse(system_usage_json(*snapshot));
    ASSERT_TRUE(parsed.ok());
    std::vector<std::string> keys;
    for (const auto& [key, value] : parsed->as_object()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"processCpuPercent", "processMemoryBytes", "systemMemoryUsedBytes",
                                              "systemMemoryTotalBytes", "localDatabaseBytes", "appDataBytes",
                                              "diskAvailableBytes", "diskTotalBytes", "logicalCpuCount"}));
    // Inside a chroot that is not itself a mount point the table lists no "/", so no disk holds
    // the data folder and its figures are rightly 0; everywhere else one must be found.
    std::ifstream table("/proc/self/mounts");
    const std::string text((std::istreambuf_iterator<char>(table)), std::istreambuf_iterator<char>());
    const std::vector<std::string> points = parse_mount_points(text);
    if (std::find(points.begin(), points.end(), "/") == points.end())
        GTEST_SKIP() << "the mount table has no \"/\" entry (a chroot?), so no disk is found";
    EXPECT_GT(snapshot->diskTotalBytes, 0u);
}

TEST(SystemUsage, CpuFigureIsTheShortestFloatForm) {
    SystemUsageSnapshot s;
    const std::pair<float, const char*> cases[] = {{0.0f, "0.0"}, {12.5f, "12.5"}, {0.1f, "0.1"}, {250.0f, "250.0"}};
    for (const auto& [value, text] : cases) {
        s.processCpuPercent = value;
        const std::string json = system_usage_json(s);
        // Cutting at the first comma works because processCpuPercent is the first key. Printing
        // 0.1f as a double would give 0.10000000149011612 instead of "0.1".
        EXPECT_EQ(json.substr(0, json.find(',')), std::string("{\"processCpuPercent\":") + text);
    }
}

}  // namespace
}  // namespace lk::tools
