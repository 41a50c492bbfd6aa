// Frame geometry: crop text, JSON form, point transforms, box projection and the geometry of a
// Lightroom rendering.
#include "core/havrel_link/geometry.hpp"

#include "core/common/text.hpp"
#include "core/inference/detector.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>
#include <set>
#include <string>
#include <vector>

namespace havrel_link {

namespace {

// Clockwise quarter turns of a rotation in degrees: modulo 360 into 0..359, then whole turns.
int geometry_quarter_turns(std::int32_t rotation) {
    // The remainder keeps the sign of the dividend, so -90 stays -90 and needs the 360 added: 270,
    // which is 3 turns. Angles between quarter turns round down, so 100 counts as 1.
    int r = rotation % 360;
    if (r < 0) r += 360;
    return r / 90;
}

// Without a precision argument, to_chars writes the shortest digits that read back as the same
// float, whatever the locale. Plain notation of even the smallest floats fits in the 64
// characters.
std::string crop_number_text(float value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (ec != std::errc()) return "0";
    return std::string(buffer, end);
}

// One number of a crop text, as a standard float reader reads it (sign, ".5", "5.", exponent,
// inf, NaN); the whole piece must be the number.
std::optional<float> read_crop_number(std::string_view piece) {
    if (piece.empty()) return std::nullopt;
    std::string_view digits = piece;
    // from_chars does not accept a leading plus, so it is removed here. A second sign is refused
    // at once, as "+-1" would otherwise read as -1.
    if (digits.front() == '+') {
        digits.remove_prefix(1);
        if (digits.empty() || digits.front() == '-' || digits.front() == '+') return std::nullopt;
    }
    float value = 0.0f;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // A reader that rounds gives infinity or zero here, not a failure.
        const double wide = std::strtod(std::string(digits).c_str(), nullptr);
        return static_cast<float>(wide);
    }
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

Error geometry_parse_error(std::string message) {
    return Error{Errc::parse, std::move(message)};
}

Result<std::array<float, 4>> geometry_crop_field(const nlohmann::json& value) {
    if (!value.is_string()) return std::unexpected(geometry_parse_error("crop must be a string"));
    auto crop = parse_crop(value.get_ref<const std::string&>());
    if (!crop) return std::unexpected(geometry_parse_error("crop must be x:y:w:h in 0..1"));
    return *crop;
}

Result<std::int32_t> geometry_rotation_field(const nlohmann::json& value) {
    // The JSON library keeps non-negative integers as unsigned and negative ones as signed, so
    // each form is checked in its own type before narrowing: 90 takes the first branch and -90 the
    // second. A number written as 90.0 is a float and is refused, even though its value is whole.
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            const auto u = value.get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(INT32_MAX)) return static_cast<std::int32_t>(u);
        } else {
            const auto i = value.get<std::int64_t>();
            if (i >= INT32_MIN && i <= INT32_MAX) return static_cast<std::int32_t>(i);
        }
        return std::unexpected(geometry_parse_error("rotation out of range"));
    }
    return std::unexpected(geometry_parse_error("rotation must be an integer"));
}

Result<float> geometry_straighten_field(const nlohmann::json& value) {
    // null is what the writer stores for an angle that is not finite.
    if (value.is_null()) return std::numeric_limits<float>::quiet_NaN();
    if (!value.is_number())
        return std::unexpected(geometry_parse_error("straighten must be a number"));
    return static_cast<float>(value.get<double>());
}

} // namespace

std::string crop_str(const std::array<float, 4>& crop) {
    std::string out;
    for (std::size_t i = 0; i < crop.size(); ++i) {
        if (i) out += ':';
        out += crop_number_text(crop[i]);
    }
    return out;
}

