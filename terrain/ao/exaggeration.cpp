// Vertical exaggeration curve and shading height transform.
#include "terrain/ao/exaggeration.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace terrain::ao {
namespace {

struct Point {
    double altitude;
    double factor;
};

constexpr Point CURVE[] = {{10, 1.5}, {100, 4}, {1000, 15}, {10000, 60}};

} // namespace

float exaggeration_for_altitude(double altitude) {
    double a = std::clamp(altitude, 10.0, 10000.0);
    double l = std::log10(a);
    for (std::size_t i = 0; i + 1 < std::size(CURVE); ++i) {
        if (!(l <= double(i + 2))) continue; // segment i covers log10 up to i + 2
        const Point& p0 = CURVE[i];
        const Point& p1 = CURVE[i + 1];
        double lx0 = std::log10(p0.altitude);
        double ly0 = std::log10(p0.factor);
        double t = (l - lx0) / (std::log10(p1.altitude) - lx0);
        return float(std::pow(10.0, t * (std::log10(p1.factor) - ly0) + ly0));
    }
    return 60.0f; // only when the altitude is not a number
}

float nominal_exaggeration(std::uint8_t z) {
    return exaggeration_for_altitude(std::ldexp(20000.0, -int(z)));
}

float shading_height(float h, float exaggeration) {
    float k = (std::pow(std::fabs(h) / 1000.0f + 1.0f, 0.75f) - 1.0f) * 1000.0f / 0.75f;
    if (h < 0) k *= -0.35f;
    return k * exaggeration;
}

} // namespace terrain::ao
