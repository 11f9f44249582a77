#pragma once
// AES-256-GCM sealing with a 12-byte nonce and a 16-byte tag, no associated data, and random
// bytes from the operating system. Failures are our fixed phrases; callers put their own
// context in front.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace lk::crypto {

inline constexpr size_t kAesKeySize = 32;
inline constexpr size_t kGcmNonceSize = 12;
inline constexpr size_t kGcmTagSize = 16;

using AesKey = std::array<uint8_t, kAesKeySize>;
using GcmNonce = std::array<uint8_t, kGcmNonceSize>;

// Which step failed, so a caller can word each one.
enum class GcmFailure { kSetup, kCipher };

// `size` bytes from the operating system's generator (getrandom); fails with its error text.
Result<std::string> random_bytes(size_t size);

// Ciphertext followed by the tag (plaintext size + 16 bytes).
Result<std::string> aes256_gcm_seal(const AesKey& key, const GcmNonce& nonce, std::string_view plaintext,
                                    GcmFailure* failed_step = nullptr);
// Checks the tag and answers the plaintext; a wrong key, an altered text or one shorter than
// the tag fails (step kCipher).
Result<std::string> aes256_gcm_open(const AesKey& key, const GcmNonce& nonce, std::string_view sealed,
                                    GcmFailure* failed_step = nullptr);

}  // namespace lk::crypto
