// Thumbnail JPEG helpers: output sizes, never enlarging, greyscale kept, the marker walk and
// damaged input.
#include "desktop/thumbnails/thumb_jpeg.hpp"

#include "core/inference/jpeg.hpp"
#include "core/resample/triangle.hpp"
#include "core/tests/tools/image_fixtures.hpp"

#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <algorithm>

namespace {

using Dims = std::pair<std::uint32_t, std::uint32_t>;

// The initial colorspace of -1 matches no TurboJPEG colour space, so a header that could not be
// read cannot pass for greyscale or colour.
struct Header {
    int width = 0, height = 0, colorspace = -1;
};

// What TurboJPEG reads from the header of the bytes: proves the output is a readable JPEG.
Header header_of(const std::vector<std::uint8_t>& jpeg) {
    // TurboJPEG may have filled some fields before it failed, so a failure resets them all to 0, 0
    // and -1. The handle is destroyed on both paths.
    Header h;
    tjhandle tj = tjInitDecompress();
    int subsampling = 0;
    if (tjDecompressHeader3(tj, jpeg.data(), (unsigned long)jpeg.size(), &h.width, &h.height,
                            &subsampling, &h.colorspace) != 0)
        h = {};
    tjDestroy(tj);
    return h;
}

// The pixel values run through a repeating pattern below 251, so the picture has content to
// encode. The result is dereferenced unchecked, which needs both sides to be above 0.
std::vector<std::uint8_t> gray_jpeg(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> gray(std::size_t(w) * h);
    for (std::size_t i = 0; i < gray.size(); ++i)
        gray[i] = std::uint8_t(i * 7 % 251);
    return *inference::encode_jpeg_gray(gray, w, h, 90);
}

// The short side is brought down to the limit and the long side is scaled and rounded: 4000x3000
// at 800 gives 4000 * 800 / 3000 = 1066.7, so 1067. A short side already at or below the limit
// leaves the size alone. No side falls below 1, even with a limit of 0.
TEST(ThumbJpeg, ShortSideSizeRoundsAndNeverEnlarges) {
    struct Case {
        std::uint32_t w, h, limit;
        Dims expected;
    };
    static const Case cases[] = {
        {4000, 3000, 800, {1067, 800}}, {3000, 4000, 800, {800, 1067}}, {800, 600, 800, {800, 600}},
        {3000, 2000, 800, {1200, 800}}, {801, 5000, 800, {800, 4994}},  {100000, 2, 1, {50000, 1}},
        {300, 200, 0, {1, 1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(server::short_side_size(c.w, c.h, c.limit), c.expected)
            << c.w << "x" << c.h << " limit " << c.limit;
}

TEST(ThumbJpeg, EncodeFromRgbaShrinksByTheShortSide) {
    struct Case {
        std::uint32_t w, h, limit;
        Dims expected;
    };
    static const Case cases[] = {
        {4000, 3000, 800, {1067, 800}},
        {800, 600, 800, {800, 600}},
        {30, 20, 800, {30, 20}},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> rgba(std::size_t(c.w) * c.h * 4, 200);
        auto jpeg = server::encode_thumb_from_rgba(rgba, c.w, c.h, c.limit);
        ASSERT_TRUE(jpeg) << c.w << "x" << c.h;
        const Header h = header_of(*jpeg);
        EXPECT_EQ(Dims(h.width, h.height), c.expected);
    }
}

TEST(ThumbJpeg, EncodeFromRgbaStoresTheTriangleShrinkOfItsColours) {
    // The stored thumbnail's bytes: the RGBA triangle shrink with alpha dropped, encoded at 85.
    // Varied alpha proves it takes no part in the colours.
    const std::uint32_t w = 1030, h = 690;
    // Four bytes per pixel, with the alpha bytes filled from the same sequence as the colours.
    std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4);
    // A fixed start and a multiply-and-add step, wrapping at 32 bits, give the same bytes on each
    // run. The top byte is taken because the low bits of such a sequence repeat after a few steps.
    std::uint32_t grain = 76;
    for (auto& v : rgba) {
        grain = grain * 1103515245u + 12345u;
        v = std::uint8_t(grain >> 24);
    }
    // 800 lies above the short side of 690 and 690 equals it, so both keep 1030x690. 333 shrinks
    // the picture: 1030 * 333 / 690 = 497.1, which gives 497x333.
    for (const std::uint32_t limit : {800u, 333u, 690u}) {
        const auto [ow, oh] = server::short_side_size(w, h, limit);
        // At unchanged size the pixels are taken as they are and no resampling runs, so the
        // expected bytes must skip it too.
        const auto shrunk = ow == w ? common::PixelBytes(rgba.begin(), rgba.end())
                                    : resample::triangle_rgba(rgba, w, h, ow, oh);
        std::vector<std::uint8_t> rgb;
        for (std::size_t i = 0; i < shrunk.size(); ++i)
            if (i % 4 != 3) rgb.push_back(shrunk[i]);
        // The whole encoded results are compared, so a change in filter, rounding, quality or
        // encoder settings shows up even when the size stays right.
        EXPECT_EQ(server::encode_thumb_from_rgba(rgba, w, h, limit),
                  inference::encode_jpeg_rgb(rgb, ow, oh, server::thumb_jpeg_quality))
            << "short side " << limit;
    }
}

TEST(ThumbJpeg, EncodeFromRgbaRefusesShortOrOverflowingBuffers) {
    // A 10x10 RGBA picture needs 400 bytes and this buffer holds 399, so a single missing byte
    // must be enough for a refusal.
    std::vector<std::uint8_t> rgba(10 * 10 * 4 - 1, 0);
    EXPECT_FALSE(server::encode_thumb_from_rgba(rgba, 10, 10, 800));
    EXPECT_FALSE(server::encode_thumb_from_rgba({}, 5, 5, 800));
    // With both sides at the 32-bit maximum the byte count no longer fits in 64 bits, so the
    // length check has to cope with overflow. In the last call the empty buffer does fit 0x0, and
    // the zero sides are the reason to refuse.
    EXPECT_FALSE(server::encode_thumb_from_rgba(rgba, 0xFFFFFFFFu, 0xFFFFFFFFu, 800));
    EXPECT_FALSE(server::encode_thumb_from_rgba({}, 0, 0, 800));
}

TEST(ThumbJpeg, BaselineEncoderWritesAReadableJpeg) {
    std::vector<std::uint8_t> rgb(64 * 48 * 3, 90);
    auto jpeg = server::encode_jpeg_baseline(rgb, 64, 48, server::thumb_jpeg_quality);
    ASSERT_TRUE(jpeg);
    const Header h = header_of(*jpeg);
    EXPECT_EQ(Dims(h.width, h.height), Dims(64, 48));
    EXPECT_FALSE(server::encode_jpeg_baseline(rgb, 0, 48, 85));
    // 64x49 needs 9408 bytes, while the buffer holds the 9216 of 64x48.
    EXPECT_FALSE(server::encode_jpeg_baseline(rgb, 64, 49, 85));
}

// resize_jpeg_min limits the short side and resize_jpeg the long side: 3000x2000 becomes 1200x800
// with the first at 800 and 1600x1067 with the second at 1600. An empty result means the picture
// already fits, with an exact fit included. Damaged input also gives an empty result, so emptiness
// alone does not tell a caller which of the two happened.
TEST(ThumbJpeg, ResizeBySideOrBox) {
    const auto big = fixtures::jpeg(3000, 2000, std::nullopt, 85);
    const auto mid = fixtures::jpeg(1200, 800, std::nullopt, 85);
    struct Case {
        const char* what;
        std::optional<server::JpegBytes> out;
        std::optional<Dims> expected;
    };
    const Case cases[] = {
        {"min 3000x2000 to 800", server::resize_jpeg_min(big, 800), Dims(1200, 800)},
        {"min 1200x800 to 800", server::resize_jpeg_min(mid, 800), std::nullopt},
        {"box 3000x2000 into 1600", server::resize_jpeg(big, 1600), Dims(1600, 1067)},
        {"box 1200x800 into 1600", server::resize_jpeg(mid, 1600), std::nullopt},
        {"box 1200x800 into 1200", server::resize_jpeg(mid, 1200), std::nullopt},
        {"box 1200x800 into 300", server::resize_jpeg(mid, 300), Dims(300, 200)},
    };
    for (const Case& c : cases) {
        // Presence is asserted first, because both optionals are dereferenced below.
        ASSERT_EQ(c.out.has_value(), c.expected.has_value()) << c.what;
        if (!c.out) continue;
        const Header h = header_of(*c.out);
        EXPECT_EQ(Dims(h.width, h.height), *c.expected) << c.what;
        EXPECT_EQ(h.colorspace, TJCS_YCbCr) << c.what;
    }
}

TEST(ThumbJpeg, GreyscaleStaysGreyscale) {
    // The short side goes from 900 to 300 and the long side follows from 1500 to 500. The output
    // must keep its single grey channel and not be widened to colour.
    auto out = server::resize_jpeg_min(gray_jpeg(900, 1500), 300);
    ASSERT_TRUE(out);
    const Header h = header_of(*out);
    EXPECT_EQ(Dims(h.width, h.height), Dims(300, 500));
    EXPECT_EQ(h.colorspace, TJCS_GRAY);
}

// The JPEG with its frame height set to 0 and the height given by a DNL marker after the scan.
std::vector<std::uint8_t> with_dnl(std::vector<std::uint8_t> jpeg) {
    static const std::uint8_t sof0[] = {0xFF, 0xC0};
    auto sof = std::search(jpeg.begin(), jpeg.end(), std::begin(sof0), std::end(sof0));
    // q is the index of the marker's second byte. After it come two length bytes, one precision
    // byte, the height at q + 4 and q + 5, and the width at q + 6 and q + 7, high byte first.
    const auto q = std::size_t(sof - jpeg.begin()) + 1;
    // The height has to be saved before the two bytes are zeroed, since the DNL segment repeats
    // it.
    const std::uint8_t hi = jpeg[q + 4], lo = jpeg[q + 5];
    jpeg[q + 4] = 0;
    jpeg[q + 5] = 0;
    // The last two bytes of the file are the end-of-image marker, so the segment goes in front of
    // them, right after the scan data. Its length of 4 covers the length field itself and the two
    // height bytes.
    jpeg.insert(jpeg.end() - 2, {0xFF, 0xDC, 0x00, 0x04, hi, lo});
    return jpeg;
}

TEST(ThumbJpeg, DimensionsFromHeaderOrDecode) {
    const auto plain = fixtures::jpeg(40, 24, std::nullopt, 85);
    const auto dnl = with_dnl(plain);
    auto truncated = fixtures::jpeg(400, 240, std::nullopt, 85);
    // Cutting off the second half leaves the header at the front intact, so the size can still be
    // read although the pixels are incomplete.
    truncated.resize(truncated.size() / 2);
    // Fill bytes before a marker, and a restart marker before the frame header.
    std::vector<std::uint8_t> padded = {0xFF, 0xD8, 0xFF, 0xFF, 0xD0, 0xFF, 0xC2, 0,
                                        11,   8,    0,    7,    0,    9,    1,    0};
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::optional<Dims> header;
        std::optional<Dims> dims;
    };
    // A frame height of 0 gives no header size, so jpeg_dims has to find it by decoding. In the
    // padded bytes the walk skips the extra 0xFF, passes the restart marker, which has no length
    // field, and reads height 7 and width 9 from the 0xC2 frame. A segment length counts its own
    // two bytes, so 1 is invalid, and 0x4000 reaches past the end of the data.
    const Case cases[] = {
        {"plain", plain, Dims(40, 24), Dims(40, 24)},
        {"height from DNL", dnl, std::nullopt, Dims(40, 24)},
        {"fill bytes, progressive frame", padded, Dims(9, 7), Dims(9, 7)},
        {"truncated keeps its header", truncated, Dims(400, 240), Dims(400, 240)},
        {"not a JPEG", {'P', 'N', 'G', 0, 1, 2}, std::nullopt, std::nullopt},
        {"too short", {0xFF, 0xD8, 0xFF}, std::nullopt, std::nullopt},
        {"segment past the end",
         {0xFF, 0xD8, 0xFF, 0xE0, 0x40, 0x00, 1},
         std::nullopt,
         std::nullopt},
        {"length below 2",
         {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x01, 0xFF, 0xC0},
         std::nullopt,
         std::nullopt},
        {"no marker byte", {0xFF, 0xD8, 0x00, 0xC0, 0, 0, 0, 0}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(server::jpeg_header_dims(c.bytes), c.header) << c.what;
        EXPECT_EQ(server::jpeg_dims(c.bytes), c.dims) << c.what;
    }
}

TEST(ThumbJpeg, DamagedInputGivesNothing) {
    auto truncated = fixtures::jpeg(3000, 2000, std::nullopt, 85);
    // The header survives in the first third, so the size is known, yet the scan is cut short.
    // Both resizers must return nothing and not a partly filled picture.
    truncated.resize(truncated.size() / 3);
    EXPECT_FALSE(server::resize_jpeg_min(truncated, 800));
    EXPECT_FALSE(server::resize_jpeg(truncated, 800));
    // The frame header announces 4096x4096 and then breaks off before its component list.
    const std::vector<std::uint8_t> noise = {0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, 0x10, 0, 0x10, 0};
    EXPECT_FALSE(server::resize_jpeg_min(noise, 4));
    EXPECT_FALSE(server::resize_jpeg_min({}, 4));
    // A header over the decoding limit (60000 x 60000 x 4 bytes) is refused before any pixels.
    std::vector<std::uint8_t> huge = fixtures::jpeg(16, 16, std::nullopt, 85);
    static const std::uint8_t sof0[] = {0xFF, 0xC0};
    // As in with_dnl, q lands on the marker's second byte, so height and width sit at q + 4 to q +
    // 7. 0xEA60 is 60000.
    auto sof = std::search(huge.begin(), huge.end(), std::begin(sof0), std::end(sof0));
    const auto q = std::size_t(sof - huge.begin()) + 1;
    huge[q + 4] = 0xEA;
    huge[q + 5] = 0x60;
    huge[q + 6] = 0xEA;
    huge[q + 7] = 0x60;
    // The header reader still reports the size, so the refusal that follows comes from the
    // resizer. Decoded at 4 bytes a pixel the picture would take 14.4 billion bytes.
    EXPECT_EQ(server::jpeg_header_dims(huge), Dims(60000, 60000));
    EXPECT_FALSE(server::resize_jpeg_min(huge, 800));
}

} // namespace
