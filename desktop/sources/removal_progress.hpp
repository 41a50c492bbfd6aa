// The one progress record of catalog, session and orphan removals, polled by the page through
// GET "/catalog/remove-progress", and the thumbnail phase the removals share.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace server {

/// A copy of the record. Idle: inactive, empty texts, zeros.
struct RemovalSnapshot {
    bool active = false;
    std::string target;
    std::string phase;
    std::uint64_t done = 0;
    std::uint64_t total = 0;

    friend bool operator==(const RemovalSnapshot&, const RemovalSnapshot&) = default;
};

/// {"active", "target", "phase", "done", "total"} in that order.
nlohmann::ordered_json removal_snapshot_json(const RemovalSnapshot& snapshot);

/// Shared by every removal: a second removal overwrites the first one's phase, and the end of
/// either puts the record back to idle. The mutex is held only for a set, a finish or a copy.
class RemovalProgress {
public:
    /// Marks a removal active with these fields.
    void set(std::string_view target, std::string_view phase, std::uint64_t done,
             std::uint64_t total);
    /// Back to idle.
    void finish();
    RemovalSnapshot snapshot() const;

    /// Called after every `set` with the new record, outside the lock, on the removal's thread
    /// (tests follow the phases with it); an empty function removes it.
    void observe(std::function<void(const RemovalSnapshot&)> observer);

private:
    mutable std::mutex mutex_;
    RemovalSnapshot value_;
    std::function<void(const RemovalSnapshot&)> observer_;
};

/// Deletes the thumbnail and display files of photo `lr_id` (by its file-name form); a file
/// that cannot be deleted, a missing one included, is left without a message.
void delete_photo_thumbs(const std::filesystem::path& thumbs_dir, std::string_view lr_id);

/// The "thumbnails" phase of a removal: sets 0 of n, deletes the files of each photo in order
/// and publishes the position after the photos at positions 0, 32, 64, ...
void delete_thumbs_reporting(RemovalProgress& progress, const std::filesystem::path& thumbs_dir,
                             std::string_view target, const std::vector<std::string>& lr_ids);

} // namespace server
