#include "platform/crypto/minisign.h"

#include <openssl/evp.h>

#include <cstring>

#include "platform/base/strings.h"

namespace lk::crypto {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// Lines without their end (LF or CRLF); a final line without LF counts.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

bool ed25519_verify(const std::array<uint8_t, 32>& key, const uint8_t* signature, std::string_view message) {
    EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
    if (!pkey) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
              EVP_DigestVerify(ctx, signature, 64, reinterpret_cast<const unsigned char*>(message.data()),
                               message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    return ok;
}

// A text that is not itself in the file form may be the Base64 of it.
std::string unwrap(std::string_view text) {
    std::string_view trimmed = trim_ascii_whitespace(text);
    if (starts_with(trimmed, kUntrusted)) return std::string(text);
    auto decoded = base64_decode(trimmed);
    if (decoded.ok() && starts_with(*decoded, kUntrusted)) return std::move(decoded).value();
    return std::string(text);
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
    std::string file = unwrap(text);
    std::string_view key_line;
    for (std::string_view line : lines_of(file)) {
        line = trim_ascii_whitespace(line);
        if (line.empty() || starts_with(line, kUntrusted)) continue;
        key_line = line;
        break;
    }
    auto raw = base64_decode(key_line);
    if (!raw.ok() || raw->size() != 42) return Error("The public key is not a minisign public key");
    if (raw->compare(0, 2, "Ed") != 0) return Error("The public key is not an Ed25519 minisign key");
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.key.data(), raw->data() + 10, 32);
    return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
    std::string file = unwrap(text);
    auto lines = lines_of(file);
    // Blank lines at the end are a file's trailing newline; none may come between the four.
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    if (lines.size() != 4 || !starts_with(lines[0], kUntrusted) || !starts_with(lines[2], kTrusted))
        return Error("The signature is not a minisign signature file");
    auto raw = base64_decode(trim_ascii_whitespace(lines[1]));
    if (!raw.ok() || raw->size() != 74) return Error("The signature line is not a minisign signature");
    MinisignSignature sig;
    if (raw->compare(0, 2, "ED") == 0)
        sig.prehashed = true;
    else if (raw->compare(0, 2, "Ed") == 0)
        sig.prehashed = false;
    else
        return Error("The signature uses an unknown algorithm");
    std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
    std::memcpy(sig.signature.data(), raw->data() + 10, 64);
    sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    auto global = base64_decode(trim_ascii_whitespace(lines[3]));
    if (!global.ok() || global->size() != 64) return Error("The trusted comment's signature is malformed");
    std::memcpy(sig.global_signature.data(), global->data(), 64);
    return sig;
}

struct MinisignVerifier::State {
    MinisignPublicKey key;
    MinisignSignature signature;
    size_t legacy_limit = 0;
    EVP_MD_CTX* hash = nullptr;
    std::string message;  // legacy form only
    bool too_long = false;
    ~State() { EVP_MD_CTX_free(hash); }
};

MinisignVerifier::MinisignVerifier(std::unique_ptr<State> state) : state_(std::move(state)) {}
MinisignVerifier::MinisignVerifier(MinisignVerifier&&) noexcept = default;
MinisignVerifier& MinisignVerifier::operator=(MinisignVerifier&&) noexcept = default;
MinisignVerifier::~MinisignVerifier() = default;

Result<MinisignVerifier> MinisignVerifier::create(const MinisignPublicKey& key, const MinisignSignature& signature,
                                                  size_t legacy_limit) {
    if (key.key_id != signature.key_id) return Error("The signature was made with another key");
    auto state = std::make_unique<State>();
    state->key = key;
    state->signature = signature;
    state->legacy_limit = legacy_limit;
    if (signature.prehashed) {
        state->hash = EVP_MD_CTX_new();
        if (!state->hash || EVP_DigestInit_ex(state->hash, EVP_blake2b512(), nullptr) != 1)
            return Error("BLAKE2b-512 is not available");
    }
    return MinisignVerifier(std::move(state));
}

void MinisignVerifier::update(std::string_view bytes) {
    State& s = *state_;
    if (s.hash) {
        EVP_DigestUpdate(s.hash, bytes.data(), bytes.size());
    } else if (!s.too_long) {
        if (s.message.size() + bytes.size() > s.legacy_limit) {
            s.too_long = true;
            s.message.clear();
            s.message.shrink_to_fit();
        } else {
            s.message.append(bytes);
        }
    }
}

Status MinisignVerifier::finish() {
    State& s = *state_;
    std::string signed_bytes;
    if (s.hash) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(s.hash, digest, &length) != 1 || length != 64)
            return Error("BLAKE2b-512 failed");
        signed_bytes.assign(reinterpret_cast<const char*>(digest), length);
    } else {
        if (s.too_long) return Error("The file is too long for a legacy signature");
        signed_bytes = std::move(s.message);
    }
    if (!ed25519_verify(s.key.key, s.signature.signature.data(), signed_bytes))
        return Error("The signature does not match the file");
    std::string global(reinterpret_cast<const char*>(s.signature.signature.data()), 64);
    global += s.signature.trusted_comment;
    if (!ed25519_verify(s.key.key, s.signature.global_signature.data(), global))
        return Error("The trusted comment's signature does not match");
    return {};
}

Status verify_minisign(const MinisignPublicKey& key, std::string_view signature_text, std::string_view message) {
    TRY(auto signature, parse_minisign_signature(signature_text));
    TRY(auto verifier, MinisignVerifier::create(key, signature));
    verifier.update(message);
    return verifier.finish();
}

}  // namespace lk::crypto
