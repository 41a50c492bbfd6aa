// Photo decoding: dispatch by extension and content, orientation rules, flattening, final sizes.
#include "core/image_source/codecs.hpp"
#include "core/image_source/decode.hpp"
#include "core/platform/memory_budget.hpp"
#include "core/psd/psd.hpp"

#include "core/tests/support/requirements.hpp"
#include "core/tests/support/test_support.hpp"
#include "core/tests/tools/image_fixtures.hpp"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

using image_source::decode_image_bytes;
using image_source::DecodeError;

// Channels are held as int so that the comparisons and tolerances below work on plain numbers.
struct Px {
    int r, g, b, a;
};

// Rows are packed without padding, so the byte offset is (y * width + x) * 4: pixel (0, 4) of an
// 8-wide image starts at byte 128. Nothing checks the range, so x and y must lie inside the image.
Px pixel(const image_source::RgbaImage &img, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t *p = img.rgba.data() + (std::size_t(y) * img.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// The limits are loose because JPEG coding and shrinking shift the marker's red a little.
bool is_marker(Px p) {
    return p.r > 200 && p.g < 90 && p.b < 90;
}

// Corner (0 TL, 1 TR, 2 BR, 3 BL) of the output where the stored top-left marker lands.
int marker_corner(const image_source::RgbaImage &img) {
    const std::uint32_t w = img.width, h = img.height;
    // The samples lie two pixels in from each edge. Both sides must be at least 3, or the unsigned
    // subtraction wraps round and the read leaves the buffer.
    const std::uint32_t xs[4] = {2, w - 3, w - 3, 2}, ys[4] = {2, 2, h - 3, h - 3};
    // -1 means that no corner holds the marker and 99 that several do, so neither can equal an
    // expected corner.
    int found = -1;
    for (int c = 0; c < 4; ++c) {
        if (is_marker(pixel(img, xs[c], ys[c]))) found = found == -1 ? c : 99;
    }
    return found;
}

// The pixels are stored as w x h and only the EXIF tag asks for a turn, so the decoder has to do
// the turning.
fixtures::Buf oriented_jpeg(int w, int h, std::uint16_t o) {
    fixtures::ExifSpec s;
    s.orientation = o;
    return fixtures::jpeg(w, h, fixtures::exif_tiff(s));
}

TEST(Decode, JpegOrientationSixOnLargeImageGivesPortraitCap) {
    auto img = decode_image_bytes(oriented_jpeg(4000, 3000, 6), "IMG_1.JPG");
    ASSERT_TRUE(img) << img.error().text();
    // Turned, the picture is 3000 x 4000; the long side is capped at 1600, and 3000 * 1600 / 4000
    // gives 1200.
    EXPECT_EQ(img->width, 1200u);
    EXPECT_EQ(img->height, 1600u);
    EXPECT_EQ(img->rgba.size(), 1200u * 1600 * 4);
    EXPECT_EQ(marker_corner(*img), 1); // turned clockwise: stored top-left goes top-right
}

TEST(Decode, EveryOrientationTurnsTheImageOnce) {
    struct Case {
        std::uint16_t orientation;
        std::uint32_t width, height;
        int corner;
    };
    // Orientations 5 to 8 swap the sides, and 9 is out of range and treated as 1. The marker shows
    // a turn made twice: 6 applied twice would give 64 x 32 with the marker bottom right instead
    // of 32 x 64 with it top right.
    static const Case cases[] = {
        {1, 64, 32, 0}, {2, 64, 32, 1}, {3, 64, 32, 2}, {4, 64, 32, 3}, {5, 32, 64, 0},
        {6, 32, 64, 1}, {7, 32, 64, 2}, {8, 32, 64, 3}, {9, 64, 32, 0},
    };
    for (const auto &c : cases) {
        auto img = decode_image_bytes(oriented_jpeg(64, 32, c.orientation), "a.jpg");
        ASSERT_TRUE(img) << c.orientation;
        EXPECT_EQ(img->width, c.width) << c.orientation;
        EXPECT_EQ(img->height, c.height) << c.orientation;
        EXPECT_EQ(marker_corner(*img), c.corner) << c.orientation;
    }
}

TEST(Decode, FinalSizeFollowsTheCapWhateverTheDecoderScale) {
    struct Case {
        int w, h;
        bool as_png;
        std::uint32_t ew, eh;
    };
    // The short side is rounded to the nearest pixel: 1000 * 1600 / 1601 is 999.4 and gives 999,
    // while 2000 * 1600 / 3201 is 999.7 and gives 1000. The 3201 x 2000 picture appears as JPEG
    // and as PNG because both decoders must end at the same size. 7000 x 10 shrinks to a height of
    // 2.3, so 2.
    static const Case cases[] = {
        {1600, 1000, true, 1600, 1000},  {1601, 1000, true, 1600, 999},
        {3201, 2000, false, 1600, 1000}, {3201, 2000, true, 1600, 1000},
        {4000, 3000, false, 1600, 1200}, {1000, 5000, false, 320, 1600},
        {7000, 10, false, 1600, 2},
    };
    for (const auto &c : cases) {
        const fixtures::Buf bytes =
            c.as_png ? fixtures::png(c.w, c.h, fixtures::pattern_rgb(c.w, c.h), 3)
                     : fixtures::jpeg(c.w, c.h);
        auto img = decode_image_bytes(bytes, c.as_png ? "p.png" : "p.jpg");
        ASSERT_TRUE(img) << c.w << "x" << c.h;
        EXPECT_EQ(img->width, c.ew) << c.w << "x" << c.h;
        EXPECT_EQ(img->height, c.eh) << c.w << "x" << c.h;
    }
}

TEST(Decode, TransparentPngIsFlattenedOnWhite) {
    fixtures::Buf px(8 * 8 * 4);
    // Alpha goes by rows of eight pixels: rows 0 to 3 are clear, rows 4 and 5 half transparent,
    // and rows 6 and 7 opaque.
    for (std::size_t i = 0; i < 64; ++i) {
        px[4 * i] = 0;
        px[4 * i + 1] = 0;
        px[4 * i + 2] = 200;
        px[4 * i + 3] = i < 32 ? 0 : (i < 48 ? 128 : 255);
    }
    auto img = decode_image_bytes(fixtures::png(8, 8, px, 4), "t.png");
    ASSERT_TRUE(img);
    // One sample from each band. PNG is lossless and 8 x 8 is below the cap, so exact values can
    // be expected.
    const Px clear = pixel(*img, 0, 0), half = pixel(*img, 0, 4), solid = pixel(*img, 0, 7);
    EXPECT_EQ(clear.r, 255);
    EXPECT_EQ(clear.g, 255);
    EXPECT_EQ(clear.b, 255);
    EXPECT_EQ(clear.a, 255);
    // round(0 * a + (1 - a) * 255) with a = 128/255 -> 127; blue round(200 * a + 127.0) -> 227.
    EXPECT_EQ(half.r, 127);
    EXPECT_EQ(half.b, 227);
    // Flattening leaves the result opaque, whatever alpha the source had.
    EXPECT_EQ(half.a, 255);
    EXPECT_EQ(solid.r, 0);
    EXPECT_EQ(solid.b, 200);
}

TEST(Decode, FormatComesFromContentNotName) {
    // The name says JPEG but the bytes are PNG; the content decides, and the same holds for the
    // JPEG named as a TIFF below.
    auto png_named_jpg =
        decode_image_bytes(fixtures::png(20, 10, fixtures::pattern_rgb(20, 10), 3), "photo.jpg");
    ASSERT_TRUE(png_named_jpg);
    EXPECT_EQ(png_named_jpg->width, 20u);
    auto jpeg_named_tif = decode_image_bytes(fixtures::jpeg(30, 20), "x.tif");
    ASSERT_TRUE(jpeg_named_tif);
    EXPECT_EQ(jpeg_named_tif->width, 30u);
    fixtures::Buf rgba(6 * 4 * 4, 0);
    // Green is 0 in every pixel, so a 255 in the clear first pixel can come only from the white
    // background.
    for (std::size_t i = 0; i < 24; ++i) {
        rgba[4 * i] = 10;
        rgba[4 * i + 3] = i == 0 ? 0 : 255;
    }
    auto webp = decode_image_bytes(fixtures::webp(6, 4, rgba), "w.webp");
    ASSERT_TRUE(webp);
    EXPECT_EQ(webp->width, 6u);
    EXPECT_EQ(pixel(*webp, 0, 0).g, 255); // transparent pixel on white
    EXPECT_EQ(pixel(*webp, 1, 0).r, 10);
    auto garbage = decode_image_bytes(fixtures::raw_data(5000), "/photos/junk.jpg");
    ASSERT_FALSE(garbage);
    // Undecodable data gives the plain message with the path and no reason.
    EXPECT_EQ(garbage.error().text(), "could not decode image /photos/junk.jpg");
}

// A 4 x 2 RGBA TIFF (unassociated alpha) with the given orientation tag, written by libtiff.
fixtures::Buf rgba_tiff(const testing_support::TempDir &dir, std::uint16_t orientation) {
    // Each call overwrites the same file in the test's folder, which is harmless because the bytes
    // are read back before returning.
    const auto path = dir / "t.tif";
    TIFF *t = TIFFOpen(path.c_str(), "w");
    // Unassociated alpha means that the colours are not yet multiplied by it, so the decoder has
    // to blend: 200 * 128 / 255 + 127 is about 227.
    const std::uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 4);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 2);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    TIFFSetField(t, TIFFTAG_ORIENTATION, orientation);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 2);
    // Zeroed first, so the loop needs to set only the channels that are not 0.
    std::uint8_t rows[2][16] = {};
    // The top row is red with alpha 0, 128, 255 and 255; the bottom row is opaque blue. The four
    // corners differ enough to show a half turn.
    for (int x = 0; x < 4; ++x) {
        std::uint8_t *p = rows[0] + 4 * x;
        p[0] = 200;
        p[3] = x == 0 ? 0 : (x == 1 ? 128 : 255);
        std::uint8_t *q = rows[1] + 4 * x;
        q[2] = 200;
        q[3] = 255;
    }
    TIFFWriteScanline(t, rows[0], 0, 0);
    TIFFWriteScanline(t, rows[1], 1, 0);
    // Closing writes the TIFF's directory, so it has to happen before the file is read back.
    TIFFClose(t);
    const std::string bytes = testing_support::read_file(path);
    return fixtures::Buf(bytes.begin(), bytes.end());
}

