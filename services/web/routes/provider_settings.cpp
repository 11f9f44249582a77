// The account's provider settings: GET /integrations (each provider's state and settings, never
// a secret), PUT /integrations/{provider}, POST /integrations/{provider}/test and DELETE
// /integrations/{provider}.
//
// A PUT body is a flat object of the provider's fields. A secret field left out, null or empty
// keeps the stored value, so the form never needs to read a secret back; removing a secret
// means removing the provider.
#include "platform/url/url.h"
#include "services/web/providers/settings.h"
#include "services/web/routes/common.h"

namespace lk::web::routes {
namespace {

using json::Array;
using json::Object;
using json::Value;
namespace pv = providers;

enum class Kind { text, address, email, integer, choice, secret };

struct Field {
    std::string_view name;
    std::string_view label;
    Kind kind;
    bool required = false;
    std::string_view fallback = {};         // default value (text form)
    std::span<const std::string_view> choices = {};
    int64_t min = 0, max = 0;               // integers
};

struct ProviderSpec {
    std::string_view name;
    std::string_view label;
    std::span<const Field> fields;
};

constexpr std::string_view kSmtpSecurity[] = {"starttls", "tls", "none"};
constexpr std::string_view kListFormats[] = {"auto", "csv", "json"};

constexpr Field kGoogleFields[] = {
    {"clientId", "OAuth client ID", Kind::text, true},
    {"clientSecret", "OAuth client secret", Kind::secret, true},
};
constexpr Field kSearchFields[] = {
    {"endpoint", "API endpoint", Kind::address, true},
    {"apiKey", "API key", Kind::secret, true},
};
constexpr Field kAiFields[] = {
    {"baseUrl", "Base URL", Kind::address, true},
    {"apiKey", "API key", Kind::secret, false},
    {"model", "Model", Kind::text, true},
    {"maxTokens", "Answer token limit", Kind::integer, false, "1500", {}, 64, 32000},
    {"timeoutSeconds", "Time-out (seconds)", Kind::integer, false, "90", {}, 5, 600},
};
constexpr Field kFeedFields[] = {
    {"url", "Feed address", Kind::address, true, pv::kDefaultFeedUrl},
};
constexpr Field kExpiredDomainsFields[] = {
    {"url", "List address (CSV or JSON)", Kind::address, true},
    {"format", "Format", Kind::choice, false, "auto", kListFormats},
};
constexpr Field kSmtpFields[] = {
    {"host", "SMTP host", Kind::text, true},
    {"port", "Port", Kind::integer, true, "587", {}, 1, 65535},
    {"security", "Security", Kind::choice, true, "starttls", kSmtpSecurity},
    {"username", "User name", Kind::text, false},
    {"password", "Password", Kind::secret, false},
    {"sender", "Sender address", Kind::email, true},
    {"supportAddress", "Support messages go to", Kind::email, false},
};
constexpr Field kWordpressFields[] = {
    {"siteUrl", "Site address", Kind::address, true},
    {"username", "User name", Kind::text, true},
    {"applicationPassword", "Application password", Kind::secret, true},
};

constexpr ProviderSpec kSpecs[] = {
    {pv::kGoogle, "Google Search Console and Analytics", kGoogleFields},
    {pv::kSearch, "Search results", kSearchFields},
    {pv::kAi, "AI texts", kAiFields},
    {pv::kFeed, "Ranking-update feed", kFeedFields},
    {pv::kExpiredDomains, "Expired domains", kExpiredDomainsFields},
    {pv::kSmtp, "E-mail (SMTP)", kSmtpFields},
    {pv::kWordpress, "WordPress drafts", kWordpressFields},
    // AI Visibility's other assistants, each through an OpenAI-compatible server of its own.
    {pv::kPerplexity, "AI Visibility: perplexity", kAiFields},
    {pv::kGemini, "AI Visibility: gemini", kAiFields},
    {pv::kClaude, "AI Visibility: claude", kAiFields},
    {pv::kCopilot, "AI Visibility: copilot", kAiFields},
};

const ProviderSpec& spec_of(std::string_view name) {
    for (const auto& spec : kSpecs)
        if (spec.name == name) return spec;
    refuse(404, "Unknown provider");
}

std::string_view kind_name(Kind kind) {
    switch (kind) {
        case Kind::text: return "text";
        case Kind::address: return "url";
        case Kind::email: return "email";
        case Kind::integer: return "integer";
        case Kind::choice: return "choice";
        case Kind::secret: return "secret";
    }
    return "text";
}

Value field_json(const Field& f) {
    Object o{{"name", Value(f.name)}, {"label", Value(f.label)}, {"kind", Value(kind_name(f.kind))},
             {"required", Value(f.required)}, {"secret", Value(f.kind == Kind::secret)}};
    if (!f.fallback.empty()) o.emplace_back("default", Value(f.fallback));
    if (!f.choices.empty()) {
        Array choices;
        for (auto c : f.choices) choices.emplace_back(c);
        o.emplace_back("choices", Value(std::move(choices)));
    }
    return Value(std::move(o));
}

// Where each provider's addresses may point: one rule for every provider. A server of the
// user's own on this machine or its network is common (a model server, a search proxy, a
// staging WordPress), so any host the user names is allowed; this service's own origin never
// (a provider call would come back as a request of its own).
pv::EndpointRule endpoint_rule(Context& c) { return pv::EndpointRule{c.origin()}; }

std::string member_text(const Value& v, const Field& f) {
    if (v.is_string()) return std::string(trim_ascii_whitespace(v.as_string()));
    refuse(400, cat("`", f.name, "` must be a text"));
}

// Validates the body against the provider's fields and merges it over the stored record.
pv::ProviderConfig merged_config(Context& c, const ProviderSpec& spec, const Value& body,
                                 std::optional<pv::ProviderConfig> stored) {
    for (const auto& [key, value] : body.as_object()) {
        bool known = false;
        for (const auto& f : spec.fields) known = known || f.name == key;
        if (!known) refuse(400, cat("`", key, "` is not a setting of this provider"));
        (void)value;
    }
    pv::ProviderConfig config;
    config.provider = std::string(spec.name);
    if (stored) config.secrets = stored->secrets;
    Object settings;
    for (const auto& f : spec.fields) {
        const Value* v = body.find(f.name);
        bool absent = !v || v->is_null() || (v->is_string() && trim_ascii_whitespace(v->as_string()).empty());
        if (f.kind == Kind::secret) {
            if (!absent) {
                if (!v->is_string()) refuse(400, cat("`", f.name, "` must be a text"));
                if (v->as_string().size() > 4096) refuse(400, cat("`", f.name, "` is too long"));
                config.secrets[std::string(f.name)] = v->as_string();
            }
            if (f.required && config.secret(f.name).empty()) refuse(400, cat("`", f.name, "` is required"));
            continue;
        }
        if (absent) {
            if (!f.fallback.empty()) {
                if (f.kind == Kind::integer) {
                    settings.emplace_back(f.name, Value(*parse_i64(f.fallback)));
                } else {
                    settings.emplace_back(f.name, Value(f.fallback));
                }
            } else if (f.required) {
                refuse(400, cat("`", f.name, "` is required"));
            }
            continue;
        }
        if (f.kind == Kind::integer) {
            std::optional<int64_t> n;
            if (v->is_number() && v->as_number().is_integer()) n = parse_i64(v->as_number().lexeme);
            if (v->is_string()) n = parse_i64(trim_ascii_whitespace(v->as_string()));
            if (!n || *n < f.min || *n > f.max) {
                refuse(400, cat("`", f.name, "` must be a whole number from ", f.min, " to ", f.max));
            }
            settings.emplace_back(f.name, Value(*n));
            continue;
        }
        std::string text = member_text(*v, f);
        if (char_count(text) > 2000) refuse(400, cat("`", f.name, "` is longer than 2000 characters"));
        switch (f.kind) {
            case Kind::address:
                if (auto problem = pv::check_endpoint(text, endpoint_rule(c), f.label)) refuse(400, *problem);
                text = std::string(url::parse(text)->href());
                break;
            case Kind::email: text = normalise_email(text); break;
            case Kind::choice: {
                bool ok = false;
                for (auto choice : f.choices) ok = ok || choice == text;
                if (!ok) {
                    std::vector<std::string> names(f.choices.begin(), f.choices.end());
                    refuse(400, cat("`", f.name, "` must be one of ", join(names, ", ")));
                }
                break;
            }
            default:
                if (text.find_first_of("\r\n") != std::string::npos) refuse(400, cat("`", f.name, "` must be one line"));
                break;
        }
        settings.emplace_back(f.name, Value(std::move(text)));
    }
    config.settings = Value(std::move(settings));

    if (spec.name == pv::kSmtp) {
        std::string host = config.text("host");
        if (host.find_first_of("/ @") != std::string::npos) refuse(400, "`host` must be a host name or address");
        // Mail without TLS stays on this machine: a relay of the user's own on loopback.
        if (config.text("security") == "none" && !pv::is_loopback_host(host)) {
            refuse(400, "`security` none is only allowed for an SMTP server on this machine; use starttls or tls");
        }
        if (pv::is_own_origin(host, config.integer("port", 587), c.origin())) {
            refuse(400, "The SMTP host and port point at this Larkspan web service itself. Enter your mail server's.");
        }
    }
    return config;
}

Value provider_json(const ProviderSpec& spec, const std::optional<pv::ProviderConfig>& config) {
    Object o{{"provider", Value(spec.name)}, {"label", Value(spec.label)}};
    Array fields;
    for (const auto& f : spec.fields) fields.push_back(field_json(f));
    if (!config) {
        o.emplace_back("state", Value("not_configured"));
        o.emplace_back("settings", Value(Object{}));
        o.emplace_back("secrets", Value(Object{}));
        o.emplace_back("lastError", Value(nullptr));
        o.emplace_back("stateAt", Value(nullptr));
        o.emplace_back("updatedAt", Value(nullptr));
    } else {
        o.emplace_back("state", Value(pv::state_name(config->state)));
        o.emplace_back("settings", config->settings);
        // Whether each secret is set, never its value.
        Object secrets;
        for (const auto& f : spec.fields) {
            if (f.kind == Kind::secret) secrets.emplace_back(f.name, Value(!config->secret(f.name).empty()));
        }
        o.emplace_back("secrets", Value(std::move(secrets)));
        o.emplace_back("lastError", config->last_error.empty() ? Value(nullptr) : Value(config->last_error));
        o.emplace_back("stateAt", config->state_at ? Value(iso_time(config->state_at)) : Value(nullptr));
        o.emplace_back("updatedAt", Value(iso_time(config->updated_at)));
    }
    o.emplace_back("setupMessage", Value(pv::not_configured_message(spec.name)));
    o.emplace_back("fields", Value(std::move(fields)));
    return Value(std::move(o));
}

Response list_providers(Context& c) {
    Array out;
    for (const auto& spec : kSpecs) out.push_back(provider_json(spec, pv::load_provider(c, spec.name)));
    return json_response(200, Value(Object{{"providers", Value(std::move(out))}}));
}

Response put_provider(Context& c) {
    const ProviderSpec& spec = spec_of(c.segment(1));
    auto body = c.body();
    const Value& b = object_body(body);
    std::optional<pv::ProviderConfig> stored;
    // A record whose secrets no longer open can be replaced: the new values are entered now.
    auto loaded = pv::load_provider(c.db(), c.provider_key(), c.user(), spec.name);
    if (loaded.ok()) stored = std::move(loaded).value();
    pv::ProviderConfig config = merged_config(c, spec, b, std::move(stored));
    // New settings have not been tried yet.
    config.state = pv::State::configured;
    config.last_error.clear();
    config.state_at = 0;
    pv::save_provider(c, config);
    return json_response(200, provider_json(spec, pv::load_provider(c, spec.name)));
}

Response test_provider(Context& c) {
    const ProviderSpec& spec = spec_of(c.segment(1));
    pv::ProviderConfig config = pv::require(c, spec.name);
    const pv::Tester* tester = pv::find_tester(spec.name);
    if (!tester) refuse(501, cat(spec.label, " cannot be tested from here"));
    auto outcome = (*tester)(c, config);
    if (outcome.ok()) {
        pv::record_success(c, spec.name);
    } else {
        pv::record_failure(c, spec.name, outcome.message());
    }
    Object o{{"ok", Value(outcome.ok())},
             {"message", Value(outcome.ok() ? *outcome : outcome.message())},
             {"provider", provider_json(spec, pv::load_provider(c, spec.name))}};
    return json_response(200, Value(std::move(o)));
}

Response delete_provider(Context& c) {
    const ProviderSpec& spec = spec_of(c.segment(1));
    must(pv::delete_provider(c.db(), c.user(), spec.name));
    return no_content();
}

constexpr Route kRoutes[] = {
    {"GET", "integrations", Access::session, list_providers},
    {"PUT", "integrations/*", Access::session, put_provider},
    {"DELETE", "integrations/*", Access::session, delete_provider},
    {"POST", "integrations/*/test", Access::session, test_provider},
};

}  // namespace

std::span<const Route> provider_settings_routes() { return kRoutes; }

}  // namespace lk::web::routes
