#include "services/web/log_writer.h"

#include <unistd.h>

#include <cerrno>

namespace lk::web {

LogWriter::LogWriter(int fd) : fd_(fd), thread_([this] { run(); }) {}

LogWriter::~LogWriter() {
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    has_lines_.notify_one();
    thread_.join();
}

void LogWriter::add(std::string_view line) {
    bool wake;
    {
        std::unique_lock lock(mutex_);
        has_room_.wait(lock, [&] { return pending_.size() < kMaxPending; });
        pending_.append(line);
        pending_ += '\n';
        // The writer looks at the pending lines again when it finishes a write.
        wake = !writing_;
    }
    if (wake) has_lines_.notify_one();
}

void LogWriter::run() {
    std::string out;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            writing_ = false;
            has_lines_.wait(lock, [&] { return done_ || !pending_.empty(); });
            if (pending_.empty()) return;
            out.swap(pending_);
            writing_ = true;
        }
        has_room_.notify_all();
        for (size_t at = 0; at < out.size();) {
            ssize_t n = ::write(fd_, out.data() + at, out.size() - at);
            if (n > 0) {
                at += static_cast<size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                break;  // a closed terminal or a full disk: the lines are dropped, the service goes on
            }
        }
        out.clear();
    }
}

}  // namespace lk::web
