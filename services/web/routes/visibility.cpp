// Tracked buyer prompts and the archive of what the assistants answered to them. A run asks each
// of the prompt's assistants that the account has set up, through its provider, then judges the
// answer here: the brand and competitor mentions (in the text and in the cited addresses) and a
// word-list sentiment. Every answer is kept as received; a failed ask is archived with its
// error, never with an answer standing in for it.
#include <algorithm>
#include <array>

#include "services/web/answer_judge.h"
#include "services/web/providers/clients.h"
#include "services/web/providers/settings.h"
#include "services/web/routes/common.h"

namespace lk::web::routes {
namespace {

using json::Array;
using json::Object;
using json::Value;

constexpr std::string_view kPrompts = "visibility-prompts";
constexpr std::string_view kResults = "visibility-results";
constexpr std::string_view kMissing = "Prompt not found";
constexpr std::array<std::string_view, 6> kEngines = {"openai", "perplexity", "gemini", "claude", "copilot", "google-ai-overview"};
constexpr size_t kMaxCompetitors = 20;

struct AssistantReply {
    std::string answer;
    std::vector<std::string> citations;
    std::string model;
};

// The provider each assistant is asked through: "openai" is the AI provider, each other chat
// assistant has an OpenAI-compatible server of its own, and "google-ai-overview" is the AI
// overview block of the search-results provider's answer.
std::string_view provider_of(std::string_view engine) {
    if (engine == "openai") return providers::kAi;
    if (engine == "perplexity") return providers::kPerplexity;
    if (engine == "gemini") return providers::kGemini;
    if (engine == "claude") return providers::kClaude;
    if (engine == "copilot") return providers::kCopilot;
    return providers::kSearch;
}

std::string not_set_up_message(std::string_view engine) {
    if (engine == "google-ai-overview") {
        return "google-ai-overview is read from the AI overview of the search-results provider's answer: add a "
               "search-results provider in Settings → Integrations";
    }
    return providers::not_configured_message(provider_of(engine));
}

// The assistants a run may ask: those whose provider the account has set up.
class Assistants {
public:
    explicit Assistants(Context& c) : c_(c) {
        for (auto engine : kEngines) {
            if (providers::load_provider(c, provider_of(engine))) set_up_.emplace_back(engine);
        }
    }
    bool set_up(std::string_view engine) const {
        return std::find(set_up_.begin(), set_up_.end(), engine) != set_up_.end();
    }
    Result<AssistantReply> ask(const std::string& engine, const std::string& prompt) {
        auto answer = engine == "google-ai-overview" ? overview(prompt)
                                                     : providers::ask_assistant(c_, provider_of(engine), prompt);
        if (auto* f = std::get_if<providers::Failure>(&answer)) return Error(f->message);
        auto& a = std::get<providers::AssistantAnswer>(answer);
        return AssistantReply{std::move(a.answer), std::move(a.citations), std::move(a.model)};
    }

private:
    providers::Fetched<providers::AssistantAnswer> overview(const std::string& prompt) {
        providers::ProviderConfig config = providers::require(c_, providers::kSearch);
        auto answer = providers::search_ai_overview(config, prompt, providers::outbound_for(c_, config));
        // Results without an overview are still a working provider.
        auto* f = std::get_if<providers::Failure>(&answer);
        if (f && f->status != 404) {
            providers::record_failure(c_, providers::kSearch, f->message);
        } else {
            providers::record_success(c_, providers::kSearch);
        }
        return answer;
    }

