#include "lib/crawler/page_analysis.h"

#include <charconv>
#include <unordered_map>

#include "lib/analysis/classification.h"
#include "lib/analysis/content_text.h"
#include "lib/analysis/html_validation.h"
#include "lib/analysis/selector_helpers.h"
#include "lib/analysis/structured_data.h"
#include "lib/crawler/url_normalize.h"
#include "lib/network/language_tool.h"
#include "platform/base/strings.h"
#include "platform/crypto/siphash.h"
#include "platform/html/matcher.h"
#include "platform/text/unicode.h"
#include "platform/text/utf8.h"

namespace lk::crawler {
namespace {

std::vector<html::NodeId> select_all(const html::Document& document, std::string_view selector) {
    auto parsed = html::parse_selector_list(selector);
    if (!parsed.ok()) return {};
    return html::select_all(document, *parsed);
}

// Every text node of the element's subtree, concatenated without separators.
std::string concatenated_text(const html::Document& document, html::NodeId element) {
    std::string out;
    for (std::string_view piece : document.text_pieces(element)) out.append(piece);
    return out;
}

uint64_t count_words(std::string_view text) {
    uint64_t words = 0;
    bool in_word = false;
    size_t offset = 0;
    while (offset < text.size()) {
        text::Utf8Step step = text::decode_utf8_at(text, offset);
        bool space = text::is_white_space(step.code_point);
        if (!space && !in_word) ++words;
        in_word = !space;
        offset += step.length;
    }
    return words;
}

// A page without a canonical link has none: resolving the empty reference would name the page
// itself and make every such page look self-canonical.
std::string resolve_canonical(std::string_view href, const url::Url& page_url) {
    if (href.empty()) return std::string();
    auto resolved = url::parse(href, &page_url);
    return resolved.ok() ? std::string(resolved->href()) : std::string(href);
}

// The configured size limit holds for every body, page or not; the body is analysed all the same.
void check_page_size(const PageInput& input, const PageAnalysisSettings& settings, analysis::TechnicalAudit& audit) {
    if (settings.page_size_limit && input.page_text.size() > *settings.page_size_limit) {
        audit.crawlLimitIssues.push_back(cat("Page size ", input.page_text.size(), " bytes exceeds configured limit ",
                                             *settings.page_size_limit, " bytes"));
    }
}

bool has_text(std::string_view value) { return !text::trim(value).empty(); }

// The names a browser computes first for a link: an aria-label attribute (even an empty one),
// or else, non-empty after trimming, its text, the text of the elements its aria-labelledby
// names, the alt of an image or area inside it, the title of an svg inside it (its title child
// is text of the link), or its own title. Images count because a logo link is named by its
// image on nearly every real site. Two passes from the end of the flat tree record, for every
// node, the first node at or after it with non-blank text and the first one that names a link
// by its content, so each link's subtree is judged at once: nested links and many links naming
// one large element cost no more than the tree itself.
uint64_t count_unnamed_links(const html::Document& document) {
    const std::vector<html::NodeId> links = select_all(document, "a[href]");
    if (links.empty()) return 0;
    const size_t size = document.size();
    std::vector<html::NodeId> next_text(size + 1, html::kNoNode);
    std::vector<html::NodeId> next_content_name(size + 1, html::kNoNode);
    for (size_t i = size; i-- > 0;) {
        const auto n = static_cast<html::NodeId>(i);
        const bool text_node = document.kind(n) == html::NodeKind::text && has_text(document.data(n));
        next_text[i] = text_node ? n : next_text[i + 1];
        bool names = text_node;
        if (!names && document.is_element(n)) {
            const std::string& name = document.name(n);
            const html::Namespace ns = document.ns(n);
            const std::string* value = nullptr;
            if (ns == html::Namespace::html && (name == "img" || name == "area")) value = document.attribute(n, "alt");
            else if (ns == html::Namespace::svg && name == "svg") value = document.attribute(n, "title");
            names = value && has_text(*value);
        }
        next_content_name[i] = names ? n : next_content_name[i + 1];
    }
    const auto has_text_inside = [&](html::NodeId e) { return next_text[e] < document.subtree_end(e); };

    // The first element with each id, as getElementById finds it; built only when a link needs it.
    std::unordered_map<std::string_view, html::NodeId> by_id;
    bool ids_indexed = false;
    const auto labelled_by_text = [&](std::string_view ids) {
        if (!ids_indexed) {
            ids_indexed = true;
            for (html::NodeId n = 0; n < size; ++n) {
                if (!document.is_element(n)) continue;
                if (const std::string* id = document.attribute(n, "id")) by_id.try_emplace(*id, n);
            }
        }
        size_t at = 0;
        while (at < ids.size()) {
            while (at < ids.size() && is_ascii_whitespace(ids[at])) ++at;
            size_t end = at;
            while (end < ids.size() && !is_ascii_whitespace(ids[end])) ++end;
            if (end > at) {
                const auto found = by_id.find(ids.substr(at, end - at));
                if (found != by_id.end() && has_text_inside(found->second)) return true;
            }
            at = end;
        }
        return false;
    };

    uint64_t unnamed = 0;
    for (html::NodeId link : links) {
        if (document.attribute(link, "aria-label")) continue;
        if (next_content_name[link] < document.subtree_end(link)) continue;
        if (const std::string* ids = document.attribute(link, "aria-labelledby"); ids && labelled_by_text(*ids)) continue;
        if (const std::string* title = document.attribute(link, "title"); title && has_text(*title)) continue;
        ++unnamed;
    }
    return unnamed;
}

void check_accessibility(const html::Document& document, const PageInput& input, const analysis::CrawlRow& row,
                         std::vector<std::string>& issues) {
    if (input.renderer_accessibility) {
        issues.insert(issues.end(), input.renderer_accessibility->begin(), input.renderer_accessibility->end());
    }
    if (row.language.empty()) issues.emplace_back("Missing html lang attribute");
    if (analysis::attr(document, "meta[name='viewport']", "content").empty()) {
        issues.emplace_back("Missing viewport meta tag");
    }
    if (row.missingAltCount > 0) issues.push_back(cat(row.missingAltCount, " images missing alt text"));
    const uint64_t unnamed = count_unnamed_links(document);
    if (unnamed > 0) issues.push_back(cat(unnamed, " links have no accessible name"));
}

void check_hreflang(const html::Document& document, const url::Url& page_url, std::vector<std::string>& issues) {
    const std::string page_key = url_key(page_url);
    bool self_reference = false;
    bool x_default = false;
    for (html::NodeId link : select_all(document, "link[rel='alternate'][hreflang]")) {
        const std::string* code_attr = document.attribute(link, "hreflang");
        const std::string* href_attr = document.attribute(link, "href");
        std::string_view code = code_attr ? std::string_view(*code_attr) : std::string_view();
        std::string_view href = href_attr ? std::string_view(*href_attr) : std::string_view();
        if (ascii_iequals(code, "x-default")) x_default = true;
        if (auto target = url::parse(href, &page_url); target.ok() && url_key(*target) == page_key) {
            self_reference = true;
        }
        if (code == "x-default") continue;
        if (code.size() < 2 || code.find('_') != std::string_view::npos) {
            issues.push_back(cat("Invalid hreflang code: ", code));
        }
    }
    if (!self_reference) issues.emplace_back("Missing self-referencing hreflang");
    if (!x_default) issues.emplace_back("Missing x-default");
}

}  // namespace

void analyze_page(const PageInput& input, const PageAnalysisSettings& settings, analysis::CrawlRow& row,
                  const LinkDiscoveryHook& discover_links) {
    static const std::vector<html::SelectorList> kNoExclusions;
    std::string content;
    // An image, a PDF or a script parsed as HTML would give a word count, a content hash shared
    // by every such file and page findings about markup it never had: it is no page. The
    // document lives in this block only, so it is dropped before the grammar check waits on the
    // network.
    if (input.html_body) {
        const html::Document document = html::Document::parse(input.page_text);
        analysis::TechnicalAudit& audit = row.audit;

        row.title = analysis::text(document, "title");
        row.description = analysis::attr(document, "meta[name='description']", "content");
        row.h1 = analysis::text(document, "h1");
        row.h2 = analysis::text(document, "h2");
        row.h1Count = analysis::count_selector_matches(document, "h1");
        row.canonical = resolve_canonical(analysis::attr(document, "link[rel='canonical']", "href"), input.page_url);
        row.robots = text::to_lower(analysis::attr(document, "meta[name='robots']", "content"));

        content = analysis::page_content_text(
            document, settings.content_area,
            settings.content_exclusions ? *settings.content_exclusions : kNoExclusions);
        row.wordCount = count_words(content);
        row.contentHash = content_hash_text(content);
        row.contentFingerprint = analysis::simhash(content);

        row.language = analysis::attr(document, "html[lang]", "lang");
        row.hreflangCount = analysis::count_selector_matches(document, "link[rel='alternate'][hreflang]");
        row.structuredDataCount =
            analysis::count_selector_matches(document, "script[type='application/ld+json'], [itemscope], [typeof]");
        row.missingAltCount = analysis::count_selector_matches(document, "img:not([alt]), img[alt='']");

        analysis::validate_html_and_amp(input.page_text, document, audit);
        check_page_size(input, settings, audit);
        check_accessibility(document, input, row, audit.accessibilityIssues);

        for (html::NodeId script : select_all(document, "script[type='application/ld+json']")) {
            analysis::validate_json_ld_block(concatenated_text(document, script), audit.structuredDataIssues);
        }

        if (row.hreflangCount > 0) check_hreflang(document, input.page_url, audit.hreflangIssues);

        if (input.page_url.scheme() == "http") row.securityIssues.emplace_back("Insecure HTTP");
        if (input.page_url.scheme() == "https" && !input.hsts_present) row.securityIssues.emplace_back("Missing HSTS");
        if (!input.csp_present) row.securityIssues.emplace_back("Missing CSP");

        if (discover_links) discover_links(document, row.robots, row);
    } else {
        check_page_size(input, settings, row.audit);
    }

    if (contains(row.robots, "noindex") || contains(input.x_robots_tag, "noindex")) {
        row.indexability = "Non-indexable: noindex";
    } else {
        row.indexability = input.status < 300 ? "Indexable" : "Non-indexable: response";
    }

    if (settings.language_tool) check_page_grammar(content, *settings.language_tool, row.audit);

    row.sizeBytes = input.page_text.size();
    row.carbonEstimateGrams = carbon_estimate_grams(row.sizeBytes);
}

std::vector<std::string> renderer_accessibility_findings(const std::vector<std::string>& issues) {
    const auto own = [](std::string_view line) {
        if (line == "Missing html lang attribute" || line == "Missing viewport meta tag") return true;
        for (std::string_view tail : {std::string_view(" images missing alt text"),
                                      std::string_view(" links have no accessible name")}) {
            if (line.size() > tail.size() && ends_with(line, tail) &&
                parse_u64(line.substr(0, line.size() - tail.size())))
                return true;
        }
        return false;
    };
    size_t end = issues.size();
    while (end > 0 && own(issues[end - 1])) --end;
    return std::vector<std::string>(issues.begin(), issues.begin() + static_cast<ptrdiff_t>(end));
}

bool body_may_be_html(std::string_view content_type) {
    if (analysis::is_html_content_type(content_type)) return true;
    // The media type alone, without its parameters.
    const std::string_view media = trim_ascii_whitespace(content_type.substr(0, content_type.find(';')));
    return media.empty() || contains(ascii_lower(media), "html");
}

std::string content_hash_text(std::string_view content_text) {
    char digits[16];
    auto end = std::to_chars(digits, digits + sizeof digits, crypto::standard_text_hash(content_text), 16).ptr;
    return std::string(digits, end);
}

double carbon_estimate_grams(uint64_t size_bytes) {
    return static_cast<double>(size_bytes) / 1'000'000'000.0 * 0.81 * 442.0;
}

void check_page_grammar(std::string_view content_text, const LanguageToolSettings& settings,
                        analysis::TechnicalAudit& audit) {
    std::string_view text = text::first_chars(content_text, settings.max_chars);
    if (text::trim(text).empty()) return;
    auto lines = network::check_language_tool(settings.endpoint, settings.language, text);
    if (lines.ok()) audit.grammarIssues = std::move(lines).value();
    else audit.grammarError = lines.message();
}

}  // namespace lk::crawler
