/*
 * Keeps one settings record per account and provider in the database and turns stored state into
 * HTTP answers. Secrets take a separate path from the plain settings: they are packed with their
 * owner, encrypted with the service key from the key file, and checked against that owner when
 * opened. The lower functions take a Store and return a Status or Result; the overloads taking a
 * request Context call them and refuse the request on failure. Failure messages have the record's
 * secrets blanked before they are stored or answered. The endpoint checks at the end work on the
 * address text alone, without looking names up.
 */
#include "services/web/providers/settings.h"

#include "services/web/providers/outbound.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "lib/network/public_destination.h"
#include "platform/base/strings.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/url/url.h"
#include "services/web/routes/common.h"

namespace lk::web::providers {
namespace {

using json::Object;
using json::Value;

// The names save_provider accepts; a provider missing here is refused there as unknown, even if
// its constant exists.
constexpr std::string_view kNames[] = {kGoogle, kSearch,   kAi,    kFeed,   kExpiredDomains, kSmtp,
                                       kWordpress, kPerplexity, kGemini, kClaude, kCopilot};

// The key (user_id, provider) is what the upsert in save_provider conflicts on, so an account has
// at most one record per provider. sealed_secrets is NULL when a record has no secrets.
constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS provider_settings (
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  provider TEXT NOT NULL,
  settings TEXT NOT NULL,
  sealed_secrets BLOB,
  state TEXT NOT NULL DEFAULT 'configured',
  last_error TEXT NOT NULL DEFAULT '',
  state_at INTEGER NOT NULL DEFAULT 0,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (user_id, provider)
);
CREATE TABLE IF NOT EXISTS provider_cache (
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  provider TEXT NOT NULL,
  cache_key TEXT NOT NULL,
  body TEXT NOT NULL,
  fetched_at INTEGER NOT NULL,
  PRIMARY KEY (user_id, provider, cache_key)
);
CREATE TABLE IF NOT EXISTS password_reset_tokens (
  token_hash TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  expires_at INTEGER NOT NULL,
  used_at INTEGER
);
)sql";

std::string system_text(int error) { return std::strerror(error); }

// Reads until end of file or until more than 64 bytes have arrived, which bounds the work on a
// wrong file. The surplus is kept on purpose: the caller then sees a length other than the key
// size and rejects the file.
Result<std::string> read_whole(int fd) {
    std::string out;
    char buffer[256];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal interrupted the read before any data came; that is no failure, so it is tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Error(system_text(errno));
        if (n == 0) break;
        out.append(buffer, static_cast<size_t>(n));
        if (out.size() > 64) break;  // a key file is 32 bytes; more is not ours
    }
    return out;
}

