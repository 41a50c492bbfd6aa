// Analysis frames and display previews taken from a catalog's previews folder.
#include "desktop/lightroom/lr_preview.hpp"
#include "desktop/lightroom/lrcat_pixels.hpp"

#include "core/tests/support/lrcat_fixture.hpp"
#include "core/tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_level;
using testing_support::write_lrprev;
using testing_support::write_root_pixels;

// Acquires pixels for a photo from a previews folder and checks which source was chosen, from
// level files, .lrprev files, root pixels or the original. Every test writes its own files into a
// temporary folder, and a reference built from uuid, digest and orientation leads the lookup to
// them. The width, source and signature of the result show which file won. Later tests cover
// picking a level by name, lookup through a catalog, decoding limits and the parsing of crop texts
// and source tags.
lrcat::PreviewRef ref(std::string uuid, std::string digest,
                      std::optional<std::string> orient = {}) {
    return {std::move(uuid), std::move(digest), std::move(orient)};
}

TEST(LrcatPixels, LargeLevelReturnedAtOnce) {
    TempDir dir;
    auto fx = testing_support::make_lrcat_fixture(dir.path());
    auto got = server::lrcat_acquire_pixels(fx.previews, ref("ABCD-1111", "d1"), std::nullopt,
                                            false, false);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->width, 1024u);
    EXPECT_EQ(got->height, 683u);
    EXPECT_EQ(got->source, "preview");
    // The signature of a level file is its full path: a folder for the uuid's first character, one
    // for its first four, then uuid-digest_level.
    EXPECT_EQ(got->signature, (fx.previews / "A" / "ABCD" / "ABCD-1111-d1_1024").string());
    // Four bytes per pixel with no row padding: 1024 x 683 x 4 = 2797568 bytes.
    EXPECT_EQ(got->rgba.size(), 1024u * 683u * 4u);
}

TEST(LrcatPixels, LargestSmallCandidateWins) {
    TempDir dir;
    const auto p = dir.path();
    // Three sources for one photo, with long sides of 640, 512 and 320, so the width of the result
    // names the winner.
    const auto level = write_level(p, "WXYZ-1", "dd", 640, 640, 427);
    write_lrprev(p, "WXYZ-1", "dd", {{512, 341}});
    write_root_pixels(p, "WXYZ-1", "dd", 320, 213);
    // The last argument asks for the original in place of small images, but the file does not
    // exist. The largest small image is then still returned instead of nothing.
    auto got = server::lrcat_acquire_pixels(p, ref("WXYZ-1", "dd"), (p / "missing.jpg").string(),
                                            false, true);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->width, 640u);
    EXPECT_EQ(got->signature, level.string());

    // Equal long sides: the earlier source stays.
    write_level(p, "TIES-1", "dd", 500, 500, 300);
    // Both long sides are 500, but this one is 400 high against 300. The level file stays, so the
    // comparison looks at the long side and not at the area.
    write_lrprev(p, "TIES-1", "dd", {{500, 400}});
    auto tie = server::lrcat_acquire_pixels(p, ref("TIES-1", "dd"), std::nullopt, false, false);
    ASSERT_TRUE(tie);
    EXPECT_EQ(tie->height, 300u);

    // Only the .lrprev and root pixels: the .lrprev.
    write_lrprev(p, "ONLY-1", "dd", {{100, 50}, {300, 200}});
    write_root_pixels(p, "ONLY-1", "dd", 120, 80);
    // Inside the .lrprev the 300 x 200 image is taken over the 100 x 50 one, and it also beats the
    // root pixels at 120. The signature carries a prefix and the file name, not a path.
    auto lrprev = server::lrcat_acquire_pixels(p, ref("ONLY-1", "dd"), std::nullopt, false, false);
    ASSERT_TRUE(lrprev);
    EXPECT_EQ(lrprev->signature, "lrprev:ONLY-1-dd.lrprev");
    EXPECT_EQ(lrprev->width, 300u);
}

