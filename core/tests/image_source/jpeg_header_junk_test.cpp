// JPEGs whose header carries stray bytes between segments (a warning, not damage): they decode
// like the clean file, and the EXIF behind the stray bytes still turns the photo.
#include "core/image_source/decode.hpp"

#include "core/tests/tools/image_fixtures.hpp"

#include <gtest/gtest.h>

namespace {

// Offset just after the header segment number `k` (0 is the first segment after SOI).
std::size_t after_segment(const fixtures::Buf& j, int k) {
    std::size_t p = 2;
    for (int i = 0; i <= k; ++i)
        p += 2 + (std::size_t(j[p + 2]) << 8 | j[p + 3]);
    return p;
}

// The fixture JPEG stores EXIF (APP1) first and JFIF (APP0) second; this swaps them, as cameras
// and most programs write them.
fixtures::Buf jfif_first(const fixtures::Buf& j) {
    const std::size_t app1_end = after_segment(j, 0), app0_end = after_segment(j, 1);
    fixtures::Buf out(j.begin(), j.begin() + 2);
    out.insert(out.end(), j.begin() + std::ptrdiff_t(app1_end),
               j.begin() + std::ptrdiff_t(app0_end));
    out.insert(out.end(), j.begin() + 2, j.begin() + std::ptrdiff_t(app1_end));
    out.insert(out.end(), j.begin() + std::ptrdiff_t(app0_end), j.end());
    return out;
}

fixtures::Buf with_bytes_after(fixtures::Buf j, int segment, const fixtures::Buf& junk) {
    j.insert(j.begin() + std::ptrdiff_t(after_segment(j, segment)), junk.begin(), junk.end());
    return j;
}

TEST(DecodeHeaderJunk, StrayBytesBetweenHeaderSegmentsDecodeLikeTheCleanFile) {
    fixtures::ExifSpec exif;
    exif.orientation = 6;
    const fixtures::Buf clean = jfif_first(fixtures::jpeg(2000, 1500, fixtures::exif_tiff(exif)));
    auto expected = image_source::decode_image_bytes(clean, "clean.jpg");
    ASSERT_TRUE(expected) << expected.error().text();
    ASSERT_EQ(expected->width, 1200u); // full size, turned by the EXIF orientation
    ASSERT_EQ(expected->height, 1600u);

    struct Case {
        const char* name;
        int after; // segment index the stray bytes follow: 0 JFIF, 1 EXIF, 2 first table
        fixtures::Buf junk;
    };
    const Case cases[] = {
        {"junk between JFIF and EXIF", 0, {0x00, 0x11, 0x22}},
        {"junk after EXIF", 1, {0x12, 0x34, 0x56}},
        {"FF00 in the header", 2, {0xFF, 0x00}},
        {"zero bytes before a table", 1, {0x00, 0x00, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        const fixtures::Buf bytes = with_bytes_after(clean, c.after, c.junk);
        auto img = image_source::decode_image_bytes(bytes, "junk.jpg");
        ASSERT_TRUE(img) << c.name << ": " << img.error().text();
        EXPECT_EQ(img->width, expected->width) << c.name;
        EXPECT_EQ(img->height, expected->height) << c.name;
        EXPECT_TRUE(img->rgba == expected->rgba) << c.name << ": pixels differ";
        EXPECT_EQ(image_source::exif_orientation(bytes), std::optional<std::uint16_t>(6)) << c.name;
    }
}

} // namespace
