#pragma once
// What every benchmark reports beside its figures: the machine's load and this process's
// memory. Linux only (/proc); a figure that cannot be read is -1.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

namespace lk::bench {

// The one-minute load average.
inline double load_average() {
    double load[1] = {0};
    return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

namespace detail {
inline double status_megabytes(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = key;
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size())) / 1024.0;
    return -1;
}
}  // namespace detail

// The peak resident size of this process so far (VmHWM), in MB.
inline double peak_resident_megabytes() { return detail::status_megabytes("VmHWM:"); }
// The resident size now (VmRSS), in MB.
inline double resident_megabytes() { return detail::status_megabytes("VmRSS:"); }

// Resets the kernel's peak-resident mark of this process, so the next peak measures only what
// follows. False where the kernel does not allow it.
inline bool reset_peak_resident() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    return static_cast<bool>(out.flush());
}

// The peak resident size, in MB, of this program started again as `<self> <flag> <name>`: the
// child does one case and prints its own peak, so what earlier cases left behind does not count.
inline double fresh_process_peak_megabytes(const std::string& flag, const std::string& name) {
    const std::string command = "/proc/" + std::to_string(::getpid()) + "/exe " + flag + " " + name;
    FILE* child = ::popen(command.c_str(), "r");
    if (!child) return -1;
    double megabytes = -1;
    if (std::fscanf(child, "%lf", &megabytes) != 1) megabytes = -1;
    ::pclose(child);
    return megabytes;
}

}  // namespace lk::bench
