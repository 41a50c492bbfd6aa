// Source metadata applied in bulk to one catalog's photos: ratings, camera values, capture
// dates, positions with their trip and manual-location rules, and the country backfill.
#include "desktop/sources/source_metadata.hpp"

#include "desktop/tests/metadata/metadata_fixture.hpp"

#include <gtest/gtest.h>

namespace source_metadata_test {

using image_source::PhotoMeta;
using metadata_tests::MetadataState;
using MetaMap = std::unordered_map<std::string, PhotoMeta>;

// Holds the database writer for the length of one call. The lock ends on return, so the checks
// that follow run without it.
server::SourceMetaCounts apply(MetadataState& fixture, const MetaMap& metas, bool from_source,
                               const geo::CountryLookup* countries = nullptr,
                               const std::string& catalog = "Main") {
    auto writer = fixture.state().app()->db.writer.lock();
    auto counts = server::apply_source_metadata_with(*writer, countries, catalog, metas,
                                                     from_source);
    // gtest evaluates the streamed message only when the check fails. That is needed here, because
    // error() may be asked for only when there is no value.
    EXPECT_TRUE(counts) << counts.error().message;
    return counts.value_or(server::SourceMetaCounts{});
}

// Either half may be left out, which lets a case report a latitude without a longitude.
PhotoMeta at(std::optional<float> lat, std::optional<float> lon) {
    PhotoMeta meta;
    meta.lat = lat;
    meta.lon = lon;
    return meta;
}

TEST(SourceMetadata, RatingsLabelsAndCameraValues) {
    MetadataState fixture;
    for (const char* id : {"high", "low", "keep", "clear", "other"})
        fixture.add_photo(id, std::string(id) == "other" ? "Elsewhere" : "Main");
    // There is no WHERE clause: every photo starts from the same values, so any difference later
    // comes from the metadata applied to it.
    fixture.sql("UPDATE images SET rating = 3, color_label = 'blue', camera_serial = 'SN1', "
                "lens = 'Old lens', captured_at = TIMESTAMP '2020-01-01 10:00:00'");

    PhotoMeta high;
    // Seven lies above the scale and must be stored as 5; the -1 of the other photo must become 0.
    // The blank serial and the unreadable date count as not reported and leave SN1 and the 2020
    // date in place.
    high.rating = 7;
    high.color_label = "Red";
    high.camera_serial = "   ";
    high.lens = "New lens";
    high.aperture = "5.6";
    high.captured_at = "not a date";
    PhotoMeta low;
    low.rating = -1;
    low.captured_at = "2021-06-01 08:30:00";
    PhotoMeta absent; // no rating, no label, no serial
    MetaMap metas{{"high", high}, {"low", low}, {"keep", absent}, {"other", high}};

    auto counts = apply(fixture, metas, false);
    // Four entries are passed in, and "other" belongs to the catalog Elsewhere, which leaves
    // three. The photo "keep" is counted although its entry carries no values.
    EXPECT_EQ(counts.first, 3u) << "the photo of another catalog is not counted";
    EXPECT_EQ(counts.second, 0u);

    struct Case {
        const char* id;
        const char* column;
        std::string expected;
    };
    // The rows for "keep" and "low" show the rule when from_source is false: a missing rating or
    // label leaves the stored one alone. The values for "high" are also normalised, Red to red and
    // 5.6 to f/5.6.
    const Case cases[] = {
        {"high", "rating", "5"},
        {"high", "color_label", "red"},
        {"high", "camera_serial", "SN1"},
        {"high", "lens", "New lens"},
        {"high", "aperture", "f/5.6"},
        {"high", "captured_at", "2020-01-01 10:00:00"},
        {"low", "rating", "0"},
        {"low", "color_label", "blue"},
        {"low", "captured_at", "2021-06-01 08:30:00"},
        {"keep", "rating", "3"},
        {"keep", "lens", "Old lens"},
        {"other", "rating", "3"},
        {"other", "lens", "Old lens"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fixture.column(c.id, c.column), c.expected) << c.id << "." << c.column;

    // The source owns rating and label: an absent value clears them.
    apply(fixture, {{"keep", absent}}, true);
    EXPECT_EQ(fixture.column("keep", "rating"), "NULL");
    EXPECT_EQ(fixture.column("keep", "color_label"), "NULL");
}

TEST(SourceMetadata, PositionsRelocateOnlyRealMoves) {
    MetadataState fixture;
    struct Case {
        const char* id;
        PhotoMeta reported;
        bool manual = false;
        bool on_trip = false;
        bool relocated;
    };
    // The first three positions are unusable: zero for both, a latitude beyond 90 and half a pair.
    // As a float, 45.000005 is about 45.000004, less than half a metre from the stored 45, so an
    // exact comparison would wrongly see a move. The manual location is protected, but the one on
    // a trip is not.
    const Case cases[] = {
        {"origin", at(0.0f, 0.0f), false, false, false},
        {"lat95", at(95.0f, 6.0f), false, false, false},
        {"lone", at(45.0f, std::nullopt), false, false, false},
        {"nearby", at(45.000005f, 6.0f), false, false, false},
        {"manual", at(46.0f, 7.0f), true, false, false},
        {"moved", at(46.0f, 7.0f), false, false, true},
        {"trip", at(46.0f, 7.0f), false, true, true},
    };
    MetaMap metas;
    for (const auto& c : cases) {
        const auto image = fixture.add_photo(c.id);
        // Each photo starts at 45, 6 in France. The trip case then gets location_manual set to
        // TRUE as well, so it differs from the manual case by its trip and not by the flag.
        fixture.sql("UPDATE images SET lat = 45, lon = 6, country = 'France', country_code = "
                    "'FR', geo_city = 'Annecy', location_manual = ? WHERE lr_id = ?",
                    {c.manual, c.id});
        if (c.on_trip)
            fixture.sql("UPDATE images SET trip_id = 1, location = 'Trip place', "
                        "pre_trip_location = 'Home', pre_trip_country = 'Italy', "
                        "pre_trip_country_code = 'IT', location_manual = TRUE WHERE lr_id = ?",
                        {c.id});
        // The geo-ranked candidates depend on the position. One detection per photo shows whether
        // they are discarded after a move and kept otherwise.
        fixture.sql("INSERT INTO detections (image_id, candidates_geo) VALUES (?, '[1]')",
                    {image});
        metas[c.id] = c.reported;
    }
    int lookups = 0;
    // The lambda counts through a reference and gives the same answer for any position, so the
    // test needs no geographic data and can tell how many photos were looked up.
    const geo::CountryLookup countries = [&](float, float) {
        ++lookups;
        return geo::GeoResult{"Switzerland", "CH"};
    };
    auto counts = apply(fixture, metas, false, &countries);
    EXPECT_EQ(counts.second, 2u);
    EXPECT_EQ(lookups, 2) << "the backfill looks up the two relocated photos";

    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto geo = fixture.sql("SELECT CAST(d.candidates_geo AS VARCHAR) FROM detections d JOIN "
                               "images i ON i.id = d.image_id WHERE i.lr_id = ?",
                               {c.id});
        if (c.relocated) {
            EXPECT_EQ(fixture.column(c.id, "lat"), "46.0");
            EXPECT_EQ(fixture.column(c.id, "lon"), "7.0");
            EXPECT_EQ(fixture.column(c.id, "geo_city"), "NULL");
            // CH replaces the stored FR. The old country must not outlive the move, or the
            // backfill would have nothing to fill in.
            EXPECT_EQ(fixture.column(c.id, "country_code"), "CH");
            // A NULL column reads as an empty optional, so this checks for SQL NULL and not for an
            // empty list.
            EXPECT_FALSE(geo.get_text(0, 0)) << "geo-ranked candidates dropped";
        } else {
            EXPECT_EQ(fixture.column(c.id, "lat"), "45.0");
            EXPECT_EQ(fixture.column(c.id, "geo_city"), "Annecy");
            EXPECT_EQ(geo.get_text(0, 0), "[1]");
        }
    }
    // Moving takes the photo off its trip. Its own place name "Home" comes back and the saved copy
    // is cleared, but the country is not restored to IT: the loop above has already found CH from
    // the new position.
    EXPECT_EQ(fixture.column("trip", "trip_id"), "NULL");
    EXPECT_EQ(fixture.column("trip", "location"), "Home");
    EXPECT_EQ(fixture.column("trip", "pre_trip_country"), "NULL");
    EXPECT_EQ(fixture.column("trip", "location_manual"), "false");

    // Nothing relocated: no backfill.
    lookups = 0;
    // The photo already stands at 46, 7 after the first call. Reporting the same position again is
    // no move, so the lookup must not run.
    apply(fixture, {{"moved", at(46.0f, 7.0f)}}, false, &countries);
    EXPECT_EQ(lookups, 0);
}

TEST(SourceMetadata, EmptyMapAndRepeatedCalls) {
    MetadataState fixture;
    fixture.add_photo("p");
    EXPECT_EQ(apply(fixture, {}, true), (server::SourceMetaCounts{0, 0}));
    PhotoMeta meta;
    meta.camera_make = "Maker";
    EXPECT_EQ(apply(fixture, {{"p", meta}}, false).first, 1u);
    // The second call changes nothing in the row and still counts one photo. The first number is
    // therefore the photos matched, not the values changed.
    EXPECT_EQ(apply(fixture, {{"p", meta}}, false).first, 1u) << "the temporary table is rebuilt";
    EXPECT_EQ(fixture.column("p", "camera_make"), "Maker");
}

} // namespace source_metadata_test