    Context& c_;
    std::vector<std::string_view> set_up_;
};

std::optional<int64_t> listed_project(Context& c) {
    auto ref = c.query("projectId");
    if (!ref) return std::nullopt;
    Value v(*ref);
    return c.own_project(&v);
}

std::vector<std::string> texts_of(const Value* v) {
    std::vector<std::string> out;
    if (!v || !v->is_array()) return out;
    for (const auto& item : v->as_array()) {
        if (item.is_string()) out.push_back(item.as_string());
    }
    return out;
}

Array array_of(const std::vector<std::string>& items) {
    Array out;
    for (const auto& item : items) out.emplace_back(item);
    return out;
}

// Known assistants, each once, in the order given.
std::vector<std::string> engines_member(const Value& body) {
    const Value* v = body.find("engines");
    if (!v || !v->is_array() || v->as_array().empty()) refuse(400, "`engines` must name at least one assistant");
    std::vector<std::string> out;
    for (const auto& item : v->as_array()) {
        if (!item.is_string() || std::find(kEngines.begin(), kEngines.end(), item.as_string()) == kEngines.end()) {
            refuse(400, "`engines` holds an unknown assistant");
        }
        if (std::find(out.begin(), out.end(), item.as_string()) == out.end()) out.push_back(item.as_string());
    }
    return out;
}

std::vector<std::string> competitors_member(const Value& body) {
    const Value* v = body.find("competitors");
    std::vector<std::string> out;
    if (!v || v->is_null()) return out;
    if (!v->is_array()) refuse(400, "`competitors` must be a list of brand names");
    for (const auto& item : v->as_array()) {
        if (!item.is_string()) refuse(400, "`competitors` must be a list of brand names");
        std::string name(trim_ascii_whitespace(item.as_string()));
        if (name.empty()) continue;
        if (char_count(name) > 100) refuse(400, "A competitor brand may have at most 100 characters");
        if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
    }
    if (out.size() > kMaxCompetitors) refuse(400, cat("At most ", kMaxCompetitors, " competitor brands per prompt"));
    return out;
}

Response list_prompts(Context& c) { return text_response(200, c.list_records(c.user(), kPrompts, listed_project(c))); }

Response add_prompt(Context& c) {
    auto body = c.body();
    const Value& b = object_body(body);
    int64_t project = c.own_project(b.find("projectId"));
    std::string prompt(trim_ascii_whitespace(required_text(b, "prompt", 1000)));
    Value stored(Object{{"projectId", Value(project)},
                        {"prompt", Value(std::move(prompt))},
                        {"engines", Value(array_of(engines_member(b)))},
                        {"competitors", Value(array_of(competitors_member(b)))}});
    return json_response(201, c.insert_record(kPrompts, project, stored));
}

Response delete_prompt(Context& c) {
    // The answers stay: the archive records what was said, whatever became of the prompt.
    c.delete_record(kPrompts, c.segment(2), kMissing);
    return no_content();
}

Response run_prompt(Context& c) {
    Value prompt = c.get_record(c.user(), kPrompts, c.segment(2), kMissing);
    int64_t project = c.own_project(prompt.find("projectId"));
    Value project_record = c.get_record(c.user(), "projects", cat(project), "Project not found");
    auto text_of = [](const Value& r, std::string_view key) {
        const Value* v = r.find(key);
        return v && v->is_string() ? v->as_string() : std::string();
    };
    auto terms = brand_terms(text_of(project_record, "name"), text_of(project_record, "domain"));
    auto competitors = texts_of(prompt.find("competitors"));
    std::string question = text_of(prompt, "prompt");
    auto engines = texts_of(prompt.find("engines"));

    Assistants assistants(c);
    // An assistant nobody set up is not asked and leaves no failed answer in the archive; the
    // view marks it "not set up".
    Array not_set_up;
    std::vector<std::string> asked;
    for (const auto& engine : engines) {
        if (assistants.set_up(engine)) {
            asked.push_back(engine);
        } else {
            not_set_up.emplace_back(Object{{"engine", Value(engine)}, {"message", Value(not_set_up_message(engine))}});
        }
    }
    if (asked.empty()) {
        refuse(409, engines.size() == 1 ? not_set_up_message(engines[0])
                                        : "None of this prompt's assistants is set up: give them a server in Settings → "
                                          "Integrations");
    }
    std::string own_domain = own_host(text_of(project_record, "domain"));

    Array stored;
    for (const auto& engine : asked) {
        Object r{{"projectId", Value(project)},
                 {"promptId", Value(*positive_id(c.segment(2)))},
                 {"prompt", Value(question)},
                 {"engine", Value(engine)}};
        auto reply = assistants.ask(engine, question);
        if (!reply.ok()) {
            r.emplace_back("error", Value(reply.message()));
        } else {
            auto j = judge_answer(reply->answer, terms, competitors, reply->citations, own_domain);
            r.emplace_back("answer", Value(reply->answer));
            r.emplace_back("citations", Value(array_of(reply->citations)));
            r.emplace_back("mentioned", Value(j.mentioned));
            r.emplace_back("competitorMentions", Value(array_of(j.competitor_mentions)));
            r.emplace_back("sentiment", Value(j.sentiment));
            r.emplace_back("sentimentMethod", Value(kSentimentMethod));
            if (!reply->model.empty()) r.emplace_back("model", Value(reply->model));
        }
        // The assistant was asked with no transaction open: the project may have gone meanwhile.
        const Value project_ref(project);
        c.own_project(&project_ref);
        stored.push_back(c.insert_record(kResults, project, Value(std::move(r))));
    }
    return json_response(200, Value(Object{{"results", Value(std::move(stored))}, {"notSetUp", Value(std::move(not_set_up))}}));
}

// Which assistants this account can ask, in display order, for the view's choices.
Response list_engines(Context& c) {
    Assistants assistants(c);
    Array out;
    for (auto engine : kEngines) {
        bool on = assistants.set_up(engine);
        Object e{{"engine", Value(engine)}, {"provider", Value(provider_of(engine))}, {"configured", Value(on)}};
        if (!on) e.emplace_back("setupMessage", Value(not_set_up_message(engine)));
        out.emplace_back(std::move(e));
    }
    return json_response(200, Value(Object{{"engines", Value(std::move(out))}}));
}

// Newest first: the archive shows the latest answers at the top.
Response list_results(Context& c) {
    return text_response(200, c.list_records(c.user(), kResults, listed_project(c), RecordOrder::newest_first));
}

constexpr Route kRoutes[] = {
    {"GET", "visibility/prompts", Access::session, list_prompts},
    {"POST", "visibility/prompts", Access::session, add_prompt},
    {"DELETE", "visibility/prompts/*", Access::session, delete_prompt},
    {"POST", "visibility/prompts/*/run", Access::session, run_prompt},
    {"GET", "visibility/results", Access::session, list_results},
    {"GET", "visibility/engines", Access::session, list_engines},
};

}  // namespace

std::span<const Route> visibility_routes() { return kRoutes; }

}  // namespace lk::web::routes
