// Photo enumeration and photo facts over the generated catalog, and the real Lightroom 5
// catalog read in place.
#include "core/lrcat/facts.hpp"
#include "core/lrcat/photos.hpp"

#include "core/lrcat/catalog.hpp"
#include "core/tests/support/lrcat_test_catalog.hpp"
#include "core/tests/support/requirements.hpp"
#include "core/tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

using Catalog = testing_support::LrcatTestCatalog;

// Keys the photos by global id; if two shared an id, the later one would replace the earlier and
// the size check in the test would notice.
std::map<std::string, lrcat::LrcatPhoto> by_id(const std::vector<lrcat::LrcatPhoto>& photos) {
    std::map<std::string, lrcat::LrcatPhoto> out;
    for (const auto& p : photos)
        out[p.id_global] = p;
    return out;
}

TEST(LrcatFacts, EnumeratesEveryPhotoWithItsFacts) {
    Catalog cat;
    auto photos = lrcat::enumerate_photos(*cat.conn);
    ASSERT_TRUE(photos) << photos.error().message;
    auto p = by_id(*photos);
    ASSERT_EQ(p.size(), 8u); // the photo without global id is left out
    // operator[] inserts a default photo for a missing id, so a lost photo would show up as wrong
    // fields. References into a std::map stay valid through such insertions.
    const auto& one = p["G-1"];
    EXPECT_EQ(one.id_local, 1);
    EXPECT_TRUE(one.rejected);
    EXPECT_EQ(one.rating, 3);
    EXPECT_EQ(one.color_label, "red");
    EXPECT_EQ(one.capture_time, "2023-06-01T10:00:00");
    EXPECT_EQ(one.path, "C:/Photos/2023/IMG_1.CR3");
    EXPECT_EQ(one.latitude, 43.5f);
    // 4.6 has no exact binary form, so this equality holds only for a value that went through
    // float; a plain double 4.6 would differ.
    EXPECT_EQ(one.longitude, 4.6f);
    EXPECT_EQ(one.focal_mm, 400.0);
    // The aperture and shutter texts match APEX values 5 and 8 in LabelsAndApexTexts: 2^(5/2) is
    // about 5.7, and 2^-8 is 1/256.
    EXPECT_EQ(one.aperture, "f/5.7");
    EXPECT_EQ(one.shutter, "1/256 s");
    EXPECT_EQ(one.iso, "100");
    EXPECT_EQ(one.camera_model, "Canon EOS R5");
    EXPECT_EQ(one.lens, "RF100-500mm");
    // The surrounding spaces are kept; a consumer that needs a trimmed city has to do it itself.
    EXPECT_EQ(one.city, " Arles ");
    EXPECT_EQ(one.location, "Unnamed Road");
    EXPECT_EQ(one.country_code, "fr");

    const auto& two = p["G-2"];
    EXPECT_FALSE(two.rejected);
    EXPECT_EQ(two.rating, std::nullopt);
    EXPECT_EQ(two.path, "C:/Photos/2023/June/IMG_2.NEF");
    EXPECT_EQ(two.latitude, std::nullopt); // hasGPS 0
    EXPECT_EQ(two.focal_mm, std::nullopt);
    EXPECT_EQ(two.aperture, "f/11");
    // An exposure longer than a second is written as a decimal: 2^0.5 is about 1.41, hence "1.4
    // s".
    EXPECT_EQ(two.shutter, "1.4 s");
    EXPECT_EQ(two.iso, std::nullopt);
    EXPECT_EQ(two.camera_model, std::nullopt);
    EXPECT_EQ(two.city, std::nullopt);

    const auto& three = p["G-3"];
    EXPECT_FALSE(three.rejected);
    EXPECT_EQ(three.color_label, std::nullopt);
    EXPECT_EQ(three.capture_time, std::nullopt);
    // Each coordinate is read on its own, so a latitude can arrive without a longitude and both
    // need checking before use.
    EXPECT_EQ(three.latitude, 45.25f);
    EXPECT_EQ(three.longitude, std::nullopt);
    EXPECT_EQ(three.focal_mm, std::nullopt);
    EXPECT_EQ(three.aperture, "f/4.0");
    EXPECT_EQ(three.shutter, "1 s");
    EXPECT_EQ(p["G-4"].color_label, "purple");
    EXPECT_EQ(p["G-4"].shutter, "2 s");
    // A photo whose path cannot be given is still enumerated, with the path unset.
    EXPECT_EQ(p["G-9"].path, std::nullopt);

    auto ids = lrcat::all_photo_ids(*cat.conn);
    ASSERT_TRUE(ids);
    // Must agree with enumerate_photos: the photo without a global id is left out here as well,
    // not listed as an empty string.
    EXPECT_EQ(ids->size(), 8u);
    EXPECT_FALSE(ids->contains(""));
}

