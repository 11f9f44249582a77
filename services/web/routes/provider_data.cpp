// Routes answered from the account's outside providers: search results, AI texts, the
// ranking-update feed and the expired-domain list. Each answers 409 naming the setting until the
// provider is set up, and passes a provider's failure on with its reason.
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "services/web/prompts.h"
#include "services/web/providers/clients.h"
#include "services/web/routes/common.h"

namespace lk::web::routes {
namespace {

using json::Array;
using json::Object;
using json::Value;
namespace pv = providers;

// In seconds, like `c.now()` and `fetched_at`. Search results and the update feed both count as
// fresh for this long.
constexpr int64_t kDay = 24 * 3600;
// Cached answers kept per account and provider; the oldest go first.
constexpr int64_t kMaxCacheEntries = 2000;

// Returns the stored body with its fetch time, whatever its age. Each caller judges freshness
// itself, because `algorithm_updates` also wants an expired copy to fall back on.
std::optional<std::pair<std::string, int64_t>> cached(Context& c, std::string_view provider, const std::string& key) {
    auto row = c.db().query_row(
        "SELECT body, fetched_at FROM provider_cache WHERE user_id = ?1 AND provider = ?2 AND cache_key = ?3",
        {c.user(), provider, key}, [](db::Statement& s) -> Result<std::pair<std::string, int64_t>> {
            TRY(auto body, s.column_text(0));
            TRY(int64_t at, s.column_i64(1));
            return std::pair{std::move(body), at};
        });
    if (!row.ok()) {
        // A missing row is an ordinary cache miss; any other database error is raised through
        // `must`.
        if (db::is_no_rows(row.error())) return std::nullopt;
        must(std::move(row));
    }
    return std::move(row).value();
}

// Stores an answer, or refreshes the body and time of the one under the same key, then trims the
// cache for this account and provider.
void store_cache(Context& c, std::string_view provider, const std::string& key, const std::string& body) {
    c.write([&](Store& db) {
        must(db.execute(
            "INSERT INTO provider_cache(user_id, provider, cache_key, body, fetched_at) VALUES (?1, ?2, ?3, ?4, ?5) "
            "ON CONFLICT(user_id, provider, cache_key) DO UPDATE SET body = ?4, fetched_at = ?5",
            {c.user(), provider, key, body, c.now()}));
        // SQLite needs a LIMIT before an OFFSET, and -1 means no limit: the subquery skips the
        // 2000 newest keys and yields the rest. With 2001 entries, the one fetched longest ago is
        // deleted.
        must(db.execute(
            "DELETE FROM provider_cache WHERE user_id = ?1 AND provider = ?2 AND cache_key IN (SELECT cache_key FROM "
            "provider_cache WHERE user_id = ?1 AND provider = ?2 ORDER BY fetched_at DESC LIMIT -1 OFFSET ?3)",
            {c.user(), provider, kMaxCacheEntries}));
    });
}

// Turns a provider's failure into the route's answer. A 409 is refused with its own message and
// does not pass through `provider_failure`; other statuses do.
Response failure_answer(Context& c, std::string_view provider, const pv::Failure& f) {
    if (f.status == 409) refuse(409, f.message);
    Response r = pv::provider_failure(c, provider, f.status, f.message);
    // The provider's own wait, when it named one.
    if (!f.retry_after.empty()) r.headers.emplace_back("Retry-After", f.retry_after);
    return r;
}

// An absent or empty parameter gives the fallback. Both bounds are allowed, and a value outside
// them is refused, not clamped: with 1 to 100, `100` passes and `101` answers 400.
int64_t int_query(Context& c, const std::string& key, int64_t fallback, int64_t min, int64_t max) {
    auto v = c.query(key);
    if (!v || v->empty()) return fallback;
    auto n = parse_i64(*v);
    if (!n || *n < min || *n > max) refuse(400, cat("`", key, "` must be a whole number from ", min, " to ", max));
    return *n;
}

std::string code_query(Context& c, const std::string& key, std::string fallback) {
    // Trimming and lower-casing make ` US` and `us` the same code, so they also share one cache
    // entry in `serp_search`.
    std::string v = ascii_lower(trim_ascii_whitespace(c.query(key).value_or("")));
    if (v.empty()) return fallback;
    if (v.size() > 10 || v.find_first_not_of("abcdefghijklmnopqrstuvwxyz-_") != std::string::npos) {
        refuse(400, cat("`", key, "` must be a country or language code"));
    }
    return v;
}

// ---------------------------------------------------------------- /serp/search

Response serp_search(Context& c) {
    // Trimmed before the checks, so a query of spaces counts as missing and surrounding spaces do
    // not make a separate cache entry.
    std::string q(trim_ascii_whitespace(c.query("q").value_or("")));
    if (q.empty()) refuse(400, "`q` is required");
    if (char_count(q) > 500) refuse(400, "`q` is longer than 500 characters");
    pv::SearchQuery query;
    query.q = q;
    query.country = code_query(c, "country", "us");
    query.language = code_query(c, "language", "en");
    // The device goes through `code_query` for its trimming and lower-casing, so `Mobile` is
    // accepted; the three allowed names are checked after it.
    query.device = code_query(c, "device", "desktop");
    if (query.device != "desktop" && query.device != "mobile" && query.device != "tablet") {
        refuse(400, "`device` must be desktop, mobile or tablet");
    }
    // Rank checks ask without a limit and look for the site in the first 100 results; one
    // provider request answers up to 100, so `singlePage` changes nothing here.
    query.limit = static_cast<int>(int_query(c, "limit", 100, 1, 100));
    // The configuration is required before the cache is read, so without a provider set up even a
    // query with a stored answer is refused.
    pv::ProviderConfig config = pv::require(c, pv::kSearch);
    // Each part is written as a JSON string, so text in the query cannot run into the next part.
    // The limit belongs to the key: asking for 10 results does not reuse an answer fetched for
    // 100.
    std::string key;
    for (const std::string& part : {query.q, query.country, query.language, query.device, cat(query.limit)}) {
        json::append_string(key, part);
        key += ' ';
    }
    // An answer 86,399 seconds old is still served; at 86,400 it is fetched again. A stored body
    // that does not parse to an object also falls through to a new request, which overwrites it.
    if (auto hit = cached(c, pv::kSearch, key); hit && c.now() - hit->second < kDay) {
        auto parsed = json::parse(hit->first);
        if (parsed.ok() && parsed->is_object()) {
            // A cached answer cost no provider request.
            std::string text = json::to_text(*parsed);
            // The closing brace is taken off so that two members can be added as text: {"a":1}
            // becomes {"a":1,"cached":true,"fetchedAt":"..."}. The leading comma relies on the
            // stored object having at least one member.
            text.pop_back();
            text += cat(",\"cached\":true,\"fetchedAt\":\"", iso_time(hit->second), "\"}");
            auto at = text.find("\"providerRequests\":1");
            // 20 is the length of the text searched for, quotes, colon and digit included; change
            // the two together. The search also relies on `to_text` putting no space after the
            // colon.
            if (at != std::string::npos) text.replace(at, 20, "\"providerRequests\":0");
            return text_response(200, std::move(text));
        }
    }
    auto result = pv::search_results(config, query, pv::outbound_for(c, config));
    if (auto* f = std::get_if<pv::Failure>(&result)) return failure_answer(c, pv::kSearch, *f);
    Value& answer = std::get<Value>(result);
    // Stored before `cached` and `fetchedAt` are added. The cached path appends its own pair, so
    // storing them too would give the members twice.
    store_cache(c, pv::kSearch, key, json::to_text(answer));
    pv::record_success(c, pv::kSearch);
    answer.as_object().emplace_back("cached", Value(false));
    answer.as_object().emplace_back("fetchedAt", Value(iso_time(c.now())));
    return json_response(200, answer);
}

// ---------------------------------------------------------------- /ai/*

Response ai_generate(Context& c) {
    auto body = c.body();
    const Value& b = object_body(body);
    // The body is checked in full before the configuration, so a malformed request answers 400
    // even when no provider is set up.
    std::string task = required_text(b, "task", 4000);
    std::string topic = text_member(b, "topic", false, 2000).value_or("");
    std::string context = text_member(b, "context", false, 40000).value_or("");
    std::string language = text_member(b, "language", false, 60).value_or("English");
    pv::ProviderConfig config = pv::require(c, pv::kAi);
    pv::ChatRequest request;
    request.system = std::string(generate_prompt());
    // The caller's texts go into the user message only; the system message is the fixed prompt. An
    // empty context is written as `(none)` so that the heading is not left with nothing under it.
    request.user = cat("Task: ", task, "\nTopic: ", topic, "\nLanguage: ", language, "\nContext:\n",
                       context.empty() ? "(none)" : context);
    auto result = pv::chat(config, request, pv::outbound_for(c, config));
    if (auto* f = std::get_if<pv::Failure>(&result)) return failure_answer(c, pv::kAi, *f);
    pv::record_success(c, pv::kAi);
    const auto& answer = std::get<pv::ChatAnswer>(result);
    // The model named here is the one in the account's configuration, not one read from the
    // provider's answer.
    return json_response(200, Value(Object{{"content", Value(std::string(trim_ascii_whitespace(answer.content)))},
                                           {"model", Value(config.text("model"))}}));
}

// An opportunity as the views read it, or the reason the model's object is not one.
std::optional<std::string> read_opportunity(const Value& item, Object& out) {
    // An empty return means success. After a reason is returned, `out` may be partly filled, so
    // the caller must drop it.
    if (!item.is_object()) return "an opportunity is not an object";
    // Copies one text member into `out`. An optional member that is missing or null becomes an
    // empty string, so the key is present in each opportunity that is accepted; a value of another
    // type is a problem even for an optional member.
    auto text = [&](std::string_view key, bool required) -> std::optional<std::string> {
        const Value* v = item.find(key);
        if (!v || v->is_null()) {
            if (required) return cat("an opportunity has no `", key, "`");
            out.emplace_back(key, Value(""));
            return std::nullopt;
        }
        if (!v->is_string()) return cat("`", key, "` of an opportunity is not a text");
        if (required && trim_ascii_whitespace(v->as_string()).empty()) return cat("an opportunity has an empty `", key, "`");
        // Overlong texts are cut and not treated as a problem.
        out.emplace_back(key, Value(v->as_string().substr(0, 4000)));
        return std::nullopt;
    };
    // Copies a list of texts; a missing or null list becomes an empty one.
    auto list = [&](std::string_view key) -> std::optional<std::string> {
        const Value* v = item.find(key);
        Array texts;
        if (v && !v->is_null()) {
            if (!v->is_array()) return cat("`", key, "` of an opportunity is not a list");
            for (const auto& t : v->as_array()) {
                if (!t.is_string()) return cat("`", key, "` of an opportunity holds something other than texts");
                // Entries past the 50th are dropped but still checked, so a number in place 51
                // rejects the opportunity all the same.
                if (texts.size() < 50) texts.emplace_back(t.as_string().substr(0, 2000));
            }
        }
        out.emplace_back(key, Value(std::move(texts)));
        return std::nullopt;
    };
    // Only the three members marked true must have content. The order here is also the order of
    // the members in the answer.
    for (auto [key, required] : std::initializer_list<std::pair<std::string_view, bool>>{
             {"title", true}, {"primaryKeyword", true}, {"rationale", true}, {"category", false}, {"intent", false},
             {"impact", false}, {"confidence", false}, {"effort", false}, {"targetUrl", false}, {"proposedUrl", false},
             {"rootCause", false}, {"measurementPlan", false}}) {
        if (auto problem = text(key, required)) return problem;
    }
    for (std::string_view key : {"relatedKeywords", "questions", "suggestedSections", "acceptanceCriteria", "evidence",
                                 "ruleCodes"}) {
        if (auto problem = list(key)) return problem;
    }
    Array links;
    if (const Value* v = item.find("internalLinks"); v && !v->is_null()) {
        if (!v->is_array()) return "`internalLinks` of an opportunity is not a list";
        for (const auto& l : v->as_array()) {
            if (!l.is_object()) return "an internal link is not an object";
            Object link;
            for (const char* key : {"fromUrl", "toUrl", "anchor"}) {
                const Value* t = l.find(key);
                // A missing or null address or anchor becomes an empty string; only a value of
                // another type is a problem.
                if (t && !t->is_string() && !t->is_null()) return cat("`", key, "` of an internal link is not a text");
                link.emplace_back(key, Value(t && t->is_string() ? t->as_string() : ""));
            }
            if (links.size() < 50) links.emplace_back(std::move(link));
        }
    }
    out.emplace_back("internalLinks", Value(std::move(links)));
    // The view's own names for the category.
    std::string category;
    // `text` has already added `category` to `out`, empty if the model gave none, so `action`
    // repeats the checked and shortened value and not the model's raw one.
    for (const auto& [k, v] : out)
        if (k == "category" && v.is_string()) category = v.as_string();
    out.emplace_back("action", Value(category));
    out.emplace_back("source", Value("ai"));
    return std::nullopt;
}

Response ai_content_opportunities(Context& c) {
    auto body = c.body();
    const Value& b = object_body(body);
    // These calls only check type and length; the values are not kept, because the body itself is
    // passed on as evidence below.
    text_member(b, "topic", false, 2000);
    text_member(b, "domain", false, 500);
    text_member(b, "language", false, 60);
    if (const Value* k = b.find("keywords"); k && !k->is_array() && !k->is_null()) refuse(400, "`keywords` must be a list");
    pv::ProviderConfig config = pv::require(c, pv::kAi);
    pv::ChatRequest request;
    request.system = std::string(content_opportunities_prompt());
    // The evidence as sent, without the members that mean nothing to the model.
    Object evidence;
    // All other members go to the model as sent, including ones the checks above do not name.
    for (const auto& [key, value] : b.as_object()) {
        if (key != "projectId") evidence.emplace_back(key, value);
    }
    request.user = cat("Evidence (JSON):\n", json::to_text(Value(std::move(evidence))));
    request.max_tokens = 4000;
    request.temperature = 0.3;
    request.json = true;
    auto result = pv::chat(config, request, pv::outbound_for(c, config));
    if (auto* f = std::get_if<pv::Failure>(&result)) return failure_answer(c, pv::kAi, *f);
    const auto& answer = std::get<pv::ChatAnswer>(result);

    // A model may still put prose around its JSON: the first complete JSON value is read.
    auto parsed = pv::first_json_value(answer.content);
    std::string problem;
    Array opportunities;
    if (!parsed) {
        problem = "it is not JSON";
    } else {
        // Both {"opportunities":[...]} and a bare list are accepted. `list` points into `parsed`,
        // which therefore has to stay alive through the loop.
        const Value* list = parsed->is_object() ? parsed->find("opportunities") : (parsed->is_array() ? &*parsed : nullptr);
        if (!list || !list->is_array()) {
            problem = "it has no `opportunities` list";
        } else {
            for (const auto& item : list->as_array()) {
                Object o;
                // One unreadable opportunity rejects the whole answer. The loop also checks items
                // past the 20 it keeps: 25 good ones give the first 20, but a missing title in the
                // 23rd gives a 502. An empty list is no problem and is returned as it is.
                if (auto why = read_opportunity(item, o)) {
                    problem = *why;
                    break;
                }
                if (opportunities.size() < 20) opportunities.emplace_back(std::move(o));
            }
        }
    }
    if (!problem.empty()) {
        return pv::provider_failure(c, pv::kAi, 502,
                                    cat("The AI model's answer is not the expected content opportunities: ", problem));
    }
    // Recorded only once the content has been read, so a reply in the wrong shape counts as a
    // provider failure although the request itself went through.
    pv::record_success(c, pv::kAi);
    return json_response(200, Value(Object{{"opportunities", Value(std::move(opportunities))},
                                           {"model", Value(config.text("model"))}}));
}

// ---------------------------------------------------------------- /algorithm/updates

Response algorithm_updates(Context& c) {
    pv::ProviderConfig config = pv::require(c, pv::kFeed);
    bool force = c.query("force").value_or("") == "1";
    // The feed's address is the cache key, so after the setting changes, a copy of the previous
    // feed is not served for the new one.
    const std::string key = config.text("url");
    auto hit = cached(c, pv::kFeed, key);
    // The cache holds only the list of updates; the age, the stale mark and the message are worked
    // out anew for each answer. A stored body that does not parse gives an empty list.
    auto answer_of = [&](const std::string& body, int64_t at, bool stale, std::string message) {
        auto parsed = json::parse(body);
        Object o{{"updates", parsed.ok() ? std::move(parsed).value() : Value(Array{})},
                 {"fetchedAt", Value(iso_time(at))},
                 {"ageSeconds", Value(c.now() - at)},
                 {"stale", Value(stale)}};
        if (!message.empty()) o.emplace_back("message", Value(std::move(message)));
        return json_response(200, Value(std::move(o)));
    };
    // `force=1` skips only this freshness test. The copy was read beforehand, so it is still at
    // hand if the forced request fails.
    if (hit && !force && c.now() - hit->second < kDay) return answer_of(hit->first, hit->second, false, "");
    auto result = pv::fetch_incidents(config, pv::outbound_for(c, config));
    if (auto* f = std::get_if<pv::Failure>(&result)) {
        // The failure is recorded directly and not through `failure_answer`, since the route may
        // still answer 200 with the stored copy. That copy is marked stale even when it is under a
        // day old, as can happen with `force=1`. With no copy the answer is a 503.
        pv::record_failure(c, pv::kFeed, f->message);
        // The last good copy, with its age, is better than nothing.
        if (hit) return answer_of(hit->first, hit->second, true, f->message);
        return error_response(503, f->message);
    }
    std::string body = json::to_text(std::get<Value>(result));
    store_cache(c, pv::kFeed, key, body);
    pv::record_success(c, pv::kFeed);
    return answer_of(body, c.now(), false, "");
}

// ---------------------------------------------------------------- /integrations/expired-domains

Response expired_domains(Context& c) {
    // Nothing is cached on this route: each request that passes the checks asks the provider. An
    // absent `tld` is passed on as an empty string.
    pv::DomainListQuery query;
    query.min_dp = int_query(c, "minDp", 0, 0, 1'000'000);
    query.max_pages = static_cast<int>(int_query(c, "maxPages", 10, 1, 200));
    query.tld = std::string(trim_ascii_whitespace(c.query("tld").value_or("")));
    if (query.tld.size() > 30) refuse(400, "`tld` is too long");
    pv::ProviderConfig config = pv::require(c, pv::kExpiredDomains);
    auto result = pv::fetch_domain_list(config, query, pv::outbound_for(c, config));
    if (auto* f = std::get_if<pv::Failure>(&result)) return failure_answer(c, pv::kExpiredDomains, *f);
    pv::record_success(c, pv::kExpiredDomains);
    Value& answer = std::get<Value>(result);
    answer.as_object().emplace_back("fetchedAt", Value(iso_time(c.now())));
    return json_response(200, answer);
}

constexpr Route kRoutes[] = {
    {"GET", "serp/search", Access::session, serp_search},
    {"POST", "ai/generate", Access::session, ai_generate},
    {"POST", "ai/content-opportunities", Access::session, ai_content_opportunities},
    {"GET", "algorithm/updates", Access::session, algorithm_updates},
    {"GET", "integrations/expired-domains", Access::session, expired_domains},
};

}  // namespace

// The span views a constexpr array with static storage, so it stays valid for the life of the
// program.
std::span<const Route> provider_data_routes() { return kRoutes; }

}  // namespace lk::web::routes
