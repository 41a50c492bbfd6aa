// Frame geometry of an analysed rendering (crop of the original, quarter turns, straighten
// angle), its JSON form, the transforms between the original and a frame, and the projection of
// a detection box from one frame into another.
#pragma once

#include "core/common/result.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace havrel_link {

/// How a frame relates to its original: `crop` (x, y, w, h in the original's normalised
/// coordinates, before any turn), `rotation` (clockwise degrees applied after the crop, counted
/// in whole quarter turns modulo 360) and `straighten` (degrees; carried, not used by the
/// transforms). The default value is the identity: the unedited original.
struct Geometry {
    std::array<float, 4> crop{0.0f, 0.0f, 1.0f, 1.0f};
    std::int32_t rotation = 0;
    float straighten = 0.0f;
    /// Exact comparison of every field: any difference, and any NaN, counts as a change.
    bool operator==(const Geometry&) const = default;
};

/// A box in a frame's normalised coordinates: top-left corner x, y, width w, height h.
struct FrameBox {
    float x = 0.0f;
    float y = 0.0f;
    float w = 0.0f;
    float h = 0.0f;
    bool operator==(const FrameBox&) const = default;
};

/// A projected box and the fraction of its area inside the target frame (0 to 1).
struct ProjectedBox {
    FrameBox box;
    float in_frame = 0.0f;
};

/// The crop as "x:y:w:h", each number in the shortest plain decimal that reads back as the same
/// 32-bit float, whole numbers without a decimal point ("0:0:1:1"). Never fails; unchecked.
std::string crop_str(const std::array<float, 4>& crop);

/// Reads "x:y:w:h" (blanks around the numbers allowed); nothing unless there are exactly four
/// numbers with x >= 0, y >= 0, w > 0, h > 0, x + w <= 1.0001 and y + h <= 1.0001.
std::optional<std::array<float, 4>> parse_crop(std::string_view text);

/// {"crop": "x:y:w:h", "rotation": n, "straighten": a} as JSON text, keys in that order; a
/// straighten angle that is not finite is written null. Never fails.
std::string geometry_json(const Geometry& geometry);

/// Reads the object form (missing keys take the identity's values, unknown keys are ignored) or
/// the array form [crop, rotation, straighten] (missing trailing elements likewise). Fails with
/// Errc::parse on text that is not JSON, a key given twice, a value of the wrong type, or "crop
/// must be x:y:w:h in 0..1" for a crop text that `parse_crop` refuses.
Result<Geometry> geometry_from_json(std::string_view text);

/// The frame point of the original point (x, y): crop first, then the quarter turns. Points
/// outside 0..1 are not clamped. Never fails.
std::array<float, 2> original_to_frame(const Geometry& geometry, float x, float y);

/// The original point of the frame point (u, v); the inverse of `original_to_frame`.
std::array<float, 2> frame_to_original(const Geometry& geometry, float u, float v);

/// Moves `box` (in the frame of `from`) into the frame of `to`: the bounding box of its four
/// mapped corners, not clamped, with the fraction of it inside the target frame (0 for a box of
/// no area). Never fails.
ProjectedBox project_box(const FrameBox& box, const Geometry& from, const Geometry& to);

/// Lightroom's crop rectangle in the original's normalised coordinates, before straightening.
struct LrCrop {
    double left = 0.0;
    double top = 0.0;
    double right = 1.0;
    double bottom = 1.0;
};

/// The frame geometry of a Lightroom rendering of `frame_width` x `frame_height` pixels, from the
/// crop rectangle, the straighten angle (degrees), the orientation code (absent or "" and "AB":
/// 0, "BC": 90, "CD": 180, "DA": 270) and the master's size. Nothing for another orientation
/// code, sizes or a crop out of range, a degenerate straightened crop, or a rendering whose aspect
/// differs by more than 2 % from the straightened crop's.
std::optional<Geometry> lr_frame_geometry(const LrCrop& crop, double angle,
                                          std::optional<std::string_view> orientation,
                                          double original_width, double original_height,
                                          std::uint32_t frame_width, std::uint32_t frame_height);

} // namespace havrel_link