// write may take fewer bytes than asked, so the view is advanced by what was taken and the loop
// goes on until nothing is left.
Status write_whole(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Error(system_text(errno));
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

// Copies exactly the key's size without checking, so `bytes` must hold at least that many. Callers
// pass either a length-checked file or freshly drawn random bytes.
crypto::AesKey key_of(std::string_view bytes) {
    crypto::AesKey key{};
    std::memcpy(key.data(), bytes.data(), key.size());
    return key;
}

// Secrets are sealed together with the account and provider they belong to, so a sealed value
// copied into another account's row (or another provider's) does not open there.
std::string sealed_payload(int64_t user, std::string_view provider, const std::map<std::string, std::string>& secrets) {
    // The owner goes inside the encrypted text, so it cannot be altered without the decryption
    // failing; open_sealed compares it with the row being read.
    Object s;
    for (const auto& [name, value] : secrets) s.emplace_back(name, Value(value));
    return json::to_text(Value(Object{{"user", Value(user)}, {"provider", Value(provider)}, {"secrets", Value(std::move(s))}}));
}

// Returns the nonce followed by what the cipher produced, the layout open_sealed takes apart. A
// fresh random nonce is drawn per call because GCM loses its protection when a nonce repeats under
// the same key.
Result<std::string> seal(const crypto::AesKey& key, std::string_view plaintext) {
    TRY(std::string nonce_bytes, crypto::random_bytes(crypto::kGcmNonceSize));
    crypto::GcmNonce nonce{};
    std::memcpy(nonce.data(), nonce_bytes.data(), nonce.size());
    auto sealed = crypto::aes256_gcm_seal(key, nonce, plaintext);
    if (!sealed.ok()) return Error("Encrypt provider secrets");
    return nonce_bytes + *sealed;
}

// Reverses seal and then checks the owner. A short value, a wrong key, damaged data and a foreign
// owner all give the same message, whose opening words the request-level load_provider looks for.
Result<std::map<std::string, std::string>> open_sealed(const crypto::AesKey& key, std::string_view sealed, int64_t user,
                                                       std::string_view provider) {
    constexpr std::string_view kUnreadable = "The stored secrets cannot be read";
    // Must come before the copy and the substr below, which rely on a whole nonce being present.
    if (sealed.size() < crypto::kGcmNonceSize + crypto::kGcmTagSize) return Error(std::string(kUnreadable));
    crypto::GcmNonce nonce{};
    std::memcpy(nonce.data(), sealed.data(), nonce.size());
    auto plain = crypto::aes256_gcm_open(key, nonce, sealed.substr(crypto::kGcmNonceSize));
    if (!plain.ok()) return Error(std::string(kUnreadable));
    auto parsed = json::parse(*plain);
    if (!parsed.ok() || !parsed->is_object()) return Error(std::string(kUnreadable));
    const Value* u = parsed->find("user");
    const Value* p = parsed->find("provider");
    const Value* s = parsed->find("secrets");
    // The account is compared as the number's own text: for user 42 the stored "42" matches, while
    // "42.0" or "43" does not.
    if (!u || !u->is_number() || u->as_number().lexeme != cat(user) || !p || !p->is_string() ||
        p->as_string() != provider || !s || !s->is_object()) {
        return Error(std::string(kUnreadable));
    }
    std::map<std::string, std::string> out;
    // Entries that are not strings are left out instead of failing the whole record.
    for (const auto& [name, value] : s->as_object()) {
        if (value.is_string()) out[name] = value.as_string();
    }
    return out;
}

// The reverse of state_name; the two must change together, or a state that was saved reads back as
// unknown.
std::optional<State> state_of(std::string_view text) {
    if (text == "configured") return State::configured;
    if (text == "connected") return State::connected;
    if (text == "failing") return State::failing;
    return std::nullopt;
}

// The mutex guards the table. A std::map keeps its entries in place when others are added, which
// lets find_tester hand out pointers; std::less<> allows lookup by string_view without building a
// string.
struct Testers {
    std::mutex mutex;
    std::map<std::string, Tester, std::less<>> table;
};

// Built on first use, so a registration that runs during static initialisation of another source
// file finds it ready, whatever the order.
Testers& testers() {
    static Testers t;
    return t;
}

// Provider errors are shown in the interface and kept in the database: one line, bounded.
std::string bounded_error(std::string_view error) {
    std::string out;
    for (char ch : error) {
        if (out.size() >= 500) break;
        out.push_back(ch == '\n' || ch == '\r' || ch == '\t' ? ' ' : ch);
    }
    return out;
}

// Accepts a literal address only; a host name gives false and leaves `out` untouched. URL brackets
// are taken off first, so "[::1]" is read as "::1".
bool parse_ip(std::string_view host, network::IpAddress& out) {
    std::string h(host);
    if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, h.c_str(), &v4) == 1) {
        out = network::IpAddress::v4(ntohl(v4.s_addr));
        return true;
    }
    if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) {
        std::array<uint8_t, 16> bytes{};
        std::memcpy(bytes.data(), &v6, 16);
        out = network::IpAddress::v6(bytes);
        return true;
    }
    return false;
}

}  // namespace

std::span<const std::string_view> provider_names() { return kNames; }

bool is_provider(std::string_view name) {
    for (auto n : kNames)
        if (n == name) return true;
    return false;
}

// The providers that speak through an OpenAI-compatible server; not_configured_message words its
// text for them by this test.
bool is_chat_provider(std::string_view name) {
    return name == kAi || name == kPerplexity || name == kGemini || name == kClaude || name == kCopilot;
}

