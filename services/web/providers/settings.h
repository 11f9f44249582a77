#pragma once
// Per-account settings of the outside providers the service reaches for data it does not hold
// itself (search results, AI texts, the ranking-update feed, expired-domain lists, e-mail,
// WordPress drafts, Google). Each account configures its own; nothing is built in.
//
// A provider record has non-secret settings (a JSON object, returned to the interface as they
// are) and secret fields (keys, passwords, tokens). Secrets are sealed with AES-256-GCM under
// the service's provider key and opened only in memory while a request uses them: they never
// reach an answer, the log or a message. The key lives in `provider-secrets.key` (mode 0600
// from its creation) beside the database; an in-memory service keeps a random key in memory.
//
// A record also carries the provider's state: configured (saved, never used), connected (its
// last call or test succeeded) or failing (with the last error and when).
//
// How a route uses a provider:
//
//     auto config = providers::require(c, "search");      // 409 naming the setting if absent
//     auto key = config.secret("apiKey");                  // decrypted, in memory only
//     ... call the provider ...
//     providers::record_success(c, "search");             // or:
//     return providers::provider_failure(c, "search", 503, "The search provider is unavailable");
//
// `provider_failure` records the failure and answers the error as a normal answer (not a
// refusal), so the state change survives the request's transaction.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/crypto/aes_gcm.h"
#include "platform/json/value.h"
#include "services/web/service.h"
#include "services/web/store.h"

namespace lk::web::routes {
class Context;
}

namespace lk::web::providers {

// Every provider name the service knows.
inline constexpr std::string_view kGoogle = "google";
inline constexpr std::string_view kSearch = "search";
inline constexpr std::string_view kAi = "ai";
inline constexpr std::string_view kFeed = "feed";
inline constexpr std::string_view kExpiredDomains = "expired-domains";
inline constexpr std::string_view kSmtp = "smtp";
inline constexpr std::string_view kWordpress = "wordpress";
// The OpenAI-compatible servers AI Visibility asks for the assistants other than "openai" (which
// is the AI provider): each assistant gets a server of its own.
inline constexpr std::string_view kPerplexity = "assistant-perplexity";
inline constexpr std::string_view kGemini = "assistant-gemini";
inline constexpr std::string_view kClaude = "assistant-claude";
inline constexpr std::string_view kCopilot = "assistant-copilot";
std::span<const std::string_view> provider_names();
bool is_provider(std::string_view name);
// True for the providers that are OpenAI-compatible chat-completions servers (the AI provider
// and the assistants' servers): same settings, same client, loopback allowed.
bool is_chat_provider(std::string_view name);

// The ranking-update feed's public address, the default of its `url` setting.
inline constexpr std::string_view kDefaultFeedUrl = "https://status.search.google.com/incidents.json";

enum class State { configured, connected, failing };
std::string_view state_name(State state);  // "configured", "connected", "failing"

struct ProviderConfig {
    std::string provider;
    // Non-secret settings (a JSON object).
    json::Value settings = json::Value(json::Object{});
    // Secret fields, decrypted. Never copy them into an answer, a log line or a message.
    std::map<std::string, std::string> secrets;
    State state = State::configured;
    std::string last_error;
    int64_t state_at = 0;
    int64_t updated_at = 0;

