#pragma once
// A list of row positions that never go down, as a crawl being stored gathers them (the rows of
// every tab, label and segment). Each is kept as its distance from the one before, in a varint:
// a tab's rows mostly follow one another, so a position takes one byte or two where a uint64_t
// took eight, and a million-row crawl's twenty-odd memberships a row are tens of megabytes
// instead of hundreds.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

namespace lk::storage {

class PositionList {
public:
    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = uint64_t;
        using difference_type = std::ptrdiff_t;
        using pointer = const uint64_t*;
        using reference = uint64_t;

        uint64_t operator*() const { return value_; }
        const_iterator& operator++() {
            read();
            return *this;
        }
        void operator++(int) { read(); }
        bool operator==(const const_iterator& other) const { return at_ == other.at_ && done_ == other.done_; }

    private:
        friend class PositionList;
        const_iterator(const uint8_t* at, const uint8_t* end) : at_(at), end_(end) { read(); }
        explicit const_iterator(const uint8_t* end) : at_(end), end_(end), done_(true) {}
        void read() {
            if (at_ == end_) {
                done_ = true;
                return;
            }
            uint64_t gap = 0;
            for (int shift = 0;; shift += 7) {
                const uint8_t byte = *at_++;
                gap |= static_cast<uint64_t>(byte & 0x7f) << shift;
                if ((byte & 0x80) == 0) break;
            }
            value_ += gap;
        }
        const uint8_t* at_;
        const uint8_t* end_;
        uint64_t value_ = 0;
        bool done_ = false;
    };

    // Positions are kept in the order added, a row counted twice in one list twice. Ascending
    // ones are the compact case; one below the one before still reads back (the distance wraps
    // around), in ten bytes.
    void push_back(uint64_t position) {
        uint64_t gap = position - last_;
        last_ = position;
        ++size_;
        while (gap >= 0x80) {
            bytes_.push_back(static_cast<uint8_t>(gap | 0x80));
            gap >>= 7;
        }
        bytes_.push_back(static_cast<uint8_t>(gap));
    }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const_iterator begin() const { return {bytes_.data(), bytes_.data() + bytes_.size()}; }
    const_iterator end() const { return const_iterator(bytes_.data() + bytes_.size()); }
    std::vector<uint64_t> to_vector() const { return std::vector<uint64_t>(begin(), end()); }
    // The bytes held (for tests of what a crawl's lists cost).
    size_t encoded_bytes() const { return bytes_.size(); }

    bool operator==(const PositionList& other) const = default;

private:
    std::vector<uint8_t> bytes_;
    uint64_t last_ = 0;
    size_t size_ = 0;
};

}  // namespace lk::storage