std::string_view state_name(State state) {
    switch (state) {
        case State::configured: return "configured";
        case State::connected: return "connected";
        case State::failing: return "failing";
    }
    // Reached only by a value outside the enumeration; it gives the same answer as the fallback
    // for an unknown state when loading.
    return "configured";
}

// A missing key, a value of another type and settings that are no object all give "", so callers
// cannot tell these from a stored empty text.
std::string ProviderConfig::text(std::string_view key) const {
    const Value* v = settings.is_object() ? settings.find(key) : nullptr;
    return v && v->is_string() ? v->as_string() : std::string();
}

int64_t ProviderConfig::integer(std::string_view key, int64_t fallback) const {
    const Value* v = settings.is_object() ? settings.find(key) : nullptr;
    if (!v || !v->is_number() || !v->as_number().is_integer()) return fallback;
    auto n = parse_i64(v->as_number().lexeme);
    return n ? *n : fallback;
}

// Gives "" for a secret that was never stored, so absence is not an error here.
std::string ProviderConfig::secret(std::string_view key) const {
    auto it = secrets.find(std::string(key));
    return it == secrets.end() ? std::string() : it->second;
}

// Opens the existing key or, only when there is none, creates one. Every stored secret depends on
// this file, so any other trouble is reported and the file is left in place, never replaced by a
// new key.
Result<crypto::AesKey> load_or_create_key(const std::string& folder) {
    const std::string path = (std::filesystem::path(folder) / kKeyFileName).string();
    // With O_NOFOLLOW a symbolic link under the key's name fails to open with an error other than
    // ENOENT, so it is reported below and not taken for a missing key.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        auto bytes = read_whole(fd);
        // A key file left readable by others (an older copy, a restore) is made private again.
        struct stat st {};
        // The mask 077 covers group and others: mode 0644 leaves 044 and is tightened, mode 0600
        // leaves 0. Using the open descriptor means the file changed is the one just read.
        if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) (void)::fchmod(fd, 0600);
        ::close(fd);
        // Checked after the close, so the descriptor is released on the failing paths too.
        if (!bytes.ok()) return Error(cat("Read the provider key ", path, ": ", bytes.message()));
        if (bytes->size() != crypto::kAesKeySize) return Error(cat("The provider key ", path, " is not a 32-byte key"));
        return key_of(*bytes);
    }
    // errno still belongs to the open above; a call put in between could overwrite it and turn a
    // permission error into the creation of a new key.
    if (errno != ENOENT) return Error(cat("Open the provider key ", path, ": ", system_text(errno)));

    TRY(std::string fresh, crypto::random_bytes(crypto::kAesKeySize));
    // Written to a private temporary file (0600 from its creation) and linked into place, so
    // no other process ever sees a partial key, and two services starting at once keep one.
    const std::string temporary = path + ".new." + cat(::getpid());
    // O_EXCL refuses a file that already exists, so the key is never written into one that
    // somebody else made with wider permissions.
    int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) return Error(cat("Create the provider key ", path, ": ", system_text(errno)));
    Status written = write_whole(out, fresh);
    // The bytes are flushed to disk before the link gives them the final name; the other order
    // could leave that name on an incomplete key after a crash.
    if (written.ok() && ::fsync(out) != 0) written = Error(system_text(errno));
    ::close(out);
    if (!written.ok()) {
        ::unlink(temporary.c_str());
        return Error(cat("Write the provider key ", path, ": ", written.message()));
    }
    // link fails when the target exists, where rename would replace it. Of two starts racing here,
    // the second gets EEXIST, drops its own key and reads the first one's.
    if (::link(temporary.c_str(), path.c_str()) != 0) {
        // Saved first, since unlink may change errno.
        int error = errno;
        ::unlink(temporary.c_str());
        // Another start created it first: use that one.
        if (error == EEXIST) return load_or_create_key(folder);
        return Error(cat("Install the provider key ", path, ": ", system_text(error)));
    }
    ::unlink(temporary.c_str());
    return key_of(fresh);
}

