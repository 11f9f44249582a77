#pragma once
// The provider clients. Each takes the account's provider record and answers what the routes
// need, or a Failure with the status to answer (429 for a provider's quota, 502 for an answer
// that is not what the provider documents, 503 when it cannot be reached or refuses) and a
// message for the user that carries no secret.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/json/value.h"
#include "services/web/providers/outbound.h"
#include "services/web/providers/settings.h"

namespace lk::web::routes {
class Context;
}

namespace lk::web::providers {

struct Failure {
    int status = 503;
    std::string message;
    // The provider's Retry-After on a rate limit, to pass on ("" when it sent none).
    std::string retry_after = {};
};

template <class T>
using Fetched = std::variant<T, Failure>;

template <class T>
bool failed(const Fetched<T>& f) {
    return std::holds_alternative<Failure>(f);
}

// How requests for `config` go out from this request's service (test mode lets every client
// reach its loopback fake; an AI server may be on this machine).
Outbound outbound_for(const routes::Context& c, const ProviderConfig& config);

// --- search results (an HTTP JSON search-results API: organic_results, related_questions,
// search_information.total_results) ---
struct SearchQuery {
    std::string q;
    std::string country = "us";
    std::string language = "en";
    std::string device = "desktop";
    int limit = 10;  // 1..100
};
// {organic: [{position, link, title, snippet}], peopleAlsoAsk: [{question, snippet}],
//  organicCount, providerRequests}
Fetched<json::Value> search_results(const ProviderConfig& config, const SearchQuery& query, const Outbound& out);

// --- AI texts (OpenAI-compatible chat completions) ---
struct ChatRequest {
    std::string system;
    std::string user;
    // Upper bound on the answer's tokens; the provider's `maxTokens` setting caps it.
    int max_tokens = 1500;
    double temperature = 0.4;
    // Ask for a JSON object (`response_format`); a server that refuses the member is asked
    // again without it.
    bool json = false;
};
struct ChatAnswer {
    std::string content;
    std::vector<std::string> citations;  // URLs the provider cites, in order, without repeats
};
// The JSON text of a model's answer, without the code fence models like to put around it.
std::string unfenced_json(std::string_view text);
// The first complete JSON object or list in a model's text (prose or a fence around it), or
// nullopt when it holds none.
std::optional<json::Value> first_json_value(std::string_view text);
// A completion the model did not finish (its token limit, a content filter) is a 502 naming
// the cause, never a cut text passed on as whole.
Fetched<ChatAnswer> chat(const ProviderConfig& config, const ChatRequest& request, const Outbound& out);

// The http(s) URLs an answer names: Markdown links and bare addresses, in order, each once,
// without the punctuation that closes a sentence or a bracket around them (at most 50).
std::vector<std::string> cited_urls(std::string_view text);

// The assistant a visibility run asks: the prompt as a user would type it, the answer and its
// citations (the provider's own citation fields, then the URLs the text names). Judging
// mentions and sentiment is the caller's.
struct AssistantAnswer {
    std::string answer;
    std::vector<std::string> citations;
    std::string model;
};
Fetched<AssistantAnswer> ask_assistant(const ProviderConfig& config, const std::string& prompt, const Outbound& out);
// The same inside a route through the signed-in account's `provider` (kAi or one of the
// assistant servers; 409 when not set up); the provider's state is recorded.
Fetched<AssistantAnswer> ask_assistant(routes::Context& c, std::string_view provider, const std::string& prompt);

// The AI overview a search-results answer carries for `query` (`ai_overview` with
// `text_blocks` and `references`), as an assistant's answer; a 404 Failure when the results
// carry none.
Fetched<AssistantAnswer> search_ai_overview(const ProviderConfig& config, const std::string& query, const Outbound& out);

// --- the ranking-update feed (a JSON list of incidents) ---
// [{id, external_desc, begin, end, severity, uri, status_impact}], newest first as published.
Fetched<json::Value> fetch_incidents(const ProviderConfig& config, const Outbound& out);

// --- expired-domain list source (CSV or JSON; "{page}" in the address walks pages) ---
struct DomainListQuery {
    int64_t min_dp = 0;
    int max_pages = 10;  // 1..200
    std::string tld;     // "" or "all" for every extension, else "com", ".net", ...
};
// {candidates, fetchedAt (filled by the caller), pagesScanned, stopReason}
Fetched<json::Value> fetch_domain_list(const ProviderConfig& config, const DomainListQuery& query, const Outbound& out);
// Candidate records from a CSV/TSV text with the marketplace export's columns (the header
// line, when present, names them; else domain, bl, dp, aby, acr, status, ... in that order).
json::Array parse_domain_table(std::string_view text);

// --- WordPress drafts (REST API, application password) ---
struct Draft {
    std::string title;    // plain text (escaped when sent: WordPress reads it as HTML)
    std::string content;  // HTML
    std::string excerpt;  // plain text, likewise
};
struct CreatedDraft {
    int64_t id = 0;
    std::string link;       // the draft's address as WordPress answers it
    std::string edit_link;  // the editor's address for it
};
Fetched<CreatedDraft> create_draft(const ProviderConfig& config, const Draft& draft, const Outbound& out);
// The same inside a route: the signed-in account's WordPress site (409 when not set up).
Fetched<CreatedDraft> create_draft(routes::Context& c, const Draft& draft);

// --- e-mail (SMTP through libcurl) ---
struct Mail {
    std::string to;
    std::string subject;
    std::string text;  // plain text body
    std::string reply_to;
};
// Sends one message through `config` (host, port, security, username, password, sender).
Fetched<bool> send_mail(const ProviderConfig& config, const Mail& mail);
// Inside a route: queues the message for the signed-in account's own SMTP settings, sent after
// the request is answered (the outcome is recorded on those settings); a 409 Failure when the
// account has none. Never another account's settings.
Fetched<bool> send_mail(routes::Context& c, const Mail& mail);

}  // namespace lk::web::providers
