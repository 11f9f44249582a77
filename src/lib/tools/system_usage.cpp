/*
 * Builds one usage snapshot from /proc, sysconf, statvfs and a walk of the data directory, and
 * turns it into JSON. collect_system_usage drives the work: it reads the process's CPU ticks,
 * sleeps, and reads them again, so it blocks for at least the sample time. It then picks the disk
 * by passing the parsed mount table to choose_disk, whose answer is an index into that same list.
 * Only unreadable process figures make it fail; a machine, disk or file figure that cannot be read
 * stays 0. No state is shared between calls.
 */
#include "lib/tools/system_usage.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/json/writer.h"
#include "platform/text/utf8.h"

namespace lk::tools {
namespace {

// The wait between the two tick readings. Where the system counts 100 ticks per second it spans 20
// ticks, so one tick moves the result by about 5 percent; a shorter wait would make it coarser.
constexpr std::chrono::milliseconds kCpuSample{200};

// Reads to the end of the stream instead of asking for a size first, because files under /proc
// report a length of 0. A file that opens but holds nothing gives an empty string, not nullopt.
std::optional<std::string> read_small_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// utime + stime of the process, in clock ticks, from /proc/self/stat. The command name in
// parentheses may hold blanks and parentheses, so the fields are counted after its last ")".
std::optional<uint64_t> process_cpu_ticks() {
    std::optional<std::string> stat = read_small_file("/proc/self/stat");
    if (!stat) return std::nullopt;
    // For "7 (a) b) S 1 ..." the first ")" would leave "b)" to be counted as the state and shift
    // every later field by one.
    const size_t close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat->substr(close + 1));
    std::string field;
    uint64_t utime = 0, stime = 0;
    // After the name: state (3), ppid (4), ... utime is field 14 and stime field 15.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
        if (index == 15) {
            stime = std::strtoull(field.c_str(), nullptr, 10);
            return utime + stime;
        }
    }
    // Reached when the text ends before field 15; a partial sum is never returned.
    return std::nullopt;
}

std::optional<uint64_t> process_resident_bytes() {
    std::optional<std::string> statm = read_small_file("/proc/self/statm");
    if (!statm) return std::nullopt;
    std::istringstream fields(*statm);
    uint64_t size = 0, resident = 0;
    // Both numbers are counts of pages. The first is read only to get past it; 2560 resident pages
    // of 4096 bytes give 10485760 bytes.
    if (!(fields >> size >> resident)) return std::nullopt;
    return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// MemTotal and MemAvailable of /proc/meminfo, in bytes (0 when absent).
std::pair<uint64_t, uint64_t> machine_memory() {
    uint64_t total = 0, available = 0;
    std::optional<std::string> info = read_small_file("/proc/meminfo");
    if (!info) return {0, 0};
    std::istringstream lines(*info);
    std::string line;
    while (std::getline(lines, line)) {
        // rfind with start position 0 can match only at the beginning of the line, so this is a
        // prefix test that does not search the rest. Lines with other keys give a null target and
        // are skipped.
        uint64_t* target = line.rfind("MemTotal:", 0) == 0       ? &total
                           : line.rfind("MemAvailable:", 0) == 0 ? &available
                                                                 : nullptr;
        if (!target) continue;
        // Extraction skips the padding and stops before the unit: "MemTotal:   16384 kB" yields
        // 16384, stored as 16777216 bytes.
        std::istringstream value(line.substr(line.find(':') + 1));
        uint64_t kib = 0;
        value >> kib;
        *target = kib * 1024;
    }
    return {total, available};
}

// Iterating a path with a trailing slash yields an empty last element. Dropping it makes "/data/"
// and "/data" compare equal, while "/" still has one component, the root itself.
std::vector<std::string> components(const std::filesystem::path& path) {
    std::vector<std::string> parts;
    for (const auto& part : path)
        if (!part.empty()) parts.push_back(part.native());
    return parts;
}

// Follows symbolic links, unlike path_size, so a database file reached through a link counts with
// its target's length.
uint64_t file_length(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return S_ISREG(info.st_mode) ? static_cast<uint64_t>(info.st_size) : 0;
}

}  // namespace

