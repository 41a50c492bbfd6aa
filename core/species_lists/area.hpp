// The map box of a species list and of its generation: its check, the 1-degree range cells it
// touches, and its JSON form.
#pragma once

#include "core/common/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace species_lists {

/// Texts of the two ways an area is refused.
inline constexpr std::string_view kAreaOutOfRange = "area out of range";
inline constexpr std::string_view kAreaInverted = "empty or inverted area";

/// A map box in degrees.
struct Area {
    double south = 0;
    double west = 0;
    double north = 0;
    double east = 0;

    /// The area itself when all four values are finite, |south|, |north| <= 90, |west|,
    /// |east| <= 180 (else Errc::invalid_argument "area out of range") and south < north,
    /// west < east (else "empty or inverted area": a box across the 180th meridian is refused).
    Result<Area> validated() const;
    /// Keys (lat + 90) * 361 + (lon + 180) of the 1-degree cells the box meets, row by row from
    /// the south-west; at least one row and one column for a valid box. Never fails.
    std::vector<std::int32_t> cells() const;

    friend bool operator==(const Area&, const Area&) = default;
};

/// {"south", "west", "north", "east"} in that order. Never fails.
void to_json(nlohmann::ordered_json& out, const Area& area);
/// The JSON text of `area`, keys in the order above. Never fails.
std::string area_text(const Area& area);
/// The area of a JSON object with the four numeric members; nothing when one is missing or not
/// a number, or for anything other than an object.
std::optional<Area> area_from_json(const nlohmann::json& value);
/// `area_from_json` of a stored text; nothing for text that is not JSON.
std::optional<Area> area_from_text(std::string_view text);

} // namespace species_lists
