/*
 * Finds the end of an HTTP request head and of a chunked body while the bytes are still arriving,
 * and extracts the head fields the service needs. Both readers are given the whole buffer from its
 * beginning on each call and remember how far they got, so the caller must keep earlier bytes in
 * place and use a new reader for new input. Size limits are checked as bytes come in, so oversized
 * input is refused before it is complete. Once the head's blank line is found, the complete head
 * is parsed in one go.
 */
#include "services/web/http_head.h"

#include "platform/base/strings.h"

namespace lk::web {
namespace {

// Expects a head that ends with its blank line, as `HeadReader::next` passes it; that closing CRLF
// means the first search cannot fail.
HeadScan parse(std::string_view head) {
    HeadScan scan;
    scan.state = HeadScan::State::complete;
    scan.size = head.size();
    size_t end = head.find("\r\n");
    std::string_view request_line = head.substr(0, end);
    size_t first = request_line.find(' ');
    // The request line must hold two spaces, and the target is what lies between them: "GET /a
    // HTTP/1.1" gives the method "GET" and the target "/a".
    size_t second = first == std::string_view::npos ? first : request_line.find(' ', first + 1);
    if (second == std::string_view::npos) {
        scan.state = HeadScan::State::malformed;
        return scan;
    }
    scan.method = request_line.substr(0, first);
    scan.target = request_line.substr(first + 1, second - first - 1);
    for (size_t at = end + 2; at < head.size();) {
        size_t next = head.find("\r\n", at);
        if (next == std::string_view::npos) break;
        std::string_view line = head.substr(at, next - at);
        at = next + 2;
        size_t colon = line.find(':');
        // A line without a colon is passed over and does not make the head malformed.
        if (colon == std::string_view::npos) continue;
        std::string_view name = line.substr(0, colon);
        std::string_view value = trim_ascii_whitespace(line.substr(colon + 1));
        if (ascii_iequals(name, "content-length") && !scan.content_length) {
            // Eighteen decimal digits always fit in 64 bits, so the length test rules out overflow
            // before the number is read.
            auto n = value.size() <= 18 ? parse_u64(value) : std::nullopt;
            if (!n || value.empty() || value[0] == '+') {
                scan.state = HeadScan::State::malformed;
                return scan;
            }
            scan.content_length = *n;
        } else if (ascii_iequals(name, "transfer-encoding")) {
            // Looks for the word within the value, because the header may list several codings,
            // and keeps a hit from an earlier header of the same name.
            scan.chunked = scan.chunked || ascii_lower(value).find("chunked") != std::string::npos;
        } else if (ascii_iequals(name, "expect")) {
            scan.expects_continue = ascii_iequals(value, "100-continue");
        } else if (ascii_iequals(name, "authorization") && scan.authorization.empty()) {
            scan.authorization = std::string(value);
        } else if (ascii_iequals(name, "origin") && scan.origin.empty()) {
            scan.origin = std::string(value);
        }
    }
    return scan;
}

}  // namespace

HeadScan HeadReader::next(std::string_view received) {
    HeadScan scan;
    for (;;) {
        // Resumes where the last call stopped, so bytes already searched for a newline are not
        // searched again when a head arrives in small pieces.
        size_t newline = received.find('\n', searched_);
        // A header line longer than the transport's parser reads would get its bare 400.
        bool long_line = lines_ > 0 && (newline == std::string_view::npos ? received.size() : newline + 1) - line_start_ >
                                           kMaxHeaderLineBytes;
        if (long_line) {
            scan.state = HeadScan::State::too_large;
            return scan;
        }
        if (newline == std::string_view::npos) {
            searched_ = received.size();
            if (received.size() > kMaxHeadBytes) scan.state = HeadScan::State::too_large;
            return scan;
        }
        searched_ = newline + 1;
        // Blank means exactly CR and LF: the newline sits one byte after the line's start. A lone
        // LF counts as an ordinary line.
        bool blank = newline == line_start_ + 1 && received[line_start_] == '\r';
        line_start_ = newline + 1;
        // Applies the size limit to a head that arrives whole in one call, which never reaches the
        // check for a missing newline.
        if (newline + 1 > kMaxHeadBytes) {
            scan.state = HeadScan::State::too_large;
            return scan;
        }
        if (blank) {
            // A head needs a request line before its blank line.
            if (lines_ == 0) {
                scan.state = HeadScan::State::malformed;
                return scan;
            }
            return parse(received.substr(0, newline + 1));
        }
        // The request line and then the header lines.
        if (++lines_ > kMaxHeaderLines + 1) {
            scan.state = HeadScan::State::too_large;
            return scan;
        }
    }
}

// Steps through size line, data and data end until a zero size leads to the trailer. `at_` marks
// the next unread byte of `body`, and the loop goes on until the input runs out, breaks a rule or
// is complete.
ChunkedReader::State ChunkedReader::next(std::string_view body, uint64_t limit) {
    constexpr size_t kMaxLine = 1024;
    for (;;) {
        switch (part_) {
            case Part::size_line:
            case Part::trailer: {
                size_t newline = body.find('\n', at_);
                if (newline == std::string_view::npos) {
                    // Without this bound a size or trailer line that never ends would be waited
                    // for indefinitely.
                    return body.size() - at_ > kMaxLine ? State::malformed : State::incomplete;
                }
                std::string_view line = body.substr(at_, newline - at_);
                if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
                at_ = newline + 1;
                if (part_ == Part::trailer) {
                    if (line.empty()) return State::complete;
                    continue;
                }
                // Anything after a semicolon is a chunk extension and is ignored: "1a;x=y" gives 1
                // * 16 + 10 = 26 bytes.
                std::string_view digits = trim_ascii_whitespace(line.substr(0, line.find(';')));
                // Fifteen hexadecimal digits are 60 bits, so the sum below cannot overflow.
                if (digits.empty() || digits.size() > 15) return State::malformed;
                uint64_t size = 0;
                for (char ch : digits) {
                    int v = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
                    if (v < 0) return State::malformed;
                    size = size * 16 + static_cast<uint64_t>(v);
                }
                if (size == 0) {
                    part_ = Part::trailer;
                    continue;
                }
                // Counts the announced size before its data arrives, so a chunk that would pass
                // the limit is refused at once.
                decoded_ += size;
                if (decoded_ > limit) return State::too_large;
                left_ = size;
                part_ = Part::data;
                continue;
            }
            case Part::data: {
                size_t have = body.size() - at_;
                // A chunk may span calls: with 4 of 10 bytes present, `left_` drops to 6 and the
                // next call continues from there.
                if (have < left_) {
                    at_ = body.size();
                    left_ -= have;
                    return State::incomplete;
                }
                at_ += static_cast<size_t>(left_);
                left_ = 0;
                part_ = Part::data_end;
                continue;
            }
            case Part::data_end: {
                if (body.size() - at_ < 1) return State::incomplete;
                if (body[at_] == '\r') {
                    // The CR is not consumed until the byte after it is present, so a CRLF split
                    // between two calls is examined again as a whole.
                    if (body.size() - at_ < 2) return State::incomplete;
                    if (body[at_ + 1] != '\n') return State::malformed;
                    at_ += 2;
                } else if (body[at_] == '\n') {
                    at_ += 1;
                } else {
                    return State::malformed;
                }
                part_ = Part::size_line;
                continue;
            }
        }
    }
}

}  // namespace lk::web
