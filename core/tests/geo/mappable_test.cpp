// Positions that can be shown on the map.
#include "core/geo/mappable.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

// Each row gives a latitude, a longitude and the answer expected of geo::is_mappable, so the
// closed ranges of ±90 and ±180 are pinned from both sides.
TEST(Mappable, BoundsIncludedAndNonFiniteRefused) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double lat, lon;
        bool mappable;
    };
    // The corners themselves count as mappable, while 180.5 and -90.01 lie just past an edge; a
    // NaN or an infinity in one coordinate is enough to refuse the pair.
    const Case cases[] = {{0, 0, true},      {90, 180, true},   {-90, -180, true},
                          {91, 10, false},   {10, 180.5, false}, {-90.01, 0, false},
                          {nan, 0, false},   {0, inf, false}};
    for (const Case& c : cases)
        EXPECT_EQ(geo::is_mappable(c.lat, c.lon), c.mappable) << c.lat << "," << c.lon;
}

} // namespace
