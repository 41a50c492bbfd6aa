// The answer of a country lookup at a point, and the lookup as a callable, so that passes which
// only need "which country is here" do not depend on how the country index is built.
#pragma once

#include <functional>
#include <string>

namespace geo {

/// The country at a point: its name and two-letter code; "Unknown" / "XX" when none was found.
struct GeoResult {
    std::string country;
    std::string code;
};

/// Looks a point up (latitude, longitude in degrees); always answers.
using CountryLookup = std::function<GeoResult(float lat, float lon)>;

} // namespace geo
