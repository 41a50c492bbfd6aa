// Removing photos for good: their detections, then their rows, then the journal.
#pragma once

#include "core/common/result.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace db {
class Connection;
}

namespace server {

/// Photos and detections removed.
struct Removed {
    std::uint64_t photos = 0;
    std::uint64_t detections = 0;
};

/// Deletes the photos with these lr_ids and their detections (ids travel through a temporary
/// table, never as SQL text), then journals one "photo_removed" per photo and checkpoints.
/// The caller holds the writer lock. A failure removes nothing (detections deleted before a
/// failed photo delete are put back; after a crash between the two, the next open puts them
/// back) and is returned ("delete images: ..." for the photo delete). `data_dir` receives the repair marker
/// when the detection delete must fall back to a rebuild (the current data folder when absent).
Result<Removed> remove_images_by_lr_ids(db::Connection& conn, std::span<const std::string> ids,
                                        std::optional<std::filesystem::path> data_dir = {});

/// Tests only: when set, called after the detections were deleted and before the photos are
/// (a test ends the process there). Empty in the application.
inline std::function<void()> between_removal_steps_for_tests;

} // namespace server
