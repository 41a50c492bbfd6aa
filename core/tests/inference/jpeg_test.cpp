// The reduced-scale JPEG decode: the scale chosen for a wanted short side, the image's own size
// beside the pixels, and other formats left at full size.
#include "core/inference/jpeg.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

/// Red grows left to right, green top to bottom: a pixel's place can be read from its colour.
std::vector<std::uint8_t> gradient_rgb(std::uint32_t width, std::uint32_t height) {
    // Both sides must be at least 2, because the colour steps divide by width - 1 and height - 1.
    // Dividing by those makes the first column or row exactly 0 and the last exactly 255.
    std::vector<std::uint8_t> rgb(std::size_t(width) * height * 3);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = &rgb[(std::size_t(y) * width + x) * 3];
            // The product is formed in 64 bits so that it cannot overflow for wide images. The
            // division truncates, so a value may lie just under the ideal gradient.
            p[0] = std::uint8_t(std::uint64_t(x) * 255 / (width - 1));
            p[1] = std::uint8_t(std::uint64_t(y) * 255 / (height - 1));
            p[2] = 128;
        }
    return rgb;
}

TEST(JpegScaledDecode, TheSmallestScaleThatCoversTheShortSide) {
    struct Case {
        std::string name;
        std::uint32_t width, height, min_short_side;
        std::uint32_t decoded_width, decoded_height;
    };
    // Scales are eighths, and decoded sides round up: at 5/8, 1365 gives 853.1 and so 854, while
    // 4/8 would give only 683. The comparison with the limit uses the unrounded side: half of 1599
    // is 799.5, which would round up to 800 but still falls short, so 5/8 is chosen and gives
    // 1000. For the panorama, 6/8 of 1000 is 750, so 7/8 is needed.
    const Case cases[] = {
        {"landscape preview at 5/8", 2048, 1365, 800, 1280, 854},
        {"upright preview at 5/8", 1365, 2048, 800, 854, 1280},
        {"half scale lands on the short side", 3200, 1600, 800, 1600, 800},
        {"half scale would be narrower than the thumbnail", 4000, 1599, 800, 2500, 1000},
        {"panorama at 7/8", 6400, 1000, 800, 5600, 875},
        {"short side at the limit: full size", 1600, 800, 800, 1600, 800},
        {"short side below the limit: full size", 1024, 683, 800, 1024, 683},
        {"no limit: full size", 2048, 1365, 0, 2048, 1365},
    };
    for (const Case& c : cases) {
        auto jpeg = inference::encode_jpeg_rgb(gradient_rgb(c.width, c.height), c.width, c.height,
                                               90);
        ASSERT_TRUE(jpeg) << c.name;
        auto decoded = inference::decode_jpeg_bytes_scaled(*jpeg, c.min_short_side);
        ASSERT_TRUE(decoded) << c.name << ": " << decoded.error().message;
        // The full size must be the original one even when the pixels were decoded smaller, since
        // it can no longer be derived exactly from the rounded sides.
        EXPECT_EQ(decoded->full_width, c.width) << c.name;
        EXPECT_EQ(decoded->full_height, c.height) << c.name;
        // The size known from the header alone, before any decode.
        EXPECT_EQ(inference::scaled_decode_size(c.width, c.height, c.min_short_side),
                  std::pair(c.decoded_width, c.decoded_height))
            << c.name;
        const inference::RgbaImage& image = decoded->image;
        // The sizes are asserted, not just expected, because the sampling below indexes the pixel
        // buffer with them.
        ASSERT_EQ(image.width, c.decoded_width) << c.name;
        ASSERT_EQ(image.height, c.decoded_height) << c.name;
        ASSERT_EQ(image.pixels.size(), std::size_t(image.width) * image.height * 4) << c.name;
        // Each sampled pixel holds the colour of its place in the whole image, alpha opaque.
        for (const auto& [fx, fy] : {std::pair{0.25, 0.25}, {0.5, 0.75}, {0.9, 0.1}}) {
            // The fractions are below 1, so the truncated position is always inside the image.
            const auto x = std::uint32_t(fx * image.width), y = std::uint32_t(fy * image.height);
            const std::uint8_t* p = &image.pixels[(std::size_t(y) * image.width + x) * 4];
            // The half places the sample at the pixel's centre, which keeps the expected colour
            // the same at any scale. At width 1280, x is 320 for 0.25, and 255 x 320.5 / 1280 is
            // about 63.8. The tolerance covers JPEG loss and the truncated gradient.
            EXPECT_NEAR(p[0], 255.0 * (x + 0.5) / image.width, 6) << c.name << " at " << x;
            EXPECT_NEAR(p[1], 255.0 * (y + 0.5) / image.height, 6) << c.name << " at " << y;
            EXPECT_EQ(p[3], 255) << c.name;
        }
    }
}

