/*
 * Parses URLs against an optional base, and reads and edits the result through offsets into its
 * one stored string. parse() trims and cleans the input, lets a Parser write scheme, authority,
 * path, query and fragment in that order, then calls finish() on the result. The Parser's state
 * methods call one another directly, each taking the input position to go on from and recording
 * component offsets as it appends. Parser and Url share the same string, so a step that cuts or
 * inserts text must leave the offsets matching it. The setters cut the string, write the new
 * component and move the later offsets; set_path() runs the Parser's path states again for this.
 */
#include "platform/url/url.h"

#include "platform/url/encoding.h"
#include "platform/url/encoding_sets.h"

namespace lk::url {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_scheme_char(char c) { return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Lower-cases only a, so b must already be lower case, as the "%2e" literals below are.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != b[i]) return false;
    return true;
}

// Percent-encoded dots count as dots, so "%2E" is dropped from a path just as "." is, and cannot
// survive as an ordinary segment.
bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
    return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// "C:" or "C|".
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}
// A drive letter followed by the end or by "/", "\", "?" or "#".
bool starts_with_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    char c = s[2];
    // "C:/x" and "C|" start with a drive letter, but "C:x" does not: there the colon is part of a
    // longer segment.
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Collects the digits from the lowest up and then emits them backwards: 443 is stored as 3, 4, 4
// and written as "443". The do-while makes zero come out as "0". Callers pass ports, which have at
// most five digits and so fit the buffer.
void append_decimal(std::string& out, unsigned value) {
    char digits[8];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) out.push_back(digits[--n]);
}

Error fail(std::string_view message) { return Error(std::string(message)); }

}  // namespace

// The comparison is case-sensitive, so the scheme must be lower case, as set_scheme() finds it.
// Schemes without a default, "file" among them, give nullopt, which host_state() relies on to keep
// their ports.
std::optional<uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// The basic URL parser. It writes the serialisation straight into the URL's string, component
// by component in serialisation order, so every step only appends to or cuts the end of it.
class Parser {
public:
    using SchemeKind = Url::SchemeKind;

    // Keeps only a view of the input and a reference to the URL's string. The input must outlive
    // the parser and must not point into url, whose string changes while the input is still being
    // read.
    Parser(std::string_view input, const Url* base, Url& url)
        : in_(input), n_(input.size()), base_(base), url_(url), out_(url.href_) {}

    // Decides from the scheme and the base which state reads the rest. Nothing is written until a
    // ":" confirms the scheme, so the fall-through to the base starts with an empty string.
    Status parse() {
        size_t p = 0;
        // Scheme, when the input starts with one.
        if (n_ > 0 && is_alpha(in_[0])) {
            size_t q = 1;
            while (q < n_ && is_scheme_char(in_[q])) ++q;
            // Without the ":" the scanned characters were only the start of a relative reference,
            // and p is still 0: "a/b:c" stops at "/" and is read as a path.
            if (q < n_ && in_[q] == ':') {
                for (size_t i = 0; i < q; ++i) out_.push_back(lower(in_[i]));
                set_scheme(q);
                p = q + 1;
                if (url_.scheme_kind_ == SchemeKind::file) return file_state(p);
                if (special()) {
                    if (base_ != nullptr && base_->scheme() == url_.scheme()) {
                        // Special relative or authority.
                        if (at(p) == '/' && at(p + 1) == '/') return authority_after_slashes(p + 2);
                        return relative_state(p);
                    }
                    return authority_after_slashes(p);
                }
                if (at(p) == '/') {
                    if (at(p + 1) == '/') return authority_state(p + 2);
                    no_host();
                    url_.path_start_ = out_.size();
                    return path_state(p + 1);
                }
                return opaque_path_state(p);
            }
        }
        // No scheme: the input is relative to the base.
        if (base_ == nullptr) return fail(kRelativeWithoutBase);
        // An opaque path has no segments to resolve against, so a bare fragment is the only
        // accepted reference. Everything before the base's fragment is copied unchanged, query
        // included, which is why all the base's offsets can be taken over as they are.
        if (base_->opaque_path_) {
            if (at(p) != '#') return fail(kRelativeWithoutBase);
            out_.assign(base_->href_, 0, base_->fragment_start_ == Url::npos ? base_->href_.size()
                                                                             : base_->fragment_start_);
            url_.scheme_end_ = base_->scheme_end_;
            url_.scheme_kind_ = base_->scheme_kind_;
            copy_offsets_from_base();
            url_.query_start_ = base_->query_start_;
            url_.opaque_path_ = true;
            return fragment_state(p + 1);
        }
        // Copies the ":" as well, so set_scheme() finds it in place and does not add a second one.
        out_.append(base_->href_, 0, base_->scheme_end_ + 1);
        set_scheme(base_->scheme_end_);
        if (url_.scheme_kind_ == SchemeKind::file) return file_state(p);
        return relative_state(p);
    }