// Splits at each colon and stops at the first piece that is not a number. Empty text and a
// trailing colon, as in "0:0:1:1:", both produce an empty piece and are refused by
// read_crop_number.
std::optional<std::array<float, 4>> parse_crop(std::string_view text) {
    std::vector<float> numbers;
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = text.find(':', start);
        const std::string_view piece = text.substr(
            start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
        auto number = read_crop_number(common::trim_ascii(piece));
        if (!number) return std::nullopt;
        numbers.push_back(*number);
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    if (numbers.size() != 4) return std::nullopt;
    const float x = numbers[0], y = numbers[1], w = numbers[2], h = numbers[3];
    // The small excess absorbs rounding in x + w and y + h. A crop within it is returned
    // unchanged, not clamped: x = 0.5 with w = 0.50005 passes and still reaches slightly past the
    // edge.
    const float limit = 1.0001f;
    // Written so that a NaN fails every test.
    if (!(x >= 0.0f && y >= 0.0f && w > 0.0f && h > 0.0f && x + w <= limit && y + h <= limit))
        return std::nullopt;
    return std::array<float, 4>{x, y, w, h};
}

std::string geometry_json(const Geometry& geometry) {
    nlohmann::ordered_json out;
    out["crop"] = crop_str(geometry.crop);
    out["rotation"] = geometry.rotation;
    // JSON has no notation for NaN or infinity, so null stands for both. geometry_from_json turns
    // it back into NaN, so an infinite angle does not survive the round trip, and the Geometry
    // read back is unequal even to itself.
    if (std::isfinite(geometry.straighten))
        out["straighten"] = inference::json_float(geometry.straighten);
    else
        out["straighten"] = nullptr;
    return out.dump();
}

Result<Geometry> geometry_from_json(std::string_view text) {
    bool duplicate = false;
    std::set<std::string> seen;
    // The parser would quietly keep one value of a repeated key, so repeats are caught while it
    // runs. Depth 1 limits the watch to keys of the outermost object, including keys that are
    // otherwise ignored. Returning true keeps every parsed element.
    auto watch_keys = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        if (event == nlohmann::json::parse_event_t::key && depth == 1 &&
            !seen.insert(parsed.get<std::string>()).second)
            duplicate = true;
        return true;
    };
    // The last argument turns off exceptions; malformed text then comes back as a discarded value,
    // which must be tested before anything else is read from it.
    auto parsed = nlohmann::json::parse(text, watch_keys, false);
    if (parsed.is_discarded())
        return std::unexpected(geometry_parse_error("frame geometry is not JSON"));
    if (duplicate) return std::unexpected(geometry_parse_error("frame geometry repeats a key"));

    // Starts as the identity. The pointers below refer into `parsed` and stay null for absent
    // parts, so both accepted forms share the same checks and an empty object or array yields the
    // identity. The fields are checked in the order crop, rotation, straighten, and the first bad
    // one decides the error.
    Geometry out;
    const nlohmann::json* crop = nullptr;
    const nlohmann::json* rotation = nullptr;
    const nlohmann::json* straighten = nullptr;
    if (parsed.is_object()) {
        if (auto it = parsed.find("crop"); it != parsed.end()) crop = &*it;
        if (auto it = parsed.find("rotation"); it != parsed.end()) rotation = &*it;
        if (auto it = parsed.find("straighten"); it != parsed.end()) straighten = &*it;
    } else if (parsed.is_array()) {
        if (parsed.size() > 3)
            return std::unexpected(geometry_parse_error("frame geometry has more than 3 elements"));
        if (parsed.size() > 0) crop = &parsed[0];
        if (parsed.size() > 1) rotation = &parsed[1];
        if (parsed.size() > 2) straighten = &parsed[2];
    } else {
        return std::unexpected(
            geometry_parse_error("frame geometry must be an object or an array"));
    }
    if (crop) {
        auto value = geometry_crop_field(*crop);
        if (!value) return std::unexpected(value.error());
        out.crop = *value;
    }
    if (rotation) {
        auto value = geometry_rotation_field(*rotation);
        if (!value) return std::unexpected(value.error());
        out.rotation = *value;
    }
    if (straighten) {
        auto value = geometry_straighten_field(*straighten);
        if (!value) return std::unexpected(value.error());
        out.straighten = *value;
    }
    return out;
}

// The crop must have a non-zero width and height, as both are divisors here. With crop 0.5:0:0.5:1
// and rotation 90, the original point (0.5, 0) becomes (0, 0) in the crop and (1, 0) after the
// turn: the top-left corner moves to the top right.
std::array<float, 2> original_to_frame(const Geometry& geometry, float x, float y) {
    const auto& [cx, cy, cw, ch] = geometry.crop;
    float u = (x - cx) / cw;
    float v = (y - cy) / ch;
    for (int turn = geometry_quarter_turns(geometry.rotation); turn > 0; --turn) {
        // The new u is held aside because v must still receive the old u.
        const float turned_u = 1.0f - v;
        v = u;
        u = turned_u;
    }
    return {u, v};
}

std::array<float, 2> frame_to_original(const Geometry& geometry, float u, float v) {
    // Undoes the steps in reverse order, turns first and crop last. The frame point (1, 0) from
    // the example in original_to_frame goes back to (0, 0) and then to (0.5, 0).
    for (int turn = geometry_quarter_turns(geometry.rotation); turn > 0; --turn) {
        const float turned_u = v;
        v = 1.0f - u;
        u = turned_u;
    }
    const auto& [cx, cy, cw, ch] = geometry.crop;
    return {u * cw + cx, v * ch + cy};
}

