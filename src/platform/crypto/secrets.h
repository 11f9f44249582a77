#pragma once
// Secrets of the local web service: SHA-256 for
// values that are looked up by hash (bearer tokens), scrypt for passwords, and a comparison
// whose time does not depend on where two values differ.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/crypto/aes_gcm.h"  // random_bytes

namespace lk::crypto {

// Lower-case hexadecimal of bytes.
std::string to_hex(std::string_view bytes);
// Lower-case hexadecimal SHA-256 of bytes.
std::string sha256_hex(std::string_view bytes);

struct ScryptParams {
    uint64_t n = 1u << 15;  // cost (a power of two)
    uint32_t r = 8;
    uint32_t p = 1;
    size_t length = 32;
};

// The scrypt key of a password under a salt (raw bytes).
Result<std::string> scrypt(std::string_view password, std::string_view salt, const ScryptParams& params);

// A self-describing password hash: "scrypt$<n>$<r>$<p>$<salt hex>$<key hex>".
Result<std::string> hash_password(std::string_view password, const ScryptParams& params = {});
// True when `password` gives `stored` (as made by hash_password); false for a malformed hash.
bool verify_password(std::string_view password, std::string_view stored);

bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace lk::crypto