    // Runs the path start state on input with a state override (the path setter).
    void parse_path_override() {
        // From here "?" and "#" are ordinary path characters instead of the end of the path.
        override_ = true;
        // Paths alone never fail: only hosts and ports can.
        Status status = path_start_state(0);
        (void)status;
    }

    // Makes the stored text read back as the same URL when a host-less path starts with "//".
    void finish() {
        // With a host, the authority already separates "//" from the path, and an opaque path
        // never starts with "/".
        if (url_.has_host() || url_.opaque_path_) return;
        std::string_view path = url_.path();
        if (path.size() >= 2 && path[0] == '/' && path[1] == '/') {
            out_.insert(url_.path_start_, "/.");
            url_.path_start_ += 2;
            if (url_.query_start_ != Url::npos) url_.query_start_ += 2;
            if (url_.fragment_start_ != Url::npos) url_.fragment_start_ += 2;
        }
    }

private:
    // Returns -1 past the end, so states can look ahead without a bounds check. The cast keeps
    // bytes from 0x80 up positive; otherwise 0xFF could be taken for the end of input.
    int at(size_t i) const { return i < n_ ? static_cast<unsigned char>(in_[i]) : -1; }
    bool special() const { return url_.scheme_kind_ != SchemeKind::other; }
    bool is_file() const { return url_.scheme_kind_ == SchemeKind::file; }
    bool is_slash(int c) const { return c == '/' || (c == '\\' && special()); }

    // Expects the lower-case scheme to be in the string already, with or without its ":". The kind
    // set here steers special() and is_file(), so it has to run before any other state.
    void set_scheme(size_t scheme_end) {
        url_.scheme_end_ = scheme_end;
        if (out_.size() == scheme_end) out_.push_back(':');
        std::string_view s = url_.scheme();
        SchemeKind kind = SchemeKind::other;
        if (s == "http") kind = SchemeKind::http;
        else if (s == "https") kind = SchemeKind::https;
        else if (s == "ws") kind = SchemeKind::ws;
        else if (s == "wss") kind = SchemeKind::wss;
        else if (s == "ftp") kind = SchemeKind::ftp;
        else if (s == "file") kind = SchemeKind::file;
        url_.scheme_kind_ = kind;
    }

    void no_host() {
        // Host and credentials become an empty range at the current end, so host() stays valid and
        // returns an empty text.
        url_.username_end_ = url_.host_start_ = url_.host_end_ = out_.size();
        url_.host_kind_ = HostKind::none;
    }

    // Component offsets are equal in both URLs as long as the copied prefix is the same.
    void copy_offsets_from_base() {
        url_.username_end_ = base_->username_end_;
        url_.host_start_ = base_->host_start_;
        url_.host_end_ = base_->host_end_;
        url_.host_kind_ = base_->host_kind_;
        url_.port_ = base_->port_;
        url_.path_start_ = base_->path_start_;
    }

    // Copies the base's credentials, host and port (the scheme is already written).
    void copy_base_authority() {
        if (base_->has_host()) {
            out_.append(base_->href_, base_->scheme_end_ + 1, base_->path_start_ - base_->scheme_end_ - 1);
            copy_offsets_from_base();
        } else {
            // A base without a host may hold a "/." before its path. It is not copied, because
            // copy_base_path() starts at path_start_; finish() adds a new one if the resolved path
            // needs it.
            no_host();
            url_.path_start_ = out_.size();
        }
    }
    void copy_base_path() { out_ += base_->path(); }
    void copy_base_query() {
        if (auto q = base_->query()) {
            url_.query_start_ = out_.size();
            out_.push_back('?');
            out_ += *q;
        }
    }

