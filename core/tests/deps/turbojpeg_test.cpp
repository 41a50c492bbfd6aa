// libjpeg-turbo through the TurboJPEG interface: encode, decode, and decode scaled to 1/8.
#include <turbojpeg.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

// Compresses a picture of two colour ramps to JPEG and decodes it at full size and at 1/8 scale,
// so wrong sizes, channel order or scaling show up as wrong pixel values. Both decodes read the
// same compressed buffer, which therefore lives until the end. A second decoder is then given
// bytes that are not a JPEG.
TEST(TurboJpeg, EncodeDecodeAndScaledDecode) {
    // The sizes keep both ramps within a byte: x reaches 255 and y * 2 reaches 254. Both divide by
    // 8 without remainder.
    constexpr int w = 256, h = 128;
    std::vector<unsigned char> rgb(w * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char* p = &rgb[(y * w + x) * 3];
            p[0] = static_cast<unsigned char>(x);      // red ramp left to right
            p[1] = static_cast<unsigned char>(y * 2);  // green ramp top to bottom
            p[2] = 64;
        }
    tjhandle enc = tjInitCompress();
    ASSERT_NE(enc, nullptr);
    // Starts as null so that the library allocates the buffer, which must then be released with
    // tjFree.
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // A pitch of 0 means tightly packed rows. 4:4:4 sampling keeps the colour channels at full
    // resolution, which helps the ramps survive.
    ASSERT_EQ(tjCompress2(enc, rgb.data(), w, 0, h, TJPF_RGB, &jpeg, &size, TJSAMP_444, 95, 0), 0)
        << tjGetErrorStr2(enc);
    tjDestroy(enc);
    ASSERT_GT(size, 100u);

    tjhandle dec = tjInitDecompress();
    int width = 0, height = 0, subsamp = 0, colorspace = 0;
    ASSERT_EQ(tjDecompressHeader3(dec, jpeg, size, &width, &height, &subsamp, &colorspace), 0);
    EXPECT_EQ(width, w);
    EXPECT_EQ(height, h);

    std::vector<unsigned char> full(w * h * 3);
    ASSERT_EQ(tjDecompress2(dec, jpeg, size, full.data(), w, 0, h, TJPF_RGB, 0), 0);
    int max_error = 0;
    // JPEG is lossy, so the largest difference over all channels is bounded instead of expecting
    // equal bytes.
    for (size_t i = 0; i < full.size(); ++i) max_error = std::max(max_error, std::abs(full[i] - rgb[i]));
    EXPECT_LE(max_error, 8);

    // 1/8 scale: 32x16, whose pixel (16, 8) averages the source block around (128..135, 64..71).
    const int sw = TJSCALED(w, (tjscalingfactor{1, 8})), sh = TJSCALED(h, (tjscalingfactor{1, 8}));
    ASSERT_EQ(sw, 32);
    ASSERT_EQ(sh, 16);
    std::vector<unsigned char> small(sw * sh * 3);
    ASSERT_EQ(tjDecompress2(dec, jpeg, size, small.data(), sw, 0, sh, TJPF_RGB, 0), 0);
    const unsigned char* p = &small[(8 * sw + 16) * 3];
    // Averages of the source block: red 128 to 135 gives 131.5, green is twice 67.5 = 135, and
    // blue is 64 throughout.
    EXPECT_NEAR(p[0], 131, 4);
    EXPECT_NEAR(p[1], 135, 4);
    EXPECT_NEAR(p[2], 64, 4);
    tjDestroy(dec);
    tjFree(jpeg);

    // Garbage is an error, not a crash.
    unsigned char junk[64] = {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'};
    tjhandle dec2 = tjInitDecompress();
    EXPECT_NE(tjDecompressHeader3(dec2, junk, sizeof junk, &width, &height, &subsamp, &colorspace), 0);
    tjDestroy(dec2);
}

} // namespace