// A key that is written nowhere: what is sealed with it cannot be opened once the process has
// ended.
Result<crypto::AesKey> memory_key() {
    TRY(std::string fresh, crypto::random_bytes(crypto::kAesKeySize));
    return key_of(fresh);
}

std::string_view schema() { return kSchema; }

// Has three outcomes: an error, a success holding nullopt when the account has no such record, and
// a success holding the record with its secrets opened. Callers must look at both layers.
Result<std::optional<ProviderConfig>> load_provider(Store& db, const crypto::AesKey& key, int64_t user,
                                                    std::string_view provider) {
    using Row = std::optional<ProviderConfig>;
    // Holds a copy of the encrypted bytes so that they outlast the statement; they are opened
    // after the query is done.
    std::optional<std::string> sealed;
    auto row = db.query_row(
        "SELECT settings, sealed_secrets, state, last_error, state_at, updated_at FROM provider_settings "
        "WHERE user_id = ?1 AND provider = ?2",
        {user, provider}, [&](db::Statement& s) -> Result<Row> {
            ProviderConfig config;
            config.provider = std::string(provider);
            TRY(auto settings, s.column_text(0));
            auto parsed = json::parse(settings);
            // Settings that do not parse as an object are passed over and the default stays, so a
            // damaged text does not block the record.
            if (parsed.ok() && parsed->is_object()) config.settings = std::move(parsed).value();
            if (!s.column_is_null(1)) {
                TRY(auto blob, s.column_blob(1));
                sealed = std::string(blob);
            }
            TRY(auto state, s.column_text(2));
            config.state = state_of(state).value_or(State::configured);
            TRY(config.last_error, s.column_text(3));
            TRY(config.state_at, s.column_i64(4));
            TRY(config.updated_at, s.column_i64(5));
            return Row(std::move(config));
        });
    if (!row.ok() && db::is_no_rows(row.error())) return Row();
    if (!row.ok()) return std::move(row).error();
    if (sealed) {
        // Secrets that cannot be opened fail the whole load, so a caller never mistakes them for
        // secrets that were not entered.
        TRY(auto secrets, open_sealed(key, *sealed, user, provider));
        (*row)->secrets = std::move(secrets);
    }
    return row;
}

// Replaces the whole record, secrets and state included. To change one field, start from a loaded
// record: saving a config with an empty secrets map clears the stored ones.
Status save_provider(Store& db, const crypto::AesKey& key, int64_t user, const ProviderConfig& config, int64_t now) {
    if (!is_provider(config.provider)) return Error(cat("Unknown provider ", config.provider));
    std::optional<std::string> sealed;
    if (!config.secrets.empty()) {
        TRY(auto s, seal(key, sealed_payload(user, config.provider, config.secrets)));
        sealed = std::move(s);
    }
    Value settings = config.settings.is_object() ? config.settings : Value(Object{});
    // The numbered parameters serve both the insert and the update, so their order must match the
    // list below. `now` goes to updated_at, while state_at is taken from the config.
    auto done = db.execute(
        "INSERT INTO provider_settings(user_id, provider, settings, sealed_secrets, state, last_error, state_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT(user_id, provider) DO UPDATE SET settings = ?3, "
        "sealed_secrets = ?4, state = ?5, last_error = ?6, state_at = ?7, updated_at = ?8",
        {user, config.provider, json::to_text(settings),
         sealed ? db::Param(db::Blob{*sealed}) : db::Param(nullptr), state_name(config.state),
         bounded_error(config.last_error), config.state_at, now});
    if (!done.ok()) return std::move(done).error();
    return {};
}

// Succeeds as well when there was no such record.
Status delete_provider(Store& db, int64_t user, std::string_view provider) {
    auto done = db.execute("DELETE FROM provider_settings WHERE user_id = ?1 AND provider = ?2", {user, provider});
    if (!done.ok()) return std::move(done).error();
    return {};
}

// Seals texts that live outside provider_settings. `name` takes the provider's place in the
// payload and is not checked against the known names; open_texts needs the same user and name to
// succeed.
Result<std::string> seal_texts(const crypto::AesKey& key, int64_t user, std::string_view name,
                               const std::map<std::string, std::string>& texts) {
    return seal(key, sealed_payload(user, name, texts));
}

