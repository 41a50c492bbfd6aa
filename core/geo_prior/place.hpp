// The place of a photo as the range maps see it: a usable position, its uncertainty ring and the
// square of 1-degree cells around it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace geo_prior {

/// Key of the 1-degree cell whose south-west corner is (la, lo): la * 361 + lo + 32670.
constexpr std::int32_t cell_key(std::int32_t la, std::int32_t lo) { return la * 361 + lo + 32670; }
/// Key of the cell at (0, 0), which never counts as range (a missing position lands there).
inline constexpr std::int32_t kNullIslandCell = 32670;

/// A photo position usable by the geographic prior.
class Place {
public:
    /// A place when both coordinates are given, finite, within ±90 / ±180 and not both within
    /// 0.000001 of zero (0, 0 stands for a missing position); nothing otherwise.
    static std::optional<Place> make(std::optional<double> lat, std::optional<double> lon,
                                     std::optional<std::int64_t> accuracy_m = std::nullopt);

    double lat() const { return lat_; }
    double lon() const { return lon_; }
    std::optional<std::int64_t> accuracy_m() const { return accuracy_m_; }

    /// Half-width in cells of the neighbourhood square, 1 to 12, from the accuracy (1 without
    /// one or with one of 0 or less).
    std::int32_t ring() const;
    /// Keys of the (2r+1)^2 square around the place's cell, ascending, without duplicates; rows
    /// beyond the poles are left out and longitudes wrap once across the antimeridian.
    std::vector<std::int32_t> neighbourhood() const;

private:
    Place(double lat, double lon, std::optional<std::int64_t> accuracy_m)
        : lat_(lat), lon_(lon), accuracy_m_(accuracy_m) {}

    double lat_;
    double lon_;
    std::optional<std::int64_t> accuracy_m_;
};

} // namespace geo_prior
