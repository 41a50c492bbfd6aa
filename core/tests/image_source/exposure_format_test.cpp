// Text forms of shutter times, f-numbers and focal lengths.
#include "core/image_source/exposure_format.hpp"

#include <gtest/gtest.h>

namespace {

TEST(ExposureFormat, Texts) {
    struct Case {
        std::string got, want;
    };
    // The pairs sit on the rounding edges. A shutter time of 2.02 rounds to 2.0 and loses its
    // zero, while f/4.0 keeps it. 9.96 rounds to 10.0 at one decimal and so takes the form without
    // decimals, which 9.9 does not reach.
    const Case cases[] = {
        {image_source::format_shutter_seconds(0.0025), "1/400 s"},
        {image_source::format_shutter_seconds(0.004), "1/250 s"},
        {image_source::format_shutter_seconds(1.3), "1.3 s"},
        {image_source::format_shutter_seconds(2.02), "2 s"},
        {image_source::format_shutter_seconds(30), "30 s"},
        {image_source::format_aperture_fnumber(2.8), "f/2.8"},
        {image_source::format_aperture_fnumber(4), "f/4.0"},
        {image_source::format_aperture_fnumber(9.9), "f/9.9"},
        {image_source::format_aperture_fnumber(9.96), "f/10"},
        {image_source::format_aperture_fnumber(16), "f/16"},
        {image_source::format_focal_mm(400), "400 mm"},
        {image_source::format_focal_mm(5.6), "5.6 mm"},
        {image_source::format_focal_mm(24.04), "24 mm"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.got, c.want);
}

TEST(ExposureFormat, FocalNormalisation) {
    struct Case {
        double in;
        // Empty when the input gives no usable focal length.
        std::optional<double> out;
    };
    // 0.04 is positive but rounds to 0.0 at one decimal, so it is rejected like zero. 99999.9 and
    // 100000 pin the upper limit from both sides.
    const Case cases[] = {
        {24.04, 24.0},
        {5.65, 5.7},
        {0.04, std::nullopt},
        {0, std::nullopt},
        {-3, std::nullopt},
        {100000, std::nullopt},
        {99999.9, 99999.9},
        {std::nan(""), std::nullopt},
        {INFINITY, std::nullopt},
    };
    // The comparison is exact, without tolerance: the result for 5.65 must be the very double that
    // the literal 5.7 gives.
    for (const auto &c : cases)
        EXPECT_EQ(image_source::normalize_focal_mm(c.in), c.out) << c.in;
}

} // namespace
