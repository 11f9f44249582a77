#include "platform/crypto/siphash.h"

#include <cstring>

namespace lk::crypto {

namespace {

inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

inline uint64_t load_le64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// The hasher works on a stream of bytes so that the standard text hash can append its final
// 0xFF without copying the text.
class Sip13 {
public:
    explicit Sip13(const SipKey& key) {
        uint64_t k0 = load_le64(key.data());
        uint64_t k1 = load_le64(key.data() + 8);
        v0_ = k0 ^ 0x736f6d6570736575ULL;
        v1_ = k1 ^ 0x646f72616e646f6dULL;
        v2_ = k0 ^ 0x6c7967656e657261ULL;
        v3_ = k1 ^ 0x7465646279746573ULL;
    }

    void update(const uint8_t* p, size_t n) {
        total_ += n;
        if (filled_) {
            while (n && filled_ < 8) {
                buf_[filled_++] = *p++;
                --n;
            }
            if (filled_ < 8) return;
            block(load_le64(buf_));
            filled_ = 0;
        }
        while (n >= 8) {
            block(load_le64(p));
            p += 8;
            n -= 8;
        }
        std::memcpy(buf_, p, n);
        filled_ = n;
    }

    uint64_t finish() {
        uint64_t b = static_cast<uint64_t>(total_ & 0xff) << 56;
        for (size_t i = 0; i < filled_; ++i) b |= static_cast<uint64_t>(buf_[i]) << (8 * i);
        block(b);
        v2_ ^= 0xff;
        round();
        round();
        round();
        return v0_ ^ v1_ ^ v2_ ^ v3_;
    }

private:
    void round() {
        v0_ += v1_; v1_ = rotl(v1_, 13); v1_ ^= v0_; v0_ = rotl(v0_, 32);
        v2_ += v3_; v3_ = rotl(v3_, 16); v3_ ^= v2_;
        v0_ += v3_; v3_ = rotl(v3_, 21); v3_ ^= v0_;
        v2_ += v1_; v1_ = rotl(v1_, 17); v1_ ^= v2_; v2_ = rotl(v2_, 32);
    }
    void block(uint64_t m) {
        v3_ ^= m;
        round();
        v0_ ^= m;
    }

    uint64_t v0_, v1_, v2_, v3_;
    uint8_t buf_[8] = {};
    size_t filled_ = 0;
    uint64_t total_ = 0;
};

}  // namespace

uint64_t siphash13(const SipKey& key, std::string_view bytes) {
    Sip13 h(key);
    h.update(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return h.finish();
}

uint64_t standard_text_hash(std::string_view text) {
    Sip13 h(SipKey{});
    h.update(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    const uint8_t end = 0xFF;
    h.update(&end, 1);
    return h.finish();
}

}  // namespace lk::crypto
