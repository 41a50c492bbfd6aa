// Photoshop files: header rules, resource blocks and rewrites, composite decoding by mode and
// depth.
#include "core/psd/psd.hpp"

#include "core/tests/tools/image_fixtures.hpp"

#include <gtest/gtest.h>

namespace {

using fixtures::Buf;

// One channel of n bytes, all v. At depth 8 a sample is one byte, so 16 bytes fill a 4x4 channel.
Buf plane(std::size_t n, std::uint8_t v) {
    return Buf(n, v);
}

// A 4x4 RGB document with a non-flat composite.
fixtures::PsdSpec rgb_spec() {
    // Size, mode and depth stay at the fixture's defaults. Every pixel is (10, 100, 200), and the
    // tests below still expect such a composite to decode.
    fixtures::PsdSpec s;
    s.planes = {plane(16, 10), plane(16, 100), plane(16, 200)};
    return s;
}

// Pixel i starts at byte 4 * i of the interleaved RGBA data. The bytes are widened to int, so a
// failed comparison prints numbers and not characters. The index is not checked.
std::array<int, 4> px(const psd::PsdComposite &c, std::size_t i) {
    return {c.rgba[4 * i], c.rgba[4 * i + 1], c.rgba[4 * i + 2], c.rgba[4 * i + 3]};
}

TEST(Psd, HeaderRules) {
    const Buf good = fixtures::psd(rgb_spec());
    ASSERT_TRUE(psd::parse_header(good));
    EXPECT_EQ(psd::parse_header(good)->channels, 3);
    struct Case {
        const char *name;
        std::size_t offset;
        Buf bytes;
    };
    // Each case overwrites bytes at a fixed header offset with big-endian values. The last one
    // spans two fields: height 0x00010000 = 65,536 and width 0x2000 = 8,192, which is 536,870,912
    // pixels.
    static const Case cases[] = {
        {"signature", 0, {'8', 'B', 'P', 'X'}},
        {"version 3", 4, {0, 3}},
        {"no channels", 12, {0, 0}},
        {"zero height", 14, {0, 0, 0, 0}},
        {"depth 12", 22, {0, 12}},
        {"too many pixels", 14, {0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00}},
    };
    for (const auto &c : cases) {
        // A fresh copy each time, so a refusal can only come from this case's bytes.
        Buf b = good;
        std::copy(c.bytes.begin(), c.bytes.end(), b.begin() + std::ptrdiff_t(c.offset));
        EXPECT_FALSE(psd::parse_header(b)) << c.name;
        auto d = psd::decode_psd(b);
        ASSERT_FALSE(d) << c.name;
        EXPECT_EQ(d.error(), psd::PsdError::NotPhotoshop) << c.name;
    }
    // Exactly 26 header bytes: a header, but no sections.
    const Buf head(good.begin(), good.begin() + 26);
    EXPECT_TRUE(psd::is_psd(head));
    EXPECT_TRUE(psd::parse_header(head));
    EXPECT_FALSE(psd::image_resources(head));
    // The header passes here, so the error is Malformed, where the broken headers above gave
    // NotPhotoshop.
    EXPECT_EQ(psd::decode_psd(head).error(), psd::PsdError::Malformed);
    EXPECT_EQ(psd::replace_xmp(head, Buf{'x'}).error(), psd::PsdError::Malformed);
    EXPECT_EQ(psd::psd_error_text(psd::PsdError::ZipUnsupported),
              "ZIP-compressed composite is not supported");
}

TEST(Psd, ResourceBlocks) {
    fixtures::PsdSpec s = rgb_spec();
    // Five bytes, an odd length, so the block needs a pad byte that its length field does not
    // count.
    const Buf xmp = {'<', 'x', '/', '>', '!'};
    // A named block comes first: the reader has to step over the name and its padding to find the
    // blocks behind it.
    s.resources = fixtures::psd_resource(1039, Buf{1, 2, 3}, "MeSa");
    fixtures::append(s.resources, fixtures::psd_resource(1060, xmp));
    fixtures::append(s.resources, fixtures::psd_resource(1058, Buf{9, 9}));
    const Buf f = fixtures::psd(s);
    auto x = psd::xmp_packet(f);
    ASSERT_TRUE(x);
    // The offset counts from the start of the whole file, not from the start of the resource
    // section.
    EXPECT_EQ(
        Buf(f.begin() + std::ptrdiff_t(x->offset), f.begin() + std::ptrdiff_t(x->offset + x->size)),
        xmp);
    EXPECT_EQ(psd::icc_profile(f)->size, 3u);
    EXPECT_EQ(psd::exif_bytes(f)->size, 2u);

    // Replace, remove, append.
    const Buf packet = {'n', 'e', 'w'};
    auto replaced = psd::replace_xmp(f, packet);
    ASSERT_TRUE(replaced);
    auto nx = psd::xmp_packet(*replaced);
    ASSERT_TRUE(nx);
    EXPECT_EQ(nx->size, 3u);
    // Only the XMP block is exchanged; the EXIF block after it must still be found at its new
    // position.
    EXPECT_EQ(psd::exif_bytes(*replaced)->size, 2u);
    EXPECT_TRUE(psd::decode_psd(*replaced)); // layers and composite untouched
    auto removed = psd::replace_xmp(f, Buf{});
    ASSERT_TRUE(removed);
    EXPECT_FALSE(psd::xmp_packet(*removed));
    // The whole block goes: 12 bytes of header with an empty name, 5 of data and 1 of padding, 18
    // in all.
    EXPECT_EQ(removed->size(), f.size() - (12 + xmp.size() + 1));
    // With no XMP block left to replace, the packet is added as a new one.
    auto appended = psd::replace_xmp(*removed, packet);
    ASSERT_TRUE(appended);
    EXPECT_EQ(psd::xmp_packet(*appended)->size, 3u);

    // 0x0424 is 1060, the XMP id. Then come an empty name in two bytes, the length 3 and the data.
    // The final zero pads to an even size and is not part of the length.
    const Buf block = psd::build_resource(packet);
    EXPECT_EQ(block, (Buf{'8', 'B', 'I', 'M', 0x04, 0x24, 0, 0, 0, 0, 0, 3, 'n', 'e', 'w', 0}));

    auto swapped = psd::replace_image_resources(f, Buf{});
    ASSERT_TRUE(swapped);
    EXPECT_FALSE(psd::xmp_packet(*swapped));
    // Dropping every block must also correct the section's length, or the layers and composite
    // behind it would be read from the wrong place.
    EXPECT_TRUE(psd::decode_psd(*swapped));

    // A broken block: nothing found, and a rewrite is refused.
    fixtures::PsdSpec bad = rgb_spec();
    bad.resources = fixtures::psd_resource(1060, xmp);
    // Spoils the signature of the first block, so the list can't be walked at all.
    bad.resources[0] = 'X';
    const Buf bf = fixtures::psd(bad);
    EXPECT_FALSE(psd::xmp_packet(bf));
    EXPECT_EQ(psd::replace_xmp(bf, packet).error(), psd::PsdError::Malformed);
    // Long enough for a header but without the signature, so the header check answers before the
    // resources are looked at.
    EXPECT_EQ(psd::replace_xmp(Buf(40, 0), packet).error(), psd::PsdError::NotPhotoshop);
}

TEST(Psd, SampleConversionsByDepth) {
    // 16-bit takes the high byte; 32-bit float goes through the sRGB curve.
    fixtures::PsdSpec s16;
    s16.depth = 16;
    s16.width = 2;
    s16.height = 1;
    s16.mode = 1;
    // Two big-endian samples: 0x12FF becomes 0x12 and 0xC000 becomes 0xC0. Mode 1 is grayscale, so
    // the single value fills red, green and blue.
    s16.planes = {Buf{0x12, 0xFF, 0xC0, 0x00}};
    auto g = psd::decode_psd(fixtures::psd(s16));
    ASSERT_TRUE(g);
    EXPECT_EQ(px(*g, 0), (std::array<int, 4>{0x12, 0x12, 0x12, 255}));
    EXPECT_EQ(px(*g, 1)[0], 0xC0);

    fixtures::PsdSpec s32 = s16;
    s32.depth = 32;
    // Linear 0.5 encodes to about 0.7354 in sRGB, and 0.7354 * 255 rounds to 188. NaN has no place
    // in the range and must come out as 0.
    s32.planes = {Buf{0x3F, 0x00, 0x00, 0x00, 0x7F, 0xC0, 0x00, 0x00}}; // 0.5, NaN
    auto f = psd::decode_psd(fixtures::psd(s32));
    ASSERT_TRUE(f);
    EXPECT_EQ(px(*f, 0)[0], 188);
    EXPECT_EQ(px(*f, 1)[0], 0);
}

TEST(Psd, ColourModes) {
    struct Case {
        const char *name;
        fixtures::PsdSpec spec;
        std::array<int, 4> first; // expected first pixel
    };
    // The height is fixed at 4. The width is 4 except for the bitmap, whose rows are whole bytes
    // of eight pixels.
    auto make = [](std::uint16_t mode, std::uint16_t depth, std::vector<Buf> planes,
                   Buf colour = {}, std::uint32_t w = 4) {
        fixtures::PsdSpec s;
        s.mode = mode;
        s.depth = depth;
        s.width = w;
        s.height = 4;
        s.planes = std::move(planes);
        s.colour_data = std::move(colour);
        return s;
    };
    // The palette is stored by channel: 256 reds, then 256 greens, then 256 blues. Entry 5 is
    // therefore (11, 22, 33), spread over bytes 5, 261 and 517.
    Buf palette(768, 0);
    palette[5] = 11;
    palette[256 + 5] = 22;
    palette[512 + 5] = 33;
    // Every pixel but the first uses entry 6, which is (200, 0, 0), so the indexed image is not
    // one colour.
    palette[6] = 200;
    Buf index_plane(16, 6);
    index_plane[0] = 5;
    Buf bitmap = {0x80, 0x00, 0x00, 0x00}; // 8x4: only the first pixel set (black)
    // CMYK samples are stored inverted: 255 means no ink. With K at 255 the stored C, M and Y come
    // out directly as red, green and blue, here (100, 255, 0).
    Buf cmyk_k(16, 255);
    Buf gray(16, 50);
    gray[1] = 60;
    Buf half(16, 0), two_hundred(16, 200);
    two_hundred[0] = 100;
    const Case cases[] = {
        {"bitmap", make(0, 1, {bitmap}, {}, 8), {0, 0, 0, 255}},
        {"grayscale", make(1, 8, {gray}), {50, 50, 50, 255}},
        {"indexed", make(2, 8, {index_plane}, palette), {11, 22, 33, 255}},
        {"cmyk",
         make(4, 8, {two_hundred, plane(16, 255), plane(16, 0), cmyk_k}),
         {100, 255, 0, 255}},
        {"multichannel", make(7, 8, {gray}), {50, 50, 50, 255}},
        {"lab white",
         make(9, 8, {plane(16, 255), plane(16, 128), plane(16, 128)}),
         {255, 255, 255, 255}},
    };
    for (const auto &c : cases) {
        fixtures::PsdSpec s = c.spec;
        // Only the last pixel's lightness changes, so the first one, which is compared, stays
        // white.
        if (std::string_view(c.name) == "lab white") s.planes[0][15] = 0; // not flat
        auto d = psd::decode_psd(fixtures::psd(s));
        ASSERT_TRUE(d) << c.name << " " << psd::psd_error_text(d.error());
        EXPECT_EQ(px(*d, 0), c.first) << c.name;
        EXPECT_EQ(d->rgba.size(), std::size_t(s.width) * s.height * 4) << c.name;
    }
    // An indexed image without a full palette is black, hence flat.
    auto short_palette = psd::decode_psd(fixtures::psd(make(2, 8, {index_plane}, Buf(767, 9))));
    // 767 bytes are one short of 768. The partial palette is not used, though each of its bytes is
    // 9.
    EXPECT_EQ(short_palette.error(), psd::PsdError::NoMergedComposite);
}

TEST(Psd, CompressionAndLayouts) {
    fixtures::PsdSpec rle = rgb_spec();
    rle.compression = 1;
    // One differing sample in the first row shows that unpacked values land at the right pixel.
    rle.planes[0][3] = 250;
    auto d = psd::decode_psd(fixtures::psd(rle));
    ASSERT_TRUE(d);
    EXPECT_EQ(px(*d, 3)[0], 250);
    EXPECT_EQ(px(*d, 0), (std::array<int, 4>{10, 100, 200, 255}));

    fixtures::PsdSpec psb = rle;
    // Version 2 is the large document format, with wider length fields than version 1; the layers
    // make the reader cross one of those sections.
    psb.version = 2;
    psb.layer_count = 2;
    auto b = psd::decode_psd(fixtures::psd(psb));
    ASSERT_TRUE(b);
    EXPECT_EQ(px(*b, 3)[0], 250);

    for (std::uint16_t zip : {2, 3}) {
        fixtures::PsdSpec z = rgb_spec();
        z.compression = zip;
        z.mode = 5; // unsupported mode: the compression is reported first
        EXPECT_EQ(psd::decode_psd(fixtures::psd(z)).error(), psd::PsdError::ZipUnsupported);
    }
    fixtures::PsdSpec odd_mode = rgb_spec();
    odd_mode.mode = 5;
    // The same mode with a readable compression now fails on the mode itself.
    EXPECT_EQ(psd::decode_psd(fixtures::psd(odd_mode)).error(), psd::PsdError::NotPhotoshop);

    // Truncations anywhere give Malformed.
    const Buf whole = fixtures::psd(rle);
    // 30 bytes hold the 26-byte header and one 4-byte length and nothing more; the last cut loses
    // a single byte of packed data.
    for (std::size_t cut : {std::size_t(30), std::size_t(40), whole.size() - 1}) {
        EXPECT_EQ(psd::decode_psd(Buf(whole.begin(), whole.begin() + std::ptrdiff_t(cut))).error(),
                  psd::PsdError::Malformed)
            << cut;
    }
    // A PackBits run cut short by the stream's end.
    Buf cut_run = whole;
    // This works only if the second-last byte is a run's control byte: 5 there asks for 5 + 1
    // literal bytes.
    cut_run[cut_run.size() - 2] = 0x05; // a 6-byte literal with 1 byte left
    EXPECT_EQ(psd::decode_psd(cut_run).error(), psd::PsdError::Malformed);
}

TEST(Psd, ExtraChannelAsTransparency) {
    // The image has 100 pixels, so clear_count is also the percentage of transparent ones. They
    // are the first pixels, so pixel 0 is clear in every case.
    auto spec = [](std::optional<std::int16_t> layers, bool black_under_clear, int clear_count) {
        fixtures::PsdSpec s;
        s.width = 10;
        s.height = 10;
        s.layer_count = layers;
        Buf r(100, 200), g(100, 150), b(100, 100), a(100, 255);
        for (int i = 0; i < clear_count; ++i) {
            a[std::size_t(i)] = 0;
            if (black_under_clear) r[std::size_t(i)] = g[std::size_t(i)] = b[std::size_t(i)] = 0;
        }
        s.planes = {r, g, b, a};
        return s;
    };
    struct Case {
        const char *name;
        fixtures::PsdSpec spec;
        int alpha0;
    };
    // An alpha of 0 at pixel 0 means the fourth channel was taken as transparency, 255 that it was
    // ignored. Without a negative layer count the samples decide: 5 clear pixels over black are
    // enough, 1 is too few, and 50 over colour do not count.
    const Case cases[] = {
        {"negative layer count", spec(-1, false, 5), 0},
        {"black transparent samples", spec(1, true, 5), 0},
        {"too few transparent", spec(1, true, 1), 255},
        {"transparent but coloured", spec(1, false, 50), 255},
        {"no layer section", spec(std::nullopt, true, 50), 0},
    };
    for (const auto &c : cases) {
        auto d = psd::decode_psd(fixtures::psd(c.spec));
        ASSERT_TRUE(d) << c.name;
        EXPECT_EQ(px(*d, 0)[3], c.alpha0) << c.name;
    }
    // CMYK with an extra channel: never transparency by the sample test.
    fixtures::PsdSpec cmyk;
    cmyk.mode = 4;
    cmyk.width = 10;
    cmyk.height = 10;
    Buf k(100, 255), clear(100, 0);
    Buf c0(100, 0);
    // Pixel 1 comes out red and the rest black, so the composite is not flat. All the clear pixels
    // but this one lie over black.
    c0[1] = 255;
    cmyk.planes = {c0, Buf(100, 0), Buf(100, 0), k, clear};
    auto d = psd::decode_psd(fixtures::psd(cmyk));
    ASSERT_TRUE(d);
    EXPECT_EQ(px(*d, 0)[3], 255);
}

} // namespace
