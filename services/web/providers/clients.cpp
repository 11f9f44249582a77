#include "services/web/providers/clients.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <set>

#include "lib/network/public_destination.h"
#include "platform/base/strings.h"
#include "platform/crypto/base64.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/text/utf8.h"
#include "platform/url/url.h"
#include "services/web/outbox.h"
#include "services/web/outside.h"
#include "services/web/routes/common.h"

namespace lk::web::providers {
namespace {

using json::Array;
using json::Object;
using json::Value;

// A provider's own words, shown to the user: one line, bounded, without secrets.
std::string reason_text(std::string_view text, const Outbound& out) {
    // Blanked before the cut, so no part of a secret is left where the line ends.
    const std::string clean = scrub(std::string(text.substr(0, 4096)), out.secrets);
    std::string line;
    for (char ch : clean) {
        if (line.size() >= 300) break;
        line.push_back(ch == '\n' || ch == '\r' || ch == '\t' ? ' ' : ch);
    }
    if (!text::is_valid_utf8(line)) line = "(unreadable text)";
    return std::string(trim_ascii_whitespace(line));
}

// The error text of a JSON error answer: {"error": "..."} or {"error": {"message": "..."}} or
// {"message": "..."}; empty when there is none.
std::string error_text(const Value& v) {
    if (!v.is_object()) return {};
    if (const Value* e = v.find("error")) {
        if (e->is_string()) return e->as_string();
        if (e->is_object())
            if (const Value* m = e->find("message"); m && m->is_string()) return m->as_string();
    }
    if (const Value* m = v.find("message"); m && m->is_string()) return m->as_string();
    return {};
}

std::string error_of_body(const std::string& body) {
    auto parsed = json::parse(body);
    return parsed.ok() ? error_text(*parsed) : std::string();
}

std::string text_of(const Value& o, std::string_view key) {
    const Value* v = o.is_object() ? o.find(key) : nullptr;
    return v && v->is_string() ? v->as_string() : std::string();
}

std::string joined_url(std::string base, std::string_view path) {
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + std::string(path);
}

std::string with_query(const std::string& base, const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out = base;
    char sep = base.find('?') == std::string::npos ? '?' : '&';
    for (const auto& [k, v] : pairs) {
        out += sep;
        out += query_escape(k);
        out += '=';
        out += query_escape(v);
        sep = '&';
    }
    return out;
}

Failure unreachable(std::string_view who, const Error& error) {
    return Failure{503, cat(who, " cannot be reached: ", error.message())};
}

Failure status_failure(std::string_view who, const Answer& a, const Outbound& out, std::string_view quota_words) {
    std::string reason = reason_text(error_of_body(a.body), out);
    if (a.status == 429) {
        return Failure{429, cat(who, " ", quota_words, reason.empty() ? "" : ": ", reason), retry_after_of(a.headers)};
    }
    return Failure{503, cat(who, " answered ", a.status, reason.empty() ? "" : ": ", reason)};
}

std::optional<int64_t> number_of(const Value* v) {
    if (!v) return std::nullopt;
    if (v->is_number()) {
        if (v->as_number().is_integer()) return parse_i64(v->as_number().lexeme);
        double d = std::strtod(v->as_number().lexeme.c_str(), nullptr);
        // A provider's number beyond what a count can be is not one.
        if (!(d > -9e15 && d < 9e15)) return std::nullopt;
        return static_cast<int64_t>(d);
    }
    if (v->is_string()) return parse_i64(v->as_string());
    return std::nullopt;
}

}  // namespace

// A model's JSON answer, also when it comes fenced as a code block.
std::string unfenced_json(std::string_view text) {
    text = trim_ascii_whitespace(text);
    if (starts_with(text, "```")) {
        auto nl = text.find('\n');
        auto close = text.rfind("```");
        if (nl != std::string_view::npos && close > nl) text = text.substr(nl + 1, close - nl - 1);
    }
    return std::string(trim_ascii_whitespace(text));
}

namespace {

// Where the JSON value opening at text[at] ('{' or '[') closes, strings and escapes heeded;
// npos when it never does. One pass.
size_t value_end(std::string_view text, size_t at) {
    std::vector<char> open;
    bool in_string = false;
    for (size_t i = at; i < text.size(); ++i) {
        char ch = text[i];
        if (in_string) {
            if (ch == '\\') ++i;
            else if (ch == '"') in_string = false;
            continue;
        }
        if (ch == '"') in_string = true;
        else if (ch == '{' || ch == '[') open.push_back(ch == '{' ? '}' : ']');
        else if (ch == '}' || ch == ']') {
            if (open.empty() || open.back() != ch) return std::string_view::npos;
            open.pop_back();
            if (open.empty()) return i + 1;
        }
    }
    return std::string_view::npos;
}

}  // namespace

std::optional<Value> first_json_value(std::string_view text) {
    std::string whole = unfenced_json(text);
    if (auto parsed = json::parse(whole); parsed.ok() && (parsed->is_object() || parsed->is_array())) {
        return std::move(parsed).value();
    }
    // Prose around the value: the first opening bracket whose value parses. A few tries bound
    // the work on a text full of stray brackets.
    int tries = 0;
    for (size_t at = text.find_first_of("{["); at != std::string_view::npos && tries < 16;
         at = text.find_first_of("{[", at + 1), ++tries) {
        size_t end = value_end(text, at);
        if (end == std::string_view::npos) continue;
        auto parsed = json::parse(text.substr(at, end - at));
        if (parsed.ok()) return std::move(parsed).value();
    }
    return std::nullopt;
}

std::vector<std::string> cited_urls(std::string_view text) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    size_t i = 0;
    while (i < text.size() && out.size() < 50) {
        size_t at = text.find("http", i);
        if (at == std::string_view::npos) break;
        std::string_view rest = text.substr(at + 4);
        if (!starts_with(rest, "://") && !starts_with(rest, "s://")) {
            i = at + 4;
            continue;
        }
        // Inside a word ("xhttp://") it is not an address.
        if (at > 0 && (std::isalnum(static_cast<unsigned char>(text[at - 1])) != 0)) {
            i = at + 4;
            continue;
        }
        size_t end = at;
        while (end < text.size()) {
            unsigned char ch = static_cast<unsigned char>(text[end]);
            if (ch <= 0x20 || ch == '<' || ch == '>' || ch == '"' || ch == '`' || ch == '\'' || ch == '|' || ch == '{' ||
                ch == '}' || ch == '^' || ch == '\\' || ch == 0x7F) {
                break;
            }
            ++end;
        }
        std::string_view candidate = text.substr(at, end - at);
        // A Markdown link's address ends at its closing parenthesis; a sentence's punctuation and
        // an unbalanced closing bracket are not part of a bare address. Counted once, so a long
        // run of brackets costs one pass.
        long parens = 0, squares = 0;
        for (char ch : candidate) {
            parens += ch == '(' ? 1 : ch == ')' ? -1 : 0;
            squares += ch == '[' ? 1 : ch == ']' ? -1 : 0;
        }
        while (!candidate.empty()) {
            char last = candidate.back();
            bool strip = last == '.' || last == ',' || last == ';' || last == ':' || last == '!' || last == '?' ||
                         last == '*' || last == '_' || (last == ')' && parens < 0) || (last == ']' && squares < 0);
            if (!strip) break;
            if (last == ')') ++parens;
            if (last == ']') ++squares;
            candidate.remove_suffix(1);
        }
        i = at + std::max<size_t>(candidate.size(), 4);
        auto parsed = url::parse(candidate);
        if (!parsed.ok() || !parsed->has_host() || parsed->host().empty()) continue;
        if (parsed->scheme() != "http" && parsed->scheme() != "https") continue;
        std::string u(candidate);
        if (seen.insert(u).second) out.push_back(std::move(u));
    }
    return out;
}

