// A photo's rating, reject mark and colour label as a folder ingest takes them from a file it
// has read, for every reader of such a file that stores them.
#pragma once

#include "core/image_source/metadata.hpp"
#include "core/xmp/ratings.hpp"

#include <cstdint>
#include <filesystem>
#include <span>

namespace server {

/// The sidecar's rating or reject mark first, then the file's own XMP, then the camera's rating
/// in `meta` (the file's metadata), then the PhotoLab rating; the label from the sidecar, else
/// from the file's XMP, reduced to its colour label. Never fails: nothing found gives the empty
/// record.
xmp::CullSignals photo_cull_signals(const std::filesystem::path& path,
                                    std::span<const std::uint8_t> bytes,
                                    const image_source::PhotoMeta& meta);

} // namespace server
