// Distinct keys numbered in the order they are first seen, looked up by open addressing over a
// table of hash tags: what the column-wise list writers ask millions of times per answer (a
// photo, a text, an index list), without a map node or a copied key per entry.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace server {

/// A quick 64-bit hash of a byte range, for look-up tables over the library's own texts.
inline std::uint64_t hash_bytes(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ (size * 0xFF51AFD7ED558CCDULL);
    auto mix = [](std::uint64_t x) {
        x *= 0xBF58476D1CE4E5B9ULL;
        return x ^ (x >> 31);
    };
    for (; size >= 8; p += 8, size -= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        h = mix(h ^ word);
    }
    if (size > 0) {
        std::uint64_t word = 0;
        for (std::size_t k = 0; k < size; ++k)
            word |= static_cast<std::uint64_t>(p[k]) << (8 * k);
        h = mix(h ^ word);
    }
    h ^= h >> 33;
    h *= 0x94D049BB133111EBULL;
    return h ^ (h >> 29);
}

/// The same for one whole number.
inline std::uint64_t hash_whole(std::uint64_t value) {
    value ^= value >> 30;
    value *= 0xBF58476D1CE4E5B9ULL;
    value ^= value >> 27;
    value *= 0x94D049BB133111EBULL;
    return value ^ (value >> 31);
}

/// Positions 0, 1, 2 ... of distinct keys, in first-seen order. The keys stay with the caller
/// (usually a list in the same order); the table keeps their hashes and, at twice as many slots
/// as keys, a tag and position per slot, so that a look-up touches one slot and one key.
class SeenPositions {
public:
    /// Forgets every key; the room stays, for the next chunk of the same kind.
    void clear() {
        if (count_ == 0) return;
        std::fill(slots_.begin(), slots_.end(), Slot{});
        hashes_.clear();
        count_ = 0;
    }

    std::size_t size() const { return count_; }

    /// The position of the key of `hash` for which `same(position)` holds; when there is none,
    /// the key is added at position size() and the second member is true.
    template <class Same>
    std::pair<std::uint32_t, bool> find_or_add(std::uint64_t hash, Same&& same) {
        if (2 * (count_ + 1) > slots_.size()) grow();
        const std::size_t mask = slots_.size() - 1;
        const auto tag = static_cast<std::uint32_t>(hash >> 32);
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            Slot& slot = slots_[i];
            if (slot.position_plus_one == 0) {
                slot = {tag, static_cast<std::uint32_t>(count_ + 1)};
                hashes_.push_back(hash);
                return {static_cast<std::uint32_t>(count_++), true};
            }
            if (slot.tag == tag && same(slot.position_plus_one - 1))
                return {slot.position_plus_one - 1, false};
        }
    }

private:
    struct Slot {
        std::uint32_t tag = 0;
        std::uint32_t position_plus_one = 0; // 0: empty
    };

    void grow() {
        slots_.assign(std::max<std::size_t>(64, 2 * slots_.size()), Slot{});
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t p = 0; p < count_; ++p) {
            std::size_t i = hashes_[p] & mask;
            while (slots_[i].position_plus_one != 0) i = (i + 1) & mask;
            slots_[i] = {static_cast<std::uint32_t>(hashes_[p] >> 32),
                         static_cast<std::uint32_t>(p + 1)};
        }
    }

    std::vector<Slot> slots_;
    std::vector<std::uint64_t> hashes_; // by position, to place the keys again when growing
    std::size_t count_ = 0;
};

} // namespace server
