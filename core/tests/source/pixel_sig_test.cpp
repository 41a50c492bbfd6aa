// Pixel signatures of tiny hand-made JPEG byte streams, and the two re-analysis decisions.
#include "core/pixel_sig/pixel_sig.hpp"
#include "core/refresh_decision/refresh_decision.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pixel_sig_test {

using Bytes = std::vector<std::uint8_t>;

// Builds one JPEG segment: 0xFF, the marker, a length and the payload. The length is big-endian
// and counts its own two bytes, so "tables" with 6 bytes is written as 00 08. It has 16 bits,
// which limits a payload to 65533 bytes.
Bytes segment(std::uint8_t marker, const std::string& payload) {
    const std::size_t len = payload.size() + 2;
    Bytes out{0xFF, marker, std::uint8_t(len >> 8), std::uint8_t(len)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Wraps the segments between the start marker FF D8 and the end marker FF D9. The scan data
// follows its header segment with no length of its own and is copied as it is, so a 0xFF in it
// would read as the start of a marker.
Bytes jpeg(const std::vector<Bytes>& segments, const std::string& scan_data) {
    Bytes out{0xFF, 0xD8};
    for (const auto& s : segments) out.insert(out.end(), s.begin(), s.end());
    const Bytes sos = segment(0xDA, "scanhdr");
    out.insert(out.end(), sos.begin(), sos.end());
    out.insert(out.end(), scan_data.begin(), scan_data.end());
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

std::optional<std::string> sig(const Bytes& b) {
    return pixel_sig::pixel_sig(b);
}

} // namespace pixel_sig_test

using namespace pixel_sig_test;

TEST(PixelSig, ImageDataOnly) {
    const Bytes dqt = segment(0xDB, "tables");
    const Bytes a = jpeg({segment(0xE1, "Exif\0\0one"), dqt}, "pixels");
    const Bytes b = jpeg({segment(0xE1, "Exif\0\0another, longer"), dqt}, "pixels");
    // Differs from the first stream in the last byte of the scan data alone, which must be enough
    // to change the signature.
    const Bytes resaved = jpeg({segment(0xE1, "Exif\0\0one"), dqt}, "pixelz");
    ASSERT_TRUE(sig(a));
    // 5 characters of "jpeg:" and 64 after them.
    EXPECT_EQ(sig(a)->size(), 69u);
    EXPECT_EQ(sig(a)->rfind("jpeg:", 0), 0u);
    EXPECT_EQ(sig(a), sig(b));
    EXPECT_NE(sig(a), sig(resaved));

    // Fill bytes and marker-only codes between segments are stepped over.
    Bytes filled{0xFF, 0xD8, 0xFF};
    const Bytes rest = jpeg({dqt}, "pixels");
    // Skips the start marker of rest, as filled already has one. The stream then begins FF D8 FF
    // FF DB, where the extra FF is the fill byte.
    filled.insert(filled.end(), rest.begin() + 2, rest.end());
    EXPECT_EQ(sig(filled), sig(jpeg({dqt}, "pixels")));
}

TEST(PixelSig, NothingForMalformedStreams) {
    const Bytes good = jpeg({segment(0xE0, "JFIF")}, "pixels");
    // A segment length of 1 is less than the two bytes of the length field itself. Setting byte 5
    // to zero below gives length 0; both must be refused, since such a length cannot lead to a
    // next segment.
    Bytes len1{0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x01, 0xFF, 0xDA, 0, 4, 1, 2};
    Bytes len0 = len1;
    len0[5] = 0x00;
    Bytes not_marker = good;
    // Byte 2 is where the 0xFF of the first segment's marker has to stand.
    not_marker[2] = 0x00;
    Bytes png{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // Cut after the first payload byte: the length 6 promises the four bytes of "JFIF", but only
    // the J is there.
    Bytes truncated(good.begin(), good.begin() + 7);
    // Ends inside the length field of the scan header, after one of its two bytes.
    Bytes tiny{0xFF, 0xD8, 0xFF, 0xDA, 0x00};
    for (const Bytes* b : {&len1, &len0, &not_marker, &png, &truncated, &tiny})
        EXPECT_FALSE(sig(*b));
}

TEST(RefreshDecision, DirectScan) {
    using refresh_decision::direct_needs_analysis;
    // A false first argument asks for analysis whatever the rest holds; a true one with nothing to
    // compare does not.
    EXPECT_TRUE(direct_needs_analysis(false, std::nullopt, std::nullopt, std::nullopt));
    EXPECT_FALSE(direct_needs_analysis(true, std::nullopt, std::nullopt, std::nullopt));
    // With the "d:" prefix, the rest of the stored value is held against the last argument: abc
    // fits abc but not xyz, even when the third argument is xyz too. Without the prefix, the third
    // and last arguments decide: p1 twice needs no analysis, while none against abc does.
    EXPECT_FALSE(direct_needs_analysis(true, "d:abc", std::nullopt, "abc"));
    EXPECT_TRUE(direct_needs_analysis(true, "d:abc", "xyz", "xyz"));
    EXPECT_TRUE(direct_needs_analysis(true, "abc", std::nullopt, "abc"));
    EXPECT_FALSE(direct_needs_analysis(true, "abc", "p1", "p1"));
}

TEST(RefreshDecision, UploadSkip) {
    using refresh_decision::ReanalysisFacts;
    struct Case {
        const char* name;
        ReanalysisFacts facts;
        bool skip;
    };
    // A skip needs a known photo, at least one comparable pair, and no pair that disagrees. The
    // limit for the two ratios lies between 1.51 / 1.5, which passes, and 1.52 / 1.5, which does
    // not. A value with "d:" is left out, so the equal ratios decide the last case.
    const Case cases[] = {
        {"unknown", {false, 1.5, 1.5, "p", "p", std::nullopt, std::nullopt}, false},
        {"0.67 % apart", {true, 1.51, 1.5, "p", "p", std::nullopt, std::nullopt}, true},
        {"1.33 % apart", {true, 1.52, 1.5, "p", "p", std::nullopt, std::nullopt}, false},
        {"nothing comparable", {true, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                std::nullopt, std::nullopt}, false},
        {"plain sigs equal, digests differ", {true, std::nullopt, std::nullopt, "p", "q", "s", "s"}, false},
        {"plain sigs differ", {true, 1.5, 1.5, "p", "p", "s", "t"}, false},
        {"plain sigs equal alone", {true, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "s", "s"}, true},
        {"d: sig not compared", {true, 1.5, 1.5, std::nullopt, std::nullopt, "d:s", "other"}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refresh_decision::should_skip_reanalysis(c.facts), c.skip) << c.name;
}

// The file digest tells files apart by every byte, metadata included, and equal bytes alike.
TEST(PixelSig, FileDigestCoversEveryByte) {
    const Bytes dqt = segment(0xDB, "tables");
    const Bytes a = jpeg({segment(0xE1, "Exif one"), dqt}, "pixels");
    const Bytes retagged = jpeg({segment(0xE1, "Exif two"), dqt}, "pixels");
    const Bytes resaved = jpeg({segment(0xE1, "Exif one"), dqt}, "pixelz");
    // Not a JPEG, so the digest has to work from the file's bytes without a pixel signature.
    const Bytes tiff{'I', 'I', 42, 0, 8, 0, 0, 0, 1, 2, 3};
    Bytes tiff_changed = tiff;
    tiff_changed.back() = 4;
    // The signature is taken from the same bytes as the digest, so the two cannot come from
    // different files.
    auto digest = [](const Bytes& b) { return pixel_sig::file_digest(b, pixel_sig::pixel_sig(b)); };
    EXPECT_EQ(digest(a).rfind("fd:", 0), 0u);
    // 3 characters of "fd:" and 64 after them.
    EXPECT_EQ(digest(a).size(), 67u);
    // Compared with a copy, so equality rests on the content and not on the buffer's address.
    EXPECT_EQ(digest(a), digest(Bytes(a)));
    // The pixels are the same and the metadata has the same length, so only its content tells
    // these two apart.
    EXPECT_NE(digest(a), digest(retagged));
    EXPECT_NE(digest(a), digest(resaved));
    EXPECT_EQ(digest(tiff), digest(Bytes(tiff)));
    EXPECT_NE(digest(tiff), digest(tiff_changed));
    // Without a signature a JPEG's digest is of its bytes alone.
    EXPECT_EQ(pixel_sig::file_digest(a, std::nullopt), pixel_sig::file_digest(a, std::nullopt));
    EXPECT_NE(pixel_sig::file_digest(a, std::nullopt), pixel_sig::file_digest(resaved, std::nullopt));
}
