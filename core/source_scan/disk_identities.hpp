// A file is known again by its identity together with its size, time and birth time: on Linux
// an inode number names a file only while it exists, and a program that saves through a new file
// renamed over the photo frees the number for the next file written in the folder.
#pragma once

#include "core/source_scan/known_index.hpp"
#include "core/source_scan/walk.hpp"

#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

namespace source_scan {

/// The scanned files as the identity look-ups of one plan see them, gathered on first use (a scan
/// where nothing moved or changed gathers nothing).
class DiskIdentities {
public:
    DiskIdentities(const KnownIndex& index, const std::vector<ScannedFile>& files);

    /// The stored photo, not yet `matched`, whose file `file` is: the same identity, size and
    /// time and no other birth time, stored under another path that no longer holds that
    /// file. Null when none.
    const KnownFile* moved_from(const ScannedFile& file, const std::vector<bool>& matched);

    /// Whether a scanned file has `stored`'s identity, size and time and no other birth time:
    /// asked when the file at its stored path changed, so that one lies elsewhere. False
    /// without a stored identity.
    bool moved_away(const KnownFile& stored);

private:
    /// Identity, size and time only: the birth time is compared once found.
    struct FactsHash {
        std::size_t operator()(const FileStat& f) const;
    };
    struct SameFacts {
        bool operator()(const FileStat& a, const FileStat& b) const;
    };

    /// Whether the file at `stored`'s path is still its own.
    bool in_place(const KnownFile& stored);

    const KnownIndex& index_;
    const std::vector<ScannedFile>& files_;
    std::optional<std::vector<bool>> in_place_;
    std::optional<std::unordered_set<FileStat, FactsHash, SameFacts>> on_disk_;
};

} // namespace source_scan