TEST(Decode, TiffAlphaAndOrientationTag) {
    testing_support::TempDir dir;
    auto img = decode_image_bytes(rgba_tiff(dir, 1), "a.tif");
    ASSERT_TRUE(img);
    EXPECT_EQ(pixel(*img, 0, 0).g, 255);      // transparent: white
    EXPECT_NEAR(pixel(*img, 1, 0).r, 227, 1); // half transparent red on white
    EXPECT_EQ(pixel(*img, 3, 0).r, 200);      // opaque red
    EXPECT_EQ(pixel(*img, 0, 1).b, 200);      // bottom row blue
    // The orientation tag is applied exactly once.
    auto turned = decode_image_bytes(rgba_tiff(dir, 3), "a.tif");
    ASSERT_TRUE(turned);
    // Orientation 3 is a half turn: the top left now shows the stored bottom right, blue, and (0,
    // 1) shows the stored (3, 0), opaque red. Applied twice, it would bring back the clear pixel,
    // white, at the top left.
    EXPECT_EQ(pixel(*turned, 0, 0).b, 200);
    EXPECT_EQ(pixel(*turned, 0, 1).r, 200);
}

TEST(Decode, BmpAndTiffDecode) {
    // 3 x 2, 24-bit bottom-up BMP: bottom row blue, top row red.
    fixtures::Buf bmp = {'B', 'M'};
    // Three pixels of 3 bytes take 9 bytes, padded to 12 because BMP rows end on a multiple of
    // four. The pixels start after the 14-byte file header and the 40-byte info header.
    const std::uint32_t row = 12, data = 54;
    auto le32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bmp.push_back(std::uint8_t(v >> (8 * i)));
    };
    // The whole file's size, 54 + 24 = 78 bytes, followed by the reserved field and the offset of
    // the pixels.
    le32(data + row * 2);
    le32(0);
    le32(data);
    // The info header begins with its own size, then the width and height; a positive height means
    // that the bottom row is stored first.
    le32(40);
    le32(3);
    le32(2);
    // Two 16-bit fields, low byte first: one plane and 24 bits per pixel.
    bmp.push_back(1);
    bmp.push_back(0);
    bmp.push_back(24);
    bmp.push_back(0);
    // No compression, then the 24 bytes of pixel data, the resolution in pixels per metre and two
    // palette counts of zero.
    le32(0);
    le32(row * 2);
    le32(2835);
    le32(2835);
    le32(0);
    le32(0);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            // The first stored row is the bottom one, and the channels go blue, green, red, so
            // 255, 0, 0 is blue.
            if (y == 0) {
                bmp.push_back(255);
                bmp.push_back(0);
                bmp.push_back(0);
            } else {
                bmp.push_back(0);
                bmp.push_back(0);
                bmp.push_back(255);
            }
        }
        // Brings each row from 9 to the 12 bytes counted above; without it the second row would be
        // read from the wrong place.
        for (int p = 0; p < 3; ++p)
            bmp.push_back(0);
    }
    auto img = decode_image_bytes(bmp, "b.bmp");
    ASSERT_TRUE(img);
    EXPECT_EQ(pixel(*img, 0, 0).r, 255);
    EXPECT_EQ(pixel(*img, 0, 1).b, 255);

    // The real photo comes last, so the BMP checks have run before its presence matters.
    const auto tif = testing_support::testdata_dir() / "photos/tif-with-iptc-icc-xmp.tif";
    WRENLO_REQUIRE(testing_support::missing_path(tif));
    const std::string bytes = testing_support::read_file(tif);
    auto t = decode_image_bytes(
        std::span(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size()), tif);
    ASSERT_TRUE(t) << t.error().text();
    EXPECT_GT(t->width, 0u);
}

