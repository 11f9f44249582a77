#pragma once
// The SEO-rule cache: the last rule set the interface downloaded, kept encrypted beside the
// database with a key that only this installation holds. The payload is opaque text.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/crypto/aes_gcm.h"

namespace lk::tools {

inline constexpr size_t kRuleCacheLimit = 4'194'304;
inline constexpr const char* kRuleCacheKeyFile = ".seo-audit-rules.key";
inline constexpr const char* kRuleCacheFile = "seo-audit-rules.cache";

struct RuleCachePaths {
    std::filesystem::path key;
    std::filesystem::path cache;
};

// Creates the data directory (and its parents) and names the two files in it.
Result<RuleCachePaths> seo_rule_cache_paths(const std::filesystem::path& data_dir);

// The 32-byte key from the key file; a new random key when the file cannot be read, written
// through a 0600 temporary sibling that is renamed into place.
Result<crypto::AesKey> load_or_create_rule_cache_key(const std::filesystem::path& key_file);

Status save_local_seo_rule_cache(const std::filesystem::path& data_dir, std::string_view payload);
// Nothing when no cache file exists (or it is too short to hold anything).
Result<std::optional<std::string>> load_local_seo_rule_cache(const std::filesystem::path& data_dir);

}  // namespace lk::tools
