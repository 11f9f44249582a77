#pragma once
// A set of texts with a counter each, kept compact for crawls of millions of URLs: every text
// is copied once into large blocks, and the table holds a 32-byte slot per text (its hash, where
// it lives, its counter) in one open-addressed array. A node-based set of strings spends about
// three times that per URL and one allocation each.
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
    uint64_t& counter(std::string_view text, bool* added = nullptr);
    // Adds `text`; false when it was there already.
    bool insert(std::string_view text) {
        bool added = false;
        (void)counter(text, &added);
        return added;
    }
    // The counter of `text`, 0 when the table does not hold it.
    uint64_t count(std::string_view text) const;
    bool contains(std::string_view text) const;
    size_t size() const { return size_; }

private:
    struct Slot {
        uint64_t hash = 0;
        const char* data = nullptr;  // null: the slot is free
        uint64_t length = 0;
        uint64_t counter = 0;
    };
    static_assert(sizeof(Slot) == 32);

    uint64_t hash_of(std::string_view text) const { return crypto::siphash13(key_, text); }
    size_t find(std::string_view text, uint64_t hash) const;  // the slot holding text, or a free one
    const char* copy(std::string_view text);
    void grow();

    crypto::SipKey key_{};
    std::vector<Slot> slots_;
    size_t size_ = 0;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* block_free_ = nullptr;
    size_t block_left_ = 0;
};

}  // namespace lk::crawler