// Without an orientation of its own the preview has no EXIF at all, which leaves the choice to the
// file that holds it.
fixtures::Buf preview(int w, int h, std::optional<std::uint16_t> own_orientation = std::nullopt) {
    if (!own_orientation) return fixtures::jpeg(w, h);
    fixtures::ExifSpec s;
    s.orientation = own_orientation;
    return fixtures::jpeg(w, h, fixtures::exif_tiff(s));
}

TEST(Decode, RawPreviewOrientationRule) {
    // The larger of the two previews is used: 1600 x 2400 shrinks to 1066.7 x 1600, rounded to
    // 1067. The small one would have given a width of 120.
    fixtures::RawSpec portrait;
    portrait.exif.orientation = 8;
    portrait.previews = {preview(160, 120), preview(1600, 2400)};
    portrait.strips = {600'000};
    auto a = decode_image_bytes(fixtures::tiff_raw(portrait), "DSC_1.NEF");
    ASSERT_TRUE(a) << a.error().text();
    EXPECT_EQ(a->width, 1067u); // already portrait: not turned again
    EXPECT_EQ(a->height, 1600u);
    EXPECT_EQ(marker_corner(*a), 0);

    fixtures::RawSpec own;
    own.exif.orientation = 8;
    // File and preview disagree here, 8 against 6, and the marker's corner tells which of them was
    // applied; the size would be the same for both.
    own.previews = {preview(2400, 1600, 6)};
    auto b = decode_image_bytes(fixtures::tiff_raw(own), "DSC_2.nef");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->width, 1067u);
    EXPECT_EQ(marker_corner(*b), 1); // the preview's own 6 wins

    fixtures::RawSpec landscape;
    landscape.exif.orientation = 8;
    // A landscape preview without a tag of its own, in a file that asks for a quarter turn, has
    // not been turned yet.
    landscape.previews = {preview(2400, 1600)};
    auto c = decode_image_bytes(fixtures::tiff_raw(landscape), "DSC_3.nef");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->width, 1067u);
    EXPECT_EQ(marker_corner(*c), 3); // the file's 8 applies
}

