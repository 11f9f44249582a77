/*
 * Seals and opens text with AES-256-GCM through OpenSSL's EVP interface, and draws random bytes
 * from the kernel. Sealed text is the ciphertext followed by its tag; the nonce is not included,
 * so the caller has to keep it for opening. Both directions start from make_context, and their
 * failures go through fail, which separates set-up from cipher errors. Each call uses its own
 * context, so no cipher state is shared.
 */
#include "platform/crypto/aes_gcm.h"

#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>

namespace lk::crypto {
namespace {

// Lets unique_ptr free the context on every return path, early failures included.
struct CipherFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

// failed_step is optional: null means the caller does not need to know which stage failed. It is
// written only on failure, so its value after a success is whatever the caller put there.
Error fail(GcmFailure step, GcmFailure* failed_step, const char* text) {
    if (failed_step) *failed_step = step;
    return Error(text);
}

const unsigned char* bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }
unsigned char* bytes(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

// Set-up of a context for one direction with key and nonce.
CipherPtr make_context(bool encrypt, const AesKey& key, const GcmNonce& nonce) {
    CipherPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return nullptr;
    auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
    // The cipher is selected first without key or nonce, because the nonce length can be set only
    // once the cipher is known, and has to be set before the nonce is supplied. The last init call
    // passes a null cipher to keep the one selected here.
    if (init(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1) return nullptr;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kGcmNonceSize), nullptr) != 1)
        return nullptr;
    if (init(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1) return nullptr;
    return ctx;
}

}  // namespace

Result<std::string> random_bytes(size_t size) {
    std::string out(size, '\0');
    size_t filled = 0;
    while (filled < size) {
        // getrandom may deliver fewer bytes than requested, or be interrupted by a signal before
        // delivering any, so the loop asks for the remainder until the string is full.
        const ssize_t n = getrandom(out.data() + filled, size - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error(std::strerror(errno));
        }
        filled += static_cast<size_t>(n);
    }
    return out;
}

// A nonce must not be used twice with the same key: in GCM a repeat exposes relations between the
// plaintexts and undermines the tag. Nothing here checks for that, so it is the caller's duty.
Result<std::string> aes256_gcm_seal(const AesKey& key, const GcmNonce& nonce, std::string_view plaintext,
                                    GcmFailure* failed_step) {
    CipherPtr ctx = make_context(true, key, nonce);
    if (!ctx) return fail(GcmFailure::kSetup, failed_step, "cipher set-up failed");
    // EVP takes lengths as int, so a larger size would be mangled by the casts below.
    if (plaintext.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
        return fail(GcmFailure::kCipher, failed_step, "text too long to seal");
    std::string out(plaintext.size() + kGcmTagSize, '\0');
    int length = 0;
    // Empty text skips the update and leaves length at 0; the output is then the tag alone.
    if (!plaintext.empty() &&
        EVP_EncryptUpdate(ctx.get(), bytes(out), &length, bytes(plaintext), static_cast<int>(plaintext.size())) != 1)
        return fail(GcmFailure::kCipher, failed_step, "encryption failed");
    int final_length = 0;
    if (EVP_EncryptFinal_ex(ctx.get(), bytes(out) + length, &final_length) != 1)
        return fail(GcmFailure::kCipher, failed_step, "encryption failed");
    const size_t body = static_cast<size_t>(length + final_length);
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagSize), bytes(out) + body) != 1)
        return fail(GcmFailure::kCipher, failed_step, "encryption failed");
    out.resize(body + kGcmTagSize);
    return out;
}

Result<std::string> aes256_gcm_open(const AesKey& key, const GcmNonce& nonce, std::string_view sealed,
                                    GcmFailure* failed_step) {
    CipherPtr ctx = make_context(false, key, nonce);
    if (!ctx) return fail(GcmFailure::kSetup, failed_step, "cipher set-up failed");
    // The first test also guards the second, whose subtraction would wrap for input shorter than a
    // tag.
    if (sealed.size() < kGcmTagSize || sealed.size() - kGcmTagSize > static_cast<size_t>(std::numeric_limits<int>::max()))
        return fail(GcmFailure::kCipher, failed_step, "authentication failed");
    const std::string_view ciphertext = sealed.substr(0, sealed.size() - kGcmTagSize);
    // A copy, because the control call takes a non-const pointer.
    std::string tag(sealed.substr(ciphertext.size()));
    std::string out(ciphertext.size(), '\0');
    int length = 0;
    if (!ciphertext.empty() &&
        EVP_DecryptUpdate(ctx.get(), bytes(out), &length, bytes(ciphertext), static_cast<int>(ciphertext.size())) != 1)
        return fail(GcmFailure::kCipher, failed_step, "authentication failed");
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagSize), tag.data()) != 1)
        return fail(GcmFailure::kCipher, failed_step, "authentication failed");
    int final_length = 0;
    // The tag is compared in this step, so it must be set beforehand. Until it succeeds, out holds
    // unauthenticated plaintext, which is why a failure returns only the error and drops the
    // buffer.
    if (EVP_DecryptFinal_ex(ctx.get(), bytes(out) + length, &final_length) != 1)
        return fail(GcmFailure::kCipher, failed_step, "authentication failed");
    out.resize(static_cast<size_t>(length + final_length));
    return out;
}

}  // namespace lk::crypto
