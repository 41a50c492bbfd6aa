// Terrarium decoding: the colour formula, pixel order, normalised PNG formats and refused images.
#include "terrain/source/terrarium_decode.hpp"

#include "terrain/tests/support/relief_fixtures.hpp"

#include <gtest/gtest.h>

namespace terrarium_decode_test {

using relief_fixtures::Buf;
using terrain::source::decode_terrarium;

// PNG images built in memory go through decode_terrarium, and the tests check either the heights
// or the error text. The first test fills whole tiles with one colour to check the arithmetic, the
// second uses a gradient to check where each pixel lands and that other PNG encodings give the
// same heights, and the third expects refusals. Heights are compared exactly, which works because
// the chosen values are multiples of 1/256 and fit a float without rounding.
TEST(TerrariumDecode, ColoursBecomeHeights) {
    struct Case {
        std::uint8_t r, g, b;
        float height;
    };
    // The height is r * 256 + g + b / 256 - 32768. For {128, 1, 128} that is 32768 + 1 + 0.5 -
    // 32768 = 1.5, and for {127, 255, 0} it is 32512 + 255 - 32768 = -1.
    static const Case cases[] = {
        {0, 0, 0, -32768.0f}, {128, 0, 0, 0.0f},
        {128, 1, 128, 1.5f},  {255, 255, 255, 32767.99609375f},
        {127, 255, 0, -1.0f},
    };
    for (const Case& c : cases) {
        Buf rgb, rgba;
        for (int i = 0; i < 256 * 256; ++i) {
            rgb.insert(rgb.end(), {c.r, c.g, c.b});
            // Alpha runs through 0 to 255 along each row, so the two pixels checked below have
            // alpha 0 and 255. Neither may change the height.
            rgba.insert(rgba.end(), {c.r, c.g, c.b, std::uint8_t(i)});
        }
        for (const Buf& png : {fixtures::png(256, 256, rgb, 3), fixtures::png(256, 256, rgba, 4)}) {
            auto heights = decode_terrarium(png);
            ASSERT_TRUE(heights) << heights.error().text();
            ASSERT_EQ(heights->size(), 65536u);
            EXPECT_EQ((*heights)[0], c.height) << int(c.r) << "," << int(c.g) << "," << int(c.b);
            EXPECT_EQ((*heights)[65535], c.height);
        }
    }
}

TEST(TerrariumDecode, PixelsAreRowMajorFromTheNorthWestInEveryAcceptedFormat) {
    // One metre per pixel eastwards and 100 per row southwards, so swapped axes would put 100.5 at
    // index 1. The last pixel is 255 + 25500 + 0.5 = 25755.5, and the half metre needs the blue
    // channel.
    auto gradient = [](int px, int py) { return px + 100.0 * py + 0.5; };
    auto rgb = decode_terrarium(relief_fixtures::tile_png(gradient, 3));
    auto rgba = decode_terrarium(relief_fixtures::tile_png(gradient, 4));
    ASSERT_TRUE(rgb && rgba);
    EXPECT_EQ(*rgb, *rgba);
    EXPECT_EQ((*rgb)[1], 1.5f);
    EXPECT_EQ((*rgb)[256], 100.5f);
    EXPECT_EQ((*rgb)[255 + 256 * 255], 25755.5f);

    // 16-bit RGB reduced to its high bytes, and a palette expanded: both give height 1.5.
    const Buf wide{0x80, 0x80, 0x01, 0x01, 0x80, 0x80}; // 128, 1, 128 as 16-bit big-endian samples
    // The simplified libpng API takes 16-bit samples as native integers, so each big-endian pair
    // is joined first: 0x01, 0x01 becomes 0x0101, whose high byte is 1. Copying with memcpy avoids
    // an unaligned write.
    Buf wide_native(6);
    for (int i = 0; i < 3; ++i) {
        std::uint16_t v = std::uint16_t(wide[2 * i] << 8 | wide[2 * i + 1]);
        std::memcpy(&wide_native[2 * i], &v, 2);
    }
    // Two entries, with every pixel using index 1. Reading the first entry, or the index itself as
    // a colour, would not give 1.5.
    const Buf palette{10, 20, 30, 128, 1, 128};
    struct Case {
        const char* name;
        Buf png;
    };
    Buf gradient_rgb;
    for (int py = 0; py < 256; ++py) {
        for (int px = 0; px < 256; ++px) {
            // This rgb hides the decoded tile of the same name inside the loop only; the
            // comparison after it uses the decoded one.
            auto rgb = relief_fixtures::terrarium_rgb(gradient(px, py));
            gradient_rgb.insert(gradient_rgb.end(), rgb.begin(), rgb.end());
        }
    }
    // Adam7 stores the image in seven passes, so the heights match the plain tile only if the
    // passes are merged back into rows.
    auto interlaced = decode_terrarium(relief_fixtures::interlaced_png(gradient_rgb));
    ASSERT_TRUE(interlaced) << interlaced.error().text();
    EXPECT_EQ(*interlaced, *rgb) << "Adam7 interlacing";

    const Case cases[] = {
        {"16-bit RGB", relief_fixtures::formatted_png(PNG_FORMAT_LINEAR_RGB, wide_native)},
        {"palette", relief_fixtures::formatted_png(PNG_FORMAT_RGB_COLORMAP, Buf{1}, &palette, 2)},
    };
    for (const Case& c : cases) {
        auto heights = decode_terrarium(c.png);
        ASSERT_TRUE(heights) << c.name << ": " << heights.error().text();
        EXPECT_EQ((*heights)[0], 1.5f) << c.name;
        EXPECT_EQ((*heights)[65535], 1.5f) << c.name;
    }
}

TEST(TerrariumDecode, RefusesImagesThatAreNotTerrariumTiles) {
    struct Case {
        const char* name;
        Buf bytes;
        std::string message; ///< exact, or the start of the decoder's message when it ends in ':'
    };
    // Each image breaks one rule: the grey ones have the right size, and the wrongly sized ones
    // are plain RGB. The 256 x 255 tile is a single row short.
    const Case cases[] = {
        {"grey", relief_fixtures::formatted_png(PNG_FORMAT_GRAY, Buf{128}),
         "type de couleur inattendu Grayscale"},
        {"grey with alpha", relief_fixtures::formatted_png(PNG_FORMAT_GA, Buf{128, 255}),
         "type de couleur inattendu GrayscaleAlpha"},
        {"512 x 512", relief_fixtures::tile_png([](int, int) { return 0.0; }, 3, 512, 512),
         "taille de tuile inattendue 512\u00d7512"},
        {"256 x 255", relief_fixtures::tile_png([](int, int) { return 0.0; }, 3, 256, 255),
         "taille de tuile inattendue 256\u00d7255"},
        {"empty entry", Buf{}, "png:"},
        {"not a PNG", Buf(100, 'x'), "png:"},
    };
    for (const Case& c : cases) {
        auto heights = decode_terrarium(c.bytes);
        ASSERT_FALSE(heights) << c.name;
        // Only the prefix is fixed for these, since the rest of the text is the decoder's own.
        // Taking back() requires every case to have a non-empty message.
        if (c.message.back() == ':') {
            EXPECT_TRUE(heights.error().text().starts_with("png: "))
                << c.name << ": " << heights.error().text();
        } else {
            EXPECT_EQ(heights.error().text(), c.message) << c.name;
        }
    }
}

} // namespace terrarium_decode_test