TEST(LrcatFacts, FoldersHoldingKnownPhotos) {
    Catalog cat;
    using V = std::vector<std::string>;
    // Three ids come down to one folder key. G-2 lies in C:/Photos/2023/June/, so the key's number
    // stands for C:/Photos/ and the rest is the path below it; "f:7:" is then that root itself.
    EXPECT_EQ(lrcat::folders_holding(*cat.conn, {"G-2", "G-3", "G-8"}).value(),
              V{"f:7:2023/June/"});
    // The results are compared as vectors, so the order of the keys is part of what is checked.
    EXPECT_EQ(lrcat::folders_holding(*cat.conn, {"G-6", "G-4"}).value(), (V{"f:7:", "f:8:Zebra/"}));
    EXPECT_EQ(lrcat::folders_holding(*cat.conn, {}).value(), V{});
}

TEST(LrcatFacts, FramePlacesMakesTimesAndEdits) {
    Catalog cat;
    auto frame = lrcat::frame_facts(*cat.conn, "G-2");
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->orientation, "BC");
    EXPECT_EQ(frame->width, 6048);
    EXPECT_EQ(lrcat::frame_facts(*cat.conn, "G-1")->orientation, "AB");
    // G-3 and G-4 are enumerated photos, yet they have no frame facts, just like an id that does
    // not exist.
    for (const char* none : {"G-3", "G-4", "nope"})
        EXPECT_FALSE(lrcat::frame_facts(*cat.conn, none)) << none;

    const std::vector<std::string> ids = {"G-1", "G-2", "G-5", "nope"};
    auto places = lrcat::read_places(*cat.conn, ids);
    ASSERT_TRUE(places) << places.error().message;
    // The unknown id is skipped without an error. Checking the size first matters because
    // operator[] below would add an empty place for a missing photo and hide its absence.
    EXPECT_EQ(places->size(), 3u);
    EXPECT_EQ((*places)["G-1"],
              (lrcat::IptcPlace{"France", "fr", " Arles ", "Unnamed Road", "Provence"}));
    // A known photo without place texts still gets an entry, with its fields empty.
    EXPECT_EQ((*places)["G-2"], lrcat::IptcPlace{});

    // Camera makes are looked up by local id, whereas places and capture times use global ids.
    // Photos 4 and 5 have no make and are absent from the result.
    const std::vector<std::int64_t> locals = {1, 2, 3, 4, 5};
    auto makes = lrcat::read_camera_makes(*cat.conn, locals);
    ASSERT_TRUE(makes) << makes.error().message;
    EXPECT_EQ(*makes, (std::unordered_map<std::int64_t, std::string>{
                          {1, "Canon"}, {2, "NIKON CORPORATION"}, {3, "AT&T"}}));

    // G-3 has no capture time, as the enumeration test shows, so it is left out of the map instead
    // of getting an empty string.
    const std::vector<std::string> timed = {"G-1", "G-3", "G-6"};
    auto times = lrcat::read_capture_times(*cat.conn, timed);
    ASSERT_TRUE(times);
    EXPECT_EQ(*times,
              (std::unordered_map<std::string, std::string>{{"G-1", "2023-06-01T10:00:00"}}));

    EXPECT_EQ(lrcat::edited_image_ids(*cat.conn), (std::unordered_set<std::int64_t>{1}));
    // An empty id list is a success with an empty result.
    EXPECT_TRUE(lrcat::read_places(*cat.conn, {}).value().empty());
}

