// The ".dop" sidecar reader: variants, version, crop and orientation rules, the latest item,
// rating (structured and by text search), descriptive fields, and the file-level choices.
#include "core/dop/dop_info.hpp"
#include "core/dop/dop_scan.hpp"

#include "core/tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dop_reader_test {

// A sidecar around `items` (each an item body of "key = value" lines), written by `software`.
std::string sidecar(const std::vector<std::string>& items,
                    const std::string& software = "DxO PhotoLab 7.2.0 build 123") {
    // The text is laid out with one entry per line, since the reader turns down several entries on
    // one line, as RefusesMalformedText checks. `software` is pasted between quotes unescaped, so
    // it must hold no quote, backslash or line feed.
    std::string text = "-- written by PhotoLab\nSidecar = {\n\tSoftware = \"" + software +
                       "\",\n\tVersion = \"17.5\",\n\tSource = {\n\t\tItems = {\n";
    // The closing brace is appended straight after the item, so each item body must end with a
    // line feed. An empty list leaves an empty Items table, which is how the "no variant" case is
    // made.
    for (const auto& item : items)
        text += "\t\t\t{\n" + item + "\t\t\t},\n";
    return text + "\t\t},\n\t},\n}\n";
}

// `more` goes in unchanged after the three fixed entries, so it must be made of whole lines, each
// ending in a comma and a line feed. The shared default creation date means two items differ there
// only when a test passes `created`.
std::string item(const std::string& uuid, const std::string& modified, const std::string& more = "",
                 const std::string& created = "2024-01-01T00:00:00") {
    return "\t\t\t\tUuid = \"" + uuid + "\",\n\t\t\t\tCreationDate = \"" + created +
           "\",\n\t\t\t\tModificationDate = \"" + modified + "\",\n" + more;
}

// Both tables are written even when `overrides` is empty, so most cases also exercise an empty
// Overrides table. The result is meant for the `more` argument of item().
std::string settings(const std::string& base, const std::string& overrides = "") {
    return "\t\t\t\tSettings = {\n\t\t\t\t\tBase = {\n" + base +
           "\t\t\t\t\t},\n\t\t\t\t\tOverrides = {\n" + overrides + "\t\t\t\t\t},\n\t\t\t\t},\n";
}

// The four values are strings, not numbers, so that a case can pass something that is no number,
// such as "x".
std::string crop_rect(const std::string& a, const std::string& b, const std::string& c,
                      const std::string& d) {
    return "\t\t\t\t\t\tCropRect = {\n\t\t\t\t\t\t\t" + a + ",\n\t\t\t\t\t\t\t" + b +
           ",\n\t\t\t\t\t\t\t" + c + ",\n\t\t\t\t\t\t\t" + d + ",\n\t\t\t\t\t\t},\n";
}

// The third item has the newest modification date, 2025, but an empty uuid. If it were kept, there
// would be three variants and it would be the latest, so both the count and the last check depend
// on its being dropped.
TEST(DopReader, ReadsVariantsVersionAndLatest) {
    const auto text =
        sidecar({item("master-1", "2024-05-01T10:00:00", "\t\t\t\tOrientation = 6,\n" +
                                                             settings(crop_rect("0.1", "0.1", "0.5", "0.5"))),
                 item("copy-2", "2024-05-01T10:00:00", "\t\t\t\tRotation = -90,\n",
                      "2024-02-01T00:00:00"),
                 item("", "2025-01-01T00:00:00")});
    auto info = dop::read_info(text);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->software_major, 7u);
    EXPECT_EQ(info->version, "17.5");
    ASSERT_EQ(info->variants.size(), 2u) << "the item without a uuid is not a variant";
    EXPECT_EQ(info->variants[0].orientation, 6);
    ASSERT_TRUE(info->variants[0].crop);
    EXPECT_EQ(*info->variants[0].crop, (std::array<double, 4>{0.1, 0.1, 0.5, 0.5}));
    // This item has no Orientation, so the value comes from Rotation: -90 is the same turn as 270,
    // which is EXIF orientation 8.
    EXPECT_EQ(info->variants[1].orientation, 8);
    EXPECT_FALSE(info->variants[1].crop);
    // Equal modification dates: the later creation date wins.
    EXPECT_EQ(info->latest_variant()->uuid, "copy-2");
}

