#pragma once
// A signer for tests: makes a fresh Ed25519 key and writes public keys and signatures in the
// minisign file format, so the verifier's cases need no key material kept in the tree.

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/crypto/minisign.h"

namespace lk::testing {

class MinisignSigner {
public:
    explicit MinisignSigner(std::string_view key_id = "\x01\x02\x03\x04\x05\x06\x07\x08") : key_id_(key_id) {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key_) != 1)
            throw std::runtime_error("no Ed25519 key");
        EVP_PKEY_CTX_free(ctx);
    }
    ~MinisignSigner() { EVP_PKEY_free(key_); }
    MinisignSigner(const MinisignSigner&) = delete;
    MinisignSigner& operator=(const MinisignSigner&) = delete;

    std::string public_key_file() const {
        std::array<unsigned char, 32> raw{};
        size_t length = raw.size();
        EVP_PKEY_get_raw_public_key(key_, raw.data(), &length);
        std::string line = "Ed" + key_id_ + std::string(reinterpret_cast<const char*>(raw.data()), raw.size());
        return "untrusted comment: minisign public key\n" + crypto::base64_encode(line) + "\n";
    }

    // `prehashed` false makes the legacy form.
    std::string sign(std::string_view message, std::string_view trusted_comment = "timestamp:1 file:test",
                     bool prehashed = true) const {
        std::string signed_bytes(message);
        if (prehashed) {
            unsigned char digest[64];
            unsigned int length = 0;
            EVP_MD_CTX* h = EVP_MD_CTX_new();
            EVP_DigestInit_ex(h, EVP_blake2b512(), nullptr);
            EVP_DigestUpdate(h, message.data(), message.size());
            EVP_DigestFinal_ex(h, digest, &length);
            EVP_MD_CTX_free(h);
            signed_bytes.assign(reinterpret_cast<const char*>(digest), length);
        }
        std::string signature = raw_sign(signed_bytes);
        std::string global = raw_sign(signature + std::string(trusted_comment));
        return "untrusted comment: signature from a test key\n" +
               crypto::base64_encode((prehashed ? "ED" : "Ed") + key_id_ + signature) + "\ntrusted comment: " +
               std::string(trusted_comment) + "\n" + crypto::base64_encode(global) + "\n";
    }

private:
    std::string raw_sign(std::string_view bytes) const {
        unsigned char sig[64];
        size_t length = sizeof sig;
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
        EVP_DigestSign(ctx, sig, &length, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        EVP_MD_CTX_free(ctx);
        return std::string(reinterpret_cast<const char*>(sig), length);
    }

    std::string key_id_;
    EVP_PKEY* key_ = nullptr;
};

}  // namespace lk::testing
