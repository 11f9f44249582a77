/*
 * Exercises two caches with different storage. Help content is a JSON object kept in a database
 * table, with an expiry worked out from its fetch time. The rule text is kept in a folder as an
 * AES-GCM sealed file beside its own key file, which a save creates when needed. Tests damage the
 * stored row or the files between a save and a load, and check whether the load then reports an
 * error or simply answers that nothing is cached.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <cstring>
#include <limits>

#include "lib/tools/help_cache.h"
#include "lib/tools/rule_cache.h"
#include "platform/json/reader.h"
#include "tools_support.h"

namespace lk::tools {
namespace {

using testing::ScratchDir;
using testing::ToolsDb;

// Dereferences the parse result unchecked, so pass it valid JSON only.
json::Value parsed(const char* text) { return *json::parse(text); }

TEST(HelpCenterCache, StoresMembersSortedAtEveryDepthAndKeepsOneRow) {
    ToolsDb t;
    ASSERT_TRUE(save_help_center_cache(t.db, "help-center:v1", parsed(R"({"b":1,"a":{"z":[{"y":1,"x":2}],"B":0}})")).ok());
    ASSERT_TRUE(save_help_center_cache(t.db, "help-center:v1", parsed(R"({"b":2,"a":{"z":[{"y":1,"x":2}],"B":0}})")).ok());
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM help_center_cache"), 1);
    auto loaded = load_help_center_cache(t.db, "help-center:v1");
    ASSERT_TRUE(loaded.ok() && *loaded) << loaded.message();
    // Members are sorted by byte value, so "B" comes before "z", and sorting reaches objects
    // inside arrays. Array order itself stays. The value 2 for "b" shows that the second save
    // replaced the first.
    EXPECT_EQ(json::to_text((*loaded)->content), R"({"a":{"B":0,"z":[{"x":2,"y":1}]},"b":2})");
    EXPECT_TRUE((*loaded)->isFresh);
    // 604800 seconds are seven days.
    EXPECT_EQ((*loaded)->expiresAt, (*loaded)->fetchedAt + 604800);
    EXPECT_FALSE(*load_help_center_cache(t.db, "other"));
    // A payload that no longer parses counts as not cached: the load still succeeds, but with an
    // empty optional.
    t.exec("UPDATE help_center_cache SET payload_json='{broken'");
    EXPECT_FALSE(*load_help_center_cache(t.db, "help-center:v1"));
}

TEST(HelpCenterCache, RefusesBlankKeysAndContentThatIsNoObject) {
    ToolsDb t;
    for (const auto& [key, content] : std::vector<std::pair<std::string, const char*>>{
             {"  ", "{}"}, {"k", "[]"}, {"k", "\"text\""}, {"k", "null"}})
        EXPECT_EQ(save_help_center_cache(t.db, key, parsed(content)).message(), kInvalidHelpCacheEntryText);
    // All four refusals must happen before anything is written.
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM help_center_cache"), 0);
}

TEST(HelpCenterCache, FreshnessAndSaturatingExpiry) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    struct Case {
        int64_t fetched, now, expires;
        bool fresh;
    };
    // Freshness ends exactly at the expiry second: 604799 seconds after the fetch is fresh, 604800
    // is not. A fetch time of zero or below is never fresh here, even with the expiry still ahead.
    // Near the top of int64_t the sum would overflow, so kMax - 10 gives kMax as its expiry.
    const Case cases[] = {
        {1000, 1000 + 604799, 1000 + 604800, true},
        {1000, 1000 + 604800, 1000 + 604800, false},
        {0, 1, 604800, false},
        {-5, -4, 604795, false},
        {kMax, 1, kMax, true},
        {kMax - 10, 1, kMax, true},
    };
    for (const Case& c : cases) {
        HelpCenterCacheEntry entry = help_center_entry(json::Value(), c.fetched, c.now);
        EXPECT_EQ(entry.expiresAt, c.expires) << c.fetched;
        EXPECT_EQ(entry.isFresh, c.fresh) << c.fetched;
    }
}

std::string bytes_of(const std::filesystem::path& path) { return testing::read_file(path); }

// The stream is a temporary, so it is flushed and closed at the end of the statement and the bytes
// are on file before the caller loads them.
void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(SeoRuleCache, RoundTripWithAProtectedKeyAndAFreshNonce) {
    ScratchDir scratch;
    const auto dir = scratch.path() / "data" / "nested";
    // Loading from a folder that does not exist yet is no error, and it must not create a key as a
    // side effect.
    auto first = load_local_seo_rule_cache(dir);
    ASSERT_TRUE(first.ok());
    EXPECT_FALSE(*first);
    EXPECT_FALSE(std::filesystem::exists(dir / kRuleCacheKeyFile));

    ASSERT_TRUE(save_local_seo_rule_cache(dir, "rules \xE2\x9C\x93").ok());
    struct stat info {};
    ASSERT_EQ(::stat((dir / kRuleCacheKeyFile).c_str(), &info), 0);
    // The mask removes the file type bits, leaving the permissions: read and write for the owner
    // alone. The 32 bytes checked next are the length of an AES-256 key.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 32);
    const std::string sealed = bytes_of(dir / kRuleCacheFile);
    // The extra 28 bytes are a 12-byte nonce and the 16-byte GCM tag. The text has 9 bytes, as the
    // check mark takes three, so the file has 37.
    EXPECT_EQ(sealed.size(), std::string("rules \xE2\x9C\x93").size() + 28);
    EXPECT_EQ(**load_local_seo_rule_cache(dir), "rules \xE2\x9C\x93");

    ASSERT_TRUE(save_local_seo_rule_cache(dir, "rules \xE2\x9C\x93").ok());
    // Same text and same key, yet different bytes: each save needs a new nonce, because GCM loses
    // its protection when one is used twice with a key.
    EXPECT_NE(bytes_of(dir / kRuleCacheFile), sealed);
    EXPECT_FALSE(std::filesystem::exists(dir / "seo-audit-rules.cache.tmp"));
    EXPECT_FALSE(std::filesystem::exists(dir / ".seo-audit-rules.key.tmp"));

    ASSERT_TRUE(save_local_seo_rule_cache(dir, "").ok());
    EXPECT_EQ(bytes_of(dir / kRuleCacheFile).size(), 28u);
    auto empty = load_local_seo_rule_cache(dir);
    // A stored empty text must stay distinct from no cache at all, hence the check for a filled
    // optional before its value.
    ASSERT_TRUE(empty.ok() && *empty);
    EXPECT_EQ(**empty, "");
}

TEST(SeoRuleCache, DamagedFilesAndKeysGiveTheirMessages) {
    ScratchDir scratch;
    const auto dir = scratch.path();
    ASSERT_TRUE(save_local_seo_rule_cache(dir, "payload").ok());
    const std::string good = bytes_of(dir / kRuleCacheFile);
    // The file is 7 + 28 = 35 bytes. One bit is flipped at every position in turn, so nonce,
    // ciphertext and tag are each shown to be covered by authentication.
    for (size_t at = 0; at < good.size(); ++at) {
        std::string flipped = good;
        flipped[at] = static_cast<char>(flipped[at] ^ 0x01);
        write_bytes(dir / kRuleCacheFile, flipped);
        EXPECT_EQ(load_local_seo_rule_cache(dir).message(), "Decrypt SEO rule cache") << at;
    }
    // Twelve bytes hold at most a nonce and count as no cache; twenty bytes hold something to
    // open, though less than a whole tag, and fail as a decryption.
    write_bytes(dir / kRuleCacheFile, good.substr(0, 12));
    EXPECT_FALSE(*load_local_seo_rule_cache(dir));
    write_bytes(dir / kRuleCacheFile, good.substr(0, 20));
    EXPECT_EQ(load_local_seo_rule_cache(dir).message(), "Decrypt SEO rule cache");

    // A lost key: a new one is made and the old cache no longer opens; a save works again.
    write_bytes(dir / kRuleCacheFile, good);
    std::filesystem::remove(dir / kRuleCacheKeyFile);
    EXPECT_EQ(load_local_seo_rule_cache(dir).message(), "Decrypt SEO rule cache");
    EXPECT_TRUE(std::filesystem::exists(dir / kRuleCacheKeyFile));
    ASSERT_TRUE(save_local_seo_rule_cache(dir, "again").ok());
    EXPECT_EQ(**load_local_seo_rule_cache(dir), "again");

    write_bytes(dir / kRuleCacheKeyFile, std::string(33, 'k'));
    EXPECT_EQ(save_local_seo_rule_cache(dir, "x").message(), "SEO rule cache key has an invalid length");
    EXPECT_EQ(load_local_seo_rule_cache(dir).message(), "SEO rule cache key has an invalid length");
    // A key of the wrong length is reported and left as found, not replaced by a new one.
    EXPECT_EQ(bytes_of(dir / kRuleCacheKeyFile).size(), 33u);
    std::filesystem::remove(dir / kRuleCacheFile);
    // With no cache file the load answers "nothing cached" although the key is still unusable, so
    // the key matters only when there is something to open.
    EXPECT_FALSE(*load_local_seo_rule_cache(dir));
}

TEST(SeoRuleCache, SizeLimitAndInvalidUtf8) {
    ScratchDir scratch;
    const auto dir = scratch.path();
    // The size is checked before the key is made, so a refused text leaves no key file. The limit
    // itself is allowed, and it applies to the text: the sealed file is 28 bytes longer and must
    // still load.
    EXPECT_EQ(save_local_seo_rule_cache(dir, std::string(kRuleCacheLimit + 1, 'a')).message(),
              "SEO rule cache exceeds the 4 MB safety limit");
    EXPECT_FALSE(std::filesystem::exists(dir / kRuleCacheKeyFile));
    ASSERT_TRUE(save_local_seo_rule_cache(dir, std::string(kRuleCacheLimit, 'a')).ok());
    EXPECT_EQ((*load_local_seo_rule_cache(dir))->size(), kRuleCacheLimit);

    // A cache sealed with the right key around bytes that are not UTF-8.
    const std::string key = bytes_of(dir / kRuleCacheKeyFile);
    crypto::AesKey aes{};
    std::memcpy(aes.data(), key.data(), aes.size());
    crypto::GcmNonce nonce{};
    auto sealed = crypto::aes256_gcm_seal(aes, nonce, "\xFF\xFE");
    ASSERT_TRUE(sealed.ok());
    // Rebuilds the file layout by hand: nonce first, then ciphertext with tag. The prefix has to
    // equal the nonce used for sealing, or the load would stop at decryption and never reach the
    // UTF-8 check.
    write_bytes(dir / kRuleCacheFile, std::string(12, '\0') + *sealed);
    EXPECT_EQ(load_local_seo_rule_cache(dir).message(), "SEO rule cache is invalid UTF-8");
}

TEST(SeoRuleCache, FileSystemFailuresNameTheirStep) {
    // A directory where a file belongs makes each step fail, whoever runs the test.
    struct Case {
        const char* directory;
        bool save;
        const char* message;
    };
    const Case cases[] = {
        {".seo-audit-rules.key.tmp", true, "Write rule cache key: Is a directory"},
        {".seo-audit-rules.key", true, "Install rule cache key: Is a directory"},
        {"seo-audit-rules.cache.tmp", true, "Write SEO rule cache: Is a directory"},
        {"seo-audit-rules.cache", true, "Install SEO rule cache: Is a directory"},
        {"seo-audit-rules.cache", false, "Read SEO rule cache: Is a directory"},
    };
    for (const Case& c : cases) {
        ScratchDir scratch;
        // The child keeps the directory from being empty, so it cannot be cleared away by a plain
        // remove before the step under test.
        std::filesystem::create_directories(scratch.path() / c.directory / "inside");
        const std::string message = c.save ? save_local_seo_rule_cache(scratch.path(), "x").message()
                                           : load_local_seo_rule_cache(scratch.path()).message();
        EXPECT_EQ(message, c.message) << c.directory;
    }
}

}  // namespace
}  // namespace lk::tools