    // A text setting ("" when absent or not a text).
    std::string text(std::string_view key) const;
    // An integer setting, or `fallback`.
    int64_t integer(std::string_view key, int64_t fallback) const;
    // A secret ("" when not set).
    std::string secret(std::string_view key) const;
};

// --- the key ---

// The key in `<folder>/provider-secrets.key`: read when the file exists (it must hold exactly 32
// bytes; its mode is set to 0600), else created with mode 0600 from the start (never readable
// by others, not even for a moment). A file that exists but cannot be read is an error, never
// replaced: replacing it would make every stored secret unreadable.
Result<crypto::AesKey> load_or_create_key(const std::string& folder);
// A random key for a service that keeps nothing on disk.
Result<crypto::AesKey> memory_key();
inline constexpr std::string_view kKeyFileName = "provider-secrets.key";

// The statements that create the provider table (run when the service opens its database).
std::string_view schema();

// --- storage (any connection; the writer for changes) ---

// The account's record of `provider`, or nullopt when it has none. Fails when its sealed
// secrets cannot be opened (another key, an altered row).
Result<std::optional<ProviderConfig>> load_provider(Store& db, const crypto::AesKey& key, int64_t user,
                                                    std::string_view provider);
// Writes the whole record (settings, secrets and state) for the account.
Status save_provider(Store& db, const crypto::AesKey& key, int64_t user, const ProviderConfig& config, int64_t now);
Status delete_provider(Store& db, int64_t user, std::string_view provider);
// State changes; a missing record is left missing.
Status record_success(Store& db, int64_t user, std::string_view provider, int64_t now);
Status record_failure(Store& db, int64_t user, std::string_view provider, std::string_view error, int64_t now);

// Texts sealed for one account and one purpose (`name`), as the secrets are: opened only with
// the same key, account and name (another row's value does not open here).
Result<std::string> seal_texts(const crypto::AesKey& key, int64_t user, std::string_view name,
                               const std::map<std::string, std::string>& texts);
Result<std::map<std::string, std::string>> open_texts(const crypto::AesKey& key, std::string_view sealed, int64_t user,
                                                      std::string_view name);

// --- inside a route ---

// The signed-in account's record, or nullopt. A record whose secrets cannot be opened is
// refused with 409 asking to enter them again.
std::optional<ProviderConfig> load_provider(routes::Context& c, std::string_view provider);
// The signed-in account's record, or the 409 of refuse_not_configured.
ProviderConfig require(routes::Context& c, std::string_view provider);
void save_provider(routes::Context& c, const ProviderConfig& config);
// State changes on the writer (also from a reading route).
void record_success(routes::Context& c, std::string_view provider);
void record_failure(routes::Context& c, std::string_view provider, std::string_view error);
// Records the failure and answers {"error": {"message": ...}} with `status` (429, 502, 503,
// ...). Answered, not thrown: the state change is kept with the request's other writes.
// `message` is shown to the user; it must never hold a secret or a URL carrying one.
Response provider_failure(routes::Context& c, std::string_view provider, int status, std::string_view message);

// What the user must set up for `provider`, e.g. "Search results are not set up: add a
// search-results provider in Settings → Integrations".
std::string not_configured_message(std::string_view provider);
// Refuses with 409 and not_configured_message(provider).
[[noreturn]] void refuse_not_configured(std::string_view provider);

// --- testing a provider (POST /integrations/{provider}/test) ---

// A provider's connection test: succeeds with a short text for the user ("Connected: 10
// results") or fails with the reason. It must not write; the route records the state.
using Tester = std::function<Result<std::string>(routes::Context& c, const ProviderConfig& config)>;
// Registers the test of a provider; a client's source file registers its own with a static
// `TesterRegistration` (kept by the linker because the client's routes use that file).
void register_tester(std::string_view provider, Tester tester);
const Tester* find_tester(std::string_view provider);
struct TesterRegistration {
    TesterRegistration(std::string_view provider, Tester tester) { register_tester(provider, std::move(tester)); }
};

// --- outbound addresses ---

// Where a provider address the user configures may point: http or https without user info, on
// any host the user names, this machine and its network included (self-hosted servers are
// common), but never this web service itself (`own_origin`, e.g. "http://127.0.0.1:18080": any
// loopback host at its port).
struct EndpointRule {
    std::string own_origin;
};
// Nullopt when `url` may be used under `rule`, else the reason: a sentence naming the field by
// its `label`.
std::optional<std::string> check_endpoint(std::string_view url, const EndpointRule& rule, std::string_view label);
// Whether `host` and `port` name this web service (`own_origin`): a loopback host at its port.
bool is_own_origin(std::string_view host, int64_t port, std::string_view own_origin);
// True for IP literals of loopback (127/8, ::1, their IPv4-mapped forms) and the name localhost.
bool is_loopback_host(std::string_view host);

}  // namespace lk::web::providers
