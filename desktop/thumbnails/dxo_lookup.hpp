// The PhotoLab state of a folder photo for ingest and re-analysis: no sidecar, a sidecar whose
// rendering is not in the cache, or the rendering with its variant, signature and frame.
#pragma once

#include "core/common/pixel_bytes.hpp"
#include "core/dxo_cache/dxo_cache.hpp"
#include "core/havrel_link/geometry.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace server {

class ServerState;

/// No readable sidecar, or one without a variant.
struct NoSidecar {};
/// A variant, but no rendering found (or the one found does not decode).
struct NoRendering {};
/// The rendering of the latest variant.
struct Frame {
    common::PixelBytes rgba; ///< empty unless pixels were asked for
    std::uint32_t rgba_width = 0;
    std::uint32_t rgba_height = 0;
    std::string uuid;
    std::string preview_sig;
    havrel_link::Geometry geometry;
    std::uint32_t frame_width = 0; ///< 0 unless pixels were asked for
    std::uint32_t frame_height = 0;
    bool pending = false; ///< a stale rendering or a thumbnail: PhotoLab has more to render
    bool from_thumbnail = false;
};

using DxoLookup = std::variant<NoSidecar, NoRendering, Frame>;

/// The roots set on the state (tests), else `dxo_cache::cache_roots()` computed afresh.
std::vector<dxo_cache::CacheRoot> dxo_roots(const ServerState& state);

/// The PhotoLab state of `photo`; the rendering is decoded only when `with_pixels`. An
/// undecodable rendering is reported on stderr and gives `NoRendering`. Blocks on the disk.
DxoLookup dxo_lookup(const ServerState& state, const std::filesystem::path& photo,
                     bool with_pixels);

} // namespace server