    // Removes the last segment together with its slash: "/a/b" becomes "/a" and "/a/" also becomes
    // "/a". It relies on the path being the last thing written, so the query and fragment offsets
    // must still be unset.
    void shorten_path() {
        std::string_view path = url_.path();
        // A file path that is just a drive, such as "/C:", stays, so ".." cannot climb above the
        // drive.
        if (is_file() && path.size() == 3 && is_normalized_drive_letter(path.substr(1))) return;
        size_t slash = path.rfind('/');
        if (slash == std::string_view::npos) return;
        out_.resize(url_.path_start_ + slash);
    }

    Status relative_state(size_t p) {
        int c = at(p);
        if (is_slash(c)) {
            // Relative slash.
            int d = at(p + 1);
            if (special() && (d == '/' || d == '\\')) return authority_after_slashes(p + 2);
            if (d == '/') return authority_state(p + 2);
            copy_base_authority();
            return path_state(p + 1);
        }
        copy_base_authority();
        copy_base_path();
        if (c == -1) {
            copy_base_query();
            return ok_status();
        }
        if (c == '?') return query_state(p + 1);
        if (c == '#') {
            copy_base_query();
            return fragment_state(p + 1);
        }
        shorten_path();
        return path_state(p);
    }

    // Special authority (ignore) slashes: any number of "/" and "\" before the authority.
    Status authority_after_slashes(size_t p) {
        while (at(p) == '/' || at(p) == '\\') ++p;
        return authority_state(p);
    }

    // Writes "//", then the credentials, and leaves the rest to host_state(). The end is found
    // first, so an "@" in the path or query is not taken for the end of the credentials.
    Status authority_state(size_t p) {
        out_ += "//";
        size_t end = p;
        while (end < n_ && !is_authority_end(in_[end])) ++end;
        // The last "@" separates the host; earlier ones belong to the credentials. Within those,
        // the first ":" ends the username, so later colons are part of the password.
        size_t at_sign = in_.substr(p, end - p).rfind('@');
        if (at_sign != std::string_view::npos) {
            at_sign += p;
            std::string_view credentials = in_.substr(p, at_sign - p);
            size_t colon = credentials.find(':');
            percent_encode_append(out_, credentials.substr(0, colon), EncodeSet::userinfo);
            url_.username_end_ = out_.size();
            if (colon != std::string_view::npos && colon + 1 < credentials.size()) {
                out_.push_back(':');
                percent_encode_append(out_, credentials.substr(colon + 1), EncodeSet::userinfo);
            }
            // Offset scheme_end_ + 3 is just behind "://". If the string has not grown past it,
            // username and password were both empty and the "@" is left out too.
            if (out_.size() > url_.scheme_end_ + 3) out_.push_back('@');
            p = at_sign + 1;
            if (p == end) return fail(kEmptyHost);
        } else {
            url_.username_end_ = out_.size();
        }
        return host_state(p, end);
    }

    bool is_authority_end(char c) const {
        return c == '/' || c == '?' || c == '#' || (c == '\\' && special());
    }

    Status host_state(size_t p, size_t end) {
        // Colons inside brackets belong to an IPv6 address, so in "[::1]:81" only the last one
        // starts the port.
        bool in_brackets = false;
        size_t colon = end;
        for (size_t i = p; i < end; ++i) {
            char c = in_[i];
            if (c == '[') in_brackets = true;
            else if (c == ']') in_brackets = false;
            else if (c == ':' && !in_brackets) {
                colon = i;
                break;
            }
        }
        std::string_view host = in_.substr(p, colon - p);
        if (host.empty() && (colon != end || special())) return fail(kEmptyHost);
        url_.host_start_ = out_.size();
        TRY(url_.host_kind_, detail::append_host(out_, host, !special()));
        url_.host_end_ = out_.size();
        if (colon != end) {
            std::string_view port = in_.substr(colon + 1, end - colon - 1);
            uint32_t value = 0;
            for (char c : port) {
                if (!is_digit(c)) return fail(kInvalidPort);
                value = value * 10 + static_cast<uint32_t>(c - '0');
                // Checking after every digit keeps value at 655359 or less before the test, so a
                // port of any length cannot wrap around. Leading zeros do no harm.
                if (value > 65535) return fail(kInvalidPort);
            }
            if (!port.empty() && default_port(url_.scheme()) != value) {
                url_.port_ = static_cast<uint16_t>(value);
                out_.push_back(':');
                append_decimal(out_, value);
            }
        }
        url_.path_start_ = out_.size();
        return path_start_state(end);
    }

