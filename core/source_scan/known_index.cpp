// Linear probing over tables of positions, twice as many slots as photos: one allocation per
// table and no node per photo, which matters at 100,000 stored photos.
#include "core/source_scan/known_index.hpp"

#include <bit>
#include <functional>

namespace source_scan {

namespace {

std::uint64_t known_mix(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return x;
}

std::uint64_t known_path_hash(std::string_view path) {
    return known_mix(std::hash<std::string_view>{}(path));
}

} // namespace

KnownIndex::KnownIndex(const std::vector<KnownFile>& known) : known_(&known) {
    const std::uint64_t slots = std::bit_ceil(std::uint64_t(known.size()) * 2 + 2);
    mask_ = slots - 1;
    path_slots_.assign(slots, empty_slot);
    ino_slots_.assign(slots, empty_slot);
    earlier_same_ino_.assign(known.size(), empty_slot);
    for (std::uint32_t i = 0; i < known.size(); ++i) {
        const KnownFile& k = known[i];
        // The first stored photo of a path stands for it.
        for (std::uint64_t s = known_path_hash(k.path) & mask_;; s = (s + 1) & mask_) {
            const std::uint32_t at = path_slots_[s];
            if (at == empty_slot) {
                path_slots_[s] = i;
                break;
            }
            if (known[at].path == k.path) break;
        }
        if (k.ino == 0) continue;
        // A later photo of the same identity takes the slot; the earlier one stays reachable.
        for (std::uint64_t s = known_mix(k.ino) & mask_;; s = (s + 1) & mask_) {
            const std::uint32_t at = ino_slots_[s];
            if (at == empty_slot) {
                ino_slots_[s] = i;
                break;
            }
            if (known[at].ino == k.ino) {
                earlier_same_ino_[i] = at;
                ino_slots_[s] = i;
                break;
            }
        }
    }
}

const KnownFile* KnownIndex::at_path(std::string_view path) const {
    for (std::uint64_t s = known_path_hash(path) & mask_;; s = (s + 1) & mask_) {
        const std::uint32_t at = path_slots_[s];
        if (at == empty_slot) return nullptr;
        if ((*known_)[at].path == path) return &(*known_)[at];
    }
}

const KnownFile* KnownIndex::with_ino(std::uint64_t ino) const {
    if (ino == 0) return nullptr;
    for (std::uint64_t s = known_mix(ino) & mask_;; s = (s + 1) & mask_) {
        const std::uint32_t at = ino_slots_[s];
        if (at == empty_slot) return nullptr;
        if ((*known_)[at].ino == ino) return &(*known_)[at];
    }
}

bool KnownIndex::has_facts(std::uint64_t ino, std::uint64_t size, std::int64_t mtime) const {
    const KnownFile* k = with_ino(ino);
    while (k != nullptr) {
        if (k->size == size && k->mtime == mtime) return true;
        const std::uint32_t earlier = earlier_same_ino_[position(*k)];
        k = earlier == empty_slot ? nullptr : &(*known_)[earlier];
    }
    return false;
}

} // namespace source_scan
