#include "lib/crawler/key_table.h"

#include <cstring>
#include <random>

namespace lk::crawler {

namespace {

constexpr size_t kInitialSlots = 1024;  // a power of two
constexpr unsigned kBlockShift = 20;
constexpr size_t kBlockBytes = size_t{1} << kBlockShift;  // texts are copied into blocks of 1 MiB

size_t varint_size(size_t n) {
    size_t bytes = 1;
    while (n >= 0x80) {
        n >>= 7;
        ++bytes;
    }
    return bytes;
}

}  // namespace

KeyTable::KeyTable() : slots_(kInitialSlots) {
    // Block 0 holds no text, so position 0 can mark a free slot.
    blocks_.push_back(std::make_unique<char[]>(1));
    std::random_device random;
    for (size_t i = 0; i < key_.size(); i += 4) {
        const uint32_t word = random();
        std::memcpy(key_.data() + i, &word, 4);
    }
}

std::string_view KeyTable::text_at(uint64_t where) const {
    const unsigned char* at = reinterpret_cast<const unsigned char*>(blocks_[where >> kBlockShift].get()) +
                              (where & (kBlockBytes - 1));
    size_t length = 0;
    for (unsigned shift = 0;; shift += 7) {
        const unsigned char byte = *at++;
        length |= static_cast<size_t>(byte & 0x7f) << shift;
        if (!(byte & 0x80)) break;
    }
    return std::string_view(reinterpret_cast<const char*>(at), length);
}

size_t KeyTable::find(std::string_view text, uint64_t hash) const {
    const size_t mask = slots_.size() - 1;
    const uint32_t tag = static_cast<uint32_t>(hash);
    // The slot comes from the hash's high bits, the tag from its low ones, so texts that share a
    // slot seldom share a tag.
    for (size_t i = static_cast<size_t>(hash >> 32) & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (!slot.where) return i;
        if (slot.hash == tag && text_at(slot.where) == text) return i;
    }
}

uint64_t KeyTable::copy(std::string_view text) {
    const size_t need = varint_size(text.size()) + text.size();
    uint64_t where = 0;
    char* at = nullptr;
    if (need > kBlockBytes / 4) {
        // A long text gets a block of its own, so the shared block's rest is not wasted.
        blocks_.push_back(std::make_unique<char[]>(need));
        where = static_cast<uint64_t>(blocks_.size() - 1) << kBlockShift;
        at = blocks_.back().get();
    } else {
        if (shared_block_ == SIZE_MAX || block_used_ + need > kBlockBytes) {
            blocks_.push_back(std::make_unique<char[]>(kBlockBytes));
            shared_block_ = blocks_.size() - 1;
            block_used_ = 0;
        }
        where = (static_cast<uint64_t>(shared_block_) << kBlockShift) | block_used_;
        at = blocks_[shared_block_].get() + block_used_;
        block_used_ += need;
    }
    size_t n = text.size();
    while (n >= 0x80) {
        *at++ = static_cast<char>((n & 0x7f) | 0x80);
        n >>= 7;
    }
    *at++ = static_cast<char>(n);
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    return where;
}

void KeyTable::grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (!slot.where) continue;
        size_t i = static_cast<size_t>(hash_of(text_at(slot.where)) >> 32) & mask;
        while (slots_[i].where) i = (i + 1) & mask;
        slots_[i] = slot;
    }
}

uint32_t& KeyTable::counter(std::string_view text, bool* added) {
    const uint64_t hash = hash_of(text);
    size_t i = find(text, hash);
    if (slots_[i].where) {
        if (added) *added = false;
        return slots_[i].counter;
    }
    // At most 70 % of the slots in use keeps linear probing short.
    if ((size_ + 1) * 10 > slots_.size() * 7) {
        grow();
        i = find(text, hash);
    }
    Slot& slot = slots_[i];
    slot.where = copy(text);
    slot.hash = static_cast<uint32_t>(hash);
    slot.counter = 0;
    ++size_;
    if (added) *added = true;
    return slot.counter;
}

uint32_t KeyTable::count(std::string_view text) const {
    const Slot& slot = slots_[find(text, hash_of(text))];
    return slot.where ? slot.counter : 0;
}

bool KeyTable::contains(std::string_view text) const { return slots_[find(text, hash_of(text))].where != 0; }

}  // namespace lk::crawler