ProjectedBox project_box(const FrameBox& box, const Geometry& from, const Geometry& to) {
    // All four corners are mapped because a quarter turn changes which of them is the top left. As
    // the transforms only scale, shift and turn by quarters, the bounding box is the mapped box
    // itself, not a larger one around it.
    const std::array<std::array<float, 2>, 4> corners{{{box.x, box.y},
                                                       {box.x + box.w, box.y},
                                                       {box.x, box.y + box.h},
                                                       {box.x + box.w, box.y + box.h}}};
    float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    for (std::size_t i = 0; i < corners.size(); ++i) {
        const auto original = frame_to_original(from, corners[i][0], corners[i][1]);
        const auto [px, py] = original_to_frame(to, original[0], original[1]);
        // The first corner seeds the limits; starting from the zeros above would stretch the box
        // to the frame's origin.
        if (i == 0) {
            min_x = max_x = px;
            min_y = max_y = py;
            continue;
        }
        min_x = std::min(min_x, px);
        max_x = std::max(max_x, px);
        min_y = std::min(min_y, py);
        max_y = std::max(max_y, py);
    }
    ProjectedBox out;
    out.box = FrameBox{min_x, min_y, max_x - min_x, max_y - min_y};
    const float area = out.box.w * out.box.h;
    // The test also fails for a NaN area, which leaves the fraction at 0. A box from x = 0.8 with
    // width 0.8 that lies within the frame's height shows 0.2 of that width, so in_frame is 0.25.
    // The outer min keeps rounding from lifting the result above 1.
    if (area > 0.0f) {
        const float visible_w = std::max(0.0f, std::min(max_x, 1.0f) - std::max(min_x, 0.0f));
        const float visible_h = std::max(0.0f, std::min(max_y, 1.0f) - std::max(min_y, 0.0f));
        out.in_frame = std::min(1.0f, visible_w * visible_h / area);
    }
    return out;
}

std::optional<Geometry> lr_frame_geometry(const LrCrop& crop, double angle,
                                          std::optional<std::string_view> orientation,
                                          double original_width, double original_height,
                                          std::uint32_t frame_width, std::uint32_t frame_height) {
    std::int32_t rotation = 0;
    if (orientation && !orientation->empty()) {
        if (*orientation == "AB")
            rotation = 0;
        else if (*orientation == "BC")
            rotation = 90;
        else if (*orientation == "CD")
            rotation = 180;
        else if (*orientation == "DA")
            rotation = 270;
        else
            return std::nullopt;
    }
    const auto [left, top, right, bottom] = crop;
    // The range checks from here on are phrased as negated conditions so that a NaN is refused as
    // well.
    if (!(original_width > 0.0 && original_height > 0.0)) return std::nullopt;
    if (!(left < right && top < bottom)) return std::nullopt;
    if (frame_width == 0 || frame_height == 0) return std::nullopt;
    if (!(left >= 0.0 && left <= 1.0 && right <= 1.0001)) return std::nullopt;
    if (!(top >= 0.0 && top <= 1.0 && bottom <= 1.0001)) return std::nullopt;

    // The frame's aspect seen in the original's orientation.
    const double fw = frame_width, fh = frame_height;
    // An odd number of quarter turns swaps the sides back: a 4000 x 6000 frame turned by 90 gives
    // 6000 / 4000 = 1.5. The shape check further down measures against this value, so a 6000 x
    // 4000 master, uncropped and at angle 0, accepts 1.5 but refuses a frame of 1500 x 1100.
    const double a = rotation % 180 == 0 ? fw / fh : fh / fw;
    const double theta = angle * std::numbers::pi / 180.0;
    const double s = std::sin(theta), c = std::cos(theta);
    // A rectangle W by H with W / H = a has a diagonal that, turned by theta, spans W * dx across
    // and H * dy down. Dividing the crop's extents by these factors therefore recovers the sides
    // of the straightened rectangle. At angle 0 both factors are 1 and the sides stay as given.
    const double dx = c - s / a;
    const double dy = c + s * a;
    // Near 45 degrees with a square shape dx falls to about 0, and the division would give a huge
    // width. An angle that is not finite ends here too.
    if (!(dx > 1e-6) || !(dy > 1e-6)) return std::nullopt;
    double w = (right - left) / dx;
    double h = (bottom - top) / dy;
    // The straightened crop must have the rendering's shape.
    if (!(std::abs(((original_width * w) / (original_height * h) - a) / a) <= 0.02))
        return std::nullopt;
    // The straightened rectangle keeps the centre of the given one. The corner is clamped before
    // the size is trimmed, since the trim measures the room left from that corner: centre 0.5 with
    // w = 1.1 gives x = 0 and then w = 1. The floor of 1e-4 keeps both sides usable as divisors in
    // original_to_frame.
    const double x = std::clamp((left + right) / 2.0 - w / 2.0, 0.0, 1.0);
    const double y = std::clamp((top + bottom) / 2.0 - h / 2.0, 0.0, 1.0);
    w = std::max(std::min(w, 1.0 - x), 1e-4);
    h = std::max(std::min(h, 1.0 - y), 1e-4);

    Geometry out;
    out.crop = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(w),
                static_cast<float>(h)};
    out.rotation = rotation;
    out.straighten = static_cast<float>(angle);
    return out;
}

} // namespace havrel_link
