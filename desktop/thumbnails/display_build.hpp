// A photo's display image built on this machine: from Lightroom's preview cache, from the photo
// file (embedded RAW preview, Photoshop composite, any decodable image) or from a preview file
// remembered from an earlier build; and the count of cached previews of a catalog.
#pragma once

#include "core/image_source/decode.hpp"
#include "desktop/lightroom/lr_preview.hpp"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace server {

/// Where a running build is; shared with a caller that may stop waiting for it.
class StageLabel {
public:
    explicit StageLabel(std::string initial = "start") : text_(std::move(initial)) {}
    void set(std::string_view text) {
        std::lock_guard lock(mutex_);
        text_.assign(text);
    }
    std::string get() const {
        std::lock_guard lock(mutex_);
        return text_;
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
};

/// The level file that gave a display image and its orientation code: stored as the photo's
/// `preview_path` and `preview_orient`.
struct UsedPreview {
    std::string path;
    std::string orientation;
};

/// What a build produced: the long edge when a display file was written, and the Lightroom
/// level it came from when the preview cache gave it.
struct DisplayBuild {
    std::optional<std::uint32_t> long_edge;
    std::optional<UsedPreview> used_preview;
};

/// What the build knows of a photo; an empty text counts as absent.
struct DisplaySources {
    std::optional<std::string> photo_path;
    std::optional<std::string> preview_path;
    std::optional<std::string> preview_orient;
    std::optional<std::string> catalog_path;
};

/// Tries the Lightroom preview cache, the photo file, then the remembered preview, writing the
/// first image that works to the photo's display file. `stage` (when given) reads
/// "lr_preview", "original" or "cached_preview" as the build enters each step. Never fails:
/// nothing worked gives both members absent.
DisplayBuild build_local_display_staged(const DisplaySources& sources, std::string_view lr_id,
                                        std::uint32_t wanted, const std::filesystem::path& thumbs_dir,
                                        StageLabel* stage);
DisplayBuild build_local_display(const DisplaySources& sources, std::string_view lr_id,
                                 std::uint32_t wanted, const std::filesystem::path& thumbs_dir);

/// Writes the display file from a preview file: copied as it is when upright, in sRGB and without
/// ICC profile; else decoded, brought to sRGB (`preview_to_srgb`, Adobe RGB when `adobe_rgb`),
/// turned and re-encoded at quality 90 at its own size. True when the file was written.
bool generate_display_from_preview(const std::filesystem::path& preview, PreviewOrient orient,
                                   const std::filesystem::path& thumbs_dir, std::string_view lr_id,
                                   bool adobe_rgb = false);

/// A display JPEG and its long edge.
struct DisplayJpeg {
    std::vector<std::uint8_t> bytes;
    std::uint32_t long_edge = 0;
};

/// The photo file's bytes as a display JPEG, the way chosen by the extension of `path`
/// (Photoshop composite, largest embedded JPEG of a RAW, else any decodable image with its
/// EXIF orientation, falling back to an embedded JPEG). Nothing when no way works.
std::optional<DisplayJpeg> decode_to_display_jpeg(std::span<const std::uint8_t> bytes,
                                                  const std::filesystem::path& path,
                                                  std::uint32_t wanted);

/// Flattened on white, turned by the EXIF orientation (1 to 8), shrunk to fit wanted x wanted
/// (triangle filter) when larger, converted to sRGB from the colours of the photo file
/// `colours` (none: they are sRGB), encoded at quality 88. Nothing when encoding fails.
std::optional<DisplayJpeg> finish_display_jpeg(image_source::Image image, std::uint16_t orientation,
                                               std::uint32_t wanted,
                                               std::span<const std::uint8_t> colours = {});

/// (cached previews in the catalog's previews.db, photos in the catalog, counted live so rows
/// still in its -wal count); the first is 0 when the cache is missing or unreadable. Nothing
/// when the catalog cannot be read.
std::optional<std::pair<std::uint64_t, std::uint64_t>>
preview_coverage(const std::filesystem::path& catalog);

/// The whole file, read once into the vector; nothing when it cannot be opened or read, or is
/// larger than `platform::whole_read_bound()`.
std::optional<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path);

/// RGBA pixels (4 bytes a pixel) encoded as JPEG at `quality`, alpha dropped; nothing when the
/// buffer is short or encoding fails.
std::optional<std::vector<std::uint8_t>> encode_rgba_jpeg(std::span<const std::uint8_t> rgba,
                                                          std::uint32_t width, std::uint32_t height,
                                                          int quality);

} // namespace server