// SQLite takes a plain function as its trace callback, so the count is kept outside the test and
// reset before each use.
int chunk_statements = 0;
// For a statement event the last argument is the SQL text. Only text containing "captureTime FROM"
// counts, so rewording that query would bring the count to zero.
int count_chunks(unsigned, void*, void*, void* sql) {
    if (std::string_view(static_cast<const char*>(sql)).find("captureTime FROM") !=
        std::string_view::npos)
        ++chunk_statements;
    return 0;
}

TEST(LrcatFacts, IdsGoFiveHundredAStatement) {
    Catalog cat;
    std::vector<std::string> ids;
    // 1201 ids split into 500 + 500 + 201, which covers two full statements and a partial last
    // one. Unknown ids must not make the read fail.
    for (int i = 0; i < 1201; ++i)
        ids.push_back("id-" + std::to_string(i));
    chunk_statements = 0;
    sqlite3_trace_v2(cat.conn->handle(), SQLITE_TRACE_STMT, count_chunks, nullptr);
    ASSERT_TRUE(lrcat::read_capture_times(*cat.conn, ids));
    EXPECT_EQ(chunk_statements, 3);
}

// Both the catalog and previews.db must exist. Each is removed from a fixture of its own, so that
// one missing file alone explains the refusal.
TEST(LrcatFacts, DirectAvailability) {
    Catalog cat;
    EXPECT_TRUE(lrcat::direct_available(cat.fx.catalog));
    fs::remove(cat.fx.previews / "previews.db");
    EXPECT_FALSE(lrcat::direct_available(cat.fx.catalog));
    TempDir other;
    auto fx = testing_support::make_lrcat_fixture(other.path());
    fs::remove(fx.catalog);
    EXPECT_FALSE(lrcat::direct_available(fx.catalog));
}

