// Key -> index tables by open addressing for the catalog reader's ids (integers and texts).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace lrcat {

/// A well-mixed hash of an id (ids are often consecutive).
inline std::uint64_t hash_of(std::int64_t key) {
    auto x = static_cast<std::uint64_t>(key);
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ULL;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}
inline std::uint64_t hash_of(std::string_view key) { return std::hash<std::string_view>{}(key); }

/// Key -> value by open addressing, keys and values in flat arrays and at least twice as many
/// slots, each holding an entry's position + 1: no node per entry, one probe a look-up mostly.
template <class Key> class FlatIndex {
public:
    explicit FlatIndex(std::size_t expected = 0) {
        keys_.reserve(expected);
        values_.reserve(expected);
        rehash(expected);
    }
    bool empty() const { return keys_.empty(); }
    /// The value of `key`, or null.
    const std::uint32_t* find(const Key& key) const {
        const std::uint32_t slot = slots_[probe(key)];
        return slot == 0 ? nullptr : &values_[slot - 1];
    }
    /// The value of `key`, added as `value` when absent (true then).
    std::pair<std::uint32_t*, bool> try_emplace(const Key& key, std::uint32_t value) {
        if (2 * (keys_.size() + 1) > slots_.size()) rehash(2 * slots_.size());
        std::uint32_t& slot = slots_[probe(key)];
        if (slot != 0) return {&values_[slot - 1], false};
        keys_.push_back(key);
        values_.push_back(value);
        slot = static_cast<std::uint32_t>(keys_.size());
        return {&values_.back(), true};
    }

private:
    // The slot of `key`, or the empty slot where it would go.
    std::size_t probe(const Key& key) const {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash_of(key) & mask;; i = (i + 1) & mask)
            if (slots_[i] == 0 || keys_[slots_[i] - 1] == key) return i;
    }
    void rehash(std::size_t keys) {
        std::size_t size = 16;
        while (size < 2 * keys) size <<= 1;
        slots_.assign(size, 0);
        const std::size_t mask = size - 1;
        for (std::size_t k = 0; k < keys_.size(); ++k) {
            std::size_t i = hash_of(keys_[k]) & mask;
            while (slots_[i] != 0) i = (i + 1) & mask;
            slots_[i] = static_cast<std::uint32_t>(k + 1);
        }
    }

    std::vector<Key> keys_;
    std::vector<std::uint32_t> values_;
    std::vector<std::uint32_t> slots_;
};

} // namespace lrcat