Result<std::map<std::string, std::string>> open_texts(const crypto::AesKey& key, std::string_view sealed, int64_t user,
                                                      std::string_view name) {
    return open_sealed(key, sealed, user, name);
}

// Only updates: without a record it changes nothing and still succeeds. updated_at stays as it
// was, since it marks the last save of the settings and not a change of state.
Status record_success(Store& db, int64_t user, std::string_view provider, int64_t now) {
    auto done = db.execute(
        "UPDATE provider_settings SET state = 'connected', last_error = '', state_at = ?3 "
        "WHERE user_id = ?1 AND provider = ?2",
        {user, provider, now});
    if (!done.ok()) return std::move(done).error();
    return {};
}

// The counterpart of record_success, with the same silent success when there is no record. This
// layer shortens the text but does not blank secrets; the overload taking a Context does that.
Status record_failure(Store& db, int64_t user, std::string_view provider, std::string_view error, int64_t now) {
    auto done = db.execute(
        "UPDATE provider_settings SET state = 'failing', last_error = ?3, state_at = ?4 "
        "WHERE user_id = ?1 AND provider = ?2",
        {user, provider, bounded_error(error), now});
    if (!done.ok()) return std::move(done).error();
    return {};
}

std::optional<ProviderConfig> load_provider(routes::Context& c, std::string_view provider) {
    auto loaded = load_provider(c.db(), c.provider_key(), c.user(), provider);
    if (!loaded.ok()) {
        if (db::is_no_rows(loaded.error())) return std::nullopt;
        // Recognises the case by the wording of kUnreadable in open_sealed. Changing that text
        // alone would turn this 409, which tells the user what to do, into the 500 below.
        if (starts_with(loaded.message(), "The stored secrets")) {
            routes::refuse(409, cat("The stored secrets of this provider cannot be read (the service's key has changed): "
                                    "enter them again in Settings → Integrations"));
        }
        routes::refuse(500, cat("Storage failed: ", loaded.message()));
    }
    return std::move(loaded).value();
}

// Relies on refuse_not_configured not returning; the dereference below it needs a record to be
// there.
ProviderConfig require(routes::Context& c, std::string_view provider) {
    auto config = load_provider(c, provider);
    if (!config) refuse_not_configured(provider);
    return std::move(*config);
}

void save_provider(routes::Context& c, const ProviderConfig& config) {
    routes::must(save_provider(c.db(), c.provider_key(), c.user(), config, c.now()));
}

void record_success(routes::Context& c, std::string_view provider) {
    c.write([&](Store& db) { routes::must(record_success(db, c.user(), provider, c.now())); });
}

namespace {

// The message with every secret of the account's record blanked, in every form a provider may
// repeat it in: the clients blank what they know, and this keeps any message that reaches an
// answer or the stored state from carrying one all the same.
std::string without_secrets(routes::Context& c, std::string_view provider, std::string_view message) {
    // Reads the record afresh, so callers need not hold the secrets. With the secret "a/b+c", a
    // message repeating it as "a%2Fb%2Bc" comes out with "***" in its place.
    auto loaded = load_provider(c.db(), c.provider_key(), c.user(), provider);
    if (!loaded.ok() || !*loaded) return std::string(message);
    std::vector<std::string> secrets;
    for (const auto& [name, value] : (*loaded)->secrets) secrets.push_back(value);
    return scrub(std::string(message), secrets);
}

}  // namespace

void record_failure(routes::Context& c, std::string_view provider, std::string_view error) {
    // Blanking comes before the cut to 500 characters in the Store overload. In the other order a
    // secret cut off at the end would no longer match and its first part would stay.
    std::string message = without_secrets(c, provider, error);
    c.write([&](Store& db) { routes::must(record_failure(db, c.user(), provider, message, c.now())); });
}

// Records the failure and returns the response for the caller to send, unlike the refuse
// functions. The stored state and the answer both carry the blanked message.
Response provider_failure(routes::Context& c, std::string_view provider, int status, std::string_view message) {
    std::string clean = without_secrets(c, provider, message);
    record_failure(c, provider, clean);
    return error_response(status, clean);
}