TEST(Decode, Cr3OrientationComesFromItsMainImageBox) {
    fixtures::ExifSpec main;
    main.orientation = 6;
    fixtures::Cr3Spec spec;
    // The orientation 6 is put only in this box; the preview sample carries none.
    spec.cmt1 = fixtures::exif_tiff(main);
    spec.samples = {preview(2400, 1600)};
    auto img = decode_image_bytes(fixtures::cr3(spec), "IMG_2.CR3");
    ASSERT_TRUE(img) << img.error().text();
    EXPECT_EQ(img->width, 1067u);
    EXPECT_EQ(marker_corner(*img), 1);
    // The three outcomes of the rule: a landscape preview takes the file's 6, a portrait one
    // counts as already turned and gives 1, and a preview with its own tag keeps that tag, even
    // when it is portrait.
    EXPECT_EQ(image_source::orientation_for_raw(fixtures::cr3(spec), preview(16, 8), 16, 8), 6);
    EXPECT_EQ(image_source::orientation_for_raw(fixtures::cr3(spec), preview(8, 16), 8, 16), 1);
    EXPECT_EQ(image_source::orientation_for_raw(fixtures::cr3(spec), preview(8, 16, 3), 8, 16), 3);
}

TEST(Decode, TiffPrefersALargeEmbeddedPreview) {
    fixtures::RawSpec big;
    big.exif.orientation = 3;
    // The small preview comes first in the list, so a width of 1600 shows that the large one was
    // chosen; 2000 x 1000 is then capped to 1600 x 800.
    big.previews = {preview(160, 120), preview(2000, 1000)};
    auto img = decode_image_bytes(fixtures::tiff_raw(big), "scan.tiff");
    ASSERT_TRUE(img) << img.error().text();
    EXPECT_EQ(img->width, 1600u);
    EXPECT_EQ(img->height, 800u);
    EXPECT_EQ(marker_corner(*img), 2); // the file's orientation 3 applies to the preview

    // A small preview only: the TIFF itself is decoded; it has no image, so the preview is used.
    fixtures::RawSpec small;
    small.previews = {preview(160, 120)};
    auto fallback = decode_image_bytes(fixtures::tiff_raw(small), "scan.tif");
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->width, 160u);
}

TEST(Decode, RawWithoutJpegIsDemosaiced) {
    // The upper-case extension still leads to the RAW path. The sensor data is 64 x 48, so the
    // swapped sides show that the turn was made, and made once.
    auto img = decode_image_bytes(fixtures::dng(64, 48, 6), "/r/plain.DNG");
    ASSERT_TRUE(img) << img.error().text();
    EXPECT_EQ(img->width, 48u); // the decoder's orientation (a quarter turn) is applied once
    EXPECT_EQ(img->height, 64u);
}

TEST(Decode, MalformedBoxTreeIsRefusedBeforeTheRawDecoder) {
    // Found by fuzzing: a CR3-like file without any JPEG whose box tree is inconsistent. The
    // linked RAW decoder spins for minutes on it; it must be refused at once.
    static const std::uint8_t bytes[] = {
        0x00, 0x00, 0x00, 0x10, 0x66, 0x74, 0x79, 0x70, 0x63, 0x72, 0x78, 0x20, 0x00, 0x00, 0x00,
        0x01, 0x00, 0x00, 0x02, 0x44, 0x6d, 0x6f, 0x6f, 0x76, 0x00, 0x00, 0x01, 0xec, 0x00, 0x75,
        0x69, 0x64, 0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0, 0x81, 0x11, 0xf4, 0xce, 0x46,
        0x2b, 0x6a, 0x48, 0x00, 0x00, 0x00, 0xea, 0x43, 0x4d, 0x54, 0x31, 0x49, 0x49, 0x2a, 0x00,
        0x08, 0x00, 0x6e, 0x6e, 0x6e, 0x6e, 0x6e, 0x6e, 0x6e, 0x6e, 0x6e, 0x6e, 0x6e, 0x6e, 0x6e,
        0x6e, 0x6e, 0x6e, 0x6e, 0x6e, 0x6e, 0x6e, 0x6e, 0x6e, 0x6e, 0x6e, 0x6e, 0x6e, 0x6e, 0x6e,
        0x6e, 0x6e, 0x6e, 0x6e, 0x6e, 0x6e, 0x6e, 0x6e, 0x6e, 0x6e, 0x6e, 0x6e, 0x6e, 0x6e, 0x6e,
        0x6e, 0x6e, 0x6e, 0x6e, 0x6e, 0x6e, 0x6e, 0x6e, 0x6e, 0x6e, 0x6e, 0x6e, 0x6e, 0x6e, 0x6e,
        0x6e, 0x6e, 0x6e, 0x6e, 0x6e, 0x6e, 0x6e, 0x6e, 0x6e, 0x6e, 0x6e, 0x6e, 0x6e, 0x6e, 0x6e,
        0x6e, 0x6e, 0x6e, 0x6e, 0x6e, 0x6e, 0x6e, 0x6e, 0x6e, 0x6e, 0x00, 0x00, 0x04, 0x00, 0x0f,
        0x01, 0x02, 0x00, 0x04, 0x00, 0x00, 0x00, 0x43, 0x61, 0x6d, 0x00, 0x12, 0x01, 0x03, 0x00,
        0x01, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x69, 0x87, 0x04, 0x00, 0x01, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x88, 0x00, 0x25, 0x3e, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0xac, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x9a, 0x82, 0x05, 0x00, 0x01, 0x00, 0x00,
        0x00, 0x80, 0x00, 0x00, 0x00, 0x9d, 0x82, 0x05, 0x00, 0x01, 0x00, 0x00, 0x00, 0x88, 0x00,
        0x00, 0x00, 0x03, 0x90, 0x02, 0x00, 0x14, 0x00, 0x00, 0x00, 0x90, 0x00, 0x00, 0x00, 0x91,
        0x92, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00, 0x34, 0x35, 0x00, 0x00, 0x0a, 0x92, 0x05, 0x00,
        0x01, 0x00, 0x00, 0x00, 0xa4, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
        0x00, 0xfa, 0x00, 0x00, 0x00, 0x1c, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x32, 0x30,
        0x32, 0x33, 0x3a, 0x30, 0x35, 0x3a, 0x31, 0x37, 0x20, 0x31, 0x34, 0x3a, 0x30, 0x33, 0x3a,
        0x32, 0x32, 0x00, 0xa0, 0x0f, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00,
        0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x53, 0x00, 0x00, 0x00, 0x02, 0x00, 0x05, 0x00, 0x03,
        0x00, 0x00, 0x00, 0xca, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x30, 0x00, 0x00, 0x00,
        0x01, 0x00, 0x00, 0x00, 0x33, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xb5, 0x0b, 0x00,
        0x00, 0x64, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xea, 0x43, 0x4d, 0x54, 0x32, 0x49, 0x49,
        0x2a, 0x00, 0x08, 0x00, 0x00, 0x00, 0x04, 0x00, 0x0f, 0x01, 0x02, 0x00, 0x04, 0x00, 0x00,
        0x00, 0x43, 0x61, 0x7d, 0x00, 0x12, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x00,
        0x00, 0x00, 0x69, 0x87, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x3e, 0x00, 0x00, 0x00, 0x25,
        0x88, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0xac, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x05, 0x00, 0x9a, 0x82, 0x05, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x50, 0x74, 0x72, 0x61, 0x6b, 0x00, 0x00, 0x00, 0x48, 0x6d, 0x64, 0x69, 0x61, 0x00,
        0x00, 0x00, 0x40, 0x6d, 0x69, 0x6e, 0x66, 0x00, 0x00, 0x00, 0xc2, 0x73, 0x62, 0x6c, 0x00,
        0x74, 0x00, 0x00, 0x18, 0x73, 0x74, 0x73, 0x7a, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x02, 0xc2, 0x00, 0x00, 0x00, 0x18, 0x63, 0x6f,
        0x36, 0x34, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x5c, 0x00, 0x00, 0x02,
        0xca, 0x6d, 0x64, 0x61, 0x74, 0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46,
        0x00, 0x01, 0x01, 0x00, 0x83, 0x84, 0x85, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12,
        0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12,
        0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12,
        0x12, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93};
    auto img = decode_image_bytes(std::span(bytes), "/r/bad.cr3");
    ASSERT_FALSE(img);
    // The refusal is reported as a RAW without a preview, not as a decoding error.
    EXPECT_EQ(img.error().kind, DecodeError::Kind::NoRawPreview);
}

