#pragma once
// What the server checks in a request head before the transport parses it: the head's size and
// its number of header lines, and the body the head declares. The checks run on the bytes
// received so far, so a head that breaks a bound is refused without reading any further.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lk::web {

inline constexpr size_t kMaxHeadBytes = 64 * 1024;
inline constexpr size_t kMaxHeaderLines = 100;
// One header line with its line break (the transport's own parser reads no longer ones).
inline constexpr size_t kMaxHeaderLineBytes = 8192;

struct HeadScan {
    enum class State { incomplete, complete, too_large, malformed };
    State state = State::incomplete;
    // Of a complete head:
    size_t size = 0;  // bytes up to and including the blank line
    std::string method;
    std::string target;  // as sent (path and query, still percent-encoded)
    std::optional<uint64_t> content_length;
    bool chunked = false;
    bool expects_continue = false;
    // The headers the session check made before a body is read needs.
    std::string authorization;
    std::string origin;
};

// Scans the bytes received for one request as they grow; each byte is looked at once, so a head
// that arrives a byte at a time costs no more than one that arrives whole.
class HeadReader {
public:
    // `received` starts with the request and holds at least what the last call saw.
    HeadScan next(std::string_view received);
    void reset() { *this = HeadReader(); }

private:
    size_t line_start_ = 0;
    size_t searched_ = 0;
    size_t lines_ = 0;
};

// Scans a chunked body as it arrives (everything received after the head), so the loop can
// gather it like a body of declared length. Each byte is looked at once.
class ChunkedReader {
public:
    enum class State { incomplete, complete, too_large, malformed };
    // `body` holds at least what the last call saw; `limit` bounds the decoded bytes.
    State next(std::string_view body, uint64_t limit);
    // Of a complete body: its bytes as sent, framing and trailers included.
    size_t size() const { return at_; }
    void reset() { *this = ChunkedReader(); }

private:
    enum class Part { size_line, data, data_end, trailer };
    Part part_ = Part::size_line;
    size_t at_ = 0;          // bytes consumed
    uint64_t left_ = 0;      // of the current chunk's data
    uint64_t decoded_ = 0;   // data bytes so far
};

}  // namespace lk::web