    Status file_state(size_t p) {
        out_ += "//";
        url_.username_end_ = url_.host_start_ = url_.host_end_ = out_.size();
        url_.host_kind_ = HostKind::empty;
        url_.path_start_ = out_.size();
        int c = at(p);
        if (c == '/' || c == '\\') return file_slash_state(p + 1);
        if (base_ == nullptr || base_->scheme_kind_ != SchemeKind::file) return path_state(p);
        copy_base_host();
        copy_base_path();
        if (c == -1) {
            copy_base_query();
            return ok_status();
        }
        if (c == '?') return query_state(p + 1);
        if (c == '#') {
            copy_base_query();
            return fragment_state(p + 1);
        }
        // A reference with its own drive letter discards the whole base path; any other replaces
        // only the last segment.
        if (!starts_with_drive_letter(in_.substr(p))) {
            shorten_path();
        } else {
            out_.resize(url_.path_start_);
        }
        return path_state(p);
    }

    void copy_base_host() {
        // Nothing but the empty host has been set up here, so cutting back to host_start_ and
        // appending the base's host is enough. A file URL has no credentials or port to copy.
        out_.resize(url_.host_start_);
        out_ += base_->host();
        url_.host_end_ = out_.size();
        url_.host_kind_ = base_->host_kind_;
        url_.path_start_ = out_.size();
    }

    Status file_slash_state(size_t p) {
        int c = at(p);
        if (c == '/' || c == '\\') return file_host_state(p + 1);
        if (base_ != nullptr && base_->scheme_kind_ == SchemeKind::file) {
            copy_base_host();
            std::string_view base_path = base_->path();
            if (!starts_with_drive_letter(in_.substr(p)) && base_path.size() >= 3 &&
                base_path[0] == '/' && is_normalized_drive_letter(base_path.substr(1, 2)) &&
                (base_path.size() == 3 || base_path[3] == '/')) {
                out_ += base_path.substr(0, 3);
            }
        }
        return path_state(p);
    }

    Status file_host_state(size_t p) {
        size_t end = p;
        while (end < n_ && in_[end] != '/' && in_[end] != '\\' && in_[end] != '?' && in_[end] != '#')
            ++end;
        std::string_view buffer = in_.substr(p, end - p);
        // "file://C:/x" names a drive, not a host: the letter becomes the first segment.
        if (is_windows_drive_letter(buffer)) return path_state(p);
        if (!buffer.empty()) {
            TRY(HostKind kind, detail::append_host(out_, buffer, false));
            if (url_.slice(url_.host_start_, out_.size()) == "localhost") {
                out_.resize(url_.host_start_);
            } else {
                url_.host_kind_ = kind;
            }
            url_.host_end_ = url_.path_start_ = out_.size();
        }
        return path_start_state(end);
    }

    Status path_start_state(size_t p) {
        int c = at(p);
        if (special()) {
            if (c == '/' || c == '\\') ++p;
            return path_state(p);
        }
        if (!override_ && c == '?') return query_state(p + 1);
        if (!override_ && c == '#') return fragment_state(p + 1);
        if (c != -1) {
            if (c == '/') ++p;
            return path_state(p);
        }
        // Setting an empty path on a non-special URL without a host writes "/"; with a host the
        // path may stay empty.
        if (override_ && !url_.has_host()) out_.push_back('/');
        return ok_status();
    }

    // Each round reads one segment, with p just behind its slash, and appends "/" plus the
    // segment. Dot segments are resolved against what is already written, so no segment list is
    // needed.
    Status path_state(size_t p) {
        const bool sp = special();
        for (;;) {
            size_t end = p;
            while (end < n_) {
                char c = in_[end];
                if (c == '/' || (sp && c == '\\') || (!override_ && (c == '?' || c == '#'))) break;
                ++end;
            }
            std::string_view segment = in_.substr(p, end - p);
            int c = at(end);
            bool slash = c == '/' || (sp && c == '\\');
            if (is_double_dot(segment)) {
                shorten_path();
                // A dot segment at the end leaves a directory: "/a/b/.." is first cut to "/a" and
                // then gets a slash, giving "/a/". When a slash follows, the next segment writes
                // it.
                if (!slash) out_.push_back('/');
            } else if (is_single_dot(segment)) {
                if (!slash) out_.push_back('/');
            } else if (is_file() && out_.size() == url_.path_start_ && is_windows_drive_letter(segment)) {
                // Applies only while the path is still empty. Writing "C|" as "/C:" gives the
                // drive the one form that shorten_path() recognises and protects.
                out_.push_back('/');
                out_.push_back(segment[0]);
                out_.push_back(':');
            } else {
                out_.push_back('/');
                percent_encode_append(out_, segment, EncodeSet::path);
            }
            // After a slash there is another round even at the end of input; its empty segment
            // writes the trailing "/" of "/a/".
            if (slash) {
                p = end + 1;
                continue;
            }
            if (c == '?') return query_state(end + 1);
            if (c == '#') return fragment_state(end + 1);
            return ok_status();
        }
    }