Outbound outbound_for(const routes::Context& c, const ProviderConfig& config) {
    Outbound out;
    for (const char* key : {"endpoint", "baseUrl", "url", "siteUrl"}) {
        if (auto v = config.text(key); !v.empty()) out.base_url = v;
    }
    out.own_origin = c.origin();
    for (const auto& [name, value] : config.secrets) out.secrets.push_back(value);
    // Basic authorisation sends the user name and the password as one Base64 text.
    if (auto user = config.text("username"); !user.empty()) {
        for (const auto& [name, value] : config.secrets) out.secrets.push_back(cat(user, ":", value));
    }
    // A model server of the user's own may be slow to answer; its time-out is a setting.
    if (is_chat_provider(config.provider)) out.timeout = std::chrono::seconds(config.integer("timeoutSeconds", 90));
    return out;
}

// ---------------------------------------------------------------- search results

namespace {

// The search-results API's answer for `query` as JSON, or the failure to get it.
Fetched<Value> search_answer_json(const ProviderConfig& config, const SearchQuery& query, int limit, const Outbound& out) {
    std::string key = config.secret("apiKey");
    std::string address = with_query(config.text("endpoint"), {{"engine", "google"},
                                                               {"q", query.q},
                                                               {"gl", query.country},
                                                               {"hl", query.language},
                                                               {"device", query.device},
                                                               {"num", cat(limit)},
                                                               {"api_key", key}});
    auto answer = send(out, http::Request::get(address));
    if (!answer.ok()) return unreachable("The search provider", answer.error());
    if (answer->status < 200 || answer->status > 299) {
        return status_failure("The search provider", *answer, out, "quota is used up");
    }
    auto parsed = json::parse(answer->body);
    if (!parsed.ok() || !parsed->is_object()) return Failure{502, "The search provider's answer is not JSON"};
    if (std::string e = error_text(*parsed); !e.empty()) {
        // A search without results is reported as an error; it is an empty page.
        if (e.find("hasn't returned any results") == std::string::npos) {
            return Failure{503, cat("The search provider reported: ", reason_text(e, out))};
        }
    }
    return std::move(parsed).value();
}

}  // namespace

Fetched<Value> search_results(const ProviderConfig& config, const SearchQuery& query, const Outbound& out) {
    int limit = std::clamp(query.limit, 1, 100);
    auto fetched = search_answer_json(config, query, limit, out);
    if (auto* f = std::get_if<Failure>(&fetched)) return *f;
    const Value& body = std::get<Value>(fetched);
    Array organic, questions;
    if (const Value* results = body.find("organic_results"); results && results->is_array()) {
        for (const auto& r : results->as_array()) {
            if (static_cast<int>(organic.size()) >= limit) break;
            std::string link = text_of(r, "link");
            if (link.empty()) continue;
            int64_t position = number_of(r.find("position")).value_or(static_cast<int64_t>(organic.size()) + 1);
            organic.emplace_back(Object{{"position", Value(position)},
                                        {"link", Value(link)},
                                        {"title", Value(text_of(r, "title"))},
                                        {"snippet", Value(text_of(r, "snippet"))}});
        }
    }
    if (const Value* related = body.find("related_questions"); related && related->is_array()) {
        for (const auto& r : related->as_array()) {
            std::string q = text_of(r, "question");
            if (q.empty()) continue;
            questions.emplace_back(Object{{"question", Value(q)}, {"snippet", Value(text_of(r, "snippet"))}});
        }
    }
    int64_t count = static_cast<int64_t>(organic.size());
    if (const Value* info = body.find("search_information"); info && info->is_object()) {
        if (auto total = number_of(info->find("total_results"))) count = *total;
    }
    return Value(Object{{"query", Value(query.q)},
                        {"country", Value(query.country)},
                        {"language", Value(query.language)},
                        {"device", Value(query.device)},
                        {"organic", Value(std::move(organic))},
                        {"peopleAlsoAsk", Value(std::move(questions))},
                        {"organicCount", Value(count)},
                        {"providerRequests", Value(1)}});
}

