/*
 * Stores one text payload encrypted with AES-256-GCM in a data directory, next to the key file
 * that opens it. Saving checks the size, gets or creates the key, seals the payload under a new
 * nonce and writes both through a temporary file that is renamed into place. Loading reverses this
 * and tells a cache that is not there, which is an empty answer, from one that does not decrypt,
 * which is an error. The file helpers report the system's error text, and the public functions put
 * the failed step before it.
 */
#include "lib/tools/rule_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/base/strings.h"
#include "platform/text/utf8.h"

namespace lk::tools {
namespace {

std::string system_text(int error) { return std::strerror(error); }

// The suffix is added to the whole name, so seo-audit-rules.cache becomes
// seo-audit-rules.cache.tmp. Staying in the same directory keeps the later rename within one file
// system, where it replaces the target in one step.
std::filesystem::path temporary_sibling(const std::filesystem::path& path) {
    std::filesystem::path sibling = path;
    sibling += ".tmp";
    return sibling;
}

// Creates or truncates `path` with `mode` (for a new file) and writes all of `bytes`.
// Fails with the system's error text.
Status write_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return Error(system_text(errno));
    size_t written = 0;
    while (written < bytes.size()) {
        // A write may take fewer bytes than offered, so each round continues from the count
        // already written.
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            // The close below may change errno, so the code is kept first.
            const int saved = errno;
            ::close(fd);
            return Error(system_text(saved));
        }
        written += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result counts too.
    if (::close(fd) != 0) return Error(system_text(errno));
    return ok_status();
}

// The whole file, or the system's error text.
Result<std::string> read_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Error(system_text(errno));
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int saved = errno;
            ::close(fd);
            return Error(system_text(saved));
        }
        if (n == 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

Status rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return Error(system_text(errno));
    return ok_status();
}

}  // namespace

Result<RuleCachePaths> seo_rule_cache_paths(const std::filesystem::path& data_dir) {
    std::error_code error;
    std::filesystem::create_directories(data_dir, error);
    if (error) return Error(lk::cat("Create rule cache directory: ", error.message()));
    return RuleCachePaths{data_dir / kRuleCacheKeyFile, data_dir / kRuleCacheFile};
}

Result<crypto::AesKey> load_or_create_rule_cache_key(const std::filesystem::path& key_file) {
    crypto::AesKey key{};
    if (Result<std::string> stored = read_file(key_file); stored.ok()) {
        // A file of the wrong length is an error and stays in place. Only a failed read leads to a
        // new key, which cannot open a cache sealed under an earlier one.
        if (stored->size() != key.size()) return Error("SEO rule cache key has an invalid length");
        std::memcpy(key.data(), stored->data(), key.size());
        return key;
    }
    Result<std::string> fresh = crypto::random_bytes(key.size());
    if (!fresh.ok()) return Error(lk::cat("Write rule cache key: ", fresh.message()));
    const std::filesystem::path temporary = temporary_sibling(key_file);
    // The file is created with mode 0600, so the key is never readable by others, not even
    // for the moment before its mode is set.
    if (Status written = write_file(temporary, *fresh, 0600); !written.ok())
        return Error(lk::cat("Write rule cache key: ", written.message()));
    // The mode given to open applies only to a new file, so this also covers a temporary file that
    // already existed.
    if (::chmod(temporary.c_str(), 0600) != 0) return Error(lk::cat("Protect rule cache key: ", system_text(errno)));
    if (Status installed = rename_over(temporary, key_file); !installed.ok())
        return Error(lk::cat("Install rule cache key: ", installed.message()));
    std::memcpy(key.data(), fresh->data(), key.size());
    return key;
}

Status save_local_seo_rule_cache(const std::filesystem::path& data_dir, std::string_view payload) {
    // The limit is tested before the directory or key is touched; a payload of exactly 4,194,304
    // bytes passes.
    if (payload.size() > kRuleCacheLimit) return Error("SEO rule cache exceeds the 4 MB safety limit");
    TRY(RuleCachePaths paths, seo_rule_cache_paths(data_dir));
    TRY(crypto::AesKey key, load_or_create_rule_cache_key(paths.key));

    // GCM must not use a nonce twice with one key, so each save draws a new random one.
    Result<std::string> nonce_bytes = crypto::random_bytes(crypto::kGcmNonceSize);
    if (!nonce_bytes.ok()) return Error("Encrypt SEO rule cache");
    crypto::GcmNonce nonce{};
    std::memcpy(nonce.data(), nonce_bytes->data(), nonce.size());
    crypto::GcmFailure step = crypto::GcmFailure::kCipher;
    Result<std::string> sealed = crypto::aes256_gcm_seal(key, nonce, payload, &step);
    if (!sealed.ok())
        return Error(step == crypto::GcmFailure::kSetup ? "Initialize SEO rule cache encryption" : "Encrypt SEO rule cache");

    // The nonce is not secret but is needed to decrypt, so it goes first; loading splits the file
    // at kGcmNonceSize.
    std::string file(nonce_bytes.value());
    file += *sealed;
    const std::filesystem::path temporary = temporary_sibling(paths.cache);
    if (Status written = write_file(temporary, file, 0666); !written.ok())
        return Error(lk::cat("Write SEO rule cache: ", written.message()));
    if (Status installed = rename_over(temporary, paths.cache); !installed.ok())
        return Error(lk::cat("Install SEO rule cache: ", installed.message()));
    return ok_status();
}

Result<std::optional<std::string>> load_local_seo_rule_cache(const std::filesystem::path& data_dir) {
    TRY(RuleCachePaths paths, seo_rule_cache_paths(data_dir));
    struct stat info {};
    // Tested before the key is loaded, so that asking for a cache that is not there creates no key
    // file.
    if (::stat(paths.cache.c_str(), &info) != 0) return std::optional<std::string>();
    TRY(crypto::AesKey key, load_or_create_rule_cache_key(paths.key));
    Result<std::string> file = read_file(paths.cache);
    if (!file.ok()) return Error(lk::cat("Read SEO rule cache: ", file.message()));
    if (file->size() <= crypto::kGcmNonceSize) return std::optional<std::string>();

    crypto::GcmNonce nonce{};
    std::memcpy(nonce.data(), file->data(), nonce.size());
    crypto::GcmFailure step = crypto::GcmFailure::kCipher;
    // GCM checks its tag when opening, so a changed byte or a different key gives an error here,
    // not altered text.
    Result<std::string> plain =
        crypto::aes256_gcm_open(key, nonce, std::string_view(*file).substr(crypto::kGcmNonceSize), &step);
    if (!plain.ok())
        return Error(step == crypto::GcmFailure::kSetup ? "Initialize SEO rule cache decryption" : "Decrypt SEO rule cache");
    if (!text::is_valid_utf8(*plain)) return Error("SEO rule cache is invalid UTF-8");
    return std::optional<std::string>(std::move(plain).value());
}

}  // namespace lk::tools
