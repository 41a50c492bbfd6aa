// EXIF kept in a PNG text chunk ("Raw profile type exif": a header line, then hex digits) is
// read like an eXIf chunk, from tEXt, zTXt (zlib) and iTXt, orientation included.
#include "core/image_source/decode.hpp"
#include "core/image_source/metadata.hpp"

#include "core/tests/tools/image_fixtures.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

namespace png_text_exif_test {

using fixtures::Buf;

Buf zlib_of(const Buf& data) {
    uLongf size = compressBound(uLong(data.size()));
    Buf z(size);
    compress(z.data(), &size, data.data(), uLong(data.size()));
    z.resize(size);
    return z;
}

/// The text an image tool writes: "\nexif\n", the byte count, then hex lines of 72 digits.
Buf raw_profile(const Buf& exif) {
    std::string text = "\nexif\n" + std::to_string(exif.size()) + "\n";
    static const char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < exif.size(); ++i) {
        text += digits[exif[i] >> 4];
        text += digits[exif[i] & 15];
        if (i % 36 == 35) text += '\n';
    }
    text += '\n';
    return Buf(text.begin(), text.end());
}

/// A PNG with `chunk` of type `type` placed right after IHDR.
Buf png_with_chunk(std::string_view type, const Buf& data) {
    Buf p = fixtures::png(16, 8, fixtures::pattern_rgb(16, 8), 3);
    Buf body;
    fixtures::append(body, type);
    fixtures::append(body, data);
    Buf chunk;
    fixtures::be32(chunk, std::uint32_t(data.size()));
    fixtures::append(chunk, body);
    fixtures::be32(chunk, std::uint32_t(crc32(0, body.data(), uInt(body.size()))));
    p.insert(p.begin() + 33, chunk.begin(), chunk.end());
    return p;
}

TEST(PngTextExif, RawProfileInEveryTextChunkGivesTheCameraFacts) {
    fixtures::ExifSpec spec;
    spec.make = "Wrenlo";
    spec.model = "Field 1";
    spec.orientation = 6;
    spec.date_time_original = "2021:06:07 08:09:10";
    Buf exif;
    fixtures::append(exif, std::string_view("Exif\0\0", 6));
    fixtures::append(exif, fixtures::exif_tiff(spec));
    const Buf bare = fixtures::exif_tiff(spec);
    const std::string_view key("Raw profile type exif\0", 22);

    struct Case {
        const char* name;
        std::string_view type;
        Buf data;
    };
    Buf text_chunk, ztxt_chunk, itxt_chunk, itxt_plain, bare_chunk;
    fixtures::append(text_chunk, key);
    fixtures::append(text_chunk, raw_profile(exif));
    fixtures::append(ztxt_chunk, key);
    ztxt_chunk.push_back(0);
    fixtures::append(ztxt_chunk, zlib_of(raw_profile(exif)));
    fixtures::append(itxt_chunk, key);
    itxt_chunk.insert(itxt_chunk.end(), {1, 0, 0, 0}); // compressed, zlib, no language, no title
    fixtures::append(itxt_chunk, zlib_of(raw_profile(exif)));
    fixtures::append(itxt_plain, key);
    itxt_plain.insert(itxt_plain.end(), {0, 0, 0, 0});
    fixtures::append(itxt_plain, raw_profile(exif));
    fixtures::append(bare_chunk, key);
    fixtures::append(bare_chunk, raw_profile(bare)); // without the "Exif" header
    const Case cases[] = {
        {"tEXt", "tEXt", text_chunk},
        {"zTXt", "zTXt", ztxt_chunk},
        {"iTXt compressed", "iTXt", itxt_chunk},
        {"iTXt plain", "iTXt", itxt_plain},
        {"tEXt without header", "tEXt", bare_chunk},
    };
    for (const Case& c : cases) {
        const Buf png = png_with_chunk(c.type, c.data);
        const image_source::PhotoMeta m = image_source::metadata_from_bytes(png, "photo.png");
        EXPECT_EQ(m.camera_make, "Wrenlo") << c.name;
        EXPECT_EQ(m.camera_model, "Field 1") << c.name;
        EXPECT_EQ(m.captured_at, "2021-06-07T08:09:10") << c.name;
        EXPECT_EQ(image_source::exif_orientation(png), 6) << c.name;
        // The orientation turns the decoded photo: 16 x 8 stored, 8 x 16 upright.
        auto decoded = image_source::decode_image_bytes(png, "photo.png");
        ASSERT_TRUE(decoded) << c.name;
        EXPECT_EQ(decoded->width, 8u) << c.name;
        EXPECT_EQ(decoded->height, 16u) << c.name;
    }

    // Another keyword, or digits that are not hex, give nothing.
    Buf other;
    fixtures::append(other, std::string_view("Raw profile type iptc\0", 22));
    fixtures::append(other, raw_profile(exif));
    EXPECT_FALSE(image_source::metadata_from_bytes(png_with_chunk("tEXt", other), "photo.png")
                     .camera_make);
    Buf broken;
    fixtures::append(broken, key);
    const std::string junk = "\nexif\n12\nzz00zz00zz00zz00zz00zz00\n";
    broken.insert(broken.end(), junk.begin(), junk.end());
    EXPECT_FALSE(image_source::metadata_from_bytes(png_with_chunk("tEXt", broken), "photo.png")
                     .camera_make);
}

} // namespace png_text_exif_test
