#pragma once
// A set of texts with a 32-bit counter each, kept compact for crawls of millions of URLs: every
// text is copied once into blocks of 1 MiB behind its length, and the table holds a 16-byte slot
// per text (where it lives, 32 bits of its hash, its counter) in one open-addressed array. A
// node-based set of strings spends about 80 bytes a text besides the text, and an allocation.
//
// The hash is SipHash-1-3 under a key drawn when the table is made, so texts from the web
// cannot be chosen to collide: every lookup costs the text's length plus a few probes. Texts are
// compared in full whenever their hashes agree, so two texts are never taken for one.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/crypto/siphash.h"

namespace lk::crawler {

class KeyTable {
public:
    KeyTable();

    // The counter of `text`, added (at 0) when the table does not hold it yet; `added` tells
    // which. The reference stays valid until the next call that adds a text.
    uint32_t& counter(std::string_view text, bool* added = nullptr);
    // Adds `text`; false when it was there already.
    bool insert(std::string_view text) {
        bool added = false;
        (void)counter(text, &added);
        return added;
    }
    // The counter of `text`, 0 when the table does not hold it.
    uint32_t count(std::string_view text) const;
    bool contains(std::string_view text) const;
    size_t size() const { return size_; }

private:
    // A slot names its text by where it lives: block << kBlockShift | offset in the block. The
    // text starts with its length (7 bits a byte, the high bit set while more follow).
    struct Slot {
        uint64_t where = 0;   // 0: free (block 0 holds no text)
        uint32_t hash = 0;    // the hash's low 32 bits, compared before the text
        uint32_t counter = 0;
    };
    static_assert(sizeof(Slot) == 16);

    uint64_t hash_of(std::string_view text) const { return crypto::siphash13(key_, text); }
    std::string_view text_at(uint64_t where) const;
    size_t find(std::string_view text, uint64_t hash) const;  // the slot holding text, or a free one
    uint64_t copy(std::string_view text);
    void grow();

    crypto::SipKey key_{};
    std::vector<Slot> slots_;
    size_t size_ = 0;
    std::vector<std::unique_ptr<char[]>> blocks_;
    size_t block_used_ = 0;  // bytes used in the last shared block
    size_t shared_block_ = SIZE_MAX;  // the block new short texts go into
};

}  // namespace lk::crawler
