#include "platform/html/depth_guard.h"

#include <algorithm>
#include <string>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <tuple>
#include <vector>

#include <gumbo.h>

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
    kReconstruct = 1u << 12,    // a special element whose start tag reopens formatting elements
    kNoReconstruct = 1u << 13,  // an ordinary element whose start tag does not
    kTablePart = 1u << 14,      // ignored outside a table
};

struct KnownName {
    std::string_view name;
    uint32_t flags;
};

constexpr uint32_t S = kSpecial;
constexpr KnownName kKnownNames[] = {
    {"a", kFormatting}, {"address", S | kClosesP}, {"applet", S | kReconstruct | kScope | kMarker},
    {"area", S | kReconstruct | kVoid}, {"article", S | kClosesP}, {"aside", S | kClosesP},
    {"b", kFormatting | kBreakout}, {"base", S | kVoid}, {"basefont", S | kVoid},
    {"bgsound", S | kVoid}, {"big", kFormatting | kBreakout},
    {"blockquote", S | kClosesP | kBreakout}, {"body", S | kIgnored | kBreakout},
    {"br", S | kReconstruct | kVoid | kBreakout}, {"button", S | kReconstruct}, {"caption", S | kTablePart | kScope | kMarker | kTableSection},
    {"center", S | kClosesP | kBreakout}, {"code", kFormatting | kBreakout},
    {"col", S | kVoid}, {"colgroup", S | kTablePart | kTableSection}, {"dd", S | kClosesP | kBreakout},
    {"details", S | kClosesP}, {"dialog", kClosesP}, {"dir", S | kClosesP},
    {"div", S | kClosesP | kBreakout}, {"dl", S | kClosesP | kBreakout},
    {"dt", S | kClosesP | kBreakout}, {"em", kFormatting | kBreakout},
    {"embed", S | kReconstruct | kVoid | kBreakout}, {"fieldset", S | kClosesP}, {"figcaption", S | kClosesP},
    {"figure", S | kClosesP}, {"font", kFormatting}, {"footer", S | kClosesP},
    {"form", S | kClosesP}, {"frame", S | kVoid}, {"frameset", S | kIgnored},
    {"h1", S | kClosesP | kHeading | kBreakout}, {"h2", S | kClosesP | kHeading | kBreakout},
    {"h3", S | kClosesP | kHeading | kBreakout}, {"h4", S | kClosesP | kHeading | kBreakout},
    {"h5", S | kClosesP | kHeading | kBreakout}, {"h6", S | kClosesP | kHeading | kBreakout},
    {"head", S | kIgnored | kBreakout}, {"header", S | kClosesP}, {"hgroup", S | kClosesP},
    {"hr", S | kVoid | kClosesP | kBreakout}, {"html", S | kScope | kIgnored},
    {"i", kFormatting | kBreakout}, {"iframe", S | kRaw}, {"image", kVoid},
    {"img", S | kReconstruct | kVoid | kBreakout}, {"input", S | kReconstruct | kVoid}, {"keygen", S | kReconstruct | kVoid},
    {"li", S | kClosesP | kBreakout}, {"link", S | kVoid}, {"listing", S | kClosesP | kBreakout},
    {"main", S | kClosesP}, {"marquee", S | kReconstruct | kScope | kMarker}, {"menu", S | kClosesP | kBreakout},
    {"meta", S | kVoid | kBreakout}, {"nav", S | kClosesP}, {"nobr", kFormatting | kBreakout},
    {"noembed", S | kRaw}, {"noframes", S | kRaw}, {"noscript", S},
    {"object", S | kReconstruct | kScope | kMarker}, {"ol", S | kClosesP | kBreakout}, {"p", S | kClosesP | kBreakout},
    {"param", S | kVoid}, {"plaintext", S | kPlaintext | kClosesP}, {"pre", S | kClosesP | kBreakout},
    {"rb", kNoReconstruct}, {"rp", kNoReconstruct}, {"rt", kNoReconstruct},
    {"rtc", kNoReconstruct}, {"ruby", kBreakout}, {"s", kFormatting | kBreakout}, {"script", S | kRaw},
    {"search", S | kClosesP}, {"section", S | kClosesP}, {"select", S | kReconstruct},
    {"small", kFormatting | kBreakout}, {"source", S | kVoid}, {"span", kBreakout},
    {"strike", kFormatting | kBreakout}, {"strong", kFormatting | kBreakout},
    {"style", S | kRaw}, {"sub", kBreakout}, {"summary", S | kClosesP}, {"sup", kBreakout},
    {"table", S | kScope | kBreakout}, {"tbody", S | kTablePart | kTableSection},
    {"td", S | kTablePart | kScope | kMarker}, {"template", S | kScope | kMarker}, {"textarea", S | kRaw},
    {"tfoot", S | kTablePart | kTableSection}, {"th", S | kTablePart | kScope | kMarker},
    {"thead", S | kTablePart | kTableSection}, {"title", S | kRaw}, {"tr", S | kTablePart}, {"track", S | kVoid},
    {"tt", kFormatting | kBreakout}, {"u", kFormatting | kBreakout}, {"ul", S | kClosesP | kBreakout},
    {"var", kBreakout}, {"wbr", S | kReconstruct | kVoid}, {"xmp", S | kReconstruct | kRaw | kClosesP},
};

// Known tag names get fixed ids (their index here); other names are numbered per scan.
struct NameTable {
    std::unordered_map<std::string, uint32_t> ids;
    std::vector<uint32_t> flags;
    std::vector<bool> parser_unknown;  // see DepthGuard::parser_unknown
};

// The parser gives every tag name it has no entry for one and the same tag, so it treats them
// as one name where it compares tags.
bool parser_does_not_know(const std::string& name) {
    return gumbo_tagn_enum(name.data(), static_cast<unsigned>(name.size())) == GUMBO_TAG_UNKNOWN;
}

