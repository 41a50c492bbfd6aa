// Matching new files against kept-aside photos: two hash look-ups per file, no file opened.
#include "core/source_scan/retired_match.hpp"

#include <string_view>
#include <unordered_map>

namespace source_scan {

// Indexes the kept-aside photos by path and by inode number, then filters `ingest` in one pass: an
// item that claims a photo becomes a move with that photo's `lr_id` and the item's own facts, and
// the rest stay in `ingest`.
std::vector<MoveItem> take_returning(std::vector<IngestItem>& ingest,
                                     const std::vector<RetiredFile>& retired) {
    std::vector<MoveItem> back;
    if (retired.empty() || ingest.empty()) return back;
    std::unordered_map<std::string_view, std::size_t> by_path;
    std::unordered_multimap<std::uint64_t, std::size_t> by_ino;
    for (std::size_t i = 0; i < retired.size(); ++i) {
        // When two entries share a path the first keeps the slot; the later one can be reached
        // only by its number.
        by_path.try_emplace(retired[i].path, i);
        // Zero counts as no number, here and in the look-up, so files without one never match each
        // other.
        if (retired[i].ino != 0) by_ino.emplace(retired[i].ino, i);
    }
    std::vector<bool> taken(retired.size(), false);
    auto same_file = [&](std::size_t i, const IngestItem& item) {
        return !taken[i] && retired[i].size == item.size && retired[i].mtime == item.mtime;
    };
    auto find = [&](const IngestItem& item) -> const RetiredFile* {
        // A path hit whose size or time differs, or that is already taken, still falls through to
        // the number.
        if (const auto at = by_path.find(item.path); at != by_path.end() && same_file(at->second, item)) {
            taken[at->second] = true;
            return &retired[at->second];
        }
        if (item.ino == 0) return nullptr;
        const auto [from, to] = by_ino.equal_range(item.ino);
        for (auto it = from; it != to; ++it) {
            // The number of a file deleted since goes to the next file made.
            if (!same_file(it->second, item) ||
                !births_agree(retired[it->second].birth_ns, item.birth_ns))
                continue;
            taken[it->second] = true;
            return &retired[it->second];
        }
        return nullptr;
    };
    // The predicate marks photos taken as it goes: of two new hard links to one retired file, the
    // first becomes the move and the second stays in `ingest`.
    std::erase_if(ingest, [&](const IngestItem& item) {
        const RetiredFile* found = find(item);
        if (found == nullptr) return false;
        back.push_back(MoveItem{found->lr_id, item.path, item.rel_dir, item.mtime, item.size,
                                item.ino, item.birth_ns, item.mount_top});
        return true;
    });
    return back;
}

} // namespace source_scan