TEST(LrcatPixels, EditedPhotosReadTheOriginalOnlyWhenSmallImagesAreSkipped) {
    TempDir dir;
    const auto p = dir.path();
    write_level(p, "EDIT-1", "dd", 400, 400, 300);
    const auto original = p / "photo.jpg";
    {
        auto bytes = fixtures::jpeg(1000, 800);
        // The unnamed stream is destroyed at the end of this statement, which closes the file and
        // flushes it before anything reads it.
        std::ofstream(original, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // The fourth argument is true in both calls, so the last one alone decides between the
    // 400-pixel preview and the original.
    auto off = server::lrcat_acquire_pixels(p, ref("EDIT-1", "dd"), original.string(), true, false);
    ASSERT_TRUE(off);
    EXPECT_EQ(off->source, "preview");
    auto on = server::lrcat_acquire_pixels(p, ref("EDIT-1", "dd"), original.string(), true, true);
    ASSERT_TRUE(on);
    EXPECT_EQ(on->source, "master");
    EXPECT_EQ(on->signature, original.string());
    // 1000 is the original's own width, which shows that its pixels were decoded and not only its
    // path reported.
    EXPECT_EQ(on->width, 1000u);
}

TEST(LrcatPixels, ShortUuidsRootPixelsAndNothing) {
    TempDir dir;
    const auto p = dir.path();
    // A uuid of three characters is too short for the four-character folder, yet root pixels are
    // still found because they are looked up by uuid and digest.
    write_root_pixels(p, "ABC", "d", 320, 200);
    auto root = server::lrcat_acquire_pixels(p, ref("ABC", "d"), std::nullopt, false, false);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->source, "rootpixels");
    EXPECT_EQ(root->signature, "rootpixels.db:ABC-d");
    // With neither a reference nor an original there is nothing to try, and the result is empty.
    EXPECT_FALSE(server::lrcat_acquire_pixels(p, std::nullopt, std::nullopt, false, false));
}

TEST(LrcatPixels, OrientationCodes) {
    TempDir dir;
    const auto p = dir.path();
    write_level(p, "ROTA-1", "dd", 300, 300, 200);
    // The stored image is 300 x 200, so a width of 200 means the sides were swapped. BC, DA, AD
    // and CB swap them. The others keep 300, including the lower-case "ab" and the three-letter
    // "ABC", which are not taken for a turning code.
    struct Case {
        const char* code;
        std::uint32_t width;
    } cases[] = {{"BC", 200}, {"DA", 200}, {"AD", 200}, {"CB", 200},  {"CD", 300},
                 {"BA", 300}, {"DC", 300}, {"ab", 300}, {"ABC", 300}, {"AB", 300}};
    for (const auto& c : cases) {
        auto got = server::lrcat_acquire_pixels(p, ref("ROTA-1", "dd", c.code), std::nullopt, false,
                                                false);
        ASSERT_TRUE(got) << c.code;
        EXPECT_EQ(got->width, c.width) << c.code;
        // The area must remain 60000, so a width of 200 has to come with a height of 300; a crop
        // would fail here.
        EXPECT_EQ(got->width * got->height, 300u * 200u) << c.code;
    }
}

TEST(LrcatPixels, GeneratedLrprevFilesHoldDecodableJpegs) {
    TempDir dir;
    auto fx = testing_support::make_lrcat_fixture(dir.path());
    int files = 0;
    for (const auto& e : fs::recursive_directory_iterator(fx.previews)) {
        if (e.path().extension() != ".lrprev") continue;
        ++files;
        const auto stem = e.path().stem().string(); // uuid-digest
        // The uuid contains dashes itself, so the split is at the last one: "ABCD-1111-d1" gives
        // "ABCD-1111" and "d1". This relies on digests without a dash.
        const auto dash = stem.rfind('-');
        auto jpeg =
            lrcat::lrprev_largest_jpeg(fx.previews, stem.substr(0, dash), stem.substr(dash + 1));
        ASSERT_TRUE(jpeg) << e.path();
        EXPECT_TRUE(server::decode_preview_rgba_bytes(*jpeg, {})) << e.path();
    }
    // Without this count the test would pass when the loop finds no .lrprev at all.
    EXPECT_EQ(files, 2);
}

TEST(LrcatPixels, PreviewLevelsAndDisplayLookup) {
    TempDir dir;
    const auto p = dir.path();
    // Each image is only 16 x 16, so the level reported below has to come from the file name and
    // not from the pixels.
    for (int level : {256, 512, 1024, 2048})
        write_level(p, "LEVL-1", "dd", level, 16, 16);
    std::ofstream(testing_support::preview_dir(p, "LEVL-1") / "LEVL-1-dd_1500.jpg") << "x";
    // The content is not an image, which is enough because picking a level goes by the name. The
    // "+3000" suffix must be read as 3000.
    std::ofstream(testing_support::preview_dir(p, "LEVL-1") / "LEVL-1-dd_+3000") << "x";
    // The smallest level that reaches the wanted size is chosen: 256 fits exactly, while 257 moves
    // up to 512. When none is large enough, the largest is used, so 4000 gives 3000.
    struct Case {
        std::uint32_t wanted;
        std::uint32_t level;
    } cases[] = {{1600, 2048}, {256, 256}, {257, 512}, {2500, 3000}, {4000, 3000}};
    for (const auto& c : cases) {
        auto got = server::pick_preview_level(p, "LEVL-1", "dd", c.wanted);
        ASSERT_TRUE(got) << c.wanted;
        EXPECT_EQ(got->level, c.level) << c.wanted;
    }
    EXPECT_FALSE(server::pick_preview_level(p, "LEV", "dd", 100));
    EXPECT_FALSE(server::pick_preview_level(p, "NONE-1", "dd", 100));
    // A uuid that begins with a character of several bytes: folders by characters.
    const std::string wide = "\xC3\x89\xC3\xA9-\xE2\x82\xAC" "1";
    // The second folder holds four characters that take 2 + 2 + 1 + 3 = 8 bytes. Cutting the uuid
    // by bytes would stop after two characters and look in the wrong folder.
    const auto wide_folder = p / "\xC3\x89" / "\xC3\x89\xC3\xA9-\xE2\x82\xAC";
    std::filesystem::create_directories(wide_folder);
    std::ofstream(wide_folder / (wide + "-dd_512")) << "x";
    auto got_wide = server::pick_preview_level(p, wide, "dd", 256);
    ASSERT_TRUE(got_wide);
    EXPECT_EQ(got_wide->level, 512u);
    // Five bytes but only three characters, so it is refused like "LEV" above.
    EXPECT_FALSE(server::pick_preview_level(p, "\xC3\x89\xC3\xA9-", "dd", 100)) << "three characters";

    auto fx = testing_support::make_lrcat_fixture(p / "cat");
    auto small = server::resolve_lr_preview(fx.catalog, "G-1", 256);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->level, 256u);
    EXPECT_EQ(small->orientation, "AB");
    // A size beyond every level falls back to the largest one here as well.
    EXPECT_EQ(server::resolve_lr_preview(fx.catalog, "G-1", 4000)->level, 1024u);
    EXPECT_EQ(server::resolve_lr_preview(fx.catalog, "G-2", 100)->orientation, "BC");
    EXPECT_FALSE(server::resolve_lr_preview(fx.catalog, "G-3", 100)); // empty uuid
    EXPECT_FALSE(server::resolve_lr_preview(fx.catalog, "nope", 100));
    EXPECT_EQ(server::resolve_lr_preview_digest(fx.catalog, "G-2"), "d2");
    EXPECT_EQ(server::resolve_lr_preview_digest(fx.catalog, "G-5"), std::nullopt);
    // G-2 had the digest d2 a moment ago. With the database gone the lookup answers with nothing
    // instead of failing.
    fs::remove(fx.previews / "previews.db");
    EXPECT_EQ(server::resolve_lr_preview_digest(fx.catalog, "G-2"), std::nullopt);
}

