// Linear probing over (hash tag, position) slots for the stored photos of a catalog.
#include "desktop/lightroom/known_lrcat_photos.hpp"

#include <bit>
#include <functional>

namespace server {
namespace {

constexpr std::uint64_t kTagMask = 0xffffffff00000000ULL;

std::uint64_t id_hash(std::string_view id) {
    std::uint64_t x = std::hash<std::string_view>{}(id);
    // The low bits choose the slot, the high ones tag it: mix both from every input bit.
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return x;
}

} // namespace

KnownLrcatPhotos::KnownLrcatPhotos(std::initializer_list<Entry> entries) {
    for (const Entry& e : entries)
        if (!contains(e.first)) (*this)[e.first] = e.second;
}

std::size_t KnownLrcatPhotos::slot_of(std::string_view id, std::uint64_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = std::size_t(hash) & mask;; s = (s + 1) & mask) {
        const std::uint64_t slot = slots_[s];
        if (slot == 0) return s;
        if ((slot & kTagMask) == (hash & kTagMask) &&
            entries_[std::size_t(slot & ~kTagMask) - 1].first == id)
            return s;
    }
}

void KnownLrcatPhotos::grow() {
    const std::size_t capacity = std::bit_ceil(std::max<std::size_t>(16, entries_.size() * 4));
    slots_.assign(capacity, 0);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const std::uint64_t hash = id_hash(entries_[i].first);
        slots_[slot_of(entries_[i].first, hash)] = (hash & kTagMask) | (i + 1);
    }
}

KnownLrcatPhoto& KnownLrcatPhotos::operator[](std::string_view id) {
    // At most half the slots in use keeps probe runs short.
    if ((entries_.size() + 1) * 2 > slots_.size()) grow();
    const std::uint64_t hash = id_hash(id);
    const std::size_t s = slot_of(id, hash);
    if (slots_[s] != 0) return entries_[std::size_t(slots_[s] & ~kTagMask) - 1].second;
    entries_.emplace_back(std::string(id), KnownLrcatPhoto{});
    slots_[s] = (hash & kTagMask) | entries_.size();
    return entries_.back().second;
}

const KnownLrcatPhoto* KnownLrcatPhotos::find(std::string_view id) const {
    if (slots_.empty()) return nullptr;
    const std::size_t s = slot_of(id, id_hash(id));
    if (slots_[s] == 0) return nullptr;
    return &entries_[std::size_t(slots_[s] & ~kTagMask) - 1].second;
}

} // namespace server