    // The text is kept as one piece without resolving dots or slashes. parse() comes here only
    // when no "/" follows the scheme's ":".
    Status opaque_path_state(size_t p) {
        no_host();
        url_.path_start_ = out_.size();
        url_.opaque_path_ = true;
        size_t end = p;
        while (end < n_ && in_[end] != '?' && in_[end] != '#') ++end;
        // A space just before "?" or "#" is kept visible, so that removing the query or the
        // fragment later cannot leave a trailing space that a new parse would drop.
        std::string_view path = in_.substr(p, end - p);
        if (end < n_ && !path.empty() && path.back() == ' ') {
            percent_encode_append(out_, path.substr(0, path.size() - 1), EncodeSet::c0_control);
            out_ += "%20";
        } else {
            percent_encode_append(out_, path, EncodeSet::c0_control);
        }
        if (end == n_) return ok_status();
        if (in_[end] == '?') return query_state(end + 1);
        return fragment_state(end + 1);
    }

    Status query_state(size_t p) {
        url_.query_start_ = out_.size();
        out_.push_back('?');
        size_t end = override_ ? n_ : in_.find('#', p);
        if (end == std::string_view::npos) end = n_;
        percent_encode_append(out_, in_.substr(p, end - p),
                              special() ? EncodeSet::special_query : EncodeSet::query);
        if (end < n_) return fragment_state(end + 1);
        return ok_status();
    }

    // Takes all the remaining input, so a further "#" belongs to the fragment.
    Status fragment_state(size_t p) {
        url_.fragment_start_ = out_.size();
        out_.push_back('#');
        percent_encode_append(out_, in_.substr(p), EncodeSet::fragment);
        return ok_status();
    }

    std::string_view in_;
    size_t n_;
    // Null when there is no base; file_state() and file_slash_state() test for that, while
    // relative_state() is entered only with one.
    const Url* base_;
    Url& url_;
    // The same string as url_.href_, so url_.path() and url_.scheme() see each appended character
    // at once.
    std::string& out_;
    bool override_ = false;
};

Result<Url> parse(std::string_view input, const Url* base) {
    size_t begin = 0;
    size_t end = input.size();
    while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
    input = input.substr(begin, end - begin);

    // Filled only when there is something to strip. It is declared out here because input, and
    // through it the parser, goes on viewing it.
    std::string cleaned;
    if (input.find_first_of("\t\n\r") != std::string_view::npos) {
        cleaned.reserve(input.size());
        for (char c : input)
            if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
        input = cleaned;
    }

    Url url;
    url.href_.reserve(input.size() + (base != nullptr ? base->href_.size() : 0) + 8);
    Parser parser(input, base, url);
    TRY_STATUS(parser.parse());
    parser.finish();
    return url;
}

// Without credentials username_end_ equals scheme_end_ + 3, so the slice is empty.
std::string_view Url::username() const {
    if (!has_host()) return {};
    return slice(scheme_end_ + 3, username_end_);
}

std::string_view Url::password() const {
    if (!has_host() || username_end_ + 1 >= host_start_ || href_[username_end_] != ':') return {};
    return slice(username_end_ + 1, host_start_ - 1);
}

std::optional<uint32_t> Url::ipv4_address() const {
    if (host_kind_ != HostKind::ipv4) return std::nullopt;
    return parse_ipv4(host());
}

std::optional<Ipv6Address> Url::ipv6_address() const {
    if (host_kind_ != HostKind::ipv6) return std::nullopt;
    std::string_view h = host();
    // The stored host includes its brackets, which parse_ipv6() is not given.
    return parse_ipv6(h.substr(1, h.size() - 2));
}

std::optional<uint16_t> Url::port_or_default() const {
    if (port_) return port_;
    return default_port(scheme());
}

