// Test-time terrain folders: the base and detail pack files written from generated Terrarium
// tiles, every position of a part pointing at one tile unless a test places others.
#pragma once

#include "terrain/tests/support/relief_fixtures.hpp"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace relief_folders {

using relief_fixtures::Buf;
using relief_fixtures::PackTile;

/// A 256 × 256 Terrarium tile whose heights rise by `step` metres per pixel eastward from
/// `base`.
inline Buf sloped_tile_png(double base, double step) {
    return relief_fixtures::tile_png([=](int px, int) { return base + step * px; });
}

/// Writes `file` in `dir`: a pack of levels lowest..highest whose every entry holds `every`,
/// except the positions of `tiles`.
inline void write_part(const std::filesystem::path& dir, const std::string& file,
                       std::uint8_t lowest, std::uint8_t highest, const Buf& every,
                       std::vector<PackTile> tiles = {}) {
    relief_fixtures::PackLayout layout{2, lowest, highest, 0, std::move(tiles), &every};
    relief_fixtures::write_file(dir / file, relief_fixtures::pack_bytes(layout));
}

/// "terrain-base.pack" (levels 0 to 5) in `dir`.
inline void write_base(const std::filesystem::path& dir, const Buf& every,
                       std::vector<PackTile> tiles = {}) {
    write_part(dir, "terrain-base.pack", 0, 5, every, std::move(tiles));
}

/// "terrain-detail.pack" (levels 6 and 7) in `dir`.
inline void write_detail(const std::filesystem::path& dir, const Buf& every,
                         std::vector<PackTile> tiles = {}) {
    write_part(dir, "terrain-detail.pack", 6, 7, every, std::move(tiles));
}

} // namespace relief_folders