TEST(Decode, RawFailures) {
    // A preview with a sound header but corrupt scan data is a decoding error, not a demosaic.
    fixtures::Buf bad = fixtures::jpeg(1800, 1200);
    static const std::uint8_t kSos[2] = {0xFF, 0xDA};
    // The first FF DA marks the start of the scan; everything before it, the picture's size
    // included, stays whole.
    const auto sos = std::search(bad.begin(), bad.end(), kSos, kSos + 2);
    // The loop below counts on from this position, so the test must stop if the marker was not
    // found.
    ASSERT_NE(sos, bad.end());
    // All-ones bits (stuffed FF 00 pairs) are never a valid Huffman code.
    for (auto it = sos + 40; it + 1 < bad.end() - 200; it += 2) {
        it[0] = 0xFF;
        it[1] = 0x00;
    }
    fixtures::RawSpec damaged;
    damaged.previews = {bad};
    auto d = decode_image_bytes(fixtures::tiff_raw(damaged), "/r/x.nef");
    ASSERT_FALSE(d);
    // A preview was found but could not be decoded, so the kind differs from that of a RAW that
    // has no preview.
    EXPECT_EQ(d.error().kind, DecodeError::Kind::Decode);

    // No preview and a block of data under an unknown maker: the preview search and the demosaic
    // both fail, and the message names both.
    fixtures::RawSpec bare;
    bare.exif.make = "Nobody";
    bare.strips = {4096};
    auto n = decode_image_bytes(fixtures::tiff_raw(bare), "/r/y.dng");
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().text(),
              "RAW file has no embedded preview and could not be demosaiced: /r/y.dng");
}

TEST(Decode, PsdWithoutCompositeAndWithComposite) {
    fixtures::PsdSpec white;
    // Three planes of 16 samples for a 4 x 4 picture, all white. A composite that is white
    // throughout is taken as missing, even though its data is there.
    white.planes = {fixtures::Buf(16, 255), fixtures::Buf(16, 255), fixtures::Buf(16, 255)};
    auto w = decode_image_bytes(fixtures::psd(white), "/d/a.psd");
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().text(), "Photoshop file has no usable merged composite (saved without "
                                "\"Maximize compatibility\"): /d/a.psd");

    fixtures::PsdSpec ok = white;
    // One sample that is not white is enough for the composite to count as real.
    ok.planes[0][0] = 0;
    auto img = decode_image_bytes(fixtures::psd(ok), "/d/b.PSD");
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 4u);
    EXPECT_EQ(pixel(*img, 0, 0).r, 0);

    // Bytes that are no Photoshop file at all give the general decoding error, not the advice
    // about compatibility.
    auto junk = decode_image_bytes(fixtures::raw_data(100), "/d/c.psb");
    ASSERT_FALSE(junk);
    EXPECT_EQ(junk.error().kind, DecodeError::Kind::Decode);
}

