// PhotoLab's own rendering cache: where its folders lie, which rendering belongs to a variant of
// a ".dop" sidecar, whether it is as recent as the last edit, its signature, and its pixels with
// the variant's orientation applied. Nothing is cached between calls.
#pragma once

#include "core/common/pixel_bytes.hpp"
#include "core/dop/dop_info.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dxo_cache {

/// One folder where PhotoLab keeps renderings, with the PhotoLab major read from its name.
struct CacheRoot {
    std::filesystem::path path;
    std::optional<std::uint32_t> major;
    /// A root with its major read from its name (`major_of_name`).
    static CacheRoot from_path(std::filesystem::path path);
    bool operator==(const CacheRoot&) const = default;
};

/// One rendering found.
struct CachedPreview {
    std::filesystem::path path;
    std::optional<std::uint32_t> major;
    std::filesystem::file_time_type modified;
    std::uint64_t size = 0;
    bool thumbnail = false;
    /// "name|size|seconds": file name, size in bytes, whole seconds of the last write since 1970
    /// (0 when earlier). The text stored as the photo's preview signature.
    std::string sig() const;
};

/// A rendering at least as recent as the last edit (`fresh`), or only older ones.
struct PreviewMatch {
    CachedPreview preview;
    bool fresh = false;
};

/// The trailing digits of the folder name (of its parent for a folder named "cache").
std::optional<std::uint32_t> major_of_name(const std::filesystem::path& path);

/// The names of the sub-folders of `dir`; empty when it cannot be read.
std::vector<std::string> list_dir_names(const std::filesystem::path& dir);

/// The roots from explicit values: the override list (separated by ':'), else the
/// "com.dxo.PhotoLab*" folders of `home`/Library/Caches and, for each "dxo photolab*" folder of
/// `state_home`/DxO, its "Cache" folder then itself; existing folders only, greatest major first.
std::vector<CacheRoot> roots_in(std::optional<std::string_view> override_list,
                                std::optional<std::string_view> home,
                                std::optional<std::string_view> state_home);

/// `roots_in` over WRENLO_DXO_CACHE_DIR, HOME and XDG_STATE_HOME (default $HOME/.local/state).
std::vector<CacheRoot> cache_roots();

/// The newest "<PREFIX>*.OPENTRY" file of `dir` (names compared upper-cased), with its time and
/// size; nothing when the folder cannot be read or holds none.
std::optional<CachedPreview> newest_entry(const std::filesystem::path& dir,
                                          std::string_view upper_prefix);

/// The rendering of `variant`: previews before thumbnails, roots of the photo's major first;
/// nothing for a uuid holding anything but hexadecimal digits and "-".
std::optional<PreviewMatch> find_preview(const dop::DopVariant& variant,
                                         std::optional<std::uint32_t> photo_major,
                                         std::vector<CacheRoot> roots);

/// Decoded 8-bit RGBA pixels.
struct OrientedImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    common::PixelBytes rgba;
};

/// The rendering decoded (format recognised from its content) and oriented; nothing on failure.
std::optional<OrientedImage> load_oriented(const std::filesystem::path& path,
                                           std::uint16_t orientation);

} // namespace dxo_cache