const NameTable& name_table() {
    static const NameTable table = [] {
        NameTable t;
        auto add = [&t](std::string_view name, uint32_t flags) {
            if (t.ids.emplace(std::string(name), static_cast<uint32_t>(t.flags.size())).second) {
                t.flags.push_back(flags);
                t.parser_unknown.push_back(parser_does_not_know(std::string(name)));
            }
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
    DepthGuard(std::string_view in, size_t limit, BoundedMarkup& out, Caution caution)
        : in_(in), limit_(limit), out_(out), table_(name_table()), caution_(caution) {
        auto id = [this](std::string_view name) { return table_.ids.at(std::string(name)); };
        id_svg_ = id("svg");
        id_math_ = id("math");
        id_a_ = id("a");
        id_nobr_ = id("nobr");
        id_li_ = id("li");
        id_dd_ = id("dd");
        id_dt_ = id("dt");
        id_p_ = id("p");
        id_address_ = id("address");
        id_div_ = id("div");
        id_option_ = id("option");
        id_optgroup_ = id("optgroup");
        id_select_ = id("select");
        id_input_ = id("input");
        id_keygen_ = id("keygen");
        id_textarea_ = id("textarea");
        id_td_ = id("td");
        id_th_ = id("th");
        id_tr_ = id("tr");
        id_table_ = id("table");
        id_tbody_ = id("tbody");
        id_thead_ = id("thead");
        id_tfoot_ = id("tfoot");
        id_template_ = id("template");
        id_caption_ = id("caption");
        id_button_ = id("button");
        id_ol_ = id("ol");
        id_ul_ = id("ul");
        id_font_ = id("font");
        id_annotation_xml_ = id("annotation-xml");
        id_mglyph_ = id("mglyph");
        id_malignmark_ = id("malignmark");
        id_col_ = id("col");
        id_colgroup_ = id("colgroup");
        id_frameset_ = id("frameset");
        id_html_ = id("html");
        id_head_ = id("head");
        id_body_ = id("body");
    }

    bool run() {
        while (pos_ < in_.size()) {
            const size_t lt = in_.find('<', pos_);
            text(pos_, lt == std::string_view::npos ? in_.size() : lt);
            if (lt == std::string_view::npos) break;
            pos_ = lt;
            if (!markup()) break;
        }
        if (!changed_) return false;
        out_.markup.append(in_.substr(copied_));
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
        uint32_t name = 0;
        bool marker = false;
        bool alive = true;  // still in the list
        bool open = true;   // on the stack of open elements
        // Its sorted name=value pairs, a range of attribute_text_: entries with equal ones are
        // identical. One shared buffer instead of a string per entry keeps the scan of a page of
        // links from allocating per tag.
        size_t attributes_begin = 0;
        size_t attributes_length = 0;
    };

    // The parser resets its insertion mode from the stack of open elements by tag name alone,
    // so an SVG or MathML element named like a table part, select, colgroup, frameset or html
    // (an svg <td>) puts it in that element's mode, which no HTML element on the stack
    // explains. The mode stays until a token sets it again. `stack` means the open HTML
    // elements tell the mode, as everywhere else in this model.
    // `body` is the parser's in-body mode where an HTML table lies below (it got there by adding
    // a body after a reset took the mode from a foreign html element).
    enum class Mode : uint8_t {
        stack, body, cell, caption, row, section, table, colgroup, select, select_in_table, frameset, html
    };
    enum class Step : uint8_t { proceed, ignore, nest, hold };

    uint32_t intern(const std::string& name) {
        if (auto known = table_.ids.find(name); known != table_.ids.end()) return known->second;
        auto [it, inserted] = other_ids_.try_emplace(name, 0);
        if (inserted) {
            it->second = static_cast<uint32_t>(table_.flags.size() + other_ids_.size() - 1);
            other_unknown_.push_back(parser_does_not_know(name));
        }
        return it->second;
    }

    // True for a name the parser has no tag of its own for: an end tag of such a name closes
    // the nearest open HTML element of any such name, as if the two names were one.
    bool parser_unknown(uint32_t id) const {
        return id < table_.flags.size() ? table_.parser_unknown[id] : other_unknown_[id - table_.flags.size()];
    }

    uint32_t flags(uint32_t id) const { return id < table_.flags.size() ? table_.flags[id] : 0; }
    Formatting& fmt(int item) { return formatting_[static_cast<size_t>(item)]; }
    const Formatting& fmt(int item) const { return formatting_[static_cast<size_t>(item)]; }
    size_t depth() const { return stack_.size(); }
    bool html_is(const Entry& e, uint32_t id) const { return e.ns == Ns::html && e.name == id; }
    bool current_is(uint32_t id) const { return !stack_.empty() && html_is(stack_.back(), id); }

    // Text between tags: in body it reopens the formatting elements first (in a table, select
    // or foreign content, white space or any text is just inserted).
    void text(size_t from, size_t to) {
        if (from >= to || !html_context() || in_select()) return;
        const std::string_view run = in_.substr(from, to - from);
        const bool blank = std::all_of(run.begin(), run.end(), [](char c) { return is_space(c) || c == '\0'; });
        if (mode_ == Mode::colgroup || mode_ == Mode::select || mode_ == Mode::select_in_table ||
            mode_ == Mode::frameset)
            return;
        if (mode_ == Mode::html) {
            if (blank) return;
            open_body();
        }
        if (blank) {
            if (std::all_of(run.begin(), run.end(), [](char c) { return c == '\0'; })) return;
            if (!stack_.empty()) {
                const Entry& top = stack_.back();
                if (html_is(top, id_table_) || html_is(top, id_tbody_) || html_is(top, id_thead_) ||
                    html_is(top, id_tfoot_) || html_is(top, id_tr_))
                    return;
            }
        }
        reconstruct();
    }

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
            // The tokenizer reads a CDATA section wherever the current node is foreign,
            // integration points included.
            if (in_.substr(start, 9) == "<![CDATA[" && !stack_.empty() && stack_.back().ns != Ns::html)
                return cdata(start);
            return skip_past(">", start + 2);
        }
        if (next == '?') return skip_past(">", start + 2);
        // A lone '<' is text.
        pos_ = start + 1;
        text(start, pos_);
        return true;
    }

    // A CDATA section in an integration point reaches the tree builder in a table mode, which
    // Gumbo inserts as in body but leaves in its text buffer, so that the next character
    // fails an assertion and aborts. There the section becomes the same text, escaped.
    bool cdata(size_t start) {
        const size_t body = start + 9;
        const size_t close = in_.find("]]>", body);
        const size_t end = close == std::string_view::npos ? in_.size() : close + 3;
        if (stack_.back().html_children && table_text_mode()) {
            out_.markup.append(in_.substr(copied_, start - copied_));
            for (char c : in_.substr(body, (close == std::string_view::npos ? in_.size() : close) - body)) {
                if (c == '&') out_.markup += "&amp;";
                else if (c == '<') out_.markup += "&lt;";
                else out_.markup.push_back(c);
            }
            copied_ = end;
            changed_ = true;
        }
        pos_ = end;
        return close != std::string_view::npos;
    }

    // Whether the parser sends text through its table-text mode: in a table, section or row.
    bool table_text_mode() const {
        if (mode_ == Mode::row || mode_ == Mode::section || mode_ == Mode::table) return true;
        if (mode_ != Mode::stack) return false;
        const long at = table_context();
        if (at < 0) return false;
        const Entry& e = stack_[static_cast<size_t>(at)];
        return e.name == id_table_ || e.name == id_tbody_ || e.name == id_thead_ || e.name == id_tfoot_ ||
               e.name == id_tr_;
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
        name_end_ = pos_;
        return name_;
    }

    // Reads attributes up to and including '>', splitting the input the way the tokenizer
    // does. Notes where the attribute beyond kMaxAttributes starts. Returns false at the end of
    // the input.
    bool read_attributes(bool keep, bool& self_closing) {
        self_closing = false;
        attributes_.clear();
        attribute_names_.clear();
        cut_ = std::string_view::npos;
        size_t count = 0;
        for (;;) {
            while (pos_ < in_.size() && is_space(in_[pos_])) ++pos_;
            if (pos_ >= in_.size()) return false;
            if (in_[pos_] == '>') { ++pos_; close_length_ = 1; return true; }
            if (in_[pos_] == '/') {
                ++pos_;
                if (pos_ < in_.size() && in_[pos_] == '>') {
                    self_closing = true;
                    ++pos_;
                    close_length_ = 2;
                    return true;
                }
                continue;
            }
            const size_t name_start = pos_++;
            if (++count == kMaxAttributes + 1) cut_ = name_start;
            while (pos_ < in_.size() && !is_space(in_[pos_]) && in_[pos_] != '/' && in_[pos_] != '>' &&
                   in_[pos_] != '=')
                ++pos_;
            const std::string_view name = in_.substr(name_start, pos_ - name_start);
            while (pos_ < in_.size() && is_space(in_[pos_])) ++pos_;
            std::string_view value;
            const bool has_value = pos_ < in_.size() && in_[pos_] == '=';
            if (has_value) {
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
            if (keep && cut_ == std::string_view::npos) {
                std::string full = ascii_lower(name);
                // A few attributes are compared in place; past that, a set keeps it linear.
                bool duplicate = false;
                if (attributes_.size() < 16) {
                    duplicate = std::any_of(attributes_.begin(), attributes_.end(),
                                            [&](const auto& a) { return a.first == full; });
                } else {
                    if (attributes_.size() == 16)
                        for (const auto& a : attributes_) attribute_names_.insert(a.first);
                    duplicate = !attribute_names_.insert(full).second;
                }
                if (!duplicate) attributes_.push_back({std::move(full), value});
            }
        }
    }

    // The attribute text of the tag just read, from its name to its end, without the
    // attributes beyond the limit.
    void append_attribute_text(std::string& to, size_t tag_end) const {
        if (cut_ == std::string_view::npos) {
            to.append(in_.substr(name_end_, tag_end - name_end_));
            return;
        }
        to.append(in_.substr(name_end_, cut_ - name_end_));
        // "a/" followed by ">" would make the tag self-closing.
        if (!to.empty() && to.back() == '/') to.push_back(' ');
        to.append(in_.substr(tag_end - close_length_, close_length_));
    }

    // Copies the tag just read without its attributes beyond the limit, if it had any.
    void cut_attributes(size_t tag_end) {
        if (cut_ == std::string_view::npos) return;
        out_.markup.append(in_.substr(copied_, name_end_ - copied_));
        append_attribute_text(out_.markup, tag_end);
        copied_ = tag_end;
        changed_ = true;
    }

    bool has_attribute(std::string_view name) const {
        for (const auto& [n, v] : attributes_)
            if (n == name) return true;
        return false;
    }
    const std::string_view* attribute_value(std::string_view name) const {
        for (const auto& [n, v] : attributes_)
            if (n == name) return &v;
        return nullptr;
    }

    // The attributes as the tokenizer keeps them (the first of duplicates), in a canonical
    // order, so that identical formatting elements compare equal.
    // Appended to attribute_text_; returns where the text starts.
    size_t canonical_attributes() {
        auto by_name = [](const auto& a, const auto& b) { return a.first < b.first; };
        if (attributes_.size() <= 16) {
            // The usual few attributes: a stable insertion sort, without the buffer that
            // std::stable_sort allocates.
            for (size_t i = 1; i < attributes_.size(); ++i)
                for (size_t j = i; j > 0 && by_name(attributes_[j], attributes_[j - 1]); --j)
                    std::swap(attributes_[j], attributes_[j - 1]);
        } else {
            std::stable_sort(attributes_.begin(), attributes_.end(), by_name);
        }
        const size_t begin = attribute_text_.size();
        for (size_t i = 0; i < attributes_.size(); ++i) {
            if (i > 0 && attributes_[i].first == attributes_[i - 1].first) continue;
            attribute_text_ += attributes_[i].first;
            attribute_text_.push_back('\0');
            attribute_text_ += attributes_[i].second;
            attribute_text_.push_back('\0');
        }
        return begin;
    }

    bool html_context() const { return stack_.empty() || stack_.back().html_children; }

    // Whether the tree builder is in a select once the stack is down to `height` entries, all
    // of them with HTML content.
    bool in_select_below(size_t height) const {
        return !selects_.empty() && static_cast<size_t>(selects_.back()) < height &&
               (templates_.empty() || templates_.back() < selects_.back());
    }

    // In a select (and not in a template inside it), the tree builder ignores most tags.
    bool in_select() const {
        return !selects_.empty() && (templates_.empty() || templates_.back() < selects_.back()) &&
               html_context();
    }

    bool start_tag(size_t tag_start) {
        pos_ = tag_start + 1;
        select_closed_here_ = false;
        deferred_ = Deferred();
        cleared_to_ = Mode::stack;
        const uint32_t id = intern(read_name());
        const uint32_t f = flags(id);
        bool self_closing = false;
        const bool keep = (f & kFormatting) || id == id_font_ || id == id_annotation_xml_;
        if (!read_attributes(keep, self_closing)) return false;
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
            if (self_closing) return keep_tag(tag_end);
            const Entry& top = stack_.back();
            Ns ns = top.ns == Ns::html ? Ns::math : top.ns;
            if (top.ns == Ns::math && top.name == id_annotation_xml_ && id == id_svg_) ns = Ns::svg;
            if (depth() >= limit_) return hold(tag_start, tag_end, ns);
            if (caution_ != Caution::none && named_like_a_mode(id)) return hold_for_parser(tag_start, tag_end, ns);
            push_foreign(id, ns);
            return keep_tag(tag_end);
        }
        const bool svg_or_math = id == id_svg_ || id == id_math_;
        if (svg_or_math && !foreign && !self_closing && caution_ == Caution::no_foreign_content)
            return hold_for_parser(tag_start, tag_end, id == id_svg_ ? Ns::svg : Ns::math);
        const bool opens = !(f & (kIgnored | kVoid | kRaw | kPlaintext)) && !(svg_or_math && self_closing);
        // An svg or math element entering foreign content, a table and a select always open:
        // held back, they would change how everything inside them is parsed (CDATA, raw text,
        // cells, the tags a select ignores). None can nest without an element in between, which
        // is held back.
        const bool keeps_context = svg_or_math || id == id_table_ || id == id_select_;
        // Formatting elements are also held back when the list of them is long: every text would
        // reopen them all.
        const bool long_list = (f & kFormatting) && entries_after_marker() >= limit_;
        const bool reopening = (f & kReconstruct) || !(f & (kSpecial | kClosesP | kNoReconstruct | kIgnored));
        if (breakout) {
            // A held-back tag never reaches the parser, so it must not leave foreign content
            // here either.
            size_t html_depth = stack_.size();
            while (html_depth > 0 && !stack_[html_depth - 1].html_children) --html_depth;
            const size_t reopened = reopening ? pending_reconstruct() : 0;
            if (opens && !keeps_context && (html_depth + reopened >= limit_ || long_list))
                return hold(tag_start, tag_end, Ns::html);
            // A table held where it reaches the tree builder leaves the foreign elements open.
            if (id == id_table_ && !in_select_below(html_depth) &&
                table_start(html_depth, false) == Step::hold)
                return hold_for_parser(tag_start, tag_end, Ns::html);
            leave_foreign();
        }
        const bool selecting = in_select();
        if (selecting && !select_start_tag(id)) {
            // A select past the limit sits where tags were held back, and what it ignores here
            // the parser may have kept without them: keep it as a held-back element (a select
            // tag closes the select instead).
            if (id != id_select_ && !(f & kIgnored) && static_cast<size_t>(selects_.back()) >= limit_)
                return hold(tag_start, tag_end, Ns::html);
            return keep_tag(tag_end);
        }
        if (hold_now_) {
            hold_now_ = false;
            return hold(tag_start, tag_end, Ns::html, "</select>");
        }
        bool nest = false;
        const bool select_mode = mode_ == Mode::select || mode_ == Mode::select_in_table;
        switch (id == id_table_ ? table_start(stack_.size(), true) : mode_ == Mode::stack ? Step::proceed : start_in_reset_mode(id, f)) {
            case Step::proceed: break;
            case Step::ignore: return keep_tag(tag_end);
            case Step::hold: return hold_for_parser(tag_start, tag_end, Ns::html, select_closed_here_ ? "</select>" : "");
            case Step::nest: nest = true; break;
        }
        // Table parts outside any table are ignored, unless a cell, row, section or caption is
        // open with no table under it.
        if (!nest && deferred_.clear_to == Mode::stack && ((f & kTablePart) || id == id_col_) && tables_.empty() &&
            templates_.empty() &&
            !((mode_ == Mode::stack || deferred_.leave_mode) && table_part_without_table(id)))
            return keep_tag(tag_end);
        const bool reopens = !(selecting && in_select()) && !(nest && select_mode) && reopening;
        const size_t reopened = reopens ? pending_reconstruct() : 0;
        if (opens && !keeps_context && (depth() + reopened >= limit_ || long_list))
            return hold(tag_start, tag_end, Ns::html);
        keep_tag(tag_end);
        apply_deferred();
        if (nest && id == id_frameset_) {
            push({id, Ns::html, true, true, false, -1});
            return true;
        }
        if (f & kIgnored) return true;
        close_implied(id, f, nest);
        if (reopens) reconstruct();
        if (svg_or_math) {
            if (!self_closing) push_foreign(id, id == id_svg_ ? Ns::svg : Ns::math);
            return true;
        }
        if (f & kVoid) return true;
        if (f & kRaw) return skip_raw_text();
        if (f & kPlaintext) return false;
        Entry entry{id, Ns::html, true, (f & kSpecial) != 0, (f & kScope) != 0, -1};
        if (f & kFormatting) entry.afe = add_formatting(id, false, canonical_attributes());
        if (f & kMarker) add_formatting(id, true, attribute_text_.size());
        push(entry);
        return true;
    }

    // Start tags in a select. Returns true when the tag is to be processed as in body.
    bool select_start_tag(uint32_t id) {
        if (id == id_option_ || id == id_optgroup_ || id == id_template_) return true;
        if (id == id_select_) {
            close_select();
            return false;
        }
        const bool in_table = select_in_table_.back();
        const bool table_part = in_table && (id == id_caption_ || id == id_tbody_ || id == id_tfoot_ ||
                                             id == id_thead_ || id == id_tr_ || id == id_td_ || id == id_th_);
        // A table part that closes the select would open at the select's depth; when it is to
        // be held back there, an end tag closes the select in its place, so that what follows
        // is not ignored.
        if (table_part && static_cast<size_t>(selects_.back()) >= limit_) {
            close_select();
            hold_now_ = true;
            return true;
        }
        if (id == id_input_ || id == id_keygen_ || id == id_textarea_ || table_part ||
            (in_table && id == id_table_)) {
            close_select();
            select_closed_here_ = true;
            return true;
        }
        // Scripts keep their raw text; everything else is ignored.
        return name_ == "script";
    }

    // Whether a select opened now sits in a table (its end tags and table tags then close
    // it): whether the tree builder is in one of the table modes, which elements inside a cell
    // or foster-parented out of a table do not leave.
    bool in_table_mode() const {
        for (size_t i = stack_.size(); i-- > 0;) {
            const Entry& e = stack_[i];
            if (html_is(e, id_td_) || html_is(e, id_th_) || html_is(e, id_tr_) || html_is(e, id_table_) ||
                html_is(e, id_tbody_) || html_is(e, id_thead_) || html_is(e, id_tfoot_) ||
                html_is(e, id_caption_))
                return true;
            if (html_is(e, id_template_)) return false;
        }
        return false;
    }

    void close_select() {
        pop_to(static_cast<size_t>(selects_.back()));
        reset_mode();
    }

    // A table start tag: in a table it closes that table first, and the mode that leaves
    // decides again; in a cell or a caption, and as in body, it nests. The tables it closes are
    // only popped once the tag is known not to be held (a held tag never reaches the parser,
    // which then still has them open): where the closing leads to the select-in-table mode of
    // a foreign select, the parser would close a select that is not there and fail, so the tag
    // is held.
    // `from` is the height of the stack where the tag reaches the tree builder (below the
    // foreign elements a break-out leaves); without `commit` nothing changes, which tells
    // whether a break-out table is to be held before it leaves foreign content.
    Step table_start(size_t from, bool commit) {
        // Held, the tag changes nothing, so the next one in the same state is held too, without
        // searching the stack again.
        const std::tuple<uint64_t, Mode, size_t> state{stack_version_, mode_, from};
        if (held_table_ == state) return Step::hold;
        size_t height = from;
        Mode mode = mode_;
        const auto close = [&](Step step) {
            if (commit && height < stack_.size()) {
                pop_to(height);
                mode_ = mode;
            }
            return step;
        };
        for (;;) {
            switch (mode) {
                case Mode::stack: {
                    // In a cell, a caption or a template it nests, as in body; in the table
                    // modes the open HTML elements tell, it closes the table, or is ignored
                    // where the parser cleared the stack to the root and left a row or section
                    // with no table.
                    const long at = table_context(height);
                    if (at < 0) return close(Step::proceed);
                    const Entry& context = stack_[static_cast<size_t>(at)];
                    if (html_is(context, id_td_) || html_is(context, id_th_) || html_is(context, id_caption_) ||
                        html_is(context, id_template_))
                        return close(Step::proceed);
                    break;
                }
                case Mode::body:
                case Mode::cell:
                case Mode::caption: return close(Step::nest);
                case Mode::row:
                case Mode::section:
                case Mode::table:
                    // A row or section leaves a table start tag to the table mode, which
                    // closes the nearest table in table scope, whether or not a row or section
                    // is open.
                    break;
                case Mode::select_in_table:  // see start_in_reset_mode
                    held_table_ = state;
                    return Step::hold;
                case Mode::html:
                    if (commit) {
                        close(Step::proceed);
                        open_body();
                    }
                    return Step::proceed;
                case Mode::colgroup:
                case Mode::select:
                case Mode::frameset: return close(Step::ignore);
            }
            const long at = find_in_table_scope(id_table_, UINT32_MAX, height);
            if (at < 0) return close(Step::ignore);
            height = static_cast<size_t>(at);
            mode = mode_below(height);
        }
    }

    // Names that the reset of the insertion mode looks at, in any namespace.
    bool tells_mode(uint32_t n) const {
        return n == id_td_ || n == id_th_ || n == id_tr_ || n == id_tbody_ || n == id_thead_ || n == id_tfoot_ ||
               n == id_caption_ || n == id_colgroup_ || n == id_table_ || n == id_frameset_ || n == id_html_ ||
               n == id_select_ || n == id_template_ || n == id_head_ || n == id_body_;
    }

    // The parser's reset of the insertion mode, as far as it leaves the modes that the open
    // HTML elements tell.
    void reset_mode() { mode_ = mode_below(stack_.size()); }

    // The names by which the parser's reset chooses a mode, and the html, head and body it
    // checks for by name elsewhere.
    bool named_like_a_mode(uint32_t n) const {
        return n == id_td_ || n == id_th_ || n == id_tr_ || n == id_tbody_ || n == id_thead_ ||
               n == id_tfoot_ || n == id_caption_ || n == id_colgroup_ || n == id_table_ ||
               n == id_select_ || n == id_template_ || n == id_frameset_ || n == id_html_ ||
               n == id_head_ || n == id_body_;
    }

    // The mode that reset leaves once the stack is popped down to `height` entries (the
    // templates open are the same: no table scope reaches past an HTML template).
    Mode mode_below(size_t height) const {
        for (size_t k = mode_entries_.size(); k-- > 0;) {
            const size_t i = static_cast<size_t>(mode_entries_[k]);
            if (i >= height) continue;
            const Entry& e = stack_[i];
            const uint32_t n = e.name;
            Mode m = Mode::stack;
            if (n == id_td_ || n == id_th_) m = Mode::cell;
            else if (n == id_tr_) m = Mode::row;
            else if (n == id_tbody_ || n == id_thead_ || n == id_tfoot_) m = Mode::section;
            else if (n == id_caption_) m = Mode::caption;
            else if (n == id_colgroup_) m = Mode::colgroup;
            else if (n == id_table_) m = Mode::table;
            else if (n == id_frameset_) m = Mode::frameset;
            else if (n == id_html_) m = Mode::html;
            else if (n == id_select_) {
                // In a table unless a template comes first (by name too, as the parser checks).
                m = Mode::select;
                for (size_t j = i; j-- > 0;) {
                    if (html_is(stack_[j], id_template_)) break;
                    if (html_is(stack_[j], id_table_)) { m = Mode::select_in_table; break; }
                }
            } else if (n == id_template_) {
                // A foreign template with no HTML one open tells nothing; either way the open
                // HTML elements tell the mode of what a template holds.
                if (e.ns == Ns::html || !templates_.empty()) return Mode::stack;
                continue;
            } else if (n == id_head_ || n == id_body_) {
                return n == id_body_ && e.ns == Ns::html ? Mode::body : Mode::stack;
            } else {
                continue;
            }
            return e.ns != Ns::html ? m : Mode::stack;
        }
        // Past everything to the root: with the body gone, the parser is after the head again.
        return body_below_ ? Mode::stack : Mode::html;
    }

    // An HTML body the parser adds when it leaves the modes before the body. Added right on the
    // root, it is the page's body again, below the stack modelled here.
    void open_body() {
        if (stack_.empty() && !body_below_) {
            set_body_below(true);
            mode_ = Mode::stack;
            return;
        }
        push({id_body_, Ns::html, true, true, false, -1});
        mode_ = Mode::body;
    }

    void set_body_below(bool below) {
        if (body_below_ == below) return;
        body_below_ = below;
        if (!below) body_cleared_ = true;
        ++stack_version_;
    }

    // The parser takes the second open element for the body that a </body> closes, and fails
    // when it is not: where the body it finds in scope is one it added after the stack had
    // been cleared past the page's body, above other elements. Which elements sit under the
    // root then is where the model is least sure, and the end tag closes nothing a later
    // token would not, so once the page's body was cleared away every </body> is cut.
    bool body_end_would_fail() const { return body_cleared_; }

    bool in_table_scope_any(std::initializer_list<uint32_t> ids) const {
        for (uint32_t id : ids)
            if (find_in_table_scope(id) >= 0) return true;
        return false;
    }

    // A start tag that the parser handles in a mode the reset took from a foreign element.
    Step start_in_reset_mode(uint32_t id, uint32_t f) {
        const bool table_part = (f & kTablePart) || id == id_col_;
        switch (mode_) {
            case Mode::stack: return Step::proceed;
            case Mode::body: return table_part ? Step::ignore : Step::proceed;
            case Mode::cell:
            case Mode::caption:
                if (table_part) {
                    // Closes the cell or caption when there is an HTML one to close.
                    const bool open = mode_ == Mode::cell ? in_table_scope_any({id_td_, id_th_})
                                                          : in_table_scope_any({id_caption_});
                    if (!open) return Step::ignore;
                    deferred_.leave_mode = true;
                }
                return Step::proceed;  // anything else as in body
            case Mode::row:
            case Mode::section:
            case Mode::table: {
                if (!table_part) return Step::proceed;  // foster-parented, as in body
                bool needed = true;
                if (mode_ == Mode::row && id != id_td_ && id != id_th_) needed = in_table_scope_any({id_tr_});
                if (mode_ == Mode::section && id != id_tr_ && id != id_td_ && id != id_th_)
                    needed = in_table_scope_any({id_tbody_, id_thead_, id_tfoot_});
                if (!needed) return Step::ignore;
                // The parser clears the stack back to the HTML row, section or table that the
                // mode is about, all the way when there is none.
                deferred_.leave_mode = true;
                deferred_.clear_to = mode_;
                return Step::proceed;
            }
            case Mode::colgroup:
                return id == id_template_ || id == id_col_ ? Step::proceed : Step::ignore;
            case Mode::select:
            case Mode::select_in_table:
                if (mode_ == Mode::select_in_table && table_part && id != id_colgroup_ && id != id_col_)
                    // The parser would close a select that is not there and fail: the tag is
                    // held, as it would be past the limit.
                    return Step::hold;
                if (id == id_option_ || id == id_optgroup_) {
                    deferred_.close_option = true;
                    deferred_.close_optgroup = id == id_optgroup_;
                    return Step::nest;
                }
                return id == id_template_ || name_ == "script" ? Step::proceed : Step::ignore;
            case Mode::frameset:
                return id == id_frameset_ ? Step::nest : (f & (kVoid | kRaw)) ? Step::proceed : Step::ignore;
            case Mode::html:
                if (id == id_head_) return Step::ignore;
                if (f & kTablePart) {
                    // The parser adds the body, then ignores the table part in it.
                    open_body();
                    return Step::ignore;
                }
                deferred_.open_body = true;
                return Step::proceed;
        }
        return Step::proceed;
    }

    // What start_in_reset_mode leaves for a tag that is not held back (a held tag never
    // reaches the parser, so it changes nothing here either).
    struct Deferred {
        bool leave_mode = false;
        Mode clear_to = Mode::stack;  // row, section or table: clear the stack back to one
        bool open_body = false;
        bool close_option = false;
        bool close_optgroup = false;
    };

    void apply_deferred() {
        const Deferred d = deferred_;
        deferred_ = Deferred();
        cleared_to_ = d.clear_to;
        if (d.open_body) open_body();
        if (d.close_option && current_is(id_option_)) pop();
        if (d.close_optgroup && current_is(id_optgroup_)) pop();
        if (d.clear_to != Mode::stack) {
            size_t keep = 0;
            for (size_t i = stack_.size(); i-- > 0;) {
                const Entry& e = stack_[i];
                if (e.ns != Ns::html) continue;
                const bool context =
                    e.name == id_template_ || (d.clear_to == Mode::row && e.name == id_tr_) ||
                    (d.clear_to == Mode::section &&
                     (e.name == id_tbody_ || e.name == id_thead_ || e.name == id_tfoot_)) ||
                    (d.clear_to == Mode::table && e.name == id_table_);
                if (context) {
                    keep = i + 1;
                    break;
                }
            }
            pop_to(keep);
            // Cleared all the way, the parser pops the body too, down to the root.
            if (keep == 0) set_body_below(false);
        }
        if (d.leave_mode) mode_ = Mode::stack;
    }

    // An end tag in such a mode: true when it is consumed here (ignored or dropped).
    bool end_in_reset_mode(uint32_t id, size_t tag_start) {
        auto is = [id](std::initializer_list<uint32_t> ids) {
            return std::find(ids.begin(), ids.end(), id) != ids.end();
        };
        const bool section_tag = is({id_tbody_, id_thead_, id_tfoot_});
        switch (mode_) {
            case Mode::stack: return false;
            case Mode::body:
                // As any other end tag in body: only up to the nearest special element.
                if ((flags(id) & kTablePart) || id == id_table_) {
                    const long at = any_other_end_tag(id);
                    if (at >= 0) pop_to(static_cast<size_t>(at));
                    return true;
                }
                return false;
            case Mode::cell:
                if (is({id_td_, id_th_})) {
                    if (find_in_table_scope(id) < 0) return true;
                    mode_ = Mode::stack;
                    return false;
                }
                if (id == id_table_ || id == id_tr_ || section_tag) {
                    if (find_in_table_scope(id) < 0) return true;
                    if (in_table_scope_any({id_td_, id_th_})) {
                        mode_ = Mode::stack;
                        return false;
                    }
                    // The parser would close a cell that is not there and fail: the tag goes.
                    drop(tag_start);
                    return true;
                }
                return is({id_body_, id_caption_, id_col_, id_colgroup_, id_html_});
            case Mode::caption:
                if (id == id_caption_ || id == id_table_) {
                    if (find_in_table_scope(id_caption_) < 0) return true;
                    mode_ = Mode::stack;
                    return false;
                }
                return is({id_body_, id_col_, id_colgroup_, id_html_, id_td_, id_th_, id_tr_}) || section_tag;
            case Mode::row:
            case Mode::section:
            case Mode::table: {
                if (id == id_table_) {
                    table_end_in_table_modes();
                    return true;
                }
                bool handled = false;
                bool needed = false;
                if (mode_ == Mode::row && (id == id_tr_ || section_tag)) {
                    handled = true;
                    needed = in_table_scope_any({id_tr_}) && (!section_tag || find_in_table_scope(id) >= 0);
                } else if (mode_ == Mode::section && section_tag) {
                    handled = true;
                    needed = find_in_table_scope(id) >= 0;
                }
                if (handled) {
                    if (!needed) return true;
                    mode_ = Mode::stack;
                    return false;
                }
                return is({id_body_, id_caption_, id_col_, id_colgroup_, id_html_, id_td_, id_th_, id_tr_}) ||
                       section_tag;
            }
            case Mode::colgroup:
                return id != id_template_;
            case Mode::select:
            case Mode::select_in_table:
                if (mode_ == Mode::select_in_table &&
                    is({id_caption_, id_table_, id_tbody_, id_tfoot_, id_thead_, id_tr_, id_td_, id_th_})) {
                    if (find_in_table_scope(id) >= 0) drop(tag_start);
                    return true;
                }
                if (id == id_option_ || id == id_optgroup_) {
                    if (id == id_optgroup_ && current_is(id_option_) && stack_.size() >= 2 &&
                        html_is(stack_[stack_.size() - 2], id_optgroup_))
                        pop();
                    if (current_is(id)) pop();
                    return true;
                }
                return id != id_template_;
            case Mode::frameset:
                if (id == id_frameset_ && current_is(id_frameset_)) pop();
                return true;
            case Mode::html:
                return true;
        }
        return false;
    }

    // A table end tag in a row, section or table mode that the reset took from a foreign
    // element: the row closes back to its HTML row and hands the tag to the section mode, the
    // section likewise to the table mode, which closes the table. Each mode ignores the tag
    // where its element is not in table scope, and the parser stays in that mode. The open
    // elements alone would tell another mode (a cell open in the row, or nothing past the
    // root), so the steps are taken here.
    void table_end_in_table_modes() {
        const auto close = [&](long at, Mode next) {
            if (at < 0) {
                const long now = table_context();
                const uint32_t n = now >= 0 ? stack_[static_cast<size_t>(now)].name : UINT32_MAX;
                if ((mode_ == Mode::row && n == id_tr_) ||
                    (mode_ == Mode::section && (n == id_tbody_ || n == id_thead_ || n == id_tfoot_)) ||
                    (mode_ == Mode::table && n == id_table_))
                    mode_ = Mode::stack;
                return false;
            }
            pop_to(static_cast<size_t>(at));
            mode_ = next;
            return true;
        };
        if (mode_ == Mode::row && !close(find_in_table_scope(id_tr_), Mode::section)) return;
        if (mode_ == Mode::section) {
            long at = find_in_table_scope(id_tbody_);
            for (const uint32_t other : {id_thead_, id_tfoot_}) at = std::max(at, find_in_table_scope(other));
            if (!close(at, Mode::table)) return;
        }
        if (close(find_in_table_scope(id_table_), Mode::table)) reset_mode();
    }

    // Cuts the end tag that ends at pos_ from the markup.
    void drop(size_t tag_start) {
        if (copied_ > tag_start) {
            // Already copied without its attributes beyond the limit: take that back.
            out_.markup.resize(end_tag_copy_.first);
            copied_ = end_tag_copy_.second;
        }
        out_.markup.append(in_.substr(copied_, tag_start - copied_));
        // The select that the tag closed before the parser would fail stays closed.
        if (select_closed_here_) out_.markup += "</select>";
        copied_ = pos_;
        changed_ = true;
    }

    bool keep_tag(size_t tag_end) {
        cut_attributes(tag_end);
        return true;
    }

    void push(const Entry& entry) {
        if (entry.ns == Ns::html && entry.name == id_select_) {
            selects_.push_back(static_cast<long>(stack_.size()));
            select_in_table_.push_back((mode_ == Mode::stack && in_table_mode()) || mode_ == Mode::cell ||
                                       mode_ == Mode::caption || mode_ == Mode::row || mode_ == Mode::section ||
                                       mode_ == Mode::table);
        }
        // Each of these sets the parser's mode on its own.
        if (entry.ns == Ns::html &&
            (entry.name == id_table_ || entry.name == id_td_ || entry.name == id_th_ || entry.name == id_tr_ ||
             entry.name == id_tbody_ || entry.name == id_thead_ || entry.name == id_tfoot_ ||
             entry.name == id_caption_ || entry.name == id_colgroup_ || entry.name == id_select_ ||
             entry.name == id_template_))
            mode_ = Mode::stack;
        if (entry.ns == Ns::html && entry.name == id_template_) templates_.push_back(static_cast<long>(stack_.size()));
        if (entry.ns == Ns::html && entry.name == id_table_) tables_.push_back(static_cast<long>(stack_.size()));
        if (tells_mode(entry.name)) mode_entries_.push_back(static_cast<long>(stack_.size()));
        stack_.push_back(entry);
        ++stack_version_;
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
                const std::string_view* encoding = attribute_value("encoding");
                integration = encoding && (ascii_lower(*encoding) == "text/html" ||
                                           ascii_lower(*encoding) == "application/xhtml+xml");
            }
        }
        // Every integration point ends the default scope, but the parser's list of special
        // elements leaves out the svg title, so an end tag looking for an element it can
        // close walks past one.
        const bool scope = ns == Ns::svg ? integration : (integration || id == id_annotation_xml_);
        const bool special = scope && !(ns == Ns::svg && name == "title");
        push({id, ns, integration, special, scope, -1});
    }

    void leave_foreign() {
        while (!stack_.empty() && !stack_.back().html_children) pop();
    }

    // Replaces the start tag by an empty comment and notes the element for the copy of the
    // tree.
    bool hold(size_t tag_start, size_t tag_end, Ns ns, std::string_view before = {}) {
        out_.markup.append(in_.substr(copied_, tag_start - copied_));
        out_.markup += before;
        HeldTag held{out_.markup.size(), static_cast<HeldNamespace>(ns), name_};
        out_.markup += "<!---->";
        copied_ = tag_end;
        changed_ = true;
        const char* wrapper = ns == Ns::svg ? "svg" : ns == Ns::math ? "math" : "div";
        out_.held_attributes += '<';
        out_.held_attributes += wrapper;
        append_attribute_text(out_.held_attributes, tag_end);
        out_.held_attributes += "</";
        out_.held_attributes += wrapper;
        out_.held_attributes += '>';
        out_.held.push_back(std::move(held));
        return true;
    }

    // Holds a tag that the parser would fail on, wherever it stands.
    bool hold_for_parser(size_t tag_start, size_t tag_end, Ns ns, std::string_view before = {}) {
        hold(tag_start, tag_end, ns, before);
        out_.held.back().past_limit = false;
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
            raw_text_end_ = true;
            return true;
        }
        return false;
    }

    size_t entries_after_marker() const {
        size_t n = 0;
        for (size_t i = active_.size(); i-- > 0 && !fmt(active_[i]).marker;) ++n;
        return n;
    }

    // Adds an entry; a fourth identical one since the last marker pushes out the earliest.
    // Its attributes are the text of attribute_text_ from `attributes_begin` on.
    int add_formatting(uint32_t id, bool marker, size_t attributes_begin) {
        const std::string_view attributes = std::string_view(attribute_text_).substr(attributes_begin);
        if (!marker) {
            size_t identical = 0;
            size_t earliest = 0;
            for (size_t i = active_.size(); i-- > 0;) {
                const Formatting& f = fmt(active_[i]);
                if (f.marker) break;
                if (f.name == id &&
                    std::string_view(attribute_text_).substr(f.attributes_begin, f.attributes_length) ==
                        attributes) {
                    ++identical;
                    earliest = i;
                }
            }
            if (identical >= 3) {
                fmt(active_[earliest]).alive = false;
                active_.erase(active_.begin() + static_cast<long>(earliest));
            }
        }
        const int index = static_cast<int>(formatting_.size());
        Formatting entry;
        entry.name = id;
        entry.marker = marker;
        entry.attributes_begin = attributes_begin;
        entry.attributes_length = attributes.size();
        formatting_.push_back(std::move(entry));
        active_.push_back(index);
        return index;
    }

    // The number of entries that the next reconstruction would reopen.
    size_t pending_reconstruct() const {
        size_t n = 0;
        for (size_t i = active_.size(); i-- > 0;) {
            const Formatting& f = fmt(active_[i]);
            if (f.marker || f.open) break;
            ++n;
        }
        return n;
    }

    void reconstruct() {
        const size_t n = pending_reconstruct();
        for (size_t i = active_.size() - n; i < active_.size(); ++i) {
            Formatting& f = fmt(active_[i]);
            f.open = true;
            push({f.name, Ns::html, true, false, false, active_[i]});
        }
    }

    void pop() {
        const Entry entry = stack_.back();
        stack_.pop_back();
        ++stack_version_;
        if (!selects_.empty() && selects_.back() == static_cast<long>(stack_.size())) {
            selects_.pop_back();
            select_in_table_.pop_back();
        }
        if (!templates_.empty() && templates_.back() == static_cast<long>(stack_.size())) templates_.pop_back();
        if (!tables_.empty() && tables_.back() == static_cast<long>(stack_.size())) tables_.pop_back();
        if (!mode_entries_.empty() && mode_entries_.back() == static_cast<long>(stack_.size())) mode_entries_.pop_back();
        if (entry.afe >= 0) fmt(entry.afe).open = false;
        if (entry.ns == Ns::html && (flags(entry.name) & kMarker)) clear_to_marker();
    }

    void pop_to(size_t index) {
        while (stack_.size() > index) pop();
    }

    void forget(int item) {
        Formatting& f = fmt(item);
        if (!f.alive) return;
        f.alive = false;
        for (size_t i = active_.size(); i-- > 0;) {
            if (active_[i] == item) { active_.erase(active_.begin() + static_cast<long>(i)); break; }
        }
    }

    void clear_to_marker() {
        while (!active_.empty()) {
            const int item = active_.back();
            active_.pop_back();
            Formatting& f = fmt(item);
            f.alive = false;
            if (f.marker) return;
        }
    }

    int find_active(uint32_t id) const {
        for (size_t i = active_.size(); i-- > 0;) {
            const Formatting& f = fmt(active_[i]);
            if (f.marker) return -1;
            if (f.name == id) return active_[i];
        }
        return -1;
    }

    // Index in the stack of the topmost entry accepted by `match`, searching down to the first
    // entry accepted by `boundary`; -1 when there is none in that scope.
    template <class Match, class Boundary>
    long find_in_scope(Match match, Boundary boundary, size_t height = SIZE_MAX) const {
        for (size_t i = std::min(height, stack_.size()); i-- > 0;) {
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

    long find_in_table_scope(uint32_t id, uint32_t other = UINT32_MAX, size_t height = SIZE_MAX) const {
        return find_in_scope([&](const Entry& e) { return html_is(e, id) || html_is(e, other); },
                             [&](const Entry& e) {
                                 return html_is(e, id_table_) || html_is(e, id_template_);
                             },
                             height);
    }

    void close_list_item(uint32_t id, uint32_t other) {
        const long at = find_in_scope(
            [&](const Entry& e) { return html_is(e, id) || html_is(e, other); },
            [&](const Entry& e) {
                return e.special && !html_is(e, id_address_) && !html_is(e, id_div_) && !html_is(e, id_p_);
            });
        if (at >= 0) pop_to(static_cast<size_t>(at));
    }

    void close_implied(uint32_t id, uint32_t f, bool nest) {
        if (id == id_li_) close_list_item(id_li_, id_li_);
        if (id == id_dd_ || id == id_dt_) close_list_item(id_dd_, id_dt_);
        if (f & kClosesP) {
            const long at = find_html(id_p_, id_button_);
            if (at >= 0) pop_to(static_cast<size_t>(at));
        }
        if ((f & kHeading) && !stack_.empty() && stack_.back().ns == Ns::html &&
            (flags(stack_.back().name) & kHeading))
            pop();
        if ((id == id_option_ || id == id_optgroup_) && current_is(id_option_)) pop();
        if (id == id_optgroup_ && in_select() && current_is(id_optgroup_)) pop();
        if (nest) return;
        if (id == id_td_ || id == id_th_) {
            const long at = find_in_table_scope(id_td_, id_th_);
            if (at >= 0) pop_to(static_cast<size_t>(at));
            open_row_parts(true);
        }
        if (id == id_tr_) {
            const long at = find_in_table_scope(id_tr_);
            if (at >= 0) pop_to(static_cast<size_t>(at));
            open_row_parts(false);
        }
        if ((f & kTableSection) || id == id_col_) {
            const long at = find_in_table_scope(id_table_);
            if (at >= 0) {
                pop_to(static_cast<size_t>(at) + 1);
                // A col in a table goes into a column group the parser adds for it, clearing
                // the stack back to the table (foster-parented elements too) as a colgroup
                // does.
                if (id == id_col_) push({id_colgroup_, Ns::html, true, true, false, -1});
            } else if (id == id_col_ && cleared_to_ == Mode::table) {
                push({id_colgroup_, Ns::html, true, true, false, -1});
            }
        }
        if (id == id_button_) {
            const long at = find_html(id_button_);
            if (at >= 0) pop_to(static_cast<size_t>(at));
        }
        if (id == id_a_ || id == id_nobr_) {
            const int item = id == id_a_ ? find_active(id)
                                         : (find_html(id_nobr_) >= 0 ? find_active(id) : -1);
            if (item >= 0) {
                if (id == id_nobr_) reconstruct();
                adopt(id);
                if (fmt(item).alive) {
                    for (size_t i = stack_.size(); i-- > 0;) {
                        if (stack_[i].afe == item) {
                            stack_.erase(stack_.begin() + static_cast<long>(i));
                            reindex();
                            break;
                        }
                    }
                    forget(item);
                }
            }
        }
    }

    // The nearest open HTML element that decides how a table part is handled, or -1.
    long table_context(size_t height = SIZE_MAX) const {
        for (size_t i = std::min(height, stack_.size()); i-- > 0;) {
            const Entry& e = stack_[i];
            if (e.ns != Ns::html) continue;
            if (e.name == id_td_ || e.name == id_th_ || e.name == id_tr_ || e.name == id_tbody_ ||
                e.name == id_thead_ || e.name == id_tfoot_ || e.name == id_caption_ || e.name == id_table_ ||
                e.name == id_template_)
                return static_cast<long>(i);
        }
        return -1;
    }

    // A cell (or a row, `cell` false) goes into a row of a table section: the parser clears the
    // stack back to the row or section it is in, including whatever was foster-parented out of
    // the table, and adds the section and the row where they are missing. Those implied
    // elements count like any other level.
    void open_row_parts(bool cell) {
        if (cleared_to_ != Mode::stack) {
            // The stack was cleared for a mode the reset took from a foreign element: the parser
            // adds the parts that mode calls for, whatever it cleared back to (a template, or
            // the root when no HTML row, section or table was open).
            if (cleared_to_ == Mode::table) push({id_tbody_, Ns::html, true, true, false, -1});
            if (cell && cleared_to_ != Mode::row) push({id_tr_, Ns::html, true, true, false, -1});
            return;
        }
        long at = table_context();
        if (at >= 0 && html_is(stack_[static_cast<size_t>(at)], id_caption_)) {
            pop_to(static_cast<size_t>(at));
            at = table_context();
        }
        if (at < 0) return;
        const Entry& context = stack_[static_cast<size_t>(at)];
        const bool row = html_is(context, id_tr_);
        const bool section = html_is(context, id_tbody_) || html_is(context, id_thead_) || html_is(context, id_tfoot_);
        const bool table = html_is(context, id_table_);
        if (!row && !section && !table && !html_is(context, id_template_)) return;
        pop_to(static_cast<size_t>(at) + 1);
        if (table) push({id_tbody_, Ns::html, true, true, false, -1});
        if (cell && (table || section)) push({id_tr_, Ns::html, true, true, false, -1});
    }

    // After an entry left the middle of the stack.
    void reindex() {
        ++stack_version_;
        selects_.clear();
        templates_.clear();
        tables_.clear();
        mode_entries_.clear();
        for (size_t i = 0; i < stack_.size(); ++i) {
            if (tells_mode(stack_[i].name)) mode_entries_.push_back(static_cast<long>(i));
            if (html_is(stack_[i], id_table_)) tables_.push_back(static_cast<long>(i));
            if (html_is(stack_[i], id_select_)) selects_.push_back(static_cast<long>(i));
            if (html_is(stack_[i], id_template_)) templates_.push_back(static_cast<long>(i));
        }
        select_in_table_.resize(selects_.size(), false);
    }

    // The adoption agency, as far as the stack of open elements is concerned. Returns false
    // when there is no formatting element of that name to adopt (the end tag is then handled
    // as any other).
    bool adopt(uint32_t id) {
        for (int round = 0; round < 8; ++round) {
            const int item = find_active(id);
            if (item < 0) return round > 0;
            if (!fmt(item).open) {
                forget(item);
                return true;
            }
            long at = -1;
            for (size_t i = stack_.size(); i-- > 0;) {
                if (stack_[i].afe == item) { at = static_cast<long>(i); break; }
            }
            if (at < 0) {
                forget(item);
                return true;
            }
            size_t furthest = 0;
            for (size_t i = static_cast<size_t>(at) + 1; i < stack_.size(); ++i) {
                if (stack_[i].scope) return true;  // not in scope: the end tag is ignored
                if (stack_[i].special && furthest == 0) furthest = i;
            }
            if (furthest == 0) {
                pop_to(static_cast<size_t>(at));
                forget(item);
                return true;
            }
            // Between the formatting element and the furthest block, the three nearest the block
            // that are formatting elements stay open (as clones); the rest leave the stack. The
            // formatting element itself moves to just above the furthest block.
            std::vector<Entry> rebuilt(stack_.begin(), stack_.begin() + at);
            std::vector<Entry> between;
            int counter = 0;
            for (size_t i = furthest - 1; i > static_cast<size_t>(at); --i) {
                Entry node = stack_[i];
                ++counter;
                if (node.afe >= 0 && counter > 3) {
                    forget(node.afe);
                    fmt(node.afe).open = false;
                    node.afe = -1;
                }
                if (node.afe < 0) continue;
                between.push_back(node);
            }
            rebuilt.insert(rebuilt.end(), between.rbegin(), between.rend());
            rebuilt.push_back(stack_[furthest]);
            Entry moved = stack_[static_cast<size_t>(at)];
            rebuilt.push_back(moved);
            rebuilt.insert(rebuilt.end(), stack_.begin() + static_cast<long>(furthest) + 1, stack_.end());
            stack_ = std::move(rebuilt);
            reindex();
        }
        return true;
    }

    bool end_tag() {
        const size_t tag_start = pos_;
        select_closed_here_ = false;
        pos_ += 2;
        const uint32_t id = intern(read_name());
        bool self_closing = false;
        if (!read_attributes(false, self_closing)) return false;
        end_tag_copy_ = {out_.markup.size(), copied_};
        keep_tag(pos_);
        // The end tag of raw text only closes the element that holds the text, which the
        // model never opened. Taken as an ordinary end tag it could close another one of that
        // name (an HTML title in an svg title would close the svg title).
        if (raw_text_end_) {
            raw_text_end_ = false;
            return true;
        }
        return handle_end_tag(id, tag_start);
    }

    bool handle_end_tag(uint32_t id, size_t tag_start) {
        // End tags take the foreign-content path whenever the current node is not HTML, even
        // inside an integration point. Gumbo compares the whole text between "</" and ">" with
        // the names of the open foreign elements there, so an end tag with anything after its
        // name (`</g >`, `</g/>`, an attribute) closes none of them and goes on to the HTML
        // rules, which leave foreign elements open as well.
        const bool bare = pos_ == name_end_ + 1;
        if (bare && !stack_.empty() && stack_.back().ns != Ns::html) {
            for (size_t i = stack_.size(); i-- > 0;) {
                if (stack_[i].ns == Ns::html) break;
                if (stack_[i].name == id) { pop_to(i); return true; }
                if (i == 0) return true;
            }
        }
        const uint32_t f = flags(id);
        if (in_select()) {
            select_end_tag(id, tag_start);
            return true;
        }
        if (id == id_body_ && body_end_would_fail()) {
            drop(tag_start);
            return true;
        }
        if (mode_ != Mode::stack && end_in_reset_mode(id, tag_start)) return true;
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
            if (adopt(id)) return true;
            at = any_other_end_tag(id);
        } else if (f & kSpecial) {
            at = find_html(id);
        } else {
            at = any_other_end_tag(id);
        }
        if (at >= 0) {
            pop_to(static_cast<size_t>(at));
            if (id == id_table_ || id == id_template_) reset_mode();
            if (f & kTablePart) set_mode_after(id);
        } else if (id == id_table_) {
            close_parts_without_table();
        }
        return true;
    }

    // Where the stack was cleared to the root, a cell, row, section or caption can be open with
    // no table under it. A table part start tag there goes through the modes of those elements
    // as in a table: each closes its element and hands the tag on, until one takes it (a row
    // takes a cell, a section a row, and the table mode, with no table to clear back to, clears
    // the stack to the root and takes any) or ignores it for want of the element it would
    // close. Returns true when the tag is inserted: what clears the stack for it is then left
    // to the deferred steps, which run only once it is known not to be held. An ignored tag
    // leaves the elements it closed closed, and the parser in the mode it got to.
    bool table_part_without_table(uint32_t id) {
        long at = table_context();
        if (at < 0) return false;
        const uint32_t context = stack_[static_cast<size_t>(at)].name;
        Mode mode = context == id_td_ || context == id_th_ ? Mode::cell
                    : context == id_tr_                    ? Mode::row
                    : context == id_caption_               ? Mode::caption
                                                           : Mode::section;
        size_t height = stack_.size();
        const bool cell = id == id_td_ || id == id_th_;
        auto open = [&](uint32_t a, uint32_t b = UINT32_MAX) { return find_in_table_scope(a, b, height); };
        auto insert = [&](Mode clear_to) {
            deferred_.clear_to = clear_to;
            deferred_.leave_mode = true;
            return true;
        };
        auto ignore = [&] {
            pop_to(height);
            mode_ = mode;
            // Where the open elements tell the same mode, they go on telling it.
            const long now = table_context();
            const uint32_t n = now >= 0 ? stack_[static_cast<size_t>(now)].name : UINT32_MAX;
            if ((mode == Mode::row && n == id_tr_) ||
                (mode == Mode::section && (n == id_tbody_ || n == id_thead_ || n == id_tfoot_)))
                mode_ = Mode::stack;
            return false;
        };
        for (;;) {
            switch (mode) {
                case Mode::cell: {
                    const long c = open(id_td_, id_th_);
                    if (c < 0) return ignore();
                    height = static_cast<size_t>(c);
                    mode = Mode::row;
                    continue;
                }
                case Mode::row: {
                    if (cell) return insert(Mode::row);
                    const long r = open(id_tr_);
                    if (r < 0) return ignore();
                    height = static_cast<size_t>(r);
                    mode = Mode::section;
                    continue;
                }
                case Mode::section: {
                    if (cell || id == id_tr_) return insert(Mode::section);
                    long b = open(id_tbody_, id_thead_);
                    if (b < 0) b = open(id_tfoot_);
                    if (b < 0) return ignore();
                    height = static_cast<size_t>(b);
                    mode = Mode::table;
                    continue;
                }
                case Mode::caption: {
                    const long c = open(id_caption_);
                    if (c < 0) return ignore();
                    height = static_cast<size_t>(c);
                    mode = Mode::table;
                    continue;
                }
                default: return insert(Mode::table);
            }
        }
    }

    // A </table> with no table in table scope still closes the row, section or caption it
    // reaches the parser in (a row under the root where the stack was cleared that far, or in a
    // template), as the end tag of that element, and then is ignored in the mode that leaves.
    void close_parts_without_table() {
        for (;;) {
            const long at = table_context();
            if (at < 0) return;
            const uint32_t name = stack_[static_cast<size_t>(at)].name;
            if (name != id_tr_ && name != id_tbody_ && name != id_thead_ && name != id_tfoot_ && name != id_caption_)
                return;
            pop_to(static_cast<size_t>(at));
            set_mode_after(name);
            if (mode_ != Mode::stack) return;
        }
    }

    // Closing a cell, row or section sets the parser's mode to the row, section or table it
    // was in, whether or not that element is open: in a template, or where the parser had
    // cleared the stack all the way, it is not, and the mode still counts.
    void set_mode_after(uint32_t closed) {
        const long at = table_context();
        const Entry* context = at >= 0 ? &stack_[static_cast<size_t>(at)] : nullptr;
        auto context_is = [&](std::initializer_list<uint32_t> ids) {
            return context && std::find(ids.begin(), ids.end(), context->name) != ids.end();
        };
        if (closed == id_td_ || closed == id_th_) {
            if (!context_is({id_tr_})) mode_ = Mode::row;
        } else if (closed == id_tr_) {
            if (!context_is({id_tbody_, id_thead_, id_tfoot_})) mode_ = Mode::section;
        } else if (closed == id_tbody_ || closed == id_thead_ || closed == id_tfoot_ || closed == id_caption_ ||
                   closed == id_colgroup_) {
            if (!context_is({id_table_})) mode_ = Mode::table;
        }
    }

    void select_end_tag(uint32_t id, size_t tag_start) {
        if (id == id_option_) {
            if (current_is(id_option_)) pop();
        } else if (id == id_optgroup_) {
            if (current_is(id_option_) && stack_.size() >= 2 && html_is(stack_[stack_.size() - 2], id_optgroup_))
                pop();
            if (current_is(id_optgroup_)) pop();
        } else if (id == id_select_) {
            close_select();
        } else if (id == id_template_) {
            const long at = find_html(id_template_);
            if (at >= 0) pop_to(static_cast<size_t>(at));
        } else if (select_in_table_.back() &&
                   (id == id_caption_ || id == id_table_ || id == id_tbody_ || id == id_tfoot_ ||
                    id == id_thead_ || id == id_tr_ || id == id_td_ || id == id_th_)) {
            if (find_in_table_scope(id) >= 0) {
                close_select();
                select_closed_here_ = true;
                // The parser then takes the tag again from the start: where the select sat in
                // foreign content, the current node is foreign and the tag closes the nearest
                // foreign element of its name.
                handle_end_tag(id, tag_start);
            }
        }
    }

    long any_other_end_tag(uint32_t id) const {
        if (parser_unknown(id))
            return find_in_scope([&](const Entry& e) { return e.ns == Ns::html && parser_unknown(e.name); },
                                 [&](const Entry& e) { return e.special; });
        return find_in_scope([&](const Entry& e) { return html_is(e, id); },
                             [&](const Entry& e) { return e.special; });
    }

    std::string_view in_;
    size_t limit_;
    BoundedMarkup& out_;
    size_t pos_ = 0;
    size_t copied_ = 0;
    size_t name_end_ = 0;
    size_t cut_ = std::string_view::npos;
    size_t close_length_ = 1;
    bool changed_ = false;
    bool hold_now_ = false;
    bool body_below_ = true;  // the parser's stack holds the page's body under the modelled one
    bool body_cleared_ = false;  // the page's body was cleared off the stack at some point
    bool select_closed_here_ = false;  // the tag being read closed a select in the model
    bool raw_text_end_ = false;  // the next end tag ends raw text
    uint64_t stack_version_ = 0;       // changes with every change to the stack
    std::tuple<uint64_t, Mode, size_t> held_table_{UINT64_MAX, Mode::stack, 0};  // where a table tag was held
    Mode mode_ = Mode::stack;
    Deferred deferred_;
    Mode cleared_to_ = Mode::stack;  // the mode whose context the start tag being read cleared to
    std::pair<size_t, size_t> end_tag_copy_;  // the output's size and copied_ before an end tag
    std::string name_;
    std::vector<std::pair<std::string, std::string_view>> attributes_;  // values point into the input
    std::unordered_set<std::string> attribute_names_;  // of attributes_, once a tag has many
    const NameTable& table_;
    Caution caution_;
    std::unordered_map<std::string, uint32_t> other_ids_;
    std::vector<bool> other_unknown_;  // parser_unknown of the names numbered per scan
    std::vector<Entry> stack_;
    std::vector<long> selects_;    // stack indices of the open selects
    std::vector<long> templates_;  // and templates
    std::vector<long> tables_;     // and tables
    std::vector<long> mode_entries_;  // and the entries of any namespace that tells_mode
    std::vector<bool> select_in_table_;
    std::vector<Formatting> formatting_;
    std::string attribute_text_;  // the attributes of every entry of formatting_, back to back
    std::vector<int> active_;
    uint32_t id_svg_, id_math_, id_a_, id_nobr_, id_li_, id_dd_, id_dt_, id_p_, id_address_,
        id_div_, id_option_, id_optgroup_, id_select_, id_input_, id_keygen_, id_textarea_, id_td_,
        id_th_, id_tr_, id_table_, id_tbody_, id_thead_, id_tfoot_, id_template_, id_caption_,
        id_button_, id_ol_, id_ul_, id_font_, id_annotation_xml_, id_mglyph_, id_malignmark_, id_col_,
        id_colgroup_, id_frameset_, id_html_, id_head_, id_body_;
};

// Whether the markup may open SVG or MathML content: there, a foreign element named like a table
// part can put the parser in a mode that it fails on for some tags, which the scan takes out.
bool may_open_foreign_content(std::string_view markup) {
    for (size_t at = markup.find('<'); at != std::string_view::npos; at = markup.find('<', at + 1)) {
        if (ascii_iequals(markup.substr(at + 1, 3), "svg") || ascii_iequals(markup.substr(at + 1, 4), "math"))
            return true;
    }
    return false;
}

}  // namespace

bool bound_tree_depth(std::string_view markup, size_t limit, BoundedMarkup& out, Caution caution) {
    out = BoundedMarkup();
    // Every level of the tree needs a tag (reopened formatting elements and implied table
    // parts add at most a small factor), and a tag with more attributes than the limit needs
    // two bytes for each.
    if (caution == Caution::none && markup.size() <= 2 * kMaxAttributes &&
        static_cast<size_t>(std::count(markup.begin(), markup.end(), '<')) <= limit &&
        !may_open_foreign_content(markup))
        return false;
    return DepthGuard(markup, limit, out, caution).run();
}

}  // namespace lk::html
