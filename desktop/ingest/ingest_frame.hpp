// The common road of every photo acquired without the Lightroom plug-in: size and blank checks,
// detector, thumbnail, country, one storing transaction, species classification, timing lines.
#pragma once

#include "core/common/pixel_bytes.hpp"
#include "core/havrel_link/geometry.hpp"
#include "core/image_source/metadata.hpp"
#include "core/inference/detector.hpp"
#include "core/source/source_kind.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace server {

class ServerState;

/// A frame taken from a PhotoLab rendering.
struct DxoFrame {
    std::string variant;     ///< column dxo_variant
    std::string preview_sig; ///< column dxo_preview_sig
    havrel_link::Geometry geometry; ///< stored as JSON in frame_geometry
    std::uint32_t frame_w = 0;
    std::uint32_t frame_h = 0;
    bool pending = false; ///< column dxo_pending
};

/// How the analysis dump describes where a frame came from; empty texts are filled from the
/// acquisition word and the identity's path.
struct FrameDumpOrigin {
    std::string tag = "source"; ///< "direct" for a photo read from a Lightroom catalog
    std::string how;
    std::string source_path;
    std::optional<std::uint32_t> level;
    std::string orientation;
};

/// Decoded pixels (RGBA, rows top to bottom, already oriented) with their metadata.
struct AcquiredFrame {
    image_source::PhotoMeta meta;
    common::PixelBytes rgba;
    std::optional<std::string> color_label;
    std::optional<std::int32_t> rating;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    FrameDumpOrigin dump_origin;
};

/// What identifies an ingested photo and its file. `content_hash`, the file facts and `rel_dir`
/// are always written (NULL when absent); the other columns only when present.
struct IngestIdentity {
    std::optional<std::int64_t> file_mtime;
    std::optional<std::int64_t> file_size;
    std::optional<std::int64_t> file_ino;
    std::optional<std::int64_t> file_birth_ns; ///< written with `file_ino`
    /// Where the file's file system begins (a folder scan's); not written when absent.
    std::optional<std::string> file_mount_top;
    std::optional<std::string> content_hash;
    std::optional<std::string> rel_dir;
    /// The photo file's absolute path (stored as lr_path); its extension decides the blank
    /// test and the acquisition word.
    std::optional<std::string> path;
    std::optional<std::string> develop_sig;
    std::optional<std::string> country;      ///< replaces the country index's name
    std::optional<std::string> country_code; ///< replaces the index's code; IPTC code too
    std::optional<std::string> city;
    std::optional<std::string> location;
    std::optional<std::string> state;
    std::optional<std::string> sidecar_sig;
    std::optional<std::string> pixel_sig;
    /// Digest of the bytes read (`pixel_sig::file_digest`); not written when absent.
    std::optional<std::string> file_digest;
    std::optional<std::string> dop_sig;
    /// The photo reads "<stem>.xmp" (see `xmp::owns_stem_sidecar`); not written when absent.
    std::optional<bool> stem_sidecar;
    std::optional<DxoFrame> dxo;
    bool apply_iptc_place = false; ///< the five place fields come from IPTC metadata
    /// No row held the photo's lr_id when the caller last read it (outside the writer): the row
    /// is then inserted without a look-up, and written the usual way when one was stored since.
    bool absent_when_read = false;
    /// When set, the photo is stored only while its source still has its `catalogs` row of this
    /// kind (asked under the writer's hold of the photo's rows): a removal may have taken it.
    std::optional<source::SourceKind> source_row;
};

/// A better image for species classification.
struct ClassifyImage {
    common::PixelBytes rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

/// Called at most once with the boxes at or above the detector's minimum confidence; nothing:
/// the frame's own pixels are classified.
using ClassifyHook =
    std::function<std::optional<ClassifyImage>(std::span<const inference::Detection>)>;

/// Ingests one acquired photo on the caller's thread. Every outcome is recorded in the
/// database, the skip log and the logs; never fails. `min_side` applies only when the setting
/// `skip_small_images` is on; `label` names the photo in lines and skips when the identity has
/// no path; `acquisition` ("master", "raw", "preview", ...) defaults from the path. Answers the
/// skip reason ("too_small", "blank_frame", "store_error" when its rows could not be written,
/// "source_removed", with no skip row, when `source_row` was gone) when the photo was passed
/// over, nothing when it was analysed.
std::optional<std::string_view> ingest_frame(const ServerState& state, std::string_view catalog,
                                             std::int64_t session_id, std::string_view lr_id,
                                             AcquiredFrame frame, IngestIdentity identity,
                                             std::uint32_t min_side, std::string_view label,
                                             std::uint64_t acquire_ms,
                                             std::optional<std::string_view> acquisition,
                                             ClassifyHook classify_hook = {});

} // namespace server
