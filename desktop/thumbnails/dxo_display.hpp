// The display image of a photo whose analysed frame is a PhotoLab rendering.
#pragma once

#include "core/dxo_cache/dxo_cache.hpp"

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace server {

/// Whether the display file was written, and the long side of the image written.
struct DxoDisplay {
    bool written = false;
    std::uint32_t long_side = 0;
};

/// Writes the display file under `base_dir` from the rendering of the photo's latest variant
/// when its signature is still `expected_sig` (oriented, shrunk to fit max_side x max_side with
/// Lanczos-3, quality 90); otherwise copies the photo's stored thumbnail there. A failed write
/// reports not written.
DxoDisplay build_dxo_display(const std::filesystem::path& photo, std::string_view expected_sig,
                             const std::vector<dxo_cache::CacheRoot>& roots, std::uint32_t max_side,
                             const std::filesystem::path& base_dir, std::string_view lr_id);

} // namespace server
