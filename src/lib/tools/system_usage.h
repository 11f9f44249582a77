#pragma once
// One snapshot of what the application costs the machine, read from /proc, sysconf and
// statvfs: the process's CPU over a 200 ms sample and its resident memory, the machine's
// memory and logical CPUs, the disk holding the data directory, and the sizes of the data
// directory and of the database files. Blocking; nothing is cached between calls.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace lk::tools {

inline constexpr std::string_view kProcessUsageUnreadableText = "Could not read application process usage";

struct SystemUsageSnapshot {
    float processCpuPercent = 0;
    uint64_t processMemoryBytes = 0;
    uint64_t systemMemoryUsedBytes = 0;
    uint64_t systemMemoryTotalBytes = 0;
    uint64_t localDatabaseBytes = 0;
    uint64_t appDataBytes = 0;
    uint64_t diskAvailableBytes = 0;
    uint64_t diskTotalBytes = 0;
    uint32_t logicalCpuCount = 0;
};

// The answer's JSON; the CPU figure in the shortest form that reads back as the same float.
std::string system_usage_json(const SystemUsageSnapshot& snapshot);

// Mount points in the mount table's order (its octal escapes decoded).
std::vector<std::string> parse_mount_points(std::string_view mount_table);

// The mount holding `dir`: the one whose mount point leads `dir` with the most path
// components (/home leads /home/user but not /homework); on a tie the later one.
std::optional<size_t> choose_disk(const std::filesystem::path& dir, const std::vector<std::string>& mount_points);

// Apparent size of the regular files under `path`, links never followed; 0 for what cannot
// be read.
uint64_t path_size(const std::filesystem::path& path);

// quillfen.sqlite3 and its -wal and -shm companions in `dir`, added; a missing one counts 0.
uint64_t local_database_bytes(const std::filesystem::path& dir);

Result<SystemUsageSnapshot> collect_system_usage(const std::filesystem::path& dir);

}  // namespace lk::tools