// A sound Photoshop file whose decoded picture (2000 x 2000 RGBA: 16,000,000 bytes) is above a
// bound of 4 MiB is refused with both sizes named; under a bound of 16 MiB it decodes.
TEST(Decode, APhotoshopPictureAboveTheMemoryBoundIsNamedSo) {
    const fixtures::Buf file = fixtures::large_flat_rgb_psd(2000, 2000);
    // The file itself is far below either bound, so only the size of the decoded picture can cause
    // the refusal.
    ASSERT_LT(file.size(), std::size_t(1) << 20);
    {
        // The bound is a quarter of this figure: 16 MiB gives the 4 MiB named in the message. The
        // braces end the override before the next one is made.
        const platform::MemoryFigureOverride memory(16ull << 20);
        auto big = decode_image_bytes(file, "/d/big.psd");
        ASSERT_FALSE(big);
        EXPECT_EQ(big.error().kind, DecodeError::Kind::Decode);
        // 16,000,000 bytes are 15.26 MiB, and the message drops the fraction.
        EXPECT_EQ(big.error().text(), "could not decode image /d/big.psd: the decoded picture "
                                      "(2000 × 2000, 15 MiB) is larger than the memory bound of "
                                      "4 MiB");
        // The Photoshop decoder has an error of its own for this; the photo decoder reports it as
        // a decoding error and puts the sizes into the text.
        EXPECT_EQ(psd::decode_psd(file).error(), psd::PsdError::TooLarge);
    }
    // A quarter of 64 MiB is 16 MiB, or 16,777,216 bytes, just enough for the 16,000,000 of the
    // picture.
    const platform::MemoryFigureOverride memory(64ull << 20);
    auto fits = decode_image_bytes(file, "/d/big.psd");
    ASSERT_TRUE(fits) << fits.error().text();
    EXPECT_EQ(pixel(*fits, 0, 0).r, 10);
}

// Sound pictures of 1200 x 1000 in small files, above a bound of 2 MiB: each refused with its
// decoded size (RGBA, RGB for a PNG without alpha) and the bound named; under a bound of 16 MiB
// each decodes, and the same file cut short is undecodable as it was, naming nothing.
TEST(Decode, APictureAboveTheMemoryBoundIsNamedSoInEveryFormat) {
    struct Case {
        const char* path;
        fixtures::Buf file;
        // The decoded size as the message words it, rounded down: 1200 * 1000 * 4 bytes are 4.58
        // MiB and read "4 MiB", while three channels make 3.43 MiB and read "3 MiB".
        const char* size;
    };
    const fixtures::Buf rgb(std::size_t(1200) * 1000 * 3, 100);
    const fixtures::Buf rgba(std::size_t(1200) * 1000 * 4, 255);
    const Case cases[] = {
        {"/d/big.tif", fixtures::large_flat_rgb_tiff(1200, 1000), "4 MiB"},
        {"/d/big.jpg", fixtures::jpeg(1200, 1000), "4 MiB"},
        {"/d/big.png", fixtures::png(1200, 1000, rgb, 3), "3 MiB"},
        {"/d/big.webp", fixtures::webp(1200, 1000, rgba), "4 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Each file is smaller than the bound of 2 MiB, so its length on disk cannot be the reason
        // for the refusal.
        ASSERT_LT(c.file.size(), std::size_t(400) << 10);
        // The first half of the file: its header may still state the size, but the pixel data is
        // incomplete.
        const fixtures::Buf cut(c.file.begin(), c.file.begin() + std::ptrdiff_t(c.file.size() / 2));
        {
            // A quarter of 8 MiB gives the bound of 2 MiB. The override lasts only to the end of
            // this block.
            const platform::MemoryFigureOverride memory(8ull << 20);
            auto big = decode_image_bytes(c.file, c.path);
            ASSERT_FALSE(big);
            EXPECT_EQ(big.error().kind, DecodeError::Kind::Decode);
            EXPECT_EQ(big.error().text(), std::string("could not decode image ") + c.path +
                                              ": the decoded picture (1200 × 1000, " + c.size +
                                              ") is larger than the memory bound of 2 MiB");
        }
        const platform::MemoryFigureOverride memory(64ull << 20);
        auto fits = decode_image_bytes(c.file, c.path);
        ASSERT_TRUE(fits) << fits.error().text();
        EXPECT_EQ(fits->width, 1200u);
        // Decoded under the larger bound, so the failure comes from the missing data and the
        // message must not speak of memory.
        auto damaged = decode_image_bytes(cut, c.path);
        ASSERT_FALSE(damaged);
        EXPECT_EQ(damaged.error().text(), std::string("could not decode image ") + c.path);
    }
}

// A main picture refused by the bound whose embedded preview is shown in its place; when the
// preview is refused too, the refusal names the main picture, not the preview.
TEST(Decode, APreviewThatFailsTooLeavesTheMainPictureNamed) {
    struct Case {
        const char* path;
        fixtures::Buf main;
        int preview_width;
        const char* said; // the error, or "" when the preview is shown
    };
    // Both cases use the same refused TIFF and differ only in the preview. At 1000 x 750 it needs
    // 3,000,000 bytes as RGBA, above the 2,097,152 of the bound; at 240 x 180 it needs 172,800 and
    // fits.
    const Case cases[] = {
        {"/d/big.tif", fixtures::large_flat_rgb_tiff(1200, 1000), 1000,
         "could not decode image /d/big.tif: the decoded picture (1200 × 1000, 4 MiB) is larger "
         "than the memory bound of 2 MiB"},
        {"/d/big.tif", fixtures::large_flat_rgb_tiff(1200, 1000), 240, ""},
    };
    const platform::MemoryFigureOverride memory(8ull << 20);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.preview_width));
        fixtures::Buf file = c.main;
        // The height is three quarters of the width, in whole numbers: 240 gives 180.
        const fixtures::Buf preview = fixtures::jpeg(c.preview_width, c.preview_width * 3 / 4);
        // The JPEG simply follows the TIFF's last byte. Nothing in the TIFF points to it, and the
        // offsets inside the TIFF stay valid.
        file.insert(file.end(), preview.begin(), preview.end());
        auto got = decode_image_bytes(file, c.path);
        // Tests the first character, so an empty text means that the preview must be shown.
        if (*c.said) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().text(), c.said);
        } else {
            ASSERT_TRUE(got) << got.error().text();
            // The width proves that the preview was returned, because the main picture is 1200
            // wide.
            EXPECT_EQ(got->width, std::uint32_t(c.preview_width));
        }
    }
}

