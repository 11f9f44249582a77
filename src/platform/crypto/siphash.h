#pragma once
// SipHash-1-3 (one compression round per 8-byte block, three finalisation rounds), the keyed
// 64-bit hash behind the standard text hash.

#include <array>
#include <cstdint>
#include <string_view>

namespace lk::crypto {

using SipKey = std::array<uint8_t, 16>;

// SipHash-1-3 of `bytes` under the 128-bit key `key` (k0 = bytes 0..7, k1 = bytes 8..15, each
// little-endian).
uint64_t siphash13(const SipKey& key, std::string_view bytes);

// SipHash-1-3 with the all-zero key over the text's UTF-8 bytes followed by the byte 0xFF.
uint64_t standard_text_hash(std::string_view text);

}  // namespace lk::crypto