std::string system_usage_json(const SystemUsageSnapshot& s) {
    std::string out = "{\"processCpuPercent\":";
    char buffer[32];
    // JSON has no notation for NaN or infinity, so those become null.
    if (std::isfinite(s.processCpuPercent)) {
        // Without a precision argument to_chars writes the shortest text that restores the float,
        // which fits well within the buffer. It adds no terminating zero, so the length comes from
        // written.ptr.
        auto written = std::to_chars(buffer, buffer + sizeof buffer, s.processCpuPercent);
        std::string_view number(buffer, static_cast<size_t>(written.ptr - buffer));
        out += number;
        // Keeps the figure recognisable as a floating-point number: 12 is written as "12.0", while
        // 12.5 and exponent forms stay as they are.
        if (number.find_first_of(".e") == std::string_view::npos) out += ".0";
    } else {
        out += "null";
    }
    // The array fixes the order of the keys in the output. The 32-bit CPU count widens to 64 bits
    // so that one loop can write every entry.
    const std::pair<const char*, uint64_t> counts[] = {
        {"processMemoryBytes", s.processMemoryBytes},   {"systemMemoryUsedBytes", s.systemMemoryUsedBytes},
        {"systemMemoryTotalBytes", s.systemMemoryTotalBytes}, {"localDatabaseBytes", s.localDatabaseBytes},
        {"appDataBytes", s.appDataBytes},               {"diskAvailableBytes", s.diskAvailableBytes},
        {"diskTotalBytes", s.diskTotalBytes},           {"logicalCpuCount", s.logicalCpuCount}};
    for (const auto& [key, value] : counts) {
        out += ",\"";
        out += key;
        out += "\":";
        json::append_integer(out, value);
    }
    out += '}';
    return out;
}

// Takes the second blank-separated field of each line. Lines without a blank, or with an empty
// second field, add nothing, so positions in the result need not match line numbers in the table.
std::vector<std::string> parse_mount_points(std::string_view table) {
    std::vector<std::string> points;
    size_t line_start = 0;
    while (line_start < table.size()) {
        size_t line_end = table.find('\n', line_start);
        if (line_end == std::string_view::npos) line_end = table.size();
        const std::string_view line = table.substr(line_start, line_end - line_start);
        // Advanced before the line is examined, so that the continue below still moves on to the
        // next line.
        line_start = line_end + 1;
        const size_t first_space = line.find(' ');
        if (first_space == std::string_view::npos) continue;
        const size_t second_space = line.find(' ', first_space + 1);
        std::string_view escaped = line.substr(first_space + 1, second_space == std::string_view::npos
                                                                     ? std::string_view::npos
                                                                     : second_space - first_space - 1);
        std::string point;
        for (size_t i = 0; i < escaped.size(); ++i) {
            // A blank inside a mount point is written as \040 in the table: (0 << 6) | (4 << 3) |
            // 0 is 32. The first digit may be at most 3 so that the value fits in one byte (\377
            // is 255). A backslash without three such digits is kept literally.
            if (escaped[i] == '\\' && i + 3 < escaped.size() && escaped[i + 1] >= '0' && escaped[i + 1] <= '3' &&
                escaped[i + 2] >= '0' && escaped[i + 2] <= '7' && escaped[i + 3] >= '0' && escaped[i + 3] <= '7') {
                point += static_cast<char>(((escaped[i + 1] - '0') << 6) | ((escaped[i + 2] - '0') << 3) |
                                           (escaped[i + 3] - '0'));
                // Skips the three digits; the loop's own increment steps past the backslash.
                i += 3;
            } else {
                point += escaped[i];
            }
        }
        if (!point.empty()) points.push_back(std::move(point));
    }
    return points;
}

// Compares path text only: links and ".." are not resolved, and a relative dir matches no absolute
// mount point. For /home/user/data with mounts "/" and "/home", the depths are 1 and 2, so the
// index of "/home" is returned. The result is nullopt when no mount point leads dir.
std::optional<size_t> choose_disk(const std::filesystem::path& dir, const std::vector<std::string>& mount_points) {
    const std::vector<std::string> dir_parts = components(dir);
    std::optional<size_t> chosen;
    size_t chosen_depth = 0;
    for (size_t index = 0; index < mount_points.size(); ++index) {
        const std::vector<std::string> parts = components(mount_points[index]);
        if (parts.empty() || parts.size() > dir_parts.size()) continue;
        if (!std::equal(parts.begin(), parts.end(), dir_parts.begin())) continue;
        // Equal depth here means the same mount point listed twice. A later mount covers an
        // earlier one at the same place, so >= lets the later entry win.
        if (!chosen || parts.size() >= chosen_depth) {
            chosen = index;
            chosen_depth = parts.size();
        }
    }
    return chosen;
}