std::string not_configured_message(std::string_view provider) {
    constexpr std::string_view where = " in Settings → Integrations";
    if (provider == kGoogle) return cat("Google is not set up: add your Google OAuth client", where);
    if (provider == kSearch) return cat("Search results are not set up: add a search-results provider", where);
    if (provider == kAi) return cat("AI texts are not set up: add an AI provider (an OpenAI-compatible server)", where);
    if (provider == kFeed) return cat("Ranking updates are not set up: turn on the ranking-update feed", where);
    if (provider == kExpiredDomains) return cat("Expired domains are not set up: add an expired-domains list source", where);
    if (provider == kSmtp) return cat("E-mail is not set up: add an SMTP server", where);
    if (provider == kWordpress) return cat("WordPress publishing is not set up: add a WordPress site", where);
    if (is_chat_provider(provider)) {
        // Shows the part of the name after its first hyphen. Without a hyphen, find gives npos,
        // and npos + 1 wraps to 0, so the whole name is shown.
        return cat(provider.substr(provider.find('-') + 1),
                   " is not set up: add its OpenAI-compatible server (base URL, key, model)", where);
    }
    return cat("This provider is not set up", where);
}

void refuse_not_configured(std::string_view provider) { routes::refuse(409, not_configured_message(provider)); }

// A second registration under the same name replaces the first.
void register_tester(std::string_view provider, Tester tester) {
    auto& t = testers();
    std::lock_guard lock(t.mutex);
    t.table[std::string(provider)] = std::move(tester);
}

const Tester* find_tester(std::string_view provider) {
    auto& t = testers();
    std::lock_guard lock(t.mutex);
    auto it = t.table.find(provider);
    // Registrations happen before main runs; the entries are never removed afterwards.
    return it == t.table.end() ? nullptr : &it->second;
}

bool is_loopback_host(std::string_view host) {
    if (ascii_iequals(host, "localhost")) return true;
    network::IpAddress ip;
    if (!parse_ip(host, ip)) return false;
    const auto& b = ip.bytes;
    if (!ip.is_v6) return b[0] == 127;
    bool zero10 = std::all_of(b.begin(), b.begin() + 10, [](uint8_t x) { return x == 0; });
    bool mapped = zero10 && b[10] == 0xFF && b[11] == 0xFF;
    if (mapped) return b[12] == 127;
    bool one = std::all_of(b.begin(), b.begin() + 15, [](uint8_t x) { return x == 0; }) && b[15] == 1;
    return one;
}

bool is_own_origin(std::string_view host, int64_t port, std::string_view own_origin) {
    auto own = url::parse(own_origin);
    if (!own.ok() || !own->has_host()) return false;
    auto own_port = own->port_or_default();
    if (!own_port || static_cast<int64_t>(*own_port) != port) return false;
    return is_loopback_host(host) || ascii_iequals(host, own->host());
}

// Returns nullopt when the address is acceptable, otherwise a sentence to show to the user, with
// `label` naming the field. The first failing test decides the message.
std::optional<std::string> check_endpoint(std::string_view text, const EndpointRule& rule, std::string_view label) {
    auto parsed = url::parse(trim_ascii_whitespace(text));
    if (!parsed.ok()) return cat(label, " is not a web address. Enter it in full, for example https://api.example.com/.");
    const url::Url& u = *parsed;
    if (u.scheme() != "https" && u.scheme() != "http") {
        return cat(label, " must start with https:// or http://.");
    }
    if (u.has_credentials()) {
        return cat(label, " must not contain a user name or password. Enter them in their own fields.");
    }
    if (!u.has_host() || u.host().empty()) return cat(label, " needs a host name, for example https://api.example.com/.");
    // The scheme's default port stands in for a missing one, so an https address without a port is
    // compared as port 443.
    auto port = u.port_or_default();
    if (port && is_own_origin(u.host(), *port, rule.own_origin)) {
        return cat(label, " points at this Larkspan web service itself. Enter the address of the provider's own server.");
    }
    return std::nullopt;
}

}  // namespace lk::web::providers
