/*
 * Builds the alert texts of the service workflows from figures passed in, and extracts the figures
 * they compare. Report HTML goes through headline_figures, which yields label and value pairs;
 * report_review then matches two reports by label. click_movers merges two click lists into the
 * kind of rows that performance_review and content_refresh print. The functions keep no state
 * between calls, and missing data is answered with a sentence of its own or left out of the text.
 */
#include "services/web/workflows/contents.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "platform/base/strings.h"
#include "services/web/workflows/notices.h"

namespace lk::web::workflows {
namespace {

// Bounds the figures kept from one document, and so the length of a review; both readers below
// stop at it.
constexpr size_t kMaxFigures = 20;
// Queue items named in one alert; the rest are counted.
constexpr size_t kMaxListed = 10;

// The five entities the interface's escaping writes.
std::string unescape(std::string_view text) {
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
    std::string out;
    out.reserve(text.size());
    // One pass from left to right, and text already written is not looked at again: "&amp;lt;"
    // becomes "&lt;" and is not unescaped a second time. An ampersand that starts none of the five
    // entities is copied as it is.
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        if (text[i] == '&') {
            for (const auto& [entity, ch] : kEntities) {
                if (text.substr(i, entity.size()) == entity) {
                    out.push_back(ch);
                    i += entity.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out.push_back(text[i++]);
    }
    return out;
}

// A figure as a report writes it: an optional sign, digits (commas between groups allowed) and
// an optional fraction; nullopt for anything else.
std::optional<double> figure_value(std::string_view text) {
    // Collects the text without its commas, because strtod would stop at the first one: "1,250.5"
    // becomes "1250.5". A comma before the first digit is refused.
    std::string digits;
    size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) digits.push_back(text[i++]);
    bool any = false;
    for (; i < text.size(); ++i) {
        char ch = text[i];
        if (ch >= '0' && ch <= '9') {
            digits.push_back(ch);
            any = true;
        } else if (ch == ',' && any) {
            continue;
        } else if (ch == '.') {
            digits.push_back(ch);
        } else {
            return std::nullopt;
        }
    }
    // Empty text, a lone sign or a lone point has no digit and is refused, as is text that still
    // has more than 40 characters once its commas are gone.
    if (!any || digits.size() > 40) return std::nullopt;
    return std::strtod(digits.c_str(), nullptr);
}

std::string figure_text(double v) {
    // A value within 1e-9 of a whole number is printed without a fraction: 120 gives "120", while
    // 3.456 gives "3.46".
    if (std::fabs(v - std::round(v)) < 1e-9) return whole(v);
    char out[48];
    std::snprintf(out, sizeof out, "%.2f", v);
    return out;
}

std::string one_decimal(double v) {
    char out[48];
    std::snprintf(out, sizeof out, "%.1f", v);
    return out;
}

std::string signed_whole(double v) {
    std::string w = whole(v);
    // whole already writes the minus sign of a loss, so only a gain needs its sign added: 30 gives
    // "+30", -30 gives "-30".
    return v > 0 ? cat("+", w) : w;
}

// "120 (was 100, +20.0 %)"
std::string against(const std::string& now, const std::string& was, double before, double after) {
    // percent_change answers "" when the starting value is zero, and the text then stops after the
    // old figure: "5 (was 0)".
    std::string change = percent_change(before, after);
    return cat(now, " (was ", was, change.empty() ? "" : cat(", ", change), ")");
}

// The evidence report's first card row: <div class="card"><strong>N</strong>label</div>, one
// after another.
std::vector<Figure> card_figures(std::string_view html) {
    std::vector<Figure> out;
    size_t at = html.find("<div class=\"cards\">");
    if (at == std::string_view::npos) return out;
    at += std::string_view("<div class=\"cards\">").size();
    constexpr std::string_view kOpen = "<div class=\"card\"><strong>";
    // Each card must follow the one before it directly: the first text that is not exactly the
    // opening, even white space, ends the row. This keeps cards further down the document out of
    // the headline.
    while (out.size() < kMaxFigures && html.substr(at, kOpen.size()) == kOpen) {
        at += kOpen.size();
        size_t strong_end = html.find("</strong>", at);
        if (strong_end == std::string_view::npos) break;
        size_t card_end = html.find("</div>", strong_end);
        if (card_end == std::string_view::npos) break;
        auto value = figure_value(unescape(html.substr(at, strong_end - at)));
        // The 9 is the length of the closing strong tag, as the 6 below is that of the closing div
        // tag.
        std::string label = unescape(html.substr(strong_end + 9, card_end - strong_end - 9));
        // A card with an unreadable number, or with a label that is empty or holds an angle
        // bracket, is left out, but reading goes on with the next card. The label is tested after
        // unescaping, so an escaped bracket counts too.
        if (value && !label.empty() && label.find('<') == std::string::npos) out.push_back({label, *value});
        at = card_end + 6;
    }
    return out;
}

// The complete analysis's Coverage line: "12 crawled URLs · 3 issue groups · ...".
std::vector<Figure> coverage_figures(std::string_view html) {
    std::vector<Figure> out;
    constexpr std::string_view kStart = "<h2>Coverage</h2><p>";
    size_t at = html.find(kStart);
    if (at == std::string_view::npos) return out;
    at += kStart.size();
    size_t end = html.find("</p>", at);
    if (end == std::string_view::npos) return out;
    // rest and part below are views into this string, so it has to live as long as the loop.
    std::string line = unescape(html.substr(at, end - at));
    constexpr std::string_view kSeparator = " · ";
    std::string_view rest = line;
    while (!rest.empty() && out.size() < kMaxFigures) {
        size_t cut = rest.find(kSeparator);
        std::string_view part = rest.substr(0, cut);
        // Once the last separator is passed, rest becomes empty and ends the loop. From "12
        // crawled URLs · 3 issue groups" the first part gives the value 12 and the label "crawled
        // URLs"; a part that does not start with a figure and a space is skipped.
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + kSeparator.size());
        size_t space = part.find(' ');
        if (space == std::string_view::npos) continue;
        auto value = figure_value(part.substr(0, space));
        std::string label(trim_ascii_whitespace(part.substr(space + 1)));
        if (value && !label.empty()) out.push_back({label, *value});
    }
    return out;
}

std::string listed(const std::vector<QueueItem>& items) {
    std::string out;
    for (size_t i = 0; i < items.size() && i < kMaxListed; ++i) {
        if (i) out += "; ";
        out += cat("“", items[i].title, "”");
        if (!items[i].query.empty()) out += cat(" (", items[i].query, ")");
    }
    // Subtracting only when the list is over the limit keeps the unsigned count from wrapping: 12
    // items name 10 and add " and 2 more".
    if (items.size() > kMaxListed) out += cat(" and ", items.size() - kMaxListed, " more");
    return out;
}

std::string page_moves(const std::vector<PageClicks>& pages) {
    std::string out;
    for (const auto& p : pages) {
        if (!out.empty()) out += "; ";
        // A page that went from 100 to 70 clicks reads "-30 (70, was 100)" after its address.
        out += cat(p.page, " ", signed_whole(p.after - p.before), " (", whole(p.after), ", was ", whole(p.before), ")");
    }
    return out;
}

std::string windows(const Window& current, const Window& previous) {
    return cat(current.start, " to ", current.end, " against ", previous.start, " to ", previous.end);
}

}  // namespace

// llround takes halves away from zero: 2.5 gives "3" and -2.5 gives "-3".
std::string whole(double n) { return cat(static_cast<int64_t>(std::llround(n))); }

std::string readable_time_text(std::string_view iso) {
    // Only the length and the places of T and Z are tested, not the digits. The seconds are cut
    // off and not rounded, so 08:00:59 reads 08:00.
    if (iso.size() == 20 && iso[10] == 'T' && iso[19] == 'Z') return cat(iso.substr(0, 10), " ", iso.substr(11, 5), " UTC");
    return std::string(iso);
}

std::vector<Figure> headline_figures(std::string_view html) {
    // The Coverage line is read only when no card gave a figure, so one list does not mix the two
    // sources.
    auto cards = card_figures(html);
    if (!cards.empty()) return cards;
    return coverage_figures(html);
}

std::string report_kind(std::string_view name) {
    // Cuts at the first long dash with a space on both sides; a hyphen, or a dash without spaces,
    // stays part of the kind.
    size_t dash = name.find(" — ");
    return std::string(trim_ascii_whitespace(dash == std::string_view::npos ? name : name.substr(0, dash)));
}

// A missing report, a report without figures and a report without a predecessor each return early
// with their own sentence, so the comparison at the end has both reports at hand.
std::string report_review(const std::optional<StoredReport>& newest, const std::optional<StoredReport>& previous) {
    if (!newest) {
        return "No report stored yet: generate one with “Generate report” in Reports (or run the Complete SEO "
               "Analysis in AI Analysis), and the next review compares it with the report before it.";
    }
    std::string head = cat(newest->name, " (stored ", readable_time_text(newest->created_at), ")");
    if (newest->figures.empty()) return cat(head, " states no headline figures to compare.");
    if (!previous) {
        std::string figures;
        for (const auto& f : newest->figures) figures += cat(figures.empty() ? "" : ", ", f.label, " ", figure_text(f.value));
        return cat(head, ": ", figures, ". No earlier report of this kind to compare with.");
    }
    std::string figures;
    for (const auto& f : newest->figures) {
        if (!figures.empty()) figures += ", ";
        // Figures are matched by exact label and not by position, since two reports may state
        // different ones. The first match counts, and a figure that only the earlier report has is
        // not mentioned.
        auto was = std::find_if(previous->figures.begin(), previous->figures.end(),
                                [&](const Figure& p) { return p.label == f.label; });
        if (was == previous->figures.end()) {
            figures += cat(f.label, " ", figure_text(f.value), " (not in the earlier report)");
        } else {
            figures += cat(f.label, " ", against(figure_text(f.value), figure_text(was->value), was->value, f.value));
        }
    }
    return cat(head, " against ", previous->name, " (stored ", readable_time_text(previous->created_at), "): ", figures, ".");
}

std::string performance_review(const PerformanceFigures& f) {
    // ctr is a fraction, so 0.031 is shown as 3.1 %. CTR and position give the old value without a
    // percentage of change, unlike clicks and impressions.
    std::string out = cat(
        "Search Console, ", windows(f.current, f.previous), ": clicks ",
        against(whole(f.now.clicks), whole(f.before.clicks), f.before.clicks, f.now.clicks), ", impressions ",
        against(whole(f.now.impressions), whole(f.before.impressions), f.before.impressions, f.now.impressions), ", CTR ",
        one_decimal(f.now.ctr * 100), " % (was ", one_decimal(f.before.ctr * 100), " %), average position ",
        one_decimal(f.now.position), " (was ", one_decimal(f.before.position), ").");
    // Session counts take precedence over the note, and with neither Analytics is not mentioned.
    // The full stop is added here, so a note should come without one.
    if (f.sessions) {
        auto [now, before] = *f.sessions;
        out += cat(" Analytics organic sessions ",
                   against(whole(double(now)), whole(double(before)), double(before), double(now)), ".");
    } else if (!f.analytics_note.empty()) {
        out += cat(" ", f.analytics_note, ".");
    }
    if (f.movers.empty()) {
        out += " No page's clicks changed.";
    } else {
        out += cat(" Largest movers by clicks: ", page_moves(f.movers), ".");
    }
    return out;
}

std::vector<PageClicks> click_movers(const std::vector<std::pair<std::string, double>>& before,
                                     const std::vector<std::pair<std::string, double>>& after, size_t limit,
                                     bool losses_only) {
    // Merges both lists by page. A page found in only one list keeps 0 for the other side, and
    // repeated rows of a page are added up. The map also hands the pages out in address order,
    // which the stable sort below relies on for ties.
    std::map<std::string, PageClicks> pages;
    for (const auto& [page, clicks] : before) {
        auto& p = pages[page];
        p.page = page;
        p.before += clicks;
    }
    for (const auto& [page, clicks] : after) {
        auto& p = pages[page];
        p.page = page;
        p.after += clicks;
    }
    std::vector<PageClicks> out;
    for (auto& [page, p] : pages) {
        double change = p.after - p.before;
        // A change that rounds to zero clicks is dropped, so 0.4 does not count as a move. With
        // losses_only the gains go too, which leaves losses of at least half a click.
        if (std::llround(change) == 0 || (losses_only && change > 0)) continue;
        out.push_back(std::move(p));
    }
    // Largest change first; pages with equal changes in address order, so an answer's row
    // order never changes the text.
    std::stable_sort(out.begin(), out.end(), [](const PageClicks& a, const PageClicks& b) {
        // Absolute values rank gains and losses together: changes of -30, -50 and +40 come out as
        // -50, +40, -30.
        return std::fabs(a.after - a.before) > std::fabs(b.after - b.before);
    });
    if (out.size() > limit) out.resize(limit);
    return out;
}

std::optional<int> due_measurement(int64_t release_day, std::optional<int64_t> measured_day, int64_t today) {
    // The later measurement is tried first, so an experiment never measured by day 28 is due for
    // that one and not for the 14-day one. Released on day 100 and measured on day 115, it is due
    // for nothing on day 120, since 115 is past 114, and for the 28-day measurement from day 128.
    for (int days : {28, 14}) {
        if (today >= release_day + days && (!measured_day || *measured_day < release_day + days)) return days;
    }
    return std::nullopt;
}

std::string content_refresh(const RefreshFigures& f) {
    std::string out;
    if (f.due.empty()) {
        out = "No experiment is due for its 14- or 28-day measurement.";
    } else {
        out = cat(f.due.size(), f.due.size() == 1 ? " experiment is" : " experiments are", " due for measurement: ");
        for (size_t i = 0; i < f.due.size() && i < kMaxListed; ++i) {
            if (i) out += "; ";
            out += cat(f.due[i].url, " (", f.due[i].days, "-day, released ", f.due[i].release_date, ")");
        }
        if (f.due.size() > kMaxListed) out += cat(" and ", f.due.size() - kMaxListed, " more");
        out += f.due.size() == 1 ? ". Measure it in Experiments." : ". Measure them in Experiments.";
    }
    // The reason is tested before the list, because an empty list would otherwise claim that no
    // page lost clicks when the pages were not compared at all.
    if (!f.pages_missing.empty()) {
        out += cat(" Pages that lost clicks: ", f.pages_missing, ".");
    } else if (f.fallen.empty()) {
        out += cat(" No page lost clicks, ", windows(f.current, f.previous), ".");
    } else {
        out += cat(" Pages whose clicks fell most, ", windows(f.current, f.previous), ": ", page_moves(f.fallen), ".");
    }
    return out;
}

std::string publishing_review(const std::vector<QueueItem>& pending, const std::vector<QueueItem>& approved) {
    if (pending.empty() && approved.empty()) {
        return "Nothing waits in the Autopilot's optimization queue: no recommendation is pending review and no "
               "approved draft waits for publishing.";
    }
    std::string out;
    if (!pending.empty()) {
        out += cat(pending.size(), pending.size() == 1 ? " recommendation waits" : " recommendations wait",
                   " for review: ", listed(pending), ".");
    }
    if (!approved.empty()) {
        out += cat(out.empty() ? "" : " ", approved.size(), approved.size() == 1 ? " approved draft waits" : " approved drafts wait",
                   " for publishing: ", listed(approved), ".");
    }
    // Two empty lists have returned above, so out holds at least one sentence here and the leading
    // space separates it from this one.
    return out + " Open the Autopilot's optimization queue to act on them.";
}

}  // namespace lk::web::workflows
