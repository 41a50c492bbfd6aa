// Linear probing over tables of (hash tag, position), twice as many slots as photos: one
// allocation per table and no node per photo, which matters at 100,000 stored photos.
#include "core/source_scan/known_index.hpp"

#include <bit>
#include <functional>

namespace source_scan {

namespace {

// Low bits of the result choose a slot and the high 32 bits become the tag, so both halves must
// vary. Unmixed small inode numbers would all have a zero tag.
std::uint64_t known_mix(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return x;
}

std::uint64_t known_path_hash(std::string_view path) {
    return known_mix(std::hash<std::string_view>{}(path));
}

// Hash 0xAABBCCDD11223344 with position 5 packs to 0xAABBCCDD00000005; positions must therefore
// fit in 32 bits.
std::uint64_t known_entry(std::uint64_t hash, std::uint32_t position) {
    return (hash & 0xffffffff00000000ULL) | position;
}

// Equal tags are only a hint, as different keys can share one; each caller goes on to compare the
// full path or number.
bool known_tag_matches(std::uint64_t entry, std::uint64_t hash) {
    return (entry >> 32) == (hash >> 32);
}

std::uint32_t known_position(std::uint64_t entry) {
    return std::uint32_t(entry);
}

} // namespace

// Only a pointer to the list is kept, so the list must outlive the index and stay unchanged: the
// tables hold positions in it.
KnownIndex::KnownIndex(const std::vector<KnownFile>& known) : known_(&known) {
    // Three photos give 8 slots and none gives 2. The power of two lets the mask wrap a probe, and
    // at least half the slots stay empty, so every probe loop ends.
    const std::uint64_t slots = std::bit_ceil(std::uint64_t(known.size()) * 2 + 2);
    mask_ = slots - 1;
    path_slots_.assign(slots, empty_entry);
    ino_slots_.assign(slots, empty_entry);
    earlier_same_ino_.assign(known.size(), empty_slot);
    first_at_path_.assign(known.size(), false);
    for (std::uint32_t i = 0; i < known.size(); ++i) {
        const KnownFile& k = known[i];
        // The first stored photo of a path stands for it.
        const std::uint64_t path_hash = known_path_hash(k.path);
        for (std::uint64_t s = path_hash & mask_;; s = (s + 1) & mask_) {
            const std::uint64_t entry = path_slots_[s];
            if (entry == empty_entry) {
                path_slots_[s] = known_entry(path_hash, i);
                first_at_path_[i] = true;
                break;
            }
            // A repeated path adds no entry and keeps its first_at_path_ flag false.
            if (known_tag_matches(entry, path_hash) && known[known_position(entry)].path == k.path)
                break;
        }
        if (k.ino == 0) continue;
        // A later photo of the same identity takes the slot; the earlier one stays reachable.
        const std::uint64_t ino_hash = known_mix(k.ino);
        for (std::uint64_t s = ino_hash & mask_;; s = (s + 1) & mask_) {
            const std::uint64_t entry = ino_slots_[s];
            if (entry == empty_entry) {
                ino_slots_[s] = known_entry(ino_hash, i);
                break;
            }
            if (known_tag_matches(entry, ino_hash) && known[known_position(entry)].ino == k.ino) {
                // If photos 2, 5 and 9 share a number, the slot ends at 9, with 9 linked to 5 and
                // 5 to 2. Reusing the slot also adds no filled one.
                earlier_same_ino_[i] = known_position(entry);
                ino_slots_[s] = known_entry(ino_hash, i);
                break;
            }
        }
    }
}

const KnownFile* KnownIndex::at_path(std::string_view path) const {
    const std::uint64_t hash = known_path_hash(path);
    for (std::uint64_t s = hash & mask_;; s = (s + 1) & mask_) {
        const std::uint64_t entry = path_slots_[s];
        // Entries are never removed, so the first empty slot proves the path is not stored.
        if (entry == empty_entry) return nullptr;
        if (!known_tag_matches(entry, hash)) continue;
        const KnownFile& k = (*known_)[known_position(entry)];
        if (k.path == path) return &k;
    }
}

const KnownFile* KnownIndex::at_path_from(std::string_view path, std::size_t hint) const {
    // The flag rejects a later duplicate of the path, so any hint, even a wrong or out-of-range
    // one, gives the same answer as at_path; a good one saves the hashing.
    if (hint < known_->size() && first_at_path_[hint] && (*known_)[hint].path == path)
        return &(*known_)[hint];
    return at_path(path);
}

const KnownFile* KnownIndex::with_ino(std::uint64_t ino) const {
    if (ino == 0) return nullptr;
    const std::uint64_t hash = known_mix(ino);
    for (std::uint64_t s = hash & mask_;; s = (s + 1) & mask_) {
        const std::uint64_t entry = ino_slots_[s];
        if (entry == empty_entry) return nullptr;
        if (!known_tag_matches(entry, hash)) continue;
        const KnownFile& k = (*known_)[known_position(entry)];
        // For a shared number this is the photo latest in the list, unlike at_path, which gives
        // the earliest.
        if (k.ino == ino) return &k;
    }
}

bool KnownIndex::has_facts(std::uint64_t ino, std::uint64_t size, std::int64_t mtime,
                           const std::optional<std::int64_t>& birth_ns) const {
    return with_facts(ino, size, mtime, birth_ns, [](const KnownFile&) { return true; }) !=
           nullptr;
}

} // namespace source_scan
