#include "platform/crypto/secrets.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <vector>

#include "platform/base/strings.h"

namespace lk::crypto {
namespace {

std::string from_hex(std::string_view hex, bool& ok) {
    std::string out;
    ok = hex.size() % 2 == 0;
    auto nibble = [&](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        ok = false;
        return 0;
    };
    for (size_t i = 0; ok && i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(nibble(hex[i]) * 16 + nibble(hex[i + 1])));
    }
    return out;
}

}  // namespace

std::string to_hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 15]);
    }
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return to_hex(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

Result<std::string> scrypt(std::string_view password, std::string_view salt, const ScryptParams& params) {
    std::string key(params.length, '\0');
    // 128 * r * N bytes of work memory, with room to spare.
    uint64_t max_mem = 256ull * params.r * params.n + (1u << 20);
    if (EVP_PBE_scrypt(password.data(), password.size(),
                       reinterpret_cast<const unsigned char*>(salt.data()), salt.size(), params.n,
                       params.r, params.p, max_mem, reinterpret_cast<unsigned char*>(key.data()),
                       key.size()) != 1) {
        return Error("Password hashing failed");
    }
    return key;
}

Result<std::string> hash_password(std::string_view password, const ScryptParams& params) {
    TRY(auto salt, random_bytes(16));
    TRY(auto key, scrypt(password, salt, params));
    return cat("scrypt$", params.n, "$", params.r, "$", params.p, "$", to_hex(salt), "$", to_hex(key));
}

bool verify_password(std::string_view password, std::string_view stored) {
    auto parts = split(stored, '$');
    if (parts.size() != 6 || parts[0] != "scrypt") return false;
    auto n = parse_u64(parts[1]);
    auto r = parse_u64(parts[2]);
    auto p = parse_u64(parts[3]);
    // Only costs this service writes itself; a hash edited to demand gigabytes is refused.
    if (!n || !r || !p || *n < 2 || *n > (1u << 20) || (*n & (*n - 1)) != 0 || *r == 0 || *r > 32 ||
        *p == 0 || *p > 16) {
        return false;
    }
    bool ok_salt = false;
    bool ok_key = false;
    std::string salt = from_hex(parts[4], ok_salt);
    std::string expected = from_hex(parts[5], ok_key);
    if (!ok_salt || !ok_key || expected.empty() || expected.size() > 64) return false;
    ScryptParams params{*n, static_cast<uint32_t>(*r), static_cast<uint32_t>(*p), expected.size()};
    auto key = scrypt(password, salt, params);
    return key.ok() && constant_time_equal(*key, expected);
}

bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace lk::crypto