// The size comes back only when the bound, not a lower limit of the decoder's own, refused it.
TEST(Decode, OnlyTheMemoryBoundGivesTheRefusedSizeBack) {
    namespace codecs = image_source::codecs;
    const fixtures::Buf rgb(std::size_t(1200) * 1000 * 3, 100);
    const fixtures::Buf png = fixtures::png(1200, 1000, rgb, 3);
    const platform::MemoryFigureOverride memory(8ull << 20);
    // The picture needs 3,600,000 bytes, which is within the limit passed here but above the bound
    // of 2 MiB, so it is the bound that refuses.
    auto by_bound = codecs::decode_general(png, codecs::kLimit512M, 0);
    ASSERT_FALSE(by_bound);
    EXPECT_TRUE(by_bound.error().over_bound());
    EXPECT_EQ(by_bound.error().width, 1200u);
    EXPECT_EQ(by_bound.error().height, 1000u);
    // Three channels, since this PNG has no alpha; a caller can work out the refused bytes from
    // the three values.
    EXPECT_EQ(by_bound.error().channels, 3);
    // Now the limit passed is 1 MiB, lower than the bound, and so it refuses first; the error then
    // does not count as over the bound.
    auto by_own_limit = codecs::decode_general(png, 1ull << 20, 0);
    ASSERT_FALSE(by_own_limit);
    EXPECT_FALSE(by_own_limit.error().over_bound());
}

TEST(Decode, ExtensionsAndKinds) {
    // The extension comes back in lower case without its dot. A dot in a folder name or at the
    // start of the file name does not begin an extension.
    EXPECT_EQ(image_source::ext_of("/a/b/IMG.CR3"), "cr3");
    EXPECT_EQ(image_source::ext_of("/a.b/noext"), "");
    EXPECT_EQ(image_source::ext_of("/a/.hidden"), "");
    EXPECT_TRUE(image_source::is_supported_photo("/x/IMG_1.CR3"));
    // The checks on an extension expect the lower-case form that ext_of returns, while
    // is_supported_photo takes a whole path and copes with "CR3".
    EXPECT_FALSE(image_source::is_raw_ext("CR3"));
    EXPECT_TRUE(image_source::is_raw_ext("iiq"));
    EXPECT_TRUE(image_source::is_psd_ext("psb"));
    EXPECT_TRUE(image_source::is_supported_ext("webp"));
    EXPECT_FALSE(image_source::is_supported_ext("gif"));
    EXPECT_FALSE(image_source::is_imageio_ext("heic"));
}

TEST(Decode, BlankFrame) {
    // All four channels are zero, alpha included, and the frame still counts as blank.
    std::vector<std::uint8_t> black(1920 * 1080 * 4, 0);
    EXPECT_TRUE(image_source::is_blank_frame(black, 1920, 1080));
    std::vector<std::uint8_t> half = black;
    // The upper half of the rows becomes white, so the frame holds two different values.
    std::fill(half.begin(), half.begin() + std::ptrdiff_t(half.size() / 2), std::uint8_t(255));
    EXPECT_FALSE(image_source::is_blank_frame(half, 1920, 1080));
    EXPECT_FALSE(image_source::is_blank_frame(black, 0, 0));
    // A frame of this size needs 8,294,400 bytes. A shorter buffer, like an empty size, gives
    // false, so callers cannot take false as proof that there is a picture.
    EXPECT_FALSE(image_source::is_blank_frame(std::span(black).first(100), 1920, 1080));
}