TEST(DopReader, OrientationAndCropRules) {
    // `more` is the text added to a single item. `crop` says only whether a crop is present; the
    // numbers themselves are checked in the test above.
    struct Case {
        const char* name;
        std::string more;
        std::uint16_t orientation;
        bool crop;
    };
    // An Orientation that is present but invalid still shuts out Rotation: 9 with Rotation 90
    // gives 1, not 6. Rotation is taken modulo a full turn, so 450 - 360 = 90 gives 6. In the last
    // case the base crop is the full frame, which counts as no crop, so a crop can only have come
    // from Overrides.
    const std::vector<Case> cases = {
        {"orientation out of range ignores rotation",
         "\t\t\t\tOrientation = 9,\n\t\t\t\tRotation = 90,\n", 1, false},
        {"rotation 450", "\t\t\t\tRotation = 450,\n", 6, false},
        {"rotation 180", "\t\t\t\tRotation = 180,\n", 3, false},
        {"full-frame crop", settings(crop_rect("0", "0", "1", "1")), 1, false},
        {"crop switched off in overrides",
         settings("\t\t\t\t\t\tCropActive = true,\n" + crop_rect("0.1", "0.1", "0.5", "0.5"),
                  "\t\t\t\t\t\tCropActive = false,\n"),
         1, false},
        {"crop with three numbers", settings(crop_rect("0.1", "0.1", "0.5", "x")), 1, false},
        {"override crop wins", settings(crop_rect("0", "0", "1", "1"), crop_rect("0.2", "0", "0.5", "1")),
         1, true},
    };
    for (const auto& c : cases) {
        auto info = dop::read_info(sidecar({item("u-1", "2024", c.more)}));
        ASSERT_TRUE(info) << c.name;
        // Index 0 is in range after a successful read, because a sidecar without any variant is
        // refused.
        EXPECT_EQ(info->variants[0].orientation, c.orientation) << c.name;
        EXPECT_EQ(info->variants[0].crop.has_value(), c.crop) << c.name;
    }
}

TEST(DopReader, RefusesMalformedText) {
    EXPECT_FALSE(dop::read_info("Settings = {\n}\n")) << "not a sidecar";
    EXPECT_FALSE(dop::read_info("Sidecar = { Source = {} }")) << "entries on one line";
    // The line feed lands between the quotes of ModificationDate, so the string is not closed on
    // its own line.
    EXPECT_FALSE(dop::read_info(sidecar({item("u-1", "2024\n")}))) << "line feed in a string";
    EXPECT_FALSE(dop::read_info(sidecar({}))) << "no variant";
    // A software name that does not match costs only the major number; the rest of the sidecar is
    // still read. "DxO PhotoLab 8.1" gives 8, with the part after the dot dropped.
    auto info = dop::read_info(sidecar({item("u-1", "2024")}, "PhotoLab 8"));
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->software_major);
    EXPECT_EQ(dop::read_info(sidecar({item("u-1", "2024")}, "DxO PhotoLab 8.1"))->software_major,
              8u);
}

TEST(DopReader, Unquote) {
    EXPECT_EQ(dop::lua_unquote(R"("a\tb")"), "a\tb");
    EXPECT_EQ(dop::lua_unquote(R"('it\'s')"), "it's");
    EXPECT_EQ(dop::lua_unquote(R"("")"), "");
    // The raw string is a quoted word ending in a backslash. That backslash does not escape the
    // closing quote; with nothing left after it, it stays in the result as a plain backslash.
    EXPECT_EQ(dop::lua_unquote(R"("end\")"), "end\\");
    // One quote cannot serve as both the opening and the closing one, so the text is refused,
    // unlike the empty string above.
    EXPECT_FALSE(dop::lua_unquote("\""));
    // The byte 0xff never occurs in UTF-8, so the text is refused although its quotes are in
    // order.
    EXPECT_FALSE(dop::lua_unquote("\"\xff\""));
}

