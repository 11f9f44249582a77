#include "platform/crypto/secrets.h"

#include <gtest/gtest.h>

namespace lk::crypto {
namespace {

TEST(Scrypt, MatchesThePublishedVector) {
    auto key = scrypt("password", "NaCl", {1024, 8, 16, 64});
    ASSERT_TRUE(key.ok()) << key.message();
    EXPECT_EQ(to_hex(*key),
              "fdbabe1c9d3472007856e7190d01e9fe7c6ad7cbc8237830e77376634b373162"
              "2eaf30d92e22a3886ff109279d9830dac727afb94a83ee6d8360cbdfa2cc0640");
}

TEST(PasswordHash, VerifiesOnlyTheRightPasswordAndRefusesMalformedHashes) {
    auto stored = hash_password("correct horse", {1024, 8, 1, 32});
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored->find("correct"), std::string::npos);
    EXPECT_TRUE(verify_password("correct horse", *stored));
    EXPECT_FALSE(verify_password("correct hors", *stored));
    // Two hashes of one password differ (fresh salt).
    EXPECT_NE(*stored, *hash_password("correct horse", {1024, 8, 1, 32}));
    for (const char* bad : {"", "scrypt$1024$8$1$zz$00", "plain$1024$8$1$00$00",
                            "scrypt$1000$8$1$00$00", "scrypt$1073741824$8$1$00$00"}) {
        EXPECT_FALSE(verify_password("x", bad)) << bad;
    }
}

TEST(Sha256, HashesBytes) {
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(random_bytes(32)->size(), 32u);
}

}  // namespace
}  // namespace lk::crypto
