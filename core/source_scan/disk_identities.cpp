// Both tables take one pass over the scanned list, made only when a decision first asks.
#include "core/source_scan/disk_identities.hpp"

namespace source_scan {

bool DiskIdentities::SameFacts::operator()(const FileStat& a, const FileStat& b) const {
    return a.ino == b.ino && a.size == b.size && a.mtime == b.mtime;
}

std::size_t DiskIdentities::FactsHash::operator()(const FileStat& f) const {
    std::uint64_t h = f.ino * 0x9e3779b97f4a7c15ULL;
    h ^= f.size + 0x632be59bd9b4e019ULL + (h << 6) + (h >> 2);
    h ^= std::uint64_t(f.mtime) + 0x85ebca6bULL + (h << 6) + (h >> 2);
    return std::size_t(h);
}

DiskIdentities::DiskIdentities(const KnownIndex& index, const std::vector<ScannedFile>& files)
    : index_(index), files_(files) {}

bool DiskIdentities::in_place(const KnownFile& stored) {
    if (!in_place_) {
        in_place_.emplace(index_.size(), false);
        for (const ScannedFile& f : files_) {
            const KnownFile* at = index_.at_path(f.path);
            // Path, time and size make it the stored photo, whatever number it now has (a save
            // through a new file renamed over it gives it another).
            if (at != nullptr && at->size == f.stat.size && at->mtime == f.stat.mtime)
                (*in_place_)[index_.position(*at)] = true;
        }
    }
    return (*in_place_)[index_.position(stored)];
}

const KnownFile* DiskIdentities::moved_from(const ScannedFile& file,
                                            const std::vector<bool>& matched) {
    if (file.stat.ino == 0) return nullptr;
    return index_.with_facts(file.stat.ino, file.stat.size, file.stat.mtime, file.stat.birth_ns,
                             [&](const KnownFile& k) {
                                 return !matched[index_.position(k)] && k.path != file.path &&
                                        !in_place(k);
                             });
}

bool DiskIdentities::moved_away(const KnownFile& stored) {
    if (stored.ino == 0) return false;
    if (!on_disk_) {
        on_disk_.emplace();
        on_disk_->reserve(files_.size());
        for (const ScannedFile& f : files_) {
            if (f.stat.ino != 0) on_disk_->insert(f.stat);
        }
    }
    const auto found = on_disk_->find(FileStat{stored.mtime, stored.size, stored.ino});
    return found != on_disk_->end() && births_agree(found->birth_ns, stored.birth_ns);
}

} // namespace source_scan