TEST(LrcatPixels, PreviewDecodingCapsTheLongSide) {
    // The long side is brought to 1600 and the other follows: 8 x 1600 / 3201 = 3.998, which must
    // become 4, where cutting off the fraction would give 3.
    auto wide = server::decode_preview_rgba_bytes(fixtures::jpeg(3201, 8), {});
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->width, 1600u);
    EXPECT_EQ(wide->height, 4u);
    // Exactly at the limit, so the width stays as it is.
    auto kept = server::decode_preview_rgba_bytes(fixtures::jpeg(1600, 900), {});
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->width, 1600u);
    const std::vector<std::uint8_t> junk = {1, 2, 3};
    EXPECT_FALSE(server::decode_preview_rgba_bytes(junk, {}));
}

TEST(LrcatPixels, CropTextsAndBuckets) {
    using A = std::array<double, 5>;
    // A crop needs exactly five finite numbers, and spaces around them are allowed. A colon at the
    // end opens a sixth, empty field and voids the text. NaN and inf are spelled out because
    // common number parsers accept them.
    struct Crop {
        const char* text;
        std::optional<A> numbers;
    } crops[] = {
        {"0.1:0.2:0.9:0.8:0", A{0.1, 0.2, 0.9, 0.8, 0}},
        {" 0.1 : 0.2 : 0.9 : 0.8 : 0 ", A{0.1, 0.2, 0.9, 0.8, 0}},
        {"0.1:0.2:0.9:0.8", std::nullopt},
        {"0.1:0.2:0.9:0.8:0:", std::nullopt},
        {"NaN:0.2:0.9:0.8:0", std::nullopt},
        {"0.1:inf:0.9:0.8:0", std::nullopt},
        {"0.1:x:0.9:0.8:0", std::nullopt},
    };
    for (const auto& c : crops)
        EXPECT_EQ(server::parse_lr_crop(c.text), c.numbers) << c.text;

    using O = std::optional<std::string>;
    // The tag decides first: root pixels count as a preview even when the photo is a NEF. Only for
    // "master" does the extension matter, and with no path the answer stays "master".
    EXPECT_EQ(server::acq_bucket_from_lrcat_tag("rootpixels", O("a.NEF")), "preview");
    EXPECT_EQ(server::acq_bucket_from_lrcat_tag("master", O("/p/a.NEF")), "raw");
    EXPECT_EQ(server::acq_bucket_from_lrcat_tag("master", O("/p/a.jpg")), "master");
    EXPECT_EQ(server::acq_bucket_from_lrcat_tag("master", std::nullopt), "master");
    EXPECT_EQ(server::acq_bucket_from_thumb_source(O("master")), "master");
    EXPECT_EQ(server::acq_bucket_from_thumb_source(O("other")), "master");
    EXPECT_EQ(server::acq_bucket_from_thumb_source(O("raw")), "raw");
    // Case matters: "Master" is not recognised as "master" and lands in "preview", as an absent
    // source does.
    EXPECT_EQ(server::acq_bucket_from_thumb_source(O("Master")), "preview");
    EXPECT_EQ(server::acq_bucket_from_thumb_source(std::nullopt), "preview");
}

} // namespace