// ---------------------------------------------------------------- AI texts

Fetched<ChatAnswer> chat(const ProviderConfig& config, const ChatRequest& request, const Outbound& out) {
    int cap = static_cast<int>(config.integer("maxTokens", 1500));
    int max_tokens = std::min(request.max_tokens, cap);
    auto request_body = [&](bool json_format) {
        Array messages;
        if (!request.system.empty()) messages.emplace_back(Object{{"role", Value("system")}, {"content", Value(request.system)}});
        messages.emplace_back(Object{{"role", Value("user")}, {"content", Value(request.user)}});
        Object body{{"model", Value(config.text("model"))},
                    {"messages", Value(std::move(messages))},
                    {"max_tokens", Value(max_tokens)},
                    {"temperature", Value(request.temperature)}};
        if (json_format) body.emplace_back("response_format", Value(Object{{"type", Value("json_object")}}));
        return json::to_text(Value(std::move(body)));
    };
    auto post = [&](bool json_format) {
        auto req = http::Request::json_post(joined_url(config.text("baseUrl"), "/chat/completions"), request_body(json_format));
        if (std::string key = config.secret("apiKey"); !key.empty()) req.headers.set("Authorization", "Bearer " + key);
        return send(out, std::move(req));
    };
    auto answer = post(request.json);
    // Not every OpenAI-compatible server knows `response_format`; one that refuses the request
    // for it is asked again without, and the JSON is then read out of the text.
    if (request.json && answer.ok() && (answer->status == 400 || answer->status == 422)) answer = post(false);
    if (!answer.ok()) return unreachable("The AI provider", answer.error());
    if (answer->status < 200 || answer->status > 299) {
        return status_failure("The AI provider", *answer, out, "rate limit or quota was reached");
    }
    auto parsed = json::parse(answer->body);
    if (!parsed.ok() || !parsed->is_object()) return Failure{502, "The AI provider's answer is not JSON"};
    const Value* choices = parsed->find("choices");
    const Value* first = choices && choices->is_array() && !choices->as_array().empty() ? &choices->as_array()[0] : nullptr;
    const Value* message = first && first->is_object() ? first->find("message") : nullptr;
    std::string content = message ? text_of(*message, "content") : std::string();
    // A cut answer is not passed on as a whole one.
    std::string finish = first ? text_of(*first, "finish_reason") : std::string();
    if (finish == "length") {
        return Failure{502, cat("The model stopped at its token limit (", max_tokens,
                                " tokens) before finishing its answer: raise the answer token limit in Settings → "
                                "Integrations or ask for a shorter text")};
    }
    if (finish == "content_filter") {
        return Failure{502, "The AI provider's content filter stopped the model's answer before it was finished"};
    }
    if (trim_ascii_whitespace(content).empty()) return Failure{502, "The AI provider's answer holds no text"};
    ChatAnswer result;
    result.content = std::move(content);
    std::set<std::string> seen;
    auto cite = [&](const std::string& u) {
        if (!u.empty() && seen.insert(u).second) result.citations.push_back(u);
    };
    if (const Value* c = parsed->find("citations"); c && c->is_array()) {
        for (const auto& u : c->as_array())
            if (u.is_string()) cite(u.as_string());
    }
    if (const Value* notes = message->find("annotations"); notes && notes->is_array()) {
        for (const auto& n : notes->as_array()) {
            const Value* uc = n.is_object() ? n.find("url_citation") : nullptr;
            if (uc) cite(text_of(*uc, "url"));
        }
    }
    return result;
}

namespace {

// The provider's own citations first, then the addresses the text names, each once.
std::vector<std::string> with_text_links(std::vector<std::string> citations, std::string_view text) {
    std::set<std::string> seen(citations.begin(), citations.end());
    for (auto& u : cited_urls(text)) {
        if (citations.size() >= 100) break;
        if (seen.insert(u).second) citations.push_back(std::move(u));
    }
    return citations;
}

}  // namespace

Fetched<AssistantAnswer> ask_assistant(const ProviderConfig& config, const std::string& prompt, const Outbound& out) {
    auto answer = chat(config, ChatRequest{"", prompt, 1500, 0.7}, out);
    if (auto* f = std::get_if<Failure>(&answer)) return *f;
    auto& a = std::get<ChatAnswer>(answer);
    auto citations = with_text_links(std::move(a.citations), a.content);
    return AssistantAnswer{std::move(a.content), std::move(citations), config.text("model")};
}

Fetched<AssistantAnswer> ask_assistant(routes::Context& c, std::string_view provider, const std::string& prompt) {
    ProviderConfig config = require(c, provider);
    auto answer = ask_assistant(config, prompt, outbound_for(c, config));
    if (auto* f = std::get_if<Failure>(&answer)) {
        record_failure(c, provider, f->message);
    } else {
        record_success(c, provider);
    }
    return answer;
}