TEST(JpegScaledDecode, OtherFormatsStayAtFullSizeAndUndecodableBytesFail) {
    const std::uint32_t width = 1200, height = 900;
    std::vector<std::uint8_t> rgba(std::size_t(width) * height * 4, 90);
    png_image png{};
    // libpng's simplified API needs the version set before the first call; the other fields start
    // at zero from the initialiser.
    png.version = PNG_IMAGE_VERSION;
    png.width = width;
    png.height = height;
    png.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // This first pass only measures: it stores the needed byte count in size, and nothing is
    // written. The zero row stride means tightly packed rows, and no colour map is needed for
    // RGBA.
    ASSERT_TRUE(png_image_write_get_memory_size(png, size, 0, rgba.data(), 0, nullptr));
    std::vector<std::uint8_t> bytes(size);
    ASSERT_TRUE(png_image_write_to_memory(&png, bytes.data(), &size, 0, rgba.data(), 0, nullptr));
    // The write call updates size to the bytes it produced, so the vector is cut to the actual
    // file.
    bytes.resize(size);

    auto decoded = inference::decode_jpeg_bytes_scaled(bytes, 800);
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(decoded->image.width, width);
    EXPECT_EQ(decoded->image.height, height);
    EXPECT_EQ(decoded->full_width, width);
    EXPECT_EQ(decoded->full_height, height);

    const std::vector<std::uint8_t> junk = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'g'};
    auto bad = inference::decode_jpeg_bytes_scaled(junk, 800);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "JPEG decode: The image format could not be determined");
}

TEST(JpegEncode, RgbaEncodesToTheBytesOfItsRgb) {
    // The fourth byte of each pixel (here varied) is skipped: the same file as the packed RGB
    // of the same colours, at odd sizes and qualities too; a short buffer or no size gives
    // nothing.
    struct Case {
        std::uint32_t width, height;
        int quality;
    };
    // 33 x 17 and 301 x 7 are not whole numbers of 8-pixel JPEG blocks, so the encoder has to pad
    // the edges, and both input layouts must be padded alike.
    static const Case cases[] = {{64, 48, 85}, {33, 17, 85}, {1, 1, 70}, {301, 7, 95}};
    for (const Case& c : cases) {
        // The gradient is made one larger each way because it cannot be built with a side of 1:
        // the 1 x 1 case takes the corner of a 2 x 2 image. The row length in the index below is
        // therefore width + 1.
        const auto rgb = gradient_rgb(c.width + 1, c.height + 1);
        std::vector<std::uint8_t> packed, rgba;
        for (std::uint32_t y = 0; y < c.height; ++y)
            for (std::uint32_t x = 0; x < c.width; ++x) {
                const std::uint8_t* p = &rgb[(std::size_t(y) * (c.width + 1) + x) * 3];
                packed.insert(packed.end(), p, p + 3);
                rgba.insert(rgba.end(), p, p + 3);
                // The cast wraps at 256, so the values spread over the byte range: x = 7, y = 0
                // gives 259, stored as 3. If this byte leaked into the encoding, the files would
                // differ.
                rgba.push_back(std::uint8_t(x * 37 + y));
            }
        const auto from_rgba = inference::encode_jpeg_rgbx(rgba, c.width, c.height, c.quality);
        // Checked first, because two empty results would also compare equal.
        ASSERT_TRUE(from_rgba) << c.width << "x" << c.height;
        EXPECT_EQ(from_rgba, inference::encode_jpeg_rgb(packed, c.width, c.height, c.quality))
            << c.width << "x" << c.height;
    }
    // A 4 x 4 image needs 64 bytes; this buffer has 63, the closest size that must be refused.
    const std::vector<std::uint8_t> short_rgba(4 * 4 * 4 - 1, 9);
    EXPECT_FALSE(inference::encode_jpeg_rgbx(short_rgba, 4, 4, 85));
    EXPECT_FALSE(inference::encode_jpeg_rgbx({}, 0, 0, 85));
}

} // namespace
