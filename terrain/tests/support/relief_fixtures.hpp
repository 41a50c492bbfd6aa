// Test-time relief fixtures: Terrarium PNG tiles of chosen heights, PNGs of other shapes and
// colour types, and relief pack files with either header version. Nothing here is real data.
#pragma once

#include "core/tests/tools/image_fixtures.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <png.h>

namespace relief_fixtures {

using fixtures::Buf;

/// The Terrarium colour of a height (exact for multiples of 1/256 m in range).
inline std::array<std::uint8_t, 3> terrarium_rgb(double height) {
    auto v = std::uint32_t((height + 32768.0) * 256.0);
    return {std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

/// A w × h Terrarium PNG whose pixel (px, py) has height(px, py); channels 3 (RGB) or 4 (RGBA,
/// alpha 7 so that it cannot pass for opaque).
inline Buf tile_png(const std::function<double(int, int)>& height, int channels = 3, int w = 256,
                    int h = 256) {
    Buf pixels;
    pixels.reserve(std::size_t(w) * h * channels);
    for (int py = 0; py < h; ++py) {
        for (int px = 0; px < w; ++px) {
            auto rgb = terrarium_rgb(height(px, py));
            pixels.insert(pixels.end(), rgb.begin(), rgb.end());
            if (channels == 4) pixels.push_back(7);
        }
    }
    return fixtures::png(w, h, pixels, channels);
}

/// Mountain-like heights (several wavelengths) so that a tile compresses like real terrain.
inline double mountains(int px, int py) {
    return 1500.0 + 900.0 * std::sin(px * 0.05) * std::cos(py * 0.043) +
           120.0 * std::sin(px * 0.9 + py * 0.7) + double((px * 7919 + py * 104729) % 97) / 8.0;
}

inline Buf flat_tile_png(double height) {
    return tile_png([height](int, int) { return height; });
}

/// A 256 × 256 PNG in a simplified-API format (grey, grey + alpha, 16-bit linear RGB, or a
/// palette when `colormap` is given), every pixel from `sample` (bytes of one pixel, or the
/// palette index).
inline Buf formatted_png(std::uint32_t format, const Buf& sample, const Buf* colormap = nullptr,
                         std::uint32_t colormap_entries = 0) {
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    img.width = 256;
    img.height = 256;
    img.format = format;
    img.colormap_entries = colormap_entries;
    Buf pixels;
    for (int i = 0; i < 256 * 256; ++i)
        pixels.insert(pixels.end(), sample.begin(), sample.end());
    png_alloc_size_t size = 0;
    const void* map = colormap ? colormap->data() : nullptr;
    png_image_write_to_memory(&img, nullptr, &size, 0, pixels.data(), 0, map);
    Buf out(size);
    if (!png_image_write_to_memory(&img, out.data(), &size, 0, pixels.data(), 0, map)) {
        throw std::runtime_error(std::string("png write failed: ") + img.message);
    }
    out.resize(size);
    return out;
}

/// A 256 × 256 Adam7-interlaced RGB PNG of the given 8-bit pixels (the simplified API writes
/// no interlaced images).
inline Buf interlaced_png(const Buf& rgb) {
    Buf out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            auto* o = static_cast<Buf*>(png_get_io_ptr(p));
            o->insert(o->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, 256, 256, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_ADAM7,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_bytep> rows(256);
    for (std::size_t r = 0; r < 256; ++r)
        rows[r] = const_cast<png_bytep>(rgb.data() + r * 768);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

/// One tile of a pack being written; `forged` replaces its index entry (offset, length).
struct PackTile {
    std::uint8_t z = 0;
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    Buf bytes;
    std::optional<std::pair<std::uint64_t, std::uint32_t>> forged;
};

struct PackLayout {
    std::uint32_t version = 2;
    std::uint8_t lowest = 0;
    std::uint8_t highest = 0;
    std::uint8_t slot_noise = 0;     ///< written into the ignored bytes of each zoom slot
    std::vector<PackTile> tiles;     ///< stored after the index, in this order
    const Buf* every_tile = nullptr; ///< when set, every position points at these bytes
};

inline void put_le(Buf& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(std::uint8_t(v >> (8 * i)));
}

/// The bytes of a pack file: header, an entry for every position, then the tiles.
inline Buf pack_bytes(const PackLayout& layout) {
    Buf out;
    fixtures::append(out, std::string_view("ROZIRIRI"));
    put_le(out, layout.version, 4);
    auto slot = [&](std::uint8_t level) {
        out.push_back(level);
        out.insert(out.end(), 3, layout.slot_noise);
    };
    slot(layout.version == 1 ? layout.highest : layout.lowest);
    if (layout.version != 1) slot(layout.highest);
    const std::uint8_t lowest = layout.version == 1 ? 0 : layout.lowest;
    std::uint64_t count = 0;
    for (unsigned z = lowest; z <= layout.highest; ++z)
        count += std::uint64_t{1} << (2 * z);
    std::vector<std::pair<std::uint64_t, std::uint32_t>> index(count, {0, 0});
    std::uint64_t data = out.size() + 12 * count;
    Buf tail;
    if (layout.every_tile) {
        for (auto& entry : index)
            entry = {data, std::uint32_t(layout.every_tile->size())};
        fixtures::append(tail, *layout.every_tile);
    }
    for (const PackTile& tile : layout.tiles) {
        std::uint64_t at = 0;
        for (unsigned z = lowest; z < tile.z; ++z)
            at += std::uint64_t{1} << (2 * z);
        at += std::uint64_t(tile.y) * (std::uint64_t{1} << tile.z) + tile.x;
        index.at(at) = tile.forged
                           ? *tile.forged
                           : std::pair{data + tail.size(), std::uint32_t(tile.bytes.size())};
        fixtures::append(tail, tile.bytes);
    }
    for (auto [offset, length] : index) {
        put_le(out, offset, 8);
        put_le(out, length, 4);
    }
    fixtures::append(out, tail);
    return out;
}

inline void write_file(const std::filesystem::path& path, const Buf& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

} // namespace relief_fixtures