TEST(LrcatFacts, XmpPackets) {
    auto bytes = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
    // Uncompressed packets are accepted with their leading blanks kept, while text without any
    // markup and blank input give no value.
    EXPECT_EQ(lrcat::xmp_packet_text(bytes("  <x:xmpmeta/>")), "  <x:xmpmeta/>");
    EXPECT_EQ(lrcat::xmp_packet_text(bytes("abcde")), std::nullopt);
    EXPECT_EQ(lrcat::xmp_packet_text(bytes("   ")), std::nullopt);
    EXPECT_EQ(lrcat::xmp_packet_text(testing_support::compressed_xmp("<a/>")), "<a/>");
    auto truncated = testing_support::compressed_xmp("<a>" + std::string(500, 'x') + "</a>");
    // Cutting the last six bytes leaves an incomplete compressed stream; the part that could still
    // be unpacked must not be returned.
    truncated.resize(truncated.size() - 6);
    EXPECT_EQ(lrcat::xmp_packet_text(truncated), std::nullopt);
    EXPECT_EQ(lrcat::xmp_packet_text(testing_support::compressed_xmp("<a>\xff\xfe</a>")),
              std::nullopt);

    // A value may stand in an attribute or in an element. Entities are decoded exactly once, so
    // "&amp;lt;" becomes "&lt;" and not "<"; blank or unterminated values count as missing.
    struct Case {
        const char* packet;
        std::optional<std::string> make;
    } cases[] = {
        {R"(<d tiff:Make="Canon"/>)", "Canon"},
        {"<tiff:Make>NIKON CORPORATION</tiff:Make>", "NIKON CORPORATION"},
        {R"(<d tiff:Make="AT&amp;T"/>)", "AT&T"},
        {R"(<d tiff:Make="&amp;lt;"/>)", "&lt;"},
        {R"(<d tiff:Make="  "/>)", std::nullopt},
        {R"(<d tiff:Make="open)", std::nullopt},
        {"<tiff:Make>no end", std::nullopt},
        {"<d/>", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lrcat::xmp_tag_value(c.packet, "tiff:Make"), c.make) << c.packet;
}

TEST(LrcatFacts, LabelsAndApexTexts) {
    // Matching ignores surrounding spaces and letter case, including that of "Ü", and knows colour
    // names in several languages. A word that is no known label gives no value.
    struct Label {
        const char* in;
        std::optional<std::string> out;
    } labels[] = {{" Rot ", "red"}, {"VIOLA", "purple"},      {"GRÜN", "green"},
                  {"紅色", "red"},  {"orange", std::nullopt}, {"", std::nullopt}};
    for (const auto& l : labels)
        EXPECT_EQ(lrcat::canonical_color_label(l.in), l.out) << l.in;
    // For an APEX value v, the shutter time is 2^-v seconds and the f-number 2^(v/2). With v =
    // -1.5 that is 2^1.5, about 2.8 s, and 2^-0.75, about f/0.6. Apertures from 10 up drop the
    // decimal: v = 7 gives 11.3, shown as "f/11".
    struct Apex {
        double v;
        const char* shutter;
        const char* aperture;
    } apex[] = {{8, "1/256 s", "f/16"},   {0, "1 s", "f/1.0"},    {-1, "2 s", "f/0.7"},
                {-1.5, "2.8 s", "f/0.6"}, {5, "1/32 s", "f/5.7"}, {7, "1/128 s", "f/11"}};
    for (const auto& a : apex) {
        EXPECT_EQ(lrcat::format_shutter_apex(a.v), a.shutter) << a.v;
        EXPECT_EQ(lrcat::format_aperture_apex(a.v), a.aperture) << a.v;
    }
}

// Looks at one level only, enough to spot side files created next to the catalog.
std::set<std::string> folder_listing(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().string());
    return names;
}

TEST(LrcatFacts, RealLightroom5CatalogReadInPlace) {
    const auto path = testing_support::real_lr5_catalog();
    // The requirement comes before the listing, because directory_iterator throws when the folder
    // is missing.
    WRENLO_REQUIRE(testing_support::missing_path(path));
    const auto before = folder_listing(path.parent_path());
    {
        // The connection lives in this inner block so that it is closed before the folder is
        // compared; reading must leave no files next to the catalog.
        auto conn = lrcat::open_catalog(path);
        ASSERT_TRUE(conn) << conn.error().message;
        auto photos = lrcat::enumerate_photos(*conn);
        ASSERT_TRUE(photos) << photos.error().message;
        ASSERT_EQ(photos->size(), 4u);
        std::vector<std::int64_t> locals;
        int nef = 0;
        for (const auto& p : *photos) {
            locals.push_back(p.id_local);
            ASSERT_TRUE(p.path);
            // Adds 1 for each path with this exact, case-sensitive ending.
            nef += p.path->ends_with(".NEF");
            EXPECT_EQ(p.camera_model.has_value(), true);
        }
        EXPECT_EQ(nef, 2);
        auto makes = lrcat::read_camera_makes(*conn, locals);
        ASSERT_TRUE(makes) << makes.error().message;
        EXPECT_EQ(makes->size(), 4u);
        // The first entry of an unordered map is arbitrary, so the expected make has to hold for
        // whichever photo comes first.
        EXPECT_EQ(makes->begin()->second, "NIKON CORPORATION");
        // Being able to open and read a catalog is not enough for direct availability.
        EXPECT_FALSE(lrcat::direct_available(path));
        EXPECT_TRUE(lrcat::edited_image_ids(*conn).empty());
    }
    EXPECT_EQ(folder_listing(path.parent_path()), before);
}

} // namespace
