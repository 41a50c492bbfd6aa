// The photos of a catalog already stored, by global id, as a catalog scan's selection looks
// them up once per catalog row.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace server {

/// A stored photo of the catalog as the selection sees it.
struct KnownLrcatPhoto {
    std::optional<std::string> develop_sig;
    std::optional<std::string> preview_digest;
};

/// id_global -> stored photo: the entries in one list and a linear-probing table of their
/// positions tagged by hash, twice as many slots as entries, so a look-up (a miss above all)
/// touches one slot and at most one entry instead of a chain of map nodes.
class KnownLrcatPhotos {
public:
    using Entry = std::pair<std::string, KnownLrcatPhoto>;

    KnownLrcatPhotos() = default;
    /// Of two entries with the same id the first one is kept (as a map's initialiser does).
    KnownLrcatPhotos(std::initializer_list<Entry> entries);

    /// The entry of `id`, added empty when missing.
    KnownLrcatPhoto& operator[](std::string_view id);
    /// The entry of `id`, or nullptr.
    const KnownLrcatPhoto* find(std::string_view id) const;
    bool contains(std::string_view id) const { return find(id) != nullptr; }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

private:
    /// The slot holding `id`, or the empty slot where it would go.
    std::size_t slot_of(std::string_view id, std::uint64_t hash) const;
    void grow();

    std::vector<Entry> entries_;
    std::vector<std::uint64_t> slots_; ///< hash tag in the high half, position + 1 below; 0 empty
};

} // namespace server