TEST(HashFile, SizeHeadAndTail) {
    // The digests are b3sum's over what the hash covers: the size as 8 little-endian bytes, then
    // the whole file when small, else its first and last 128 KiB.
    testing_support::TempDir dir;
    testing_support::write_file(dir / "empty", "");
    // An empty file is no error: its digest covers only the eight size bytes, all of them zero.
    EXPECT_EQ(*image_source::hash_file(dir / "empty"),
              "fs:71e0a99173564931c0b8acc52d2685a8e39c64dc52e3d02390fdac2a12b155cb");

    testing_support::write_file(dir / "small", "hello");
    EXPECT_EQ(*image_source::hash_file(dir / "small"),
              "fs:cc2104c68d62617ffb94126d6c6962b155add154b79d0b9df047c2fd4333e537");

    // 400,000 bytes exceed the 262,144 that head and tail cover together, so part of the middle is
    // left out of the hash.
    std::string big(400'000, 'a');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = char(i * 31 % 256);
    testing_support::write_file(dir / "big", big);
    EXPECT_EQ(*image_source::hash_file(dir / "big"),
              "fs:a4446cca6ccca48d1d08b0ed465aedcb0c5d3d5487929f73ecde3c0e6e564e6e");
    // Differences outside the head and tail do not count.
    big[200'000] ^= 1;
    // The changed byte at 200,000 lies between the end of the head, 131,072, and the start of the
    // tail, 268,928, and the size is the same, so the digest must be too.
    testing_support::write_file(dir / "big2", big);
    EXPECT_EQ(*image_source::hash_file(dir / "big2"), *image_source::hash_file(dir / "big"));

    auto missing = image_source::hash_file(dir / "nope");
    ASSERT_FALSE(missing);
    // rfind with position 0 tests only the start of the message; the text after the colon depends
    // on the system and is left open.
    EXPECT_EQ(missing.error().message.rfind("open " + (dir / "nope").string() + ": ", 0), 0u);
}

TEST(Decode, RealOrientationFiles) {
    const auto dir = testing_support::testdata_dir() / "photos/orientation";
    WRENLO_REQUIRE(testing_support::missing_path(dir));
    for (int o = 1; o <= 8; ++o) {
        // The files are named after their orientation, f1t.jpg to f8t.jpg, so the loop counter is
        // also the expected tag.
        const auto path = dir / ("f" + std::to_string(o) + "t.jpg");
        WRENLO_REQUIRE(testing_support::missing_path(path));
        const std::string bytes = testing_support::read_file(path);
        std::span<const std::uint8_t> b(reinterpret_cast<const std::uint8_t *>(bytes.data()),
                                        bytes.size());
        // 0 is no valid orientation, so a missing tag fails for every file instead of passing as
        // 1.
        EXPECT_EQ(image_source::exif_orientation(b).value_or(0), o) << path;
        auto img = decode_image_bytes(b, path);
        ASSERT_TRUE(img) << path;
    }
}

// Fresh pixel buffers are not zero-filled: each decoder and step writes every byte it sizes, so
// a decode gives the same pixels whatever the heap held before. The heap is strewn with freed
// blocks of the buffers' sizes full of 0xA5 (handed out again for those sizes).
TEST(Decode, PixelsDoNotDependOnWhatTheHeapHeldBefore) {
    // Small odd sides, below the cap, so the decoded pictures keep their 1189 pixels and the block
    // sizes below match the buffers.
    constexpr int w = 41, h = 29;
    fixtures::Buf rgba(std::size_t(w) * h * 4);
    // Alpha varies from pixel to pixel, so the two pictures with alpha also go through the
    // blending onto white.
    for (std::size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = i % 4 == 3 ? std::uint8_t(i % 251) : std::uint8_t(i * 13);
    const struct {
        const char* path;
        fixtures::Buf bytes;
    } cases[] = {
        {"plain.jpg", fixtures::jpeg(w, h)},
        {"turned.jpg", oriented_jpeg(w, h, 6)},
        {"rgb.png", fixtures::png(w, h, fixtures::pattern_rgb(w, h), 3)},
        {"alpha.png", fixtures::png(w, h, rgba, 4)},
        {"alpha.webp", fixtures::webp(w, h, rgba)},
    };
    for (const auto& c : cases) {
        // The reference is decoded before the heap is filled with the pattern.
        const auto first = decode_image_bytes(c.bytes, c.path);
        ASSERT_TRUE(first) << c.path;
        // Eight freed blocks for each of 1 to 4 channels, 1189 to 4756 bytes, so that several
        // buffers of one decode can each be given a used block.
        for (int round = 0; round < 8; ++round)
            for (const std::size_t channels : {1, 2, 3, 4}) {
                auto* block =
                    static_cast<std::uint8_t*>(std::malloc(std::size_t(w) * h * channels));
                ASSERT_NE(block, nullptr);
                std::memset(block, 0xA5, std::size_t(w) * h * channels);
                std::free(block);
            }
        const auto again = decode_image_bytes(c.bytes, c.path);
        ASSERT_TRUE(again) << c.path;
        EXPECT_EQ(again->width, first->width) << c.path;
        EXPECT_EQ(again->height, first->height) << c.path;
        // Every byte is compared, alpha too; one left unwritten could show 0xA5 here and something
        // else in the first decode.
        EXPECT_TRUE(std::ranges::equal(again->rgba, first->rgba)) << c.path;
    }
}

// Asked-for values still fill: the PSD composite starts from zeros, the fixtures from literals.
TEST(Decode, PixelBytesFillWhenAValueIsGiven) {
    // Round brackets mean six bytes of value 9. With braces, as in the last check, the numbers
    // would be the elements themselves.
    common::PixelBytes filled(6, 9);
    EXPECT_TRUE(std::ranges::all_of(filled, [](std::uint8_t v) { return v == 9; }));
    filled.assign(10, 0);
    EXPECT_EQ(filled.size(), 10u);
    EXPECT_TRUE(std::ranges::all_of(filled, [](std::uint8_t v) { return v == 0; }));
    // Growing from 10 to 12 fills only the two new bytes with 3; byte 9 keeps its 0.
    filled.resize(12, 3);
    EXPECT_EQ(filled[11], 3);
    EXPECT_EQ(filled[9], 0);
    EXPECT_EQ((common::PixelBytes{1, 2, 3}), (common::PixelBytes{1, 2, 3}));
}

} // namespace