// start rests on the slash before a segment. "/a/b" gives "a" and "b", "/" gives one empty
// segment, and an empty path gives none. The views point into href_, so changing the URL can
// invalidate them.
std::vector<std::string_view> Url::path_segments() const {
    std::vector<std::string_view> segments;
    if (opaque_path_) return segments;
    std::string_view p = path();
    size_t start = 0;
    while (start < p.size()) {
        size_t next = p.find('/', start + 1);
        if (next == std::string_view::npos) next = p.size();
        segments.push_back(p.substr(start + 1, next - start - 1));
        start = next;
    }
    return segments;
}

std::optional<std::string_view> Url::query() const {
    if (query_start_ == npos) return std::nullopt;
    return slice(query_start_ + 1, fragment_start_ != npos ? fragment_start_ : href_.size());
}

std::optional<std::string_view> Url::fragment() const {
    if (fragment_start_ == npos) return std::nullopt;
    return slice(fragment_start_ + 1, href_.size());
}

std::string Url::origin() const {
    switch (scheme_kind_) {
        case SchemeKind::http:
        case SchemeKind::https:
        case SchemeKind::ws:
        case SchemeKind::wss:
        case SchemeKind::ftp: {
            std::string out(scheme());
            out += "://";
            out += host();
            if (port_) {
                out.push_back(':');
                append_decimal(out, *port_);
            }
            return out;
        }
        case SchemeKind::file:
            return "null";
        case SchemeKind::other:
            break;
    }
    if (scheme() == "blob") {
        auto inner = parse(path());
        if (inner && (inner->scheme_kind_ == SchemeKind::http || inner->scheme_kind_ == SchemeKind::https))
            return inner->origin();
    }
    return "null";
}

void Url::set_fragment(std::optional<std::string_view> fragment) {
    // The fragment is the last component, so cutting the string here moves no other offset.
    if (fragment_start_ != npos) {
        href_.resize(fragment_start_);
        fragment_start_ = npos;
    }
    if (!fragment) return;
    std::string text(*fragment);  // the argument may point into href_
    fragment_start_ = href_.size();
    href_.push_back('#');
    std::string_view cleaned = text;
    std::string without_controls;
    if (cleaned.find_first_of("\t\n\r") != std::string_view::npos) {
        for (char c : cleaned)
            if (c != '\t' && c != '\n' && c != '\r') without_controls.push_back(c);
        cleaned = without_controls;
    }
    percent_encode_append(href_, cleaned, EncodeSet::fragment);
}

void Url::set_query(std::optional<std::string_view> query) {
    // Copies the new text and the fragment before the string is cut, as query may be a view into
    // href_.
    std::string text = query ? std::string(*query) : std::string();
    std::string tail = fragment_start_ != npos ? href_.substr(fragment_start_) : std::string();
    href_.resize(path_end());
    query_start_ = npos;
    // An empty query still writes its "?", while nullopt leaves none.
    if (query) {
        std::string cleaned;
        for (char c : text)
            if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
        query_start_ = href_.size();
        href_.push_back('?');
        percent_encode_append(href_, cleaned, is_special() ? EncodeSet::special_query : EncodeSet::query);
    }
    // fragment_start_ still holds its old value here and only tells whether there is a fragment;
    // its new place is the end of the new query.
    if (fragment_start_ != npos) {
        fragment_start_ = href_.size();
        href_ += tail;
    }
}

void Url::set_path(std::string_view path) {
    if (opaque_path_) return;
    std::string cleaned;
    for (char c : path)
        if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
    const size_t old_end = path_end();
    std::string tail = href_.substr(old_end);
    const size_t query_offset = query_start_ != npos ? query_start_ - old_end : npos;
    const size_t fragment_offset = fragment_start_ != npos ? fragment_start_ - old_end : npos;
    // Drop the old path together with a "/." written before it.
    size_t new_start = has_host() ? path_start_ : scheme_end_ + 1;
    href_.resize(new_start);
    path_start_ = new_start;
    // Must be unset before parsing, since path() would otherwise end at a stale offset and
    // shorten_path() would cut the wrong place.
    query_start_ = fragment_start_ = npos;
    Parser parser(cleaned, nullptr, *this);
    parser.parse_path_override();
    const size_t new_end = href_.size();
    href_ += tail;
    if (query_offset != npos) query_start_ = new_end + query_offset;
    if (fragment_offset != npos) fragment_start_ = new_end + fragment_offset;
    // Runs only after the tail and its offsets are back, because inserting "/." has to shift them
    // as well.
    parser.finish();
}

}  // namespace lk::url