TEST(DopReader, Rating) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::uint8_t> rating;
    };
    // Too high is not one single case: 7 is capped to 5, while 150 is dropped as if no rating were
    // there. A dropped structured rating does not end the reading, as the text search can still
    // find a number: with Rating = -1 it settles on the 3 of OldRating.
    const std::vector<Case> cases = {
        {"structured, capped", sidecar({item("u", "2024", "\t\t\t\tRating = 7,\n")}), 5},
        {"latest item's", sidecar({item("u", "2025", "\t\t\t\tRating = 2,\n"),
                                   item("v", "2024", "\t\t\t\tRating = 4,\n")}),
         2},
        {"out of range, no other", sidecar({item("u", "2024", "\t\t\t\tRating = 150,\n")}),
         std::nullopt},
        {"out of range, then text search",
         sidecar({item("u", "2024", "\t\t\t\tRating = -1,\n\t\t\t\tOldRating = 3,\n")}), 3},
        {"not a sidecar, text search", "my rating: 3 stars", 3},
        {"nothing", "no stars here", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dop::read_rating_text(c.text), c.rating) << c.name;
}

TEST(DopReader, DescriptiveFields) {
    // The body mixes usable and unusable values: a title with spaces around it, an empty country,
    // a keyword that is a number and a keyword that is an empty string.
    const std::string body =
        "\t\t\t\tIPTC = {\n\t\t\t\t\tstatusTitle = \"  Heron  \",\n"
        "\t\t\t\t\timageCountry = \"\",\n\t\t\t\t},\n"
        "\t\t\t\tKeywords = {\n"
        "\t\t\t\t\t{\n\t\t\t\t\t\t\"Animals\",\n\t\t\t\t\t\t\"Birds\",\n\t\t\t\t\t},\n"
        "\t\t\t\t\t{\n\t\t\t\t\t\t7,\n\t\t\t\t\t},\n"
        "\t\t\t\t\t{\n\t\t\t\t\t\t\"\",\n\t\t\t\t\t},\n"
        "\t\t\t\t},\n"
        "\t\t\t\tGPSLatitude = 48.5,\n"
        "\t\t\t\tGPSLongitude = -2.25,\n";
    auto fields = dop::read_fields(sidecar({item("u", "2024", body)}));
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->title, "Heron");
    EXPECT_FALSE(fields->country);
    // The entry holding only the number 7 vanishes, while the one holding an empty string is kept
    // as a path with one empty name. Empty text is therefore treated differently here than for the
    // country, where it means no value.
    EXPECT_EQ(fields->keywords,
              (std::vector<std::vector<std::string>>{{"Animals", "Birds"}, {""}}));
    EXPECT_EQ(fields->gps, (std::pair{48.5, -2.25}));

    // A latitude without a longitude gives no position at all, but it does not make the whole read
    // fail.
    auto no_lon = dop::read_fields(sidecar({item("u", "2024", "\t\t\t\tGPSLatitude = 48.5,\n")}));
    ASSERT_TRUE(no_lon);
    EXPECT_FALSE(no_lon->gps);
}

TEST(DopReader, FileLevelChoices) {
    testing_support::TempDir dir;
    const auto photo = dir / "photo.NEF";
    const auto valid = sidecar({item("u", "2024", "\t\t\t\tRating = 4,\n\t\t\t\tIPTC = {\n"
                                                  "\t\t\t\t\tstatusTitle = \"Owl\",\n\t\t\t\t},\n")});
    // The byte 0xff makes this sidecar invalid. Both names belong to photo.NEF, and the one that
    // keeps the photo's extension is looked at first.
    testing_support::write_file(dir / "photo.NEF.dop", "Sidecar = {\xff\n}\n");
    testing_support::write_file(dir / "photo.dop", valid);
    EXPECT_FALSE(dop::read_info_file(photo)) << "only the first existing sidecar counts";
    // The 4 stands only in photo.dop, so the rating lookup went on past the invalid first sidecar,
    // where read_info_file gave up. read_file below goes on in the same way.
    EXPECT_EQ(dop::read_rating(photo), 4);
    ASSERT_TRUE(dop::read_file(photo));
    EXPECT_EQ(dop::read_file(photo)->title, "Owl");
    EXPECT_FALSE(dop::read_info_file(dir / "missing.NEF"));
}

} // namespace dop_reader_test
