// EXIF integer fields stored under another integer type than the one the EXIF standard names
// (LONG or SLONG for Orientation and Rating, SHORT, SLONG or IFD for directory pointers): read
// alike, a negative value ignored.
#include "core/image_source/decode.hpp"
#include "core/image_source/metadata.hpp"

#include "core/tests/tools/image_fixtures.hpp"

#include <gtest/gtest.h>

namespace {

constexpr std::uint16_t kByte = 1, kShort = 3, kLong = 4, kSShort = 8, kSLong = 9, kIfd = 13,
                        kLong8 = 16, kIfd8 = 18;

// Writes one integer value under the given type, in the width that type has.
void integer_entry(fixtures::Tiff& t, std::uint16_t tag, std::uint16_t type, std::int32_t v) {
    if (type == kByte)
        t.bytes(fixtures::Tiff::kRoot, tag, kByte, {std::uint8_t(v)});
    else if (type == kShort || type == kSShort)
        t.shorts(fixtures::Tiff::kRoot, tag, {std::uint16_t(v)}, type);
    else
        t.longs(fixtures::Tiff::kRoot, tag, {std::uint32_t(v)}, type);
}

fixtures::Buf jpeg_with(fixtures::Tiff& t, int w = 64, int h = 32) {
    return fixtures::jpeg(w, h, t.build());
}

TEST(ExifIntegerTypes, OrientationAndRatingUnderAnyIntegerType) {
    struct Case {
        std::uint16_t type;
        std::int32_t orientation, rating;
        std::optional<std::uint16_t> want_orientation;
        std::optional<std::int32_t> want_rating;
    };
    static const Case cases[] = {
        {kShort, 6, 3, 6, 3},     {kLong, 6, 4, 6, 4},       {kSLong, 6, 4, 6, 4},
        {kSShort, 8, 2, 8, 2},    {kByte, 3, 1, 3, 1},       {kSLong, 6, 7, 6, 5},
        {kSLong, -1, -1, {}, {}}, {kSShort, -6, -2, {}, {}},
    };
    for (const Case& c : cases) {
        fixtures::Tiff t;
        integer_entry(t, 0x0112, c.type, c.orientation);
        integer_entry(t, 0x4746, c.type, c.rating);
        const fixtures::Buf jpeg = jpeg_with(t);
        const auto m = image_source::metadata_from_bytes(jpeg, "a.jpg");
        EXPECT_EQ(m.orientation, c.want_orientation) << c.type << " " << c.orientation;
        EXPECT_EQ(m.rating, c.want_rating) << c.type << " " << c.rating;
        EXPECT_EQ(image_source::exif_orientation(jpeg), c.want_orientation) << c.type;
    }
}

TEST(ExifIntegerTypes, OrientationStoredAsLongOrSLongTurnsThePhoto) {
    for (std::uint16_t type : {kLong, kSLong}) {
        fixtures::Tiff t;
        integer_entry(t, 0x0112, type, 6);
        auto img = image_source::decode_image_bytes(jpeg_with(t, 64, 32), "turned.jpg");
        ASSERT_TRUE(img) << type;
        EXPECT_EQ(img->width, 32u) << type;
        EXPECT_EQ(img->height, 64u) << type;
    }
}

TEST(ExifIntegerTypes, DirectoryPointersUnderAnyIntegerType) {
    // LONG8 and IFD8 are BigTIFF's eight-byte offsets, which some writers keep in classic files.
    for (std::uint16_t type : {kLong, kIfd, kShort, kSLong, kLong8, kIfd8}) {
        fixtures::Tiff t; // little-endian, so a SHORT pointer holds the offset too
        const int exif = t.add_ifd(), gps = t.add_ifd();
        t.ifd_pointers(fixtures::Tiff::kRoot, 0x8769, {exif}, type);
        t.ifd_pointers(fixtures::Tiff::kRoot, 0x8825, {gps}, type);
        t.ascii(exif, 0x9003, "2023:05:17 14:03:22");
        t.ascii(gps, 0x0001, "N");
        t.rationals(gps, 0x0002, {{48, 1}, {51, 1}, {2997, 100}});
        t.ascii(gps, 0x0003, "E");
        t.rationals(gps, 0x0004, {{2, 1}, {21, 1}, {0, 1}});
        const auto m = image_source::metadata_from_bytes(jpeg_with(t), "gps.jpg");
        EXPECT_EQ(m.captured_at, "2023-05-17T14:03:22") << type;
        ASSERT_TRUE(m.lat) << type;
        EXPECT_FLOAT_EQ(*m.lat, 48.858326f) << type;
        ASSERT_TRUE(m.lon) << type;
        EXPECT_FLOAT_EQ(*m.lon, 2.35f) << type;
    }
}

} // namespace