namespace {

// The text of an AI overview's blocks: each block's `snippet` (or `title`), its `list` items and
// nested `text_blocks`, one per line; depth and size bounded.
void overview_text(const Value& blocks, std::string& out, int depth) {
    if (!blocks.is_array() || depth > 4) return;
    for (const auto& b : blocks.as_array()) {
        if (out.size() > 100'000) return;
        if (!b.is_object()) continue;
        std::string line = text_of(b, "snippet");
        if (line.empty()) line = text_of(b, "title");
        if (!line.empty()) {
            if (text_of(b, "type") == "heading" || !out.empty()) out += out.empty() ? "" : "\n";
            out += line;
        }
        if (const Value* list = b.find("list")) {
            for (const auto& item : list->is_array() ? list->as_array() : Array{}) {
                std::string t = text_of(item, "title"), sn = text_of(item, "snippet");
                std::string entry = t.empty() ? sn : (sn.empty() ? t : cat(t, " ", sn));
                if (!entry.empty()) out += cat(out.empty() ? "" : "\n", "- ", entry);
                if (const Value* nested = item.find("text_blocks")) overview_text(*nested, out, depth + 1);
            }
        }
        if (const Value* nested = b.find("text_blocks")) overview_text(*nested, out, depth + 1);
    }
}

}  // namespace

Fetched<AssistantAnswer> search_ai_overview(const ProviderConfig& config, const std::string& query, const Outbound& out) {
    SearchQuery q;
    q.q = query;
    auto fetched = search_answer_json(config, q, 10, out);
    if (auto* f = std::get_if<Failure>(&fetched)) return *f;
    const Value* overview = std::get<Value>(fetched).find("ai_overview");
    AssistantAnswer answer;
    if (overview && overview->is_object()) {
        if (const Value* blocks = overview->find("text_blocks")) overview_text(*blocks, answer.answer, 0);
        if (answer.answer.empty()) answer.answer = text_of(*overview, "snippet");
        std::set<std::string> seen;
        if (const Value* refs = overview->find("references"); refs && refs->is_array()) {
            for (const auto& r : refs->as_array()) {
                std::string link = text_of(r, "link");
                if (!link.empty() && answer.citations.size() < 100 && seen.insert(link).second) answer.citations.push_back(link);
            }
        }
    }
    // An overview the results only point at (a page token to fetch it later) is not one.
    if (trim_ascii_whitespace(answer.answer).empty()) {
        return Failure{404, "The search results for this prompt carry no AI overview"};
    }
    answer.citations = with_text_links(std::move(answer.citations), answer.answer);
    answer.model = "search results";
    return answer;
}

// ---------------------------------------------------------------- the incidents feed

Fetched<Value> fetch_incidents(const ProviderConfig& config, const Outbound& out) {
    auto answer = send(out, http::Request::get(config.text("url")));
    if (!answer.ok()) return unreachable("The ranking-update feed", answer.error());
    if (answer->status < 200 || answer->status > 299) {
        return Failure{503, cat("The ranking-update feed answered ", answer->status)};
    }
    auto parsed = json::parse(answer->body);
    if (!parsed.ok() || !parsed->is_array()) return Failure{502, "The ranking-update feed is not a JSON list"};
    Array updates;
    for (const auto& item : parsed->as_array()) {
        if (updates.size() >= 2000) break;
        std::string id = text_of(item, "id");
        if (id.empty()) continue;
        Object u{{"id", Value(id)}, {"external_desc", Value(text_of(item, "external_desc"))}};
        for (const char* key : {"begin", "end", "severity", "uri", "status_impact"}) {
            if (std::string v = text_of(item, key); !v.empty()) u.emplace_back(key, Value(v));
        }
        if (!u.empty()) updates.emplace_back(std::move(u));
    }
    return Value(std::move(updates));
}

// ---------------------------------------------------------------- expired-domain lists

namespace {

std::string normalised_domain(std::string_view raw) {
    std::string d = ascii_lower(trim_ascii_whitespace(raw));
    for (std::string_view scheme : {"https://", "http://"})
        if (starts_with(d, scheme)) d = d.substr(scheme.size());
    if (starts_with(d, "www.")) d = d.substr(4);
    d = d.substr(0, d.find_first_of("/?#: \t"));
    while (!d.empty() && d.back() == '.') d.pop_back();
    return d;
}

int64_t cell_number(std::string_view raw) {
    std::string t = ascii_upper(trim_ascii_whitespace(raw));
    t.erase(std::remove(t.begin(), t.end(), ','), t.end());
    double multiplier = 1;
    if (!t.empty() && t.back() == 'K') multiplier = 1'000;
    if (!t.empty() && t.back() == 'M') multiplier = 1'000'000;
    size_t n = 0;
    while (n < t.size() && ((t[n] >= '0' && t[n] <= '9') || t[n] == '.' || (n == 0 && t[n] == '-'))) ++n;
    if (n == 0) return 0;
    double v = std::strtod(t.substr(0, n).c_str(), nullptr);
    double r = v * multiplier;
    if (!(r < 9e15 && r > -9e15)) return 0;
    return static_cast<int64_t>(r < 0 ? r - 0.5 : r + 0.5);
}

bool truthy(std::string_view raw) {
    std::string t = ascii_lower(trim_ascii_whitespace(raw));
    return t == "1" || t == "true" || t == "yes" || t == "clean";
}

Array referring(std::string_view cell) {
    Array out;
    for (const auto& part : split(cell, '|')) {
        std::string d = normalised_domain(part);
        if (!d.empty()) out.emplace_back(d);
    }
    return out;
}

Value candidate(std::string domain, int64_t bl, int64_t dp, int64_t aby, int64_t acr, std::optional<std::string> status,
                int64_t quality, int64_t topic, bool clean, Array refs, std::optional<int64_t> dropped) {
    Object o{{"domain", Value(std::move(domain))}, {"bl", Value(bl)}, {"dp", Value(dp)}, {"aby", Value(aby)},
             {"acr", Value(acr)}};
    if (status) o.emplace_back("status", Value(*status));
    o.emplace_back("qualityLinks", Value(quality));
    o.emplace_back("topicChanges", Value(topic));
    o.emplace_back("historyClean", Value(clean));
    if (dropped) o.emplace_back("dropped", Value(*dropped));
    o.emplace_back("referringDomains", Value(std::move(refs)));
    return Value(std::move(o));
}

// One JSON record of a list: the same names as the table's columns, numbers or texts.
std::optional<Value> json_candidate(const Value& r) {
    if (!r.is_object()) return std::nullopt;
    auto cell = [&](std::initializer_list<std::string_view> keys) -> std::string {
        for (auto k : keys) {
            const Value* v = r.find(k);
            if (!v) continue;
            if (v->is_string()) return v->as_string();
            if (v->is_number()) return v->as_number().lexeme;
            if (v->is_bool()) return v->as_bool() ? "true" : "false";
        }
        return {};
    };
    std::string domain = normalised_domain(cell({"domain", "Domain"}));
    if (domain.find('.') == std::string::npos) return std::nullopt;
    std::optional<std::string> status;
    if (std::string s = cell({"status", "Status"}); !s.empty()) status = ascii_lower(trim_ascii_whitespace(s));
    Array refs;
    if (const Value* rd = r.find("referringDomains"); rd && rd->is_array()) {
        for (const auto& d : rd->as_array())
            if (d.is_string() && !normalised_domain(d.as_string()).empty()) refs.emplace_back(normalised_domain(d.as_string()));
    } else {
        refs = referring(cell({"referring_domains", "Referring_Domains"}));
    }
    std::optional<int64_t> dropped;
    if (std::string d = cell({"dropped", "Dropped"}); !d.empty()) dropped = cell_number(d);
    return candidate(domain, cell_number(cell({"bl", "BL"})), cell_number(cell({"dp", "DP"})),
                     cell_number(cell({"aby", "ABY"})), cell_number(cell({"acr", "ACR"})), status,
                     cell_number(cell({"qualityLinks", "quality_links", "Quality_Links"})),
                     cell_number(cell({"topicChanges", "topic_changes", "Topic_Changes"})),
                     truthy(cell({"historyClean", "history_clean", "History_Clean"})), std::move(refs), dropped);
}

}  // namespace

Array parse_domain_table(std::string_view text) {
    std::vector<std::string_view> lines;
    text = trim_ascii_whitespace(text);
    size_t start = 0;
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) lines.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    Array out;
    if (lines.empty()) return out;
    char delimiter = lines[0].find('\t') != std::string_view::npos   ? '\t'
                     : lines[0].find(';') != std::string_view::npos ? ';'
                                                                     : ',';
    std::vector<std::string> head;
    for (auto& cell : split(lines[0], delimiter)) head.push_back(ascii_lower(trim_ascii_whitespace(cell)));
    bool has_header = false;
    for (const auto& h : head) has_header = has_header || h == "domain" || h == "dp" || h == "bl" || h == "aby" || h == "acr";
    const std::pair<const char*, size_t> defaults[] = {{"domain", 0}, {"bl", 1}, {"dp", 2}, {"aby", 3},
                                                       {"acr", 4}, {"status", 5}, {"quality_links", 6},
                                                       {"topic_changes", 7}, {"history_clean", 8},
                                                       {"referring_domains", 9}, {"dropped", 10}};
    std::map<std::string, size_t> column;
    for (auto [name, position] : defaults) {
        column[name] = position;
        if (!has_header) continue;
        auto it = std::find(head.begin(), head.end(), name);
        if (it != head.end()) column[name] = static_cast<size_t>(it - head.begin());
        else if (std::string_view(name) == "dropped") column[name] = SIZE_MAX;
    }
    for (size_t i = has_header ? 1 : 0; i < lines.size(); ++i) {
        auto cells = split(lines[i], delimiter);
        auto cell = [&](const char* name) -> std::optional<std::string> {
            size_t at = column[name];
            if (at >= cells.size()) return std::nullopt;
            return cells[at];
        };
        std::string domain = normalised_domain(cell("domain").value_or(""));
        if (domain.find('.') == std::string::npos) continue;
        std::optional<std::string> status;
        if (auto s = cell("status")) status = ascii_lower(trim_ascii_whitespace(*s));
        std::optional<int64_t> dropped;
        if (auto d = cell("dropped"); d && has_header) dropped = cell_number(*d);
        out.push_back(candidate(domain, cell_number(cell("bl").value_or("0")), cell_number(cell("dp").value_or("0")),
                                cell_number(cell("aby").value_or("0")), cell_number(cell("acr").value_or("0")), status,
                                cell_number(cell("quality_links").value_or("0")),
                                cell_number(cell("topic_changes").value_or("0")), truthy(cell("history_clean").value_or("")),
                                referring(cell("referring_domains").value_or("")), dropped));
    }
    return out;
}

