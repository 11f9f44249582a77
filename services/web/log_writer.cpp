#include "services/web/log_writer.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace lk::web {

namespace {

// The length of the valid UTF-8 sequence at the start of `s` (0: not valid there).
size_t utf8_sequence(std::string_view s) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = byte(0);
    size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n == 0 || n > s.size()) return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
    }
    // Overlong forms, surrogates and code points above U+10FFFF.
    if ((c == 0xE0 && byte(1) < 0xA0) || (c == 0xED && byte(1) > 0x9F) || (c == 0xF0 && byte(1) < 0x90) ||
        (c == 0xF4 && byte(1) > 0x8F)) {
        return 0;
    }
    return n;
}

// U+2028 and U+2029 (which viewers take for line breaks), and the marks that reorder text when
// shown: U+200E, U+200F, U+202A to U+202E and U+2066 to U+2069.
bool is_line_or_direction_mark(std::string_view s) {
    auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    if (b(0) != 0xE2) return false;
    if (b(1) == 0x80) return b(2) == 0x8E || b(2) == 0x8F || (b(2) >= 0xA8 && b(2) <= 0xAE);
    if (b(1) == 0x81) return b(2) >= 0xA6 && b(2) <= 0xA9;
    return false;
}

}  // namespace

std::string escape_log_field(std::string_view field) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(field.size());
    auto escape = [&](unsigned char c) {
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    };
    for (size_t i = 0; i < field.size();) {
        size_t n = utf8_sequence(field.substr(i));
        auto c = static_cast<unsigned char>(field[i]);
        if (n == 0) {
            escape(c);
            ++i;
        } else if (n == 1 && (c <= 0x20 || c == 0x7F || c == '\\')) {
            // The space too: fields are separated by spaces, so a decoded one could forge the
            // status and size that follow.
            escape(c);
            ++i;
        } else if (n == 3 && is_line_or_direction_mark(field.substr(i, 3))) {
            for (size_t k = 0; k < 3; ++k) escape(static_cast<unsigned char>(field[i + k]));
            i += 3;
        } else if (n == 2 && c == 0xC2 && static_cast<unsigned char>(field[i + 1]) < 0xA0) {
            // A C1 control character (U+0080 to U+009F): both bytes escaped.
            escape(c);
            escape(static_cast<unsigned char>(field[i + 1]));
            i += 2;
        } else {
            out.append(field, i, n);
            i += n;
        }
    }
    return out;
}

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
