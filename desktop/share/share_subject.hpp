// Subject cut-outs for share cards: the photo's working image, the region around its detection
// boxes, the subject masker to run there (the focus engine's, this module's own, or one loaded
// now) and the white silhouette PNG whose alpha is the matte.
#pragma once

#include "core/common/result.hpp"
#include "desktop/rt/sync.hpp"
#include "desktop/server/request.hpp"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace subject_mask {
class SubjectMasker;
} // namespace subject_mask

namespace server {
struct AppState;

/// The working image fits WORKING_EDGE x WORKING_EDGE; smaller images keep their size.
inline constexpr std::uint32_t WORKING_EDGE = 1024;

/// True while an install request downloads the model (set by exchange: one at a time).
extern std::atomic<bool> INSTALLING;
/// The masker this module loaded itself; kept for the life of the process once loaded.
extern rt::Locked<std::shared_ptr<subject_mask::SubjectMasker>> OWN_MASKER;
/// The last model download or masker load failure; emptied by the next successful load.
extern rt::Locked<std::optional<std::string>> LAST_ERROR;

/// A detection box as fractions of the photo's width and height, origin top-left.
struct BoxFraction {
    float x = 0, y = 0, width = 0, height = 0;
};

/// A region of the working image, in pixels.
struct Roi {
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Roi&) const = default;
};

/// The pixels the cut-out works on: packed 8-bit RGB.
struct WorkingImage {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
};

/// The encoded image (JPEG, PNG, TIFF, WebP or BMP, told by its content) decoded without its
/// alpha and shrunk with a triangle filter to fit WORKING_EDGE x WORKING_EDGE when larger.
/// Nothing when the bytes do not decode.
std::optional<WorkingImage> working_image(std::span<const std::uint8_t> bytes);

/// The RGB bytes of `roi`, which must lie within the image.
std::vector<std::uint8_t> crop_rgb(const WorkingImage& image, Roi roi);

/// `value` as the JSON answer with that status (the form of every JSON answer of these routes).
Response json_status(int status, const nlohmann::json& value);

/// The photo's encoded image: its hi-res rendering, else its display file, else its thumbnail,
/// else the file of its stored thumbnail path. Nothing when none can be read (read and query
/// failures only move on to the next source).
std::optional<std::vector<std::uint8_t>> photo_bytes(AppState& app, std::string_view lr_id);

/// The union of the usable boxes (finite, positive width and height) with a margin of a fifth
/// of its size on each side, clamped to the image and rounded outwards to pixels. The whole
/// image when no box is usable or the region is under 2 pixels in either direction.
Roi subject_roi(std::span<const BoxFraction> boxes, std::uint32_t width, std::uint32_t height);

/// An operation run on a subject masker.
using MaskerOp = std::function<Result<std::vector<std::uint8_t>>(subject_mask::SubjectMasker&)>;

/// Runs `op` on the first masker to be had: the loaded focus engine's, `OWN_MASKER`, else one
/// loaded now from `mask_model_path` (stored in `OWN_MASKER`; a failed load is logged on
/// standard error and kept in `LAST_ERROR` as "load: …"). Nothing when no masker can be had;
/// otherwise the operation's own outcome.
std::optional<Result<std::vector<std::uint8_t>>> with_masker(AppState& app, const MaskerOp& op);

/// The subject-mask model file: the manifest's ONNX "focusmask" resource at its install path
/// in the models folder, else the first of the role's fixed names found in the models folder
/// or in the data folder's "models" (names before folders). Nothing when none exists.
std::optional<std::filesystem::path> mask_model_path();

/// A frame-sized matte, zero outside `roi`, holding `crop` (roi.width x roi.height bytes) at the
/// region's place; all zero when the region leaves the frame or the crop has another size.
std::vector<std::uint8_t> full_frame_matte(std::uint32_t width, std::uint32_t height, Roi roi,
                                           std::span<const std::uint8_t> crop);

/// A grey-and-alpha PNG, grey 255 everywhere and the matte as alpha. Nothing when the matte is
/// not width x height bytes or encoding fails.
std::optional<std::vector<std::uint8_t>> matte_png(std::uint32_t width, std::uint32_t height,
                                                   std::span<const std::uint8_t> matte);

/// GET /subject-mask/{lr_id}: the PNG ("image/png", "no-store"); 404 "no_image" or
/// "unreadable_image", 409 "mask_model_missing", 500 "mask_failed" (with a standard-error line)
/// or "encode_failed".
Result<Response> handle_subject_mask(ServerState& state, const Request& request);

/// GET /share/capabilities: {"subjectMask": {"error", "installing", "ready", "received",
/// "sizeBytes", "total"}}. Loads nothing.
Result<Response> handle_share_capabilities(ServerState& state, const Request& request);

/// POST /share/subject-mask/install: {"ok": true} once a masker loads; 409 "already_installing",
/// 500 "no_mask_spec_in_manifest", 502 with the download's failure, 500 with `LAST_ERROR` (or
/// "mask_model_missing") when no masker loads.
Result<Response> handle_share_mask_install(ServerState& state, const Request& request);

} // namespace server
