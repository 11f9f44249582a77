#pragma once
// Verification of detached signatures in the minisign format (Ed25519), the form release
// packages are signed in. Both signature algorithms are accepted: "ED" signs the BLAKE2b-512 hash
// of the file (the default of current signers, and the one that lets a file of any size be
// checked in one streaming pass), and the legacy "Ed" signs the file's bytes themselves. The
// trusted comment is bound to the signature by the second ("global") signature, so a valid file
// signature with an altered comment is refused too.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/crypto/base64.h"

namespace lk::crypto {

struct MinisignPublicKey {
    std::array<uint8_t, 8> key_id{};
    std::array<uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = true;  // "ED"; false for the legacy "Ed"
    std::array<uint8_t, 8> key_id{};
    std::array<uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<uint8_t, 64> global_signature{};
};

// A public key as a minisign public-key file (comment line and key line), the key line alone,
// or the standard Base64 of the whole file (the form a build setting carries it in).
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);
// A signature file (four lines), or the standard Base64 of it.
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Checks one signature over a message given in pieces. For "ED" the pieces are hashed as they
// come; the legacy form needs the whole message, so it is kept up to `legacy_limit` bytes and a
// longer one is refused.
class MinisignVerifier {
public:
    static constexpr size_t kDefaultLegacyLimit = size_t{256} * 1024 * 1024;
    static Result<MinisignVerifier> create(const MinisignPublicKey& key, const MinisignSignature& signature,
                                           size_t legacy_limit = kDefaultLegacyLimit);
    MinisignVerifier(MinisignVerifier&&) noexcept;
    MinisignVerifier& operator=(MinisignVerifier&&) noexcept;
    ~MinisignVerifier();

    void update(std::string_view bytes);
    // Succeeds when both signatures verify; the message names what did not.
    Status finish();

private:
    struct State;
    explicit MinisignVerifier(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The whole check over bytes in memory.
Status verify_minisign(const MinisignPublicKey& key, std::string_view signature_text, std::string_view message);

}  // namespace lk::crypto