Fetched<Value> fetch_domain_list(const ProviderConfig& config, const DomainListQuery& query, const Outbound& out) {
    const std::string address = config.text("url");
    const bool paged = address.find("%7Bpage%7D") != std::string::npos || address.find("{page}") != std::string::npos;
    std::string tld = ascii_lower(trim_ascii_whitespace(query.tld));
    if (tld == "all") tld.clear();
    if (!tld.empty() && tld.front() != '.') tld.insert(tld.begin(), '.');
    int max_pages = paged ? std::clamp(query.max_pages, 1, 200) : 1;
    Array candidates;
    std::set<std::string> seen;
    int scanned = 0;
    std::string stop = paged ? "page limit" : "end of list";
    for (int page = 1; page <= max_pages; ++page) {
        std::string page_url = address;
        for (std::string_view mark : {"%7Bpage%7D", "{page}"}) {
            for (size_t at = page_url.find(mark); at != std::string::npos; at = page_url.find(mark)) {
                page_url.replace(at, mark.size(), cat(page));
            }
        }
        auto answer = send(out, http::Request::get(page_url));
        if (!answer.ok()) {
            if (scanned == 0) return unreachable("The expired-domains list source", answer.error());
            stop = "source unavailable";
            break;
        }
        if (answer->status == 404 && scanned > 0) {
            stop = "end of list";
            break;
        }
        if (answer->status < 200 || answer->status > 299) {
            if (scanned == 0) return Failure{503, cat("The expired-domains list source answered ", answer->status)};
            stop = "source unavailable";
            break;
        }
        ++scanned;
        std::string format = config.text("format");
        const std::string* type = answer->headers.first("content-type");
        bool as_json = format == "json" ||
                       (format != "csv" && ((type && type->find("json") != std::string::npos) ||
                                            starts_with(trim_ascii_whitespace(answer->body), "[") ||
                                            starts_with(trim_ascii_whitespace(answer->body), "{")));
        Array rows;
        if (as_json) {
            auto parsed = json::parse(answer->body);
            const Value* list = nullptr;
            if (parsed.ok() && parsed->is_array()) list = &*parsed;
            if (parsed.ok() && parsed->is_object()) {
                for (const char* key : {"domains", "candidates", "items", "data"}) {
                    if (const Value* v = parsed->find(key); v && v->is_array()) {
                        list = v;
                        break;
                    }
                }
            }
            if (!list) return Failure{502, "The expired-domains list is not a JSON list of domains"};
            for (const auto& r : list->as_array())
                if (auto c = json_candidate(r)) rows.push_back(std::move(*c));
        } else {
            rows = parse_domain_table(answer->body);
        }
        if (rows.empty()) {
            stop = "end of list";
            break;
        }
        bool any_above = false;
        for (auto& row : rows) {
            int64_t dp = number_of(row.find("dp")).value_or(0);
            if (dp < query.min_dp) continue;
            any_above = true;
            const std::string& domain = row.find("domain")->as_string();
            if (!tld.empty() && !(domain.size() > tld.size() && domain.ends_with(tld))) continue;
            if (!seen.insert(domain).second || candidates.size() >= 20'000) continue;
            candidates.push_back(std::move(row));
        }
        // The list is ordered by domain pop: a page with none at the stop value ends the walk.
        if (!any_above) {
            stop = "minimum DP reached";
            break;
        }
        if (!paged) {
            stop = "end of list";
            break;
        }
    }
    return Value(Object{{"candidates", Value(std::move(candidates))},
                        {"pagesScanned", Value(scanned)},
                        {"stopReason", Value(stop)}});
}

// ---------------------------------------------------------------- WordPress drafts

Fetched<CreatedDraft> create_draft(const ProviderConfig& config, const Draft& draft, const Outbound& out) {
    // WordPress reads the title and the excerpt as HTML, as it reads the content: a "<b>" typed
    // in a title must stay text on the site, so both plain texts are escaped like the body's.
    Value body(Object{{"title", Value(routes::html_escape(draft.title))},
                      {"content", Value(draft.content)},
                      {"excerpt", Value(routes::html_escape(draft.excerpt))},
                      {"status", Value("draft")}});
    std::string site = config.text("siteUrl");
    auto req = http::Request::json_post(joined_url(site, "/wp-json/wp/v2/posts"), json::to_text(body));
    req.headers.set("Authorization",
                    "Basic " + crypto::base64_encode(config.text("username") + ":" + config.secret("applicationPassword")));
    auto answer = send(out, std::move(req));
    if (!answer.ok()) return unreachable("The WordPress site", answer.error());
    if (answer->status == 401 || answer->status == 403) {
        std::string reason = reason_text(error_of_body(answer->body), out);
        return Failure{503, cat("WordPress refused the user name or application password",
                                reason.empty() ? "" : ": ", reason)};
    }
    if (answer->status < 200 || answer->status > 299) return status_failure("The WordPress site", *answer, out, "limit was reached");
    auto parsed = json::parse(answer->body);
    if (!parsed.ok() || !parsed->is_object()) return Failure{502, "The WordPress site's answer is not JSON"};
    auto id = number_of(parsed->find("id"));
    if (!id || *id <= 0) return Failure{502, "The WordPress site's answer names no post"};
    CreatedDraft created;
    created.id = *id;
    created.link = text_of(*parsed, "link");
    created.edit_link = joined_url(site, cat("/wp-admin/post.php?post=", *id, "&action=edit"));
    return created;
}

Fetched<CreatedDraft> create_draft(routes::Context& c, const Draft& draft) {
    ProviderConfig config = require(c, kWordpress);
    auto created = create_draft(config, draft, outbound_for(c, config));
    if (auto* f = std::get_if<Failure>(&created)) {
        record_failure(c, kWordpress, f->message);
    } else {
        record_success(c, kWordpress);
    }
    return created;
}

// ---------------------------------------------------------------- e-mail

namespace {

struct Upload {
    std::string data;
    size_t at = 0;
};

size_t read_upload(char* buffer, size_t size, size_t count, void* user) {
    auto* u = static_cast<Upload*>(user);
    size_t n = std::min(size * count, u->data.size() - u->at);
    std::memcpy(buffer, u->data.data() + u->at, n);
    u->at += n;
    return n;
}

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// RFC 2047 form of a header text that is not plain ASCII.
std::string header_text(std::string_view s) {
    bool ascii = std::all_of(s.begin(), s.end(), [](unsigned char c) { return c >= 0x20 && c < 0x7F; });
    return ascii ? std::string(s) : cat("=?UTF-8?B?", crypto::base64_encode(s), "?=");
}

// RFC 2045 quoted-printable of a text, its line breaks as CRLF: lines of at most 76
// characters (soft breaks "=" end the longer ones), a space or tab before a line's end encoded.
std::string quoted_printable(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    size_t column = 0;
    auto put = [&](std::string_view piece) {
        if (column + piece.size() > 75) {
            out += "=\r\n";
            column = 0;
        }
        out += piece;
        column += piece.size();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char ch = static_cast<unsigned char>(text[i]);
        if (ch == '\r') continue;
        if (ch == '\n') {
            out += "\r\n";
            column = 0;
            continue;
        }
        bool line_end = i + 1 == text.size() || text[i + 1] == '\n' || text[i + 1] == '\r';
        bool literal = (ch >= 33 && ch <= 126 && ch != '=') || ((ch == ' ' || ch == '\t') && !line_end);
        // A line starting with "." stays unambiguous for every relay.
        if (ch == '.' && column == 0) literal = false;
        if (literal) {
            char one[1] = {static_cast<char>(ch)};
            put(std::string_view(one, 1));
        } else {
            char three[3] = {'=', kHex[ch >> 4], kHex[ch & 15]};
            put(std::string_view(three, 3));
        }
    }
    return out;
}

// A refusal's reply line ("4xx ..." or "5xx ..."), one line of printable text; "" for anything
// else. A multi-line reply's last line carries "550 " where the others carry "550-".
std::string refusal_line(const std::string& line) {
    if (line.size() < 4 || (line[0] != '4' && line[0] != '5') || !std::isdigit(static_cast<unsigned char>(line[1])) ||
        !std::isdigit(static_cast<unsigned char>(line[2])) || (line[3] != ' ' && line[3] != '-')) {
        return "";
    }
    std::string out;
    for (char ch : line.substr(0, 300)) out += static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f ? ' ' : ch;
    if (out[3] == '-') out[3] = ' ';
    return out;
}

// The last refusal the SMTP server sent (libcurl hands its replies to the debug function as
// incoming headers; a QUIT's "221" may follow it), so a refusal is recorded in the server's own
// words ("550 5.1.1 Recipient address rejected"), not as libcurl's summary of it.
struct ServerReplies {
    std::string pending;
    std::string last;
};

int keep_reply(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    if (type != CURLINFO_HEADER_IN) return 0;
    auto* replies = static_cast<ServerReplies*>(user);
    replies->pending.append(data, std::min<size_t>(size, 4096));
    for (size_t end; (end = replies->pending.find('\n')) != std::string::npos;) {
        std::string line = replies->pending.substr(0, end);
        replies->pending.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (std::string refusal = refusal_line(line); !refusal.empty()) replies->last = std::move(refusal);
    }
    if (replies->pending.size() > 4096) replies->pending.clear();
    return 0;
}

std::string message_text(const std::string& from, const Mail& mail) {
    char date[64];
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    auto id = crypto::random_bytes(12);
    std::string domain = from.substr(from.find('@') + 1);
    std::string m = cat("Date: ", date, "\r\nFrom: ", from, "\r\nTo: ", mail.to, "\r\n");
    if (!mail.reply_to.empty()) m += cat("Reply-To: ", mail.reply_to, "\r\n");
    // Quoted-printable keeps the message 7-bit, so any relay carries it unchanged: libcurl
    // cannot declare BODY=8BITMIME on MAIL FROM (RFC 6152), and an 8-bit body sent without it
    // may be refused or mangled.
    m += cat("Subject: ", header_text(mail.subject), "\r\nMessage-ID: <", id.ok() ? crypto::to_hex(*id) : "0", "@", domain,
             ">\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
             "Content-Transfer-Encoding: quoted-printable\r\n\r\n");
    m += quoted_printable(mail.text);
    m += "\r\n";
    return m;
}

}  // namespace

Fetched<bool> send_mail(const ProviderConfig& config, const Mail& mail) {
    const std::string host = config.text("host");
    const std::string sender = config.text("sender");
    const std::string security = config.text("security");
    const int64_t port = config.integer("port", 587);
    if (host.empty() || sender.empty()) return Failure{409, not_configured_message(kSmtp)};
    if (has_line_break(mail.to) || has_line_break(mail.subject) || has_line_break(mail.reply_to) ||
        mail.to.find('@') == std::string::npos || mail.to.find_first_of("<> ,") != std::string::npos) {
        return Failure{400, "The recipient or subject of the message is not valid"};
    }
    OutsideCall outside;
    // The connection goes to the host the user named (a relay of their own on this machine or its
    // network included) and is pinned to the addresses it resolved to.
    network::DestinationPolicy policy;
    std::string probe = cat("https://", host.find(':') != std::string::npos ? cat("[", host, "]") : host, ":", port, "/");
    auto probe_url = url::parse(probe);
    if (!probe_url.ok()) return Failure{503, "The SMTP host is not a valid host name"};
    policy.allowed_origin = network::LocalOrigin::of(*probe_url);
    auto addresses = network::resolve_public_destination(*probe_url, policy);
    if (!addresses.ok()) return Failure{503, cat("The SMTP server cannot be reached: ", addresses.message())};

    CURL* curl = curl_easy_init();
    if (!curl) return Failure{503, "The SMTP client cannot start"};
    std::string scheme = security == "tls" ? "smtps" : "smtp";
    std::string target = cat(scheme, "://", std::string(probe_url->host()), ":", port);
    std::string resolve_entry = cat(std::string(probe_url->host()), ":", port, ":");
    for (size_t i = 0; i < addresses->size(); ++i) {
        std::string t = (*addresses)[i].text();
        resolve_entry += (i ? "," : "") + ((*addresses)[i].is_v6 ? cat("[", t, "]") : t);
    }
    curl_slist* resolve = curl_slist_append(nullptr, resolve_entry.c_str());
    curl_slist* rcpt = curl_slist_append(nullptr, cat("<", mail.to, ">").c_str());
    Upload upload{message_text(sender, mail)};
    curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    if (!addresses->empty()) curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
    if (security == "starttls") curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    std::string user = config.text("username"), password = config.secret("password");
    if (!user.empty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
    }
    std::string from = cat("<", sender, ">");
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, read_upload);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    ServerReplies replies;
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, keep_reply);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &replies);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    CURLcode code = curl_easy_perform(curl);
    long response = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response);
    curl_slist_free_all(rcpt);
    curl_slist_free_all(resolve);
    curl_easy_cleanup(curl);
    if (code != CURLE_OK) {
        std::string reason = code == CURLE_LOGIN_DENIED ? "the server refused the user name or password"
                                                        : curl_easy_strerror(code);
        if (const std::string& line = replies.last; !line.empty()) {
            reason = code == CURLE_LOGIN_DENIED ? cat(reason, ": ", line) : line;
        } else if (response > 0) {
            reason += cat(" (reply ", response, ")");
        }
        return Failure{503, scrub(cat("The SMTP server did not take the message: ", reason), {password})};
    }
    return true;
}

