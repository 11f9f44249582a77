#include "lib/crawler/key_table.h"

#include <cstring>
#include <random>

namespace lk::crawler {

namespace {

constexpr size_t kInitialSlots = 1024;        // a power of two
constexpr size_t kBlockBytes = size_t{1} << 20;  // texts are copied into blocks of 1 MiB

}  // namespace

KeyTable::KeyTable() : slots_(kInitialSlots) {
    std::random_device random;
    for (size_t i = 0; i < key_.size(); i += 4) {
        const uint32_t word = random();
        std::memcpy(key_.data() + i, &word, 4);
    }
}

size_t KeyTable::find(std::string_view text, uint64_t hash) const {
    const size_t mask = slots_.size() - 1;
    for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (!slot.data) return i;
        if (slot.hash == hash && slot.length == text.size() && std::memcmp(slot.data, text.data(), text.size()) == 0)
            return i;
    }
}

const char* KeyTable::copy(std::string_view text) {
    // Every slot in use points somewhere, the empty text included.
    static const char kEmpty = 0;
    if (text.empty()) return &kEmpty;
    if (text.size() > kBlockBytes / 4) {
        // A long text gets a block of its own, so the shared block's rest is not wasted.
        blocks_.push_back(std::make_unique<char[]>(text.size()));
        std::memcpy(blocks_.back().get(), text.data(), text.size());
        return blocks_.back().get();
    }
    if (block_left_ < text.size()) {
        blocks_.push_back(std::make_unique<char[]>(kBlockBytes));
        block_free_ = blocks_.back().get();
        block_left_ = kBlockBytes;
    }
    char* at = block_free_;
    std::memcpy(at, text.data(), text.size());
    block_free_ += text.size();
    block_left_ -= text.size();
    return at;
}

void KeyTable::grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (!slot.data) continue;
        size_t i = static_cast<size_t>(slot.hash) & mask;
        while (slots_[i].data) i = (i + 1) & mask;
        slots_[i] = slot;
    }
}

uint64_t& KeyTable::counter(std::string_view text, bool* added) {
    const uint64_t hash = hash_of(text);
    size_t i = find(text, hash);
    if (slots_[i].data) {
        if (added) *added = false;
        return slots_[i].counter;
    }
    // At most 70 % of the slots in use keeps linear probing short.
    if ((size_ + 1) * 10 > slots_.size() * 7) {
        grow();
        i = find(text, hash);
    }
    Slot& slot = slots_[i];
    slot.hash = hash;
    slot.data = copy(text);
    slot.length = text.size();
    slot.counter = 0;
    ++size_;
    if (added) *added = true;
    return slot.counter;
}

uint64_t KeyTable::count(std::string_view text) const {
    const Slot& slot = slots_[find(text, hash_of(text))];
    return slot.data ? slot.counter : 0;
}

bool KeyTable::contains(std::string_view text) const { return slots_[find(text, hash_of(text))].data != nullptr; }

}  // namespace lk::crawler
