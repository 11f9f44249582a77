#include "platform/crypto/siphash.h"

#include <gtest/gtest.h>

#include <string>

namespace lk::crypto {
namespace {

TEST(SipHash13, StandardTextHash) {
    EXPECT_EQ(standard_text_hash("abc"), 0xef09e0f4895a251dULL);
    EXPECT_EQ(standard_text_hash(""), 0x30406ea523c53def);
    // The same as hashing the bytes with 0xFF appended under the zero key.
    EXPECT_EQ(siphash13(SipKey{}, "abc\xff"), 0xef09e0f4895a251dULL);
    EXPECT_EQ(siphash13(SipKey{}, "\xff"), 0x30406ea523c53defULL);
}

TEST(SipHash13, BlockBoundariesAndKey) {
    // Lengths around the 8-byte block size hash the same whether the final 0xFF joins a
    // partial block or starts a new one.
    for (size_t n = 0; n <= 24; ++n) {
        std::string text(n, 'x');
        EXPECT_EQ(standard_text_hash(text), siphash13(SipKey{}, text + "\xff")) << n;
    }
    SipKey key{};
    for (int i = 0; i < 16; ++i) key[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    EXPECT_NE(siphash13(key, "abc"), siphash13(SipKey{}, "abc"));
    EXPECT_NE(standard_text_hash("abc"), standard_text_hash("abd"));
}

}  // namespace
}  // namespace lk::crypto