Fetched<bool> send_mail(routes::Context& c, const Mail& mail) {
    // Only the account's own settings: another account's mail server never carries its mail.
    std::optional<ProviderConfig> config = load_provider(c, kSmtp);
    if (!config) return Failure{409, not_configured_message(kSmtp)};
    auto queued = c.outbox().post(c.db(), c.user(), mail, c.now(), c.now() + Outbox::kMaxAgeSeconds);
    if (!queued.ok()) routes::refuse(500, cat("The message cannot be queued: ", queued.message()));
    if (!*queued) {
        return Failure{429, "Too many messages are waiting to be sent for this account"};
    }
    return true;
}

// ---------------------------------------------------------------- connection tests

namespace {

template <class T>
Result<std::string> as_test(const Fetched<T>& f, std::string text) {
    if (auto* failure = std::get_if<Failure>(&f)) return Error(failure->message);
    return text;
}

TesterRegistration search_test(kSearch, [](routes::Context& c, const ProviderConfig& config) {
    SearchQuery q;
    q.q = "larkspan";
    auto r = search_results(config, q, outbound_for(c, config));
    return as_test(r, "The search provider answered");
});

Result<std::string> chat_test(routes::Context& c, const ProviderConfig& config) {
    auto r = chat(config, ChatRequest{"", "Answer with the single word: ready", 16, 0}, outbound_for(c, config));
    return as_test(r, cat("The model ", config.text("model"), " answered"));
}

TesterRegistration ai_test(kAi, chat_test);
TesterRegistration perplexity_test(kPerplexity, chat_test);
TesterRegistration gemini_test(kGemini, chat_test);
TesterRegistration claude_test(kClaude, chat_test);
TesterRegistration copilot_test(kCopilot, chat_test);

TesterRegistration feed_test(kFeed, [](routes::Context& c, const ProviderConfig& config) -> Result<std::string> {
    auto r = fetch_incidents(config, outbound_for(c, config));
    if (auto* f = std::get_if<Failure>(&r)) return Error(f->message);
    return cat("The feed lists ", std::get<Value>(r).as_array().size(), " updates");
});

TesterRegistration list_test(kExpiredDomains, [](routes::Context& c, const ProviderConfig& config) -> Result<std::string> {
    DomainListQuery q;
    q.max_pages = 1;
    auto r = fetch_domain_list(config, q, outbound_for(c, config));
    if (auto* f = std::get_if<Failure>(&r)) return Error(f->message);
    return cat("The first page lists ", std::get<Value>(r).find("candidates")->as_array().size(), " domains");
});

TesterRegistration wordpress_test(kWordpress, [](routes::Context& c, const ProviderConfig& config) -> Result<std::string> {
    Outbound out = outbound_for(c, config);
    auto req = http::Request::get(joined_url(config.text("siteUrl"), "/wp-json/wp/v2/users/me?context=edit"));
    req.headers.set("Authorization",
                    "Basic " + crypto::base64_encode(config.text("username") + ":" + config.secret("applicationPassword")));
    auto answer = send(out, std::move(req));
    if (!answer.ok()) return Error(unreachable("The WordPress site", answer.error()).message);
    if (answer->status == 401 || answer->status == 403) {
        return Error("WordPress refused the user name or application password");
    }
    if (answer->status < 200 || answer->status > 299) return Error(cat("The WordPress site answered ", answer->status));
    return std::string("WordPress accepted the application password");
});

TesterRegistration smtp_test(kSmtp, [](routes::Context& c, const ProviderConfig& config) -> Result<std::string> {
    auto email = c.db().query_text("SELECT email FROM users WHERE id = ?1", {c.user()});
    if (!email.ok()) return Error("The account has no e-mail address");
    Mail mail{*email, "Larkspan test message",
              "This message shows that Larkspan can send mail through your SMTP server.\n", ""};
    auto sent = send_mail(config, mail);
    if (auto* f = std::get_if<Failure>(&sent)) return Error(f->message);
    return cat("A test message was sent to ", *email);
});

}  // namespace

}  // namespace lk::web::providers
