#include "platform/html/depth_guard.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "platform/base/strings.h"

namespace lk::html {

namespace {

enum : uint32_t {
    kVoid = 1u << 0,
    kRaw = 1u << 1,  // script, style, title, textarea, ...: contents are text up to the end tag
    kPlaintext = 1u << 2,
    kSpecial = 1u << 3,
    kScope = 1u << 4,  // ends the default scope
    kFormatting = 1u << 5,
    kMarker = 1u << 6,  // inserts a marker into the list of active formatting elements
    kClosesP = 1u << 7,
    kHeading = 1u << 8,
    kBreakout = 1u << 9,  // leaves SVG / MathML content
    kIgnored = 1u << 10,  // html, head, body: never opens a new element inside the body
    kTableSection = 1u << 11,
};

struct KnownName {
    std::string_view name;
    uint32_t flags;
};

constexpr uint32_t S = kSpecial;
constexpr KnownName kKnownNames[] = {
    {"a", kFormatting}, {"address", S | kClosesP}, {"applet", S | kScope | kMarker},
    {"area", S | kVoid}, {"article", S | kClosesP}, {"aside", S | kClosesP},
    {"b", kFormatting | kBreakout}, {"base", S | kVoid}, {"basefont", S | kVoid},
    {"bgsound", S | kVoid}, {"big", kFormatting | kBreakout},
    {"blockquote", S | kClosesP | kBreakout}, {"body", S | kIgnored | kBreakout},
    {"br", S | kVoid | kBreakout}, {"button", S}, {"caption", S | kScope | kMarker | kTableSection},
    {"center", S | kClosesP | kBreakout}, {"code", kFormatting | kBreakout},
    {"col", S | kVoid}, {"colgroup", S | kTableSection}, {"dd", S | kClosesP | kBreakout},
    {"details", S | kClosesP}, {"dialog", kClosesP}, {"dir", S | kClosesP},
    {"div", S | kClosesP | kBreakout}, {"dl", S | kClosesP | kBreakout},
    {"dt", S | kClosesP | kBreakout}, {"em", kFormatting | kBreakout},
    {"embed", S | kVoid | kBreakout}, {"fieldset", S | kClosesP}, {"figcaption", S | kClosesP},
    {"figure", S | kClosesP}, {"font", kFormatting}, {"footer", S | kClosesP},
    {"form", S | kClosesP}, {"frame", S | kVoid}, {"frameset", S | kIgnored},
    {"h1", S | kClosesP | kHeading | kBreakout}, {"h2", S | kClosesP | kHeading | kBreakout},
    {"h3", S | kClosesP | kHeading | kBreakout}, {"h4", S | kClosesP | kHeading | kBreakout},
    {"h5", S | kClosesP | kHeading | kBreakout}, {"h6", S | kClosesP | kHeading | kBreakout},
    {"head", S | kIgnored | kBreakout}, {"header", S | kClosesP}, {"hgroup", S | kClosesP},
    {"hr", S | kVoid | kClosesP | kBreakout}, {"html", S | kScope | kIgnored},
    {"i", kFormatting | kBreakout}, {"iframe", S | kRaw}, {"image", kVoid},
    {"img", S | kVoid | kBreakout}, {"input", S | kVoid}, {"keygen", S | kVoid},
    {"li", S | kClosesP | kBreakout}, {"link", S | kVoid}, {"listing", S | kClosesP | kBreakout},
    {"main", S | kClosesP}, {"marquee", S | kScope | kMarker}, {"menu", S | kClosesP | kBreakout},
    {"meta", S | kVoid | kBreakout}, {"nav", S | kClosesP}, {"nobr", kFormatting | kBreakout},
    {"noembed", S | kRaw}, {"noframes", S | kRaw}, {"noscript", S},
    {"object", S | kScope | kMarker}, {"ol", S | kClosesP | kBreakout}, {"p", S | kClosesP | kBreakout},
    {"param", S | kVoid}, {"plaintext", S | kPlaintext | kClosesP}, {"pre", S | kClosesP | kBreakout},
    {"ruby", kBreakout}, {"s", kFormatting | kBreakout}, {"script", S | kRaw},
    {"search", S | kClosesP}, {"section", S | kClosesP}, {"select", S},
    {"small", kFormatting | kBreakout}, {"source", S | kVoid}, {"span", kBreakout},
    {"strike", kFormatting | kBreakout}, {"strong", kFormatting | kBreakout},
    {"style", S | kRaw}, {"sub", kBreakout}, {"summary", S | kClosesP}, {"sup", kBreakout},
    {"table", S | kScope | kBreakout}, {"tbody", S | kTableSection},
    {"td", S | kScope | kMarker}, {"template", S | kScope | kMarker}, {"textarea", S | kRaw},
    {"tfoot", S | kTableSection}, {"th", S | kScope | kMarker},
    {"thead", S | kTableSection}, {"title", S | kRaw}, {"tr", S}, {"track", S | kVoid},
    {"tt", kFormatting | kBreakout}, {"u", kFormatting | kBreakout}, {"ul", S | kClosesP | kBreakout},
    {"var", kBreakout}, {"wbr", S | kVoid}, {"xmp", S | kRaw | kClosesP},
};

// Known tag names get fixed ids (their index here); other names are numbered per scan.
struct NameTable {
    std::unordered_map<std::string, uint32_t> ids;
    std::vector<uint32_t> flags;
};

const NameTable& name_table() {
    static const NameTable table = [] {
        NameTable t;
        auto add = [&t](std::string_view name, uint32_t flags) {
            if (t.ids.emplace(std::string(name), static_cast<uint32_t>(t.flags.size())).second)
                t.flags.push_back(flags);
        };
        for (const KnownName& known : kKnownNames) add(known.name, known.flags);
        for (std::string_view name : {"svg", "math", "option", "optgroup", "annotation-xml", "mglyph", "malignmark"})
            add(name, 0);
        return t;
    }();
    return table;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

enum class Ns : uint8_t { html, svg, math };

class DepthGuard {
public:
    DepthGuard(std::string_view in, size_t limit, std::string& out)
        : in_(in), limit_(limit), out_(out), table_(name_table()) {
        id_svg_ = table_.ids.at("svg");
        id_math_ = table_.ids.at("math");
        id_a_ = table_.ids.at("a");
        id_nobr_ = table_.ids.at("nobr");
        id_li_ = table_.ids.at("li");
        id_dd_ = table_.ids.at("dd");
        id_dt_ = table_.ids.at("dt");
        id_p_ = table_.ids.at("p");
        id_address_ = table_.ids.at("address");
        id_div_ = table_.ids.at("div");
        id_option_ = table_.ids.at("option");
        id_optgroup_ = table_.ids.at("optgroup");
        id_td_ = table_.ids.at("td");
        id_th_ = table_.ids.at("th");
        id_tr_ = table_.ids.at("tr");
        id_table_ = table_.ids.at("table");
        id_template_ = table_.ids.at("template");
        id_caption_ = table_.ids.at("caption");
        id_button_ = table_.ids.at("button");
        id_ol_ = table_.ids.at("ol");
        id_ul_ = table_.ids.at("ul");
        id_font_ = table_.ids.at("font");
        id_annotation_xml_ = table_.ids.at("annotation-xml");
        id_mglyph_ = table_.ids.at("mglyph");
        id_malignmark_ = table_.ids.at("malignmark");
    }

    bool run() {
        while (pos_ < in_.size()) {
            const size_t lt = in_.find('<', pos_);
            if (lt == std::string_view::npos) break;
            pos_ = lt;
            if (!markup()) break;
        }
        if (!changed_) return false;
        out_.append(in_.substr(copied_));
        return true;
    }

private:
    struct Entry {
        uint32_t name;
        Ns ns;
        bool html_children;  // its children are parsed as HTML (HTML element or integration point)
        bool special;
        bool scope;
        int afe;  // its entry in the list of active formatting elements, or -1
    };
    struct Formatting {
        uint32_t name;
        bool marker;
        bool alive;
        bool detached;  // no longer open: the tree builder will reopen it before more content
    };

    uint32_t intern(const std::string& name) {
        if (auto known = table_.ids.find(name); known != table_.ids.end()) return known->second;
        auto [it, inserted] = other_ids_.try_emplace(name, 0);
        if (inserted) it->second = static_cast<uint32_t>(table_.flags.size() + other_ids_.size() - 1);
        return it->second;
    }

    uint32_t flags(uint32_t id) const { return id < table_.flags.size() ? table_.flags[id] : 0; }
    Formatting& fmt(int item) { return formatting_[static_cast<size_t>(item)]; }
    const Formatting& fmt(int item) const { return formatting_[static_cast<size_t>(item)]; }
    size_t depth() const { return stack_.size() + detached_; }
    bool html_is(const Entry& e, uint32_t id) const { return e.ns == Ns::html && e.name == id; }

    // Returns false at the end of the input (an unfinished construct swallows the rest).
    bool markup() {
        const size_t start = pos_;
        const char next = start + 1 < in_.size() ? in_[start + 1] : '\0';
        if (is_alpha(next)) return start_tag(start);
        if (next == '/') {
            const char after = start + 2 < in_.size() ? in_[start + 2] : '\0';
            if (is_alpha(after)) return end_tag();
            if (after == '>') { pos_ = start + 3; return true; }
            if (start + 2 >= in_.size()) return false;
            return skip_past(">", start + 2);
        }
        if (next == '!') {
            if (in_.substr(start, 4) == "<!--") return comment(start + 4);
            if (in_.substr(start, 9) == "<![CDATA[" && !html_context()) return skip_past("]]>", start + 9);
            return skip_past(">", start + 2);
        }
        if (next == '?') return skip_past(">", start + 2);
        pos_ = start + 1;
        return true;
    }

    bool skip_past(std::string_view terminator, size_t from) {
        const size_t at = in_.find(terminator, from);
        if (at == std::string_view::npos) return false;
        pos_ = at + terminator.size();
        return true;
    }

    bool comment(size_t body) {
        if (body < in_.size() && in_[body] == '>') { pos_ = body + 1; return true; }
        if (in_.substr(body, 2) == "->") { pos_ = body + 2; return true; }
        for (size_t at = in_.find("--", body); at != std::string_view::npos; at = in_.find("--", at + 1)) {
            if (in_.substr(at + 2, 1) == ">") { pos_ = at + 3; return true; }
            if (in_.substr(at + 2, 2) == "!>") { pos_ = at + 4; return true; }
        }
        return false;
    }

    // Reads a tag name starting at pos_, lower-cased.
    const std::string& read_name() {
        const size_t start = pos_;
        while (pos_ < in_.size() && !is_space(in_[pos_]) && in_[pos_] != '/' && in_[pos_] != '>') ++pos_;
        name_.assign(in_.substr(start, pos_ - start));
        for (char& c : name_) c = ascii_lower(c);
        return name_;
    }

    // Reads attributes up to and including '>'. Returns false at the end of the input.
    bool read_attributes(bool keep, bool& self_closing) {
        self_closing = false;
        attributes_.clear();
        for (;;) {
            while (pos_ < in_.size() && is_space(in_[pos_])) ++pos_;
            if (pos_ >= in_.size()) return false;
            if (in_[pos_] == '>') { ++pos_; return true; }
            if (in_[pos_] == '/') {
                ++pos_;
                if (pos_ < in_.size() && in_[pos_] == '>') { self_closing = true; ++pos_; return true; }
                continue;
            }
            const size_t name_start = pos_++;
            while (pos_ < in_.size() && !is_space(in_[pos_]) && in_[pos_] != '/' && in_[pos_] != '>' &&
                   in_[pos_] != '=')
                ++pos_;
            const std::string_view name = in_.substr(name_start, pos_ - name_start);
            while (pos_ < in_.size() && is_space(in_[pos_])) ++pos_;
            std::string_view value;
            if (pos_ < in_.size() && in_[pos_] == '=') {
                ++pos_;
                while (pos_ < in_.size() && is_space(in_[pos_])) ++pos_;
                if (pos_ >= in_.size()) return false;
                const char quote = in_[pos_];
                if (quote == '"' || quote == '\'') {
                    const size_t close = in_.find(quote, pos_ + 1);
                    if (close == std::string_view::npos) return false;
                    value = in_.substr(pos_ + 1, close - pos_ - 1);
                    pos_ = close + 1;
                } else if (quote != '>') {
                    const size_t value_start = pos_;
                    while (pos_ < in_.size() && !is_space(in_[pos_]) && in_[pos_] != '>') ++pos_;
                    value = in_.substr(value_start, pos_ - value_start);
                }
            }
            if (keep) attributes_.push_back({ascii_lower(name), ascii_lower(value)});
        }
    }

    bool has_attribute(std::string_view name) const {
        for (const auto& [n, v] : attributes_)
            if (n == name) return true;
        return false;
    }
    const std::string* attribute_value(std::string_view name) const {
        for (const auto& [n, v] : attributes_)
            if (n == name) return &v;
        return nullptr;
    }

    bool html_context() const { return stack_.empty() || stack_.back().html_children; }

    bool start_tag(size_t tag_start) {
        pos_ = tag_start + 1;
        const uint32_t id = intern(read_name());
        const uint32_t f = flags(id);
        bool self_closing = false;
        if (!read_attributes(id == id_font_ || id == id_annotation_xml_, self_closing)) return false;
        const size_t tag_end = pos_;

        bool foreign = !html_context();
        if (!stack_.empty() && stack_.back().ns == Ns::math && stack_.back().html_children &&
            stack_.back().name != id_annotation_xml_ && (id == id_mglyph_ || id == id_malignmark_))
            foreign = true;
        const bool breakout =
            foreign && ((f & kBreakout) ||
                        (id == id_font_ && (has_attribute("color") || has_attribute("face") ||
                                            has_attribute("size"))));
        if (foreign && !breakout) {
            if (self_closing) return true;
            if (depth() >= limit_) return drop(tag_start, tag_end);
            const Entry& top = stack_.back();
            Ns ns = top.ns == Ns::html ? Ns::math : top.ns;
            if (top.ns == Ns::math && top.name == id_annotation_xml_ && id == id_svg_) ns = Ns::svg;
            push_foreign(id, ns);
            return true;
        }
        const bool svg_or_math = id == id_svg_ || id == id_math_;
        const bool opens = !(f & (kIgnored | kVoid | kRaw | kPlaintext)) && !(svg_or_math && self_closing);
        if (opens && depth() >= limit_) return drop(tag_start, tag_end);
        if (breakout) leave_foreign();
        if (f & kIgnored) return true;
        if (svg_or_math) {
            if (!self_closing) push_foreign(id, id == id_svg_ ? Ns::svg : Ns::math);
            return true;
        }
        if (f & kVoid) return true;
        if (f & kRaw) return skip_raw_text();
        if (f & kPlaintext) return false;
        close_implied(id, f);
        Entry entry{id, Ns::html, true, (f & kSpecial) != 0, (f & kScope) != 0, -1};
        if (f & kFormatting) entry.afe = add_formatting(id, false);
        if (f & kMarker) add_formatting(id, true);
        stack_.push_back(entry);
        return true;
    }

    void push_foreign(uint32_t id, Ns ns) {
        const std::string& name = name_;
        bool integration = false;
        if (ns == Ns::svg) {
            integration = name == "foreignobject" || name == "desc" || name == "title";
        } else if (ns == Ns::math) {
            if (name == "mi" || name == "mo" || name == "mn" || name == "ms" || name == "mtext") {
                integration = true;
            } else if (id == id_annotation_xml_) {
                const std::string* encoding = attribute_value("encoding");
                integration = encoding && (*encoding == "text/html" || *encoding == "application/xhtml+xml");
            }
        }
        const bool special = ns == Ns::svg ? integration
                                           : (integration || id == id_annotation_xml_);
        stack_.push_back({id, ns, integration, special, special, -1});
    }

    void leave_foreign() {
        while (!stack_.empty() && !stack_.back().html_children) pop();
    }

    bool drop(size_t tag_start, size_t tag_end) {
        out_.append(in_.substr(copied_, tag_start - copied_));
        out_ += "<!---->";
        copied_ = tag_end;
        changed_ = true;
        return true;
    }

    bool skip_raw_text() {
        const std::string name = name_;
        for (size_t at = in_.find("</", pos_); at != std::string_view::npos; at = in_.find("</", at + 2)) {
            const size_t after = at + 2 + name.size();
            if (after > in_.size()) return false;
            if (!ascii_iequals(in_.substr(at + 2, name.size()), name)) continue;
            if (after < in_.size() && !is_space(in_[after]) && in_[after] != '/' && in_[after] != '>')
                continue;
            pos_ = at;
            return true;
        }
        return false;
    }

    int add_formatting(uint32_t id, bool marker) {
        const int index = static_cast<int>(formatting_.size());
        formatting_.push_back({id, marker, true, false});
        active_.push_back(index);
        return index;
    }

    void pop() {
        const Entry entry = stack_.back();
        stack_.pop_back();
        if (entry.afe >= 0 && fmt(entry.afe).alive && !fmt(entry.afe).detached) {
            fmt(entry.afe).detached = true;
            ++detached_;
        }
        if (entry.ns == Ns::html && (flags(entry.name) & kMarker)) clear_to_marker();
    }

    void pop_to(size_t index) {
        while (stack_.size() > index) pop();
    }

    void forget(int item) {
        Formatting& f = fmt(item);
        if (!f.alive) return;
        f.alive = false;
        if (f.detached) --detached_;
        for (size_t i = active_.size(); i-- > 0;) {
            if (active_[i] == item) { active_.erase(active_.begin() + static_cast<long>(i)); break; }
        }
    }

    void clear_to_marker() {
        while (!active_.empty()) {
            const int item = active_.back();
            active_.pop_back();
            Formatting& f = fmt(item);
            if (f.marker) return;
            if (f.alive) {
                f.alive = false;
                if (f.detached) --detached_;
            }
        }
    }

    int find_active(uint32_t id) const {
        for (size_t i = active_.size(); i-- > 0;) {
            const Formatting& f = fmt(active_[i]);
            if (f.marker) return -1;
            if (f.name == id && f.alive) return active_[i];
        }
        return -1;
    }

    // Index in the stack of the topmost entry accepted by `match`, searching down to the first
    // entry accepted by `boundary`; -1 when there is none in that scope.
    template <class Match, class Boundary>
    long find_in_scope(Match match, Boundary boundary) const {
        for (size_t i = stack_.size(); i-- > 0;) {
            if (match(stack_[i])) return static_cast<long>(i);
            if (boundary(stack_[i])) return -1;
        }
        return -1;
    }

    long find_html(uint32_t id, uint32_t extra1 = UINT32_MAX, uint32_t extra2 = UINT32_MAX) const {
        return find_in_scope([&](const Entry& e) { return html_is(e, id); },
                             [&](const Entry& e) {
                                 return e.scope || html_is(e, extra1) || html_is(e, extra2);
                             });
    }

    long find_in_table_scope(uint32_t id, uint32_t other = UINT32_MAX) const {
        return find_in_scope([&](const Entry& e) { return html_is(e, id) || html_is(e, other); },
                             [&](const Entry& e) {
                                 return html_is(e, id_table_) || html_is(e, id_template_);
                             });
    }

    void close_list_item(uint32_t id, uint32_t other) {
        const long at = find_in_scope(
            [&](const Entry& e) { return html_is(e, id) || html_is(e, other); },
            [&](const Entry& e) {
                return e.special && !html_is(e, id_address_) && !html_is(e, id_div_) && !html_is(e, id_p_);
            });
        if (at >= 0) pop_to(static_cast<size_t>(at));
    }

    void close_implied(uint32_t id, uint32_t f) {
        if (id == id_li_) close_list_item(id_li_, id_li_);
        if (id == id_dd_ || id == id_dt_) close_list_item(id_dd_, id_dt_);
        if (f & kClosesP) {
            const long at = find_html(id_p_, id_button_);
            if (at >= 0) pop_to(static_cast<size_t>(at));
        }
        if ((f & kHeading) && !stack_.empty() && stack_.back().ns == Ns::html &&
            (flags(stack_.back().name) & kHeading))
            pop();
        if ((id == id_option_ || id == id_optgroup_) && !stack_.empty() && html_is(stack_.back(), id_option_))
            pop();
        if (id == id_td_ || id == id_th_) {
            const long at = find_in_table_scope(id_td_, id_th_);
            if (at >= 0) pop_to(static_cast<size_t>(at));
        }
        if (id == id_tr_) {
            const long at = find_in_table_scope(id_tr_);
            if (at >= 0) pop_to(static_cast<size_t>(at));
        }
        if (f & kTableSection) {
            const long at = find_in_table_scope(id_table_);
            if (at >= 0) pop_to(static_cast<size_t>(at) + 1);
        }
        if (id == id_table_) {
            const long at = find_in_scope(
                [&](const Entry& e) { return html_is(e, id_table_); },
                [&](const Entry& e) {
                    return html_is(e, id_td_) || html_is(e, id_th_) || html_is(e, id_caption_) ||
                           html_is(e, id_template_);
                });
            if (at >= 0) pop_to(static_cast<size_t>(at));
        }
        if (id == id_button_) {
            const long at = find_html(id_button_);
            if (at >= 0) pop_to(static_cast<size_t>(at));
        }
        if (id == id_a_ || id == id_nobr_) {
            const int item = find_active(id);
            if (item >= 0) {
                end_formatting(id, item);
                if (fmt(item).alive) {
                    for (size_t i = stack_.size(); i-- > 0;) {
                        if (stack_[i].afe == item) {
                            stack_.erase(stack_.begin() + static_cast<long>(i));
                            break;
                        }
                    }
                    // Removed from the stack above by hand, so it must not count as detached.
                    fmt(item).detached = false;
                    forget(item);
                }
            }
        }
    }

    // The adoption agency, as far as depth is concerned.
    void end_formatting(uint32_t id, int item) {
        if (fmt(item).detached) { forget(item); return; }
        long at = -1;
        for (size_t i = stack_.size(); i-- > 0;) {
            if (stack_[i].afe == item) { at = static_cast<long>(i); break; }
        }
        if (at < 0) { forget(item); return; }
        bool furthest_block = false;
        for (size_t i = static_cast<size_t>(at) + 1; i < stack_.size(); ++i) {
            if (stack_[i].scope) return;  // not in scope: the end tag is ignored
            if (stack_[i].special) furthest_block = true;
        }
        (void)id;
        // With a special element above it the tree builder moves nodes around but keeps the
        // number of open elements; without one it simply closes up to the element.
        if (furthest_block) return;
        pop_to(static_cast<size_t>(at));
        forget(item);
    }

    bool end_tag() {
        pos_ += 2;
        const uint32_t id = intern(read_name());
        bool self_closing = false;
        if (!read_attributes(false, self_closing)) return false;
        // End tags take the foreign-content path whenever the current node is not HTML, even
        // inside an integration point.
        if (!stack_.empty() && stack_.back().ns != Ns::html) {
            for (size_t i = stack_.size(); i-- > 0;) {
                if (stack_[i].ns == Ns::html) break;
                if (stack_[i].name == id) { pop_to(i); return true; }
                if (i == 0) return true;
            }
        }
        const uint32_t f = flags(id);
        long at = -1;
        if (f & kIgnored) return true;
        if (id == id_p_) {
            at = find_html(id_p_, id_button_);
        } else if (id == id_li_) {
            at = find_html(id_li_, id_ol_, id_ul_);
        } else if (f & kHeading) {
            at = find_in_scope(
                [&](const Entry& e) { return e.ns == Ns::html && (flags(e.name) & kHeading); },
                [&](const Entry& e) { return e.scope; });
        } else if (id == id_table_ || id == id_tr_ || id == id_td_ || id == id_th_ || (f & kTableSection)) {
            at = find_in_table_scope(id);
        } else if (f & kFormatting) {
            const int item = find_active(id);
            if (item >= 0) {
                end_formatting(id, item);
                return true;
            }
            at = any_other_end_tag(id);
        } else if (f & kSpecial) {
            at = find_html(id);
        } else {
            at = any_other_end_tag(id);
        }
        if (at >= 0) pop_to(static_cast<size_t>(at));
        return true;
    }

    long any_other_end_tag(uint32_t id) const {
        return find_in_scope([&](const Entry& e) { return html_is(e, id); },
                             [&](const Entry& e) { return e.special; });
    }

    std::string_view in_;
    size_t limit_;
    std::string& out_;
    size_t pos_ = 0;
    size_t copied_ = 0;
    bool changed_ = false;
    std::string name_;
    std::vector<std::pair<std::string, std::string>> attributes_;
    const NameTable& table_;
    std::unordered_map<std::string, uint32_t> other_ids_;
    std::vector<Entry> stack_;
    std::vector<Formatting> formatting_;
    std::vector<int> active_;
    size_t detached_ = 0;
    uint32_t id_svg_, id_math_, id_a_, id_nobr_, id_li_, id_dd_, id_dt_, id_p_, id_address_,
        id_div_, id_option_, id_optgroup_, id_td_, id_th_, id_tr_, id_table_, id_template_,
        id_caption_, id_button_, id_ol_, id_ul_, id_font_, id_annotation_xml_, id_mglyph_,
        id_malignmark_;
};

}  // namespace

bool bound_tree_depth(std::string_view markup, size_t limit, std::string& out) {
    out.clear();
    // Every level of the tree needs a tag, so markup with few tags cannot be deep (reopened
    // formatting elements and implied table parts add at most a small factor).
    if (static_cast<size_t>(std::count(markup.begin(), markup.end(), '<')) <= limit) return false;
    return DepthGuard(markup, limit, out).run();
}

}  // namespace lk::html
