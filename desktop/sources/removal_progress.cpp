// The removal progress record and the thumbnail phase.
#include "desktop/sources/removal_progress.hpp"

#include "core/lrcat/safe_lr_id.hpp"
#include "desktop/thumbnails/thumb_files.hpp"

#include <nlohmann/json.hpp>

namespace server {

// Keeps one mutex-guarded progress record that removals overwrite and readers copy, and deletes
// photo thumbnails while publishing to it. The record stays active after the thumbnail phase until
// finish is called.
nlohmann::ordered_json removal_snapshot_json(const RemovalSnapshot& snapshot) {
    nlohmann::ordered_json out;
    out["active"] = snapshot.active;
    out["target"] = snapshot.target;
    out["phase"] = snapshot.phase;
    out["done"] = snapshot.done;
    out["total"] = snapshot.total;
    return out;
}

void RemovalProgress::set(std::string_view target, std::string_view phase, std::uint64_t done,
                          std::uint64_t total) {
    RemovalSnapshot now{true, std::string(target), std::string(phase), done, total};
    std::function<void(const RemovalSnapshot&)> observer;
    {
        std::lock_guard lock(mutex_);
        value_ = now;
        observer = observer_;
    }
    // Runs on a copy after the lock is released, so the observer may call snapshot or observe
    // without deadlocking on the non-recursive mutex.
    if (observer) observer(now);
}

// The observer is not told about the return to idle.
void RemovalProgress::finish() {
    std::lock_guard lock(mutex_);
    value_ = RemovalSnapshot{};
}

RemovalSnapshot RemovalProgress::snapshot() const {
    std::lock_guard lock(mutex_);
    return value_;
}

void RemovalProgress::observe(std::function<void(const RemovalSnapshot&)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

void delete_photo_thumbs(const std::filesystem::path& thumbs_dir, std::string_view lr_id) {
    const std::string key = lrcat::safe_lr_id(lr_id);
    // With an error code, remove does not throw on a file system error, so the second file is
    // tried even when the first fails.
    std::error_code ec;
    std::filesystem::remove(thumb_path_for(thumbs_dir, key, false), ec);
    std::filesystem::remove(thumb_path_for(thumbs_dir, key, true), ec);
}

void delete_thumbs_reporting(RemovalProgress& progress, const std::filesystem::path& thumbs_dir,
                             std::string_view target, const std::vector<std::string>& lr_ids) {
    const std::uint64_t n = lr_ids.size();
    progress.set(target, "thumbnails", 0, n);
    for (std::uint64_t i = 0; i < n; ++i) {
        delete_photo_thumbs(thumbs_dir, lr_ids[i]);
        // For 70 photos this publishes 0, 32 and 64; 70 of 70 is never reported.
        if (i % 32 == 0) progress.set(target, "thumbnails", i, n);
    }
}

} // namespace server