// Recurses through directories and adds the lengths of regular files; the directories' own sizes
// are not counted. Because lstat does not follow links, a link back to a parent cannot cause
// endless recursion. A file with several hard links in the tree is counted once for each name.
uint64_t path_size(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return 0;
    if (S_ISREG(info.st_mode)) return static_cast<uint64_t>(info.st_size);
    if (!S_ISDIR(info.st_mode)) return 0;
    DIR* listing = ::opendir(path.c_str());
    if (listing == nullptr) return 0;
    uint64_t total = 0;
    while (const dirent* entry = ::readdir(listing)) {
        // Descending into "." or ".." would revisit this directory or its parent without end.
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        total += path_size(path / entry->d_name);
    }
    ::closedir(listing);
    return total;
}

// In SQLite's write-ahead mode recent commits can sit in the -wal file until a checkpoint, so the
// main file's length alone may understate the space used.
uint64_t local_database_bytes(const std::filesystem::path& dir) {
    const std::string db = text::repair_utf8((dir / "quillfen.sqlite3").native());
    return file_length(db) + file_length(db + "-wal") + file_length(db + "-shm");
}

Result<SystemUsageSnapshot> collect_system_usage(const std::filesystem::path& dir) {
    // The clock is read before the first tick reading and after the second. The divisor is this
    // measured interval, not the nominal sample, so a late wake-up or the memory read in between
    // does not inflate the percentage.
    const auto before_time = std::chrono::steady_clock::now();
    std::optional<uint64_t> before = process_cpu_ticks();
    const auto [memory_total, memory_available] = machine_memory();
    const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    std::this_thread::sleep_for(kCpuSample);
    std::optional<uint64_t> after = process_cpu_ticks();
    const auto after_time = std::chrono::steady_clock::now();
    std::optional<uint64_t> resident = process_resident_bytes();
    if (!before || !after || !resident) return Error(std::string(kProcessUsageUnreadableText));

    SystemUsageSnapshot snapshot;
    const double ticks_per_second = static_cast<double>(sysconf(_SC_CLK_TCK));
    const double seconds = std::chrono::duration<double>(after_time - before_time).count();
    // The comparison keeps the unsigned subtraction from wrapping. With 100 ticks per second, 10
    // ticks used are 0.1 s; over 0.2 s that gives 50 percent. Time is summed over all threads and
    // not divided by the CPU count, so several busy threads can exceed 100.
    const double used = static_cast<double>(*after >= *before ? *after - *before : 0) / ticks_per_second;
    snapshot.processCpuPercent = seconds > 0 ? static_cast<float>(used / seconds * 100.0) : 0.0f;
    snapshot.processMemoryBytes = *resident;
    snapshot.systemMemoryTotalBytes = memory_total;
    snapshot.systemMemoryUsedBytes = memory_total >= memory_available ? memory_total - memory_available : 0;
    snapshot.logicalCpuCount = cpus > 0 ? static_cast<uint32_t>(cpus) : 0;

    // An unreadable mount table becomes empty text, which gives no mount points and no chosen
    // disk, leaving both disk figures at 0.
    std::optional<std::string> mounts = read_small_file("/proc/self/mounts");
    const std::vector<std::string> points = parse_mount_points(mounts.value_or(std::string()));
    if (std::optional<size_t> disk = choose_disk(dir, points)) {
        struct statvfs fs {};
        if (::statvfs(points[*disk].c_str(), &fs) == 0) {
            // f_blocks and f_bavail are counted in units of f_frsize, not f_bsize. f_bavail leaves
            // out blocks reserved for privileged users, so available can be less than what is
            // free. The cast makes the product 64 bits wide.
            snapshot.diskTotalBytes = static_cast<uint64_t>(fs.f_frsize) * fs.f_blocks;
            snapshot.diskAvailableBytes = static_cast<uint64_t>(fs.f_frsize) * fs.f_bavail;
        }
    }
    snapshot.localDatabaseBytes = local_database_bytes(dir);
    snapshot.appDataBytes = path_size(dir);
    return snapshot;
}

}  // namespace lk::tools
