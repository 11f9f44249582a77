#pragma once
// The request log's writer: request threads hand their line over and go on; one thread writes
// what has gathered, so no request waits on the terminal or the log file, or on another
// request's write. Lines are kept whole and in the order they were handed over; everything
// handed over is written before the destructor returns.

#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace lk::web {

// One field of a log line as it may be written: control characters (C0, DEL, C1), the space,
// the backslash, the line and paragraph separators, the marks that reorder shown text and bytes
// that are not UTF-8 become \xHH, so no field can end the line, add one, pass for another field
// or send raw bytes to the terminal, and an escape in the log is always one this writer made;
// other valid UTF-8 text stays readable.
std::string escape_log_field(std::string_view field);

class LogWriter {
public:
    // Writes to `fd` (not closed here).
    explicit LogWriter(int fd);
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // Appends `line` and a newline. Waits only when the writer is a megabyte behind.
    void add(std::string_view line);

private:
    void run();

    static constexpr size_t kMaxPending = 1024 * 1024;
    int fd_;
    std::mutex mutex_;
    std::condition_variable has_lines_;
    std::condition_variable has_room_;
    std::string pending_;
    bool writing_ = false;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace lk::web
