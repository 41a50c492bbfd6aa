// The stored photos of a folder source held once per scan with the look-ups every step shares:
// by path, by file identity, and by (identity, size, time, birth time).
#pragma once

#include "core/source_scan/file_facts.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace source_scan {

/// One stored photo of the source (a row of `images`); 0 / "" where nothing is stored.
struct KnownFile {
    std::string lr_id;
    std::string path;
    std::int64_t mtime = 0;
    std::uint64_t size = 0;
    std::uint64_t ino = 0;
    std::optional<std::string> sidecar_sig; ///< absent when never recorded
    std::optional<std::string> dop_sig;     ///< absent when never recorded
    bool dxo_pending = false;
    std::optional<std::int64_t> birth_ns; ///< the file's birth time, when stored
    std::string mount_top; ///< where its file system began when last seen; "" when not stored
};

/// Open-addressing tables over a list of stored photos (which must outlive the index and keep
/// its place). Identifiers are unique within a source, as `images.lr_id` is, so a photo is
/// told apart by its position in the list.
class KnownIndex {
public:
    explicit KnownIndex(const std::vector<KnownFile>& known);

    const std::vector<KnownFile>& files() const { return *known_; }
    std::size_t size() const { return known_->size(); }
    /// The position of `file`, which must be an element of `files()`.
    std::size_t position(const KnownFile& file) const {
        return std::size_t(&file - known_->data());
    }

    /// The first stored photo at `path`; null when none.
    const KnownFile* at_path(std::string_view path) const;
    /// `at_path`, trying the stored photo at position `hint` first. A walk mostly meets the
    /// files in the order they were stored, so a caller passing the position after its last
    /// find reads the list in order instead of the table's scattered slots.
    const KnownFile* at_path_from(std::string_view path, std::size_t hint) const;
    /// The last stored photo with the identity `ino` (not 0); null when none.
    const KnownFile* with_ino(std::uint64_t ino) const;
    /// Whether some stored photo has this identity (not 0), size and time and no other birth
    /// time.
    bool has_facts(std::uint64_t ino, std::uint64_t size, std::int64_t mtime,
                   const std::optional<std::int64_t>& birth_ns = std::nullopt) const;
    /// The last stored photo with this identity (not 0), size and time and no other birth time
    /// that `accept` takes; every stored photo of the identity is tried, not only the last.
    template <class Accept>
    const KnownFile* with_facts(std::uint64_t ino, std::uint64_t size, std::int64_t mtime,
                                const std::optional<std::int64_t>& birth_ns,
                                Accept&& accept) const {
        for (const KnownFile* k = with_ino(ino); k != nullptr; k = earlier_same_ino(*k)) {
            if (k->size == size && k->mtime == mtime && births_agree(k->birth_ns, birth_ns) &&
                accept(*k))
                return k;
        }
        return nullptr;
    }
    /// `with_facts` for a file whose birth time is not known.
    template <class Accept>
    const KnownFile* with_facts(std::uint64_t ino, std::uint64_t size, std::int64_t mtime,
                                Accept&& accept) const {
        return with_facts(ino, size, mtime, std::nullopt, std::forward<Accept>(accept));
    }

private:
    static constexpr std::uint32_t empty_slot = UINT32_MAX;
    const KnownFile* earlier_same_ino(const KnownFile& k) const {
        const std::uint32_t earlier = earlier_same_ino_[position(k)];
        return earlier == empty_slot ? nullptr : &(*known_)[earlier];
    }
    /// A slot: the high half of the key's hash above the photo's position (all ones: empty), so
    /// that most probes past other keys never read the photo itself.
    static constexpr std::uint64_t empty_entry = UINT64_MAX;

    const std::vector<KnownFile>* known_;
    std::uint64_t mask_ = 0;
    std::vector<std::uint64_t> path_slots_;
    std::vector<std::uint64_t> ino_slots_;
    /// For each photo with an identity, the previous photo of the same identity (or empty).
    std::vector<std::uint32_t> earlier_same_ino_;
    /// Whether each photo is the first stored at its path (the one `at_path` gives).
    std::vector<bool> first_at_path_;
};

} // namespace source_scan
