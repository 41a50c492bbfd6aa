// Frame geometry: crop text, JSON form, point transforms, box projection and the frame of a
// Lightroom rendering.
#include "core/havrel_link/geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace geometry_test {

using havrel_link::FrameBox;
using havrel_link::Geometry;
using havrel_link::LrCrop;

// Stands for an angle that JSON cannot express as a number.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The crop is x, y, width and height as fractions of the original; the rotation and the
// straightening angle are in degrees.
Geometry make(std::array<float, 4> crop, std::int32_t rotation, float straighten = 0.0f) {
    return Geometry{crop, rotation, straighten};
}

// Four numbers separated by colons, with blanks and tabs allowed around them. A plus sign, a bare
// leading or trailing point and an exponent are accepted; hexadecimal, NaN and infinity are not.
TEST(HavrelGeometry, ParseCrop) {
    struct Case {
        const char* text;
        std::optional<std::array<float, 4>> crop;
    };
    using C = std::array<float, 4>;
    // The right edge may pass 1 by a rounding error: 0.5 + 0.50005 is accepted and the width is
    // returned unclamped, while 0.5 + 0.6 is refused.
    static const Case cases[] = {
        {"0:0:1:1", C{0, 0, 1, 1}},
        {" 0 : 0 :1 \t: 1 ", C{0, 0, 1, 1}},
        {"0.1:0.2:0.5:0.5", C{0.1f, 0.2f, 0.5f, 0.5f}},
        {"+.5:0:.5:1.", C{0.5f, 0, 0.5f, 1}},
        {"5e-1:0:0.5:1", C{0.5f, 0, 0.5f, 1}},
        {"0.5:0:0.50005:1", C{0.5f, 0, 0.50005f, 1}}, // x + w = 1.00005
        {"0:0:1", std::nullopt},                      // three numbers
        {"0:0:1:1:", std::nullopt},                   // an empty fifth piece
        {"0:0:0:1", std::nullopt},                    // zero width
        {"-0.1:0:0.5:0.5", std::nullopt},             // negative x
        {"0.5:0:0.6:1", std::nullopt},                // x + w = 1.1
        {"nan:0:1:1", std::nullopt},
        {"0:0:inf:1", std::nullopt},
        {"a:0:1:1", std::nullopt},
        {"0x1:0:1:1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(havrel_link::parse_crop(c.text), c.crop) << c.text;
}

// The text uses the fewest digits that read back as the same float, which is why a third is
// 0.33333334, and it avoids exponents even for 0.00001.
TEST(HavrelGeometry, CropText) {
    struct Case {
        std::array<float, 4> crop;
        const char* text;
    };
    static const Case cases[] = {
        {{0, 0, 1, 1}, "0:0:1:1"},
        {{0.1f, 0.2f, 0.5f, 0.5f}, "0.1:0.2:0.5:0.5"},
        {{0.00001f, 0.25f, 1.0f / 3, 0.75f}, "0.00001:0.25:0.33333334:0.75"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(havrel_link::crop_str(c.crop), c.text);
        EXPECT_EQ(havrel_link::parse_crop(c.text), c.crop) << c.text; // reads back exactly
    }
}

// The text is compared whole, so key order and number form are part of the contract: a zero angle
// keeps its ".0" and 0.1f is written as 0.1, without the extra digits that widening to double
// would bring.
TEST(HavrelGeometry, JsonForm) {
    EXPECT_EQ(havrel_link::geometry_json(Geometry{}),
              R"({"crop":"0:0:1:1","rotation":0,"straighten":0.0})");
    const Geometry example = make({0.1f, 0.2f, 0.5f, 0.5f}, 90, 1.5f);
    const std::string text = havrel_link::geometry_json(example);
    EXPECT_EQ(text, R"({"crop":"0.1:0.2:0.5:0.5","rotation":90,"straighten":1.5})");
    auto back = havrel_link::geometry_from_json(text);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, example);
    EXPECT_EQ(havrel_link::geometry_json(make({0, 0, 1, 1}, 0, 0.1f)),
              R"({"crop":"0:0:1:1","rotation":0,"straighten":0.1})");
    // JSON has no NaN, so the angle is written as null.
    EXPECT_EQ(havrel_link::geometry_json(make({0, 0, 1, 1}, 0, kNaN)),
              R"({"crop":"0:0:1:1","rotation":0,"straighten":null})");
}

// An object is read by key and an array by position: crop, rotation, straighten. Whatever is left
// out keeps its default, so {} and [] both give the whole, unturned frame. Unknown keys are
// ignored, but a repeated key or a fourth array element is an error.
TEST(HavrelGeometry, ReadingJson) {
    struct Case {
        const char* text;
        std::optional<Geometry> geometry; // nothing: an error
        const char* message = "";
    };
    // The rotation must be written as an integer, so 90.0 is refused although its value is whole.
    // A crop that is a string is still held to the rules of parse_crop, with one message for wrong
    // count and wrong range.
    static const Case cases[] = {
        {"{}", Geometry{}},
        {"[]", Geometry{}},
        {R"({"rotation": 180, "other": [1, 2]})", make({0, 0, 1, 1}, 180)},
        {R"(["0.1:0.2:0.5:0.5", 90])", make({0.1f, 0.2f, 0.5f, 0.5f}, 90)},
        {R"(["0:0:1:1", -90, 2.5])", make({0, 0, 1, 1}, -90, 2.5f)},
        {R"({"straighten": -1.25, "crop": "0:0:0.5:1"})", make({0, 0, 0.5f, 1}, 0, -1.25f)},
        {R"({"crop": "0:0:1.5:1"})", std::nullopt, "crop must be x:y:w:h in 0..1"},
        {R"({"crop": "0:0:1"})", std::nullopt, "crop must be x:y:w:h in 0..1"},
        {R"({"rotation": 90, "rotation": 180})", std::nullopt, "frame geometry repeats a key"},
        {R"({"rotation": "90"})", std::nullopt, "rotation must be an integer"},
        {R"({"rotation": 90.0})", std::nullopt, "rotation must be an integer"},
        {R"({"crop": [0, 0, 1, 1]})", std::nullopt, "crop must be a string"},
        {R"(["0:0:1:1", 0, 0, 4])", std::nullopt, "frame geometry has more than 3 elements"},
        {"12", std::nullopt, "frame geometry must be an object or an array"},
        {"{crop", std::nullopt, "frame geometry is not JSON"},
    };
    for (const auto& c : cases) {
        auto read = havrel_link::geometry_from_json(c.text);
        if (c.geometry) {
            ASSERT_TRUE(read) << c.text << ": " << read.error().message;
            EXPECT_EQ(*read, *c.geometry) << c.text;
        } else {
            ASSERT_FALSE(read) << c.text;
            // The message alone tells the failures apart, as they share one error code.
            EXPECT_EQ(read.error().code, Errc::parse) << c.text;
            EXPECT_EQ(read.error().message, c.message) << c.text;
        }
    }
    // A NaN angle is written null and reads back as a NaN.
    auto nan = havrel_link::geometry_from_json(R"({"straighten": null})");
    ASSERT_TRUE(nan);
    // A NaN is unequal to itself, so this case cannot be compared as a whole Geometry like the
    // rows of the table.
    EXPECT_TRUE(std::isnan(nan->straighten));
}

// Positive turns are clockwise: after 90 degrees the original's top-left corner is at the frame's
// top right, (1, 0). Turns are taken modulo 360, so 450 and -270 act as 90. An angle that is no
// quarter turn, such as 45, leaves the point where it was.
TEST(HavrelGeometry, QuarterTurns) {
    struct Case {
        std::int32_t rotation;
        std::array<float, 2> frame_of_origin; // where the original's top-left corner lands
    };
    static const Case cases[] = {
        {0, {0, 0}},    {90, {1, 0}},  {180, {1, 1}}, {270, {0, 1}},
        {-270, {1, 0}}, {-90, {0, 1}}, {45, {0, 0}},  {450, {1, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(havrel_link::original_to_frame(make({0, 0, 1, 1}, c.rotation), 0, 0),
                  c.frame_of_origin)
            << c.rotation;
    // The crop applies before the turn: the crop's top-left corner is the frame's origin.
    EXPECT_EQ(havrel_link::original_to_frame(make({0.25f, 0.5f, 0.5f, 0.25f}, 0), 0.25f, 0.5f),
              (std::array<float, 2>{0, 0}));
    // The opposite corner lands on (1, 1): (0.75 - 0.25) / 0.5 and (0.75 - 0.5) / 0.25 are both 1.
    EXPECT_EQ(havrel_link::original_to_frame(make({0.25f, 0.5f, 0.5f, 0.25f}, 0), 0.75f, 0.75f),
              (std::array<float, 2>{1, 1}));
}

// Each point goes into the frame and back. The last one, (1.4, -0.2), lies outside the original
// and must come back as well, so neither direction may clamp its result.
TEST(HavrelGeometry, TransformsRoundTrip) {
    const Geometry geometries[] = {
        Geometry{},
        make({0.1f, 0.2f, 0.5f, 0.4f}, 90),
        make({0.3f, 0.0f, 0.7f, 0.9f}, 180, 3.0f),
        make({0.05f, 0.15f, 0.25f, 0.8f}, 270),
    };
    const std::array<float, 2> points[] = {{0, 0}, {0.3f, 0.7f}, {1, 1}, {1.4f, -0.2f}};
    for (const auto& g : geometries)
        for (const auto& [x, y] : points) {
            const auto frame = havrel_link::original_to_frame(g, x, y);
            const auto back = havrel_link::frame_to_original(g, frame[0], frame[1]);
            // The way into the frame divides by the crop's size and the way back multiplies by it,
            // so a small rounding error is allowed.
            EXPECT_NEAR(back[0], x, 1e-5) << havrel_link::geometry_json(g);
            EXPECT_NEAR(back[1], y, 1e-5) << havrel_link::geometry_json(g);
        }
}

// A box given in one frame is carried through the original into another. The box comes back
// unclipped, and in_frame tells what share of its area lies inside the new frame.
TEST(HavrelGeometry, ProjectBox) {
    struct Case {
        const char* name;
        FrameBox box;
        Geometry from, to;
        FrameBox projected;
        float in_frame;
    };
    // In the first row x becomes 0.25 / 0.5 = 0.5 and the width 0.5 / 0.5 = 1, so the box spans
    // 0.5 to 1.5 and half of it is in the frame. In the quarter turn (x, y) goes to (1 - y, x),
    // which swaps width and height and puts the left edge at 1 - 0.25 = 0.75. Differing straighten
    // angles do not move the box. A box without area has a share of 0, not a division by zero.
    static const Case cases[] = {
        {"into the left half",
         {0.25f, 0.25f, 0.5f, 0.5f},
         Geometry{},
         make({0, 0, 0.5f, 1}, 0),
         {0.5f, 0.25f, 1.0f, 0.5f},
         0.5f},
        {"straighten only",
         {0.1f, 0.2f, 0.3f, 0.4f},
         make({0, 0, 1, 1}, 0, 1.0f),
         make({0, 0, 1, 1}, 0, -2.0f),
         {0.1f, 0.2f, 0.3f, 0.4f},
         1.0f},
        {"a quarter turn",
         {0.0f, 0.0f, 0.5f, 0.25f},
         Geometry{},
         make({0, 0, 1, 1}, 90),
         {0.75f, 0.0f, 0.25f, 0.5f},
         1.0f},
        {"out of the new frame",
         {0.0f, 0.0f, 0.25f, 0.25f},
         Geometry{},
         make({0.5f, 0.5f, 0.5f, 0.5f}, 0),
         {-1.0f, -1.0f, 0.5f, 0.5f},
         0.0f},
        {"zero width",
         {0.3f, 0.3f, 0.0f, 0.2f},
         Geometry{},
         Geometry{},
         {0.3f, 0.3f, 0.0f, 0.2f},
         0.0f},
    };
    for (const auto& c : cases) {
        const auto p = havrel_link::project_box(c.box, c.from, c.to);
        EXPECT_NEAR(p.box.x, c.projected.x, 1e-6) << c.name;
        EXPECT_NEAR(p.box.y, c.projected.y, 1e-6) << c.name;
        EXPECT_NEAR(p.box.w, c.projected.w, 1e-6) << c.name;
        EXPECT_NEAR(p.box.h, c.projected.h, 1e-6) << c.name;
        EXPECT_NEAR(p.in_frame, c.in_frame, 1e-6) << c.name;
    }
}

// The geometry is worked out from Lightroom's crop, angle and orientation code, then accepted only
// if its shape agrees with the rendering's pixel size. A result of nothing means the inputs are
// unusable or contradict each other.
TEST(HavrelGeometry, LightroomFrame) {
    struct Case {
        const char* name;
        LrCrop crop;
        double angle;
        std::optional<std::string_view> orientation;
        double ow, oh;
        std::uint32_t fw, fh;
        std::optional<Geometry> geometry;
    };
    // An LrCrop holds the left, top, right and bottom edges, unlike Geometry, which holds a corner
    // and a size; edges 0.25 to 0.75 become position 0.25 and size 0.5.
    const LrCrop whole{0, 0, 1, 1};
    // The codes AB, BC, CD and DA stand for 0, 90, 180 and 270 degrees; a missing or empty code
    // counts as AB. An odd quarter turn swaps the sides, so a 600 by 400 original must give a 100
    // by 150 frame. The left half is 300 by 400 pixels, the same shape as 75 by 100. A width of
    // 152 gives 1.52 against 1.5, about 1.3 % off and still accepted. At 89.9 degrees the width
    // factor cos - sin / 1.5 is negative, so no crop can be recovered.
    const Case cases[] = {
        {"whole original", whole, 0, "AB", 600, 400, 150, 100, Geometry{}},
        {"no orientation", whole, 0, std::nullopt, 600, 400, 150, 100, Geometry{}},
        {"empty orientation", whole, 0, "", 600, 400, 150, 100, Geometry{}},
        {"shape off by more than 2 %", whole, 0, "AB", 600, 400, 100, 150, std::nullopt},
        {"turned once", whole, 0, "BC", 600, 400, 100, 150, make({0, 0, 1, 1}, 90)},
        {"upside down", whole, 0, "CD", 600, 400, 150, 100, make({0, 0, 1, 1}, 180)},
        {"turned three times", whole, 0, "DA", 600, 400, 100, 150, make({0, 0, 1, 1}, 270)},
        {"shape within 2 %", whole, 0, "AB", 600, 400, 152, 100,
         make({0, 0, 1, 1}, 0)}, // 1.52 against 1.5
        {"unknown code", whole, 0, "AC", 600, 400, 150, 100, std::nullopt},
        {"left half", {0, 0, 0.5, 1}, 0, "AB", 600, 400, 75, 100, make({0, 0, 0.5f, 1}, 0)},
        {"centred crop",
         {0.25, 0.25, 0.75, 0.75},
         0,
         "AB",
         600,
         400,
         150,
         100,
         make({0.25f, 0.25f, 0.5f, 0.5f}, 0)},
        {"empty crop", {0.5, 0, 0.5, 1}, 0, "AB", 600, 400, 150, 100, std::nullopt},
        {"crop beyond the original", {0, 0, 1.01, 1}, 0, "AB", 600, 400, 150, 100, std::nullopt},
        {"no frame height", whole, 0, "AB", 600, 400, 150, 0, std::nullopt},
        {"no original width", whole, 0, "AB", 0, 400, 150, 100, std::nullopt},
        {"angle not a number", whole, std::nan(""), "AB", 600, 400, 150, 100, std::nullopt},
        {"straightening folds the crop", whole, 89.9, "AB", 600, 400, 150, 100, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto g =
            havrel_link::lr_frame_geometry(c.crop, c.angle, c.orientation, c.ow, c.oh, c.fw, c.fh);
        // Presence is compared first, so once this holds and g is empty, the row expected nothing
        // and there is no field left to check.
        ASSERT_EQ(g.has_value(), c.geometry.has_value()) << c.name;
        if (!g) continue;
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_NEAR(g->crop[i], c.geometry->crop[i], 1e-6) << c.name << " crop " << i;
        // The rotation and the angle must match exactly; only the crop, which is computed by
        // subtraction and division, gets a tolerance.
        EXPECT_EQ(g->rotation, c.geometry->rotation) << c.name;
        EXPECT_EQ(g->straighten, c.geometry->straighten) << c.name;
    }
}

TEST(HavrelGeometry, LightroomStraightenedCrop) {
    // A 2-degree straighten: Lightroom's rectangle is wider than the straightened crop it stands
    // for; the crop is that rectangle's size undone, centred on it, and keeps the angle.
    const double t = 2.0 * std::numbers::pi / 180.0;
    // These are the factors between the crop's size and that of Lightroom's rectangle; 1.5 is the
    // original's width over its height. For 2 degrees dx is about 0.976 and dy about 1.052.
    const double dx = std::cos(t) - std::sin(t) / 1.5;
    const double dy = std::cos(t) + std::sin(t) * 1.5;
    // The height is chosen so that both sides of the recovered crop are the same fraction of the
    // original, which keeps the 3:2 shape that the 150 by 100 rendering has.
    const double width = 0.8, height = 0.8 * dy / dx; // a square crop of a 3:2 original
    // The rectangle is centred on 0.5 in both directions. Taken without the angle it would measure
    // 480 by about 345 pixels, a ratio near 1.39 and well over 2 % away from 1.5.
    const LrCrop crop{0.1, 0.5 - height / 2, 0.9, 0.5 + height / 2};
    const auto g = havrel_link::lr_frame_geometry(crop, 2.0, "AB", 600, 400, 150, 100);
    ASSERT_TRUE(g);
    // Both come to about 0.82: 0.8 / 0.976 and 0.862 / 1.052.
    const double w = width / dx, h = height / dy;
    EXPECT_NEAR(g->crop[2], w, 1e-6);
    EXPECT_NEAR(g->crop[3], h, 1e-6);
    // Undoing the factors keeps the centre, so the corner is the centre less half the new size,
    // not the corner of Lightroom's rectangle.
    EXPECT_NEAR(g->crop[0], 0.5 - w / 2, 1e-6);
    EXPECT_NEAR(g->crop[1], 0.5 - h / 2, 1e-6);
    EXPECT_EQ(g->straighten, 2.0f);
    // The same rectangle without the angle has the wrong shape for the rendering.
    EXPECT_FALSE(havrel_link::lr_frame_geometry(crop, 0.0, "AB", 600, 400, 150, 100));
}

} // namespace geometry_test
