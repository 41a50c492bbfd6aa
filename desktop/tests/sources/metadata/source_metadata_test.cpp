// Source metadata applied in bulk to one catalog's photos: ratings, camera values, capture
// dates, positions with their trip and manual-location rules, and the country backfill (its
// stored rows the same as the statement-per-photo form gave, a failed write reported).
#include "desktop/sources/source_metadata.hpp"

#include "desktop/tests/metadata/metadata_fixture.hpp"

#include <gtest/gtest.h>

namespace source_metadata_test {

using image_source::PhotoMeta;
using metadata_tests::MetadataState;
using MetaMap = std::unordered_map<std::string, PhotoMeta>;

// Applies one map of metadata to a catalog while holding the writer lock, which is released on
// return, before the caller checks any rows. In the result, first counts the catalog's photos
// found in the map and second those whose position was moved. An error fails the test and yields
// zero counts, so the remaining checks still run.
server::SourceMetaCounts apply(MetadataState& fixture, const MetaMap& metas, bool from_source,
                               const geo::CountryLookup* countries = nullptr,
                               const std::string& catalog = "Main") {
    auto writer = fixture.state().app()->db.writer.lock();
    auto counts = server::apply_source_metadata_with(*writer, countries, catalog, metas,
                                                     from_source);
    EXPECT_TRUE(counts) << counts.error().message;
    return counts.value_or(server::SourceMetaCounts{});
}

// Builds metadata with nothing but a position; either half may be absent, which gives the
// lone-latitude case below.
PhotoMeta at(std::optional<float> lat, std::optional<float> lon) {
    PhotoMeta meta;
    meta.lat = lat;
    meta.lon = lon;
    return meta;
}

TEST(SourceMetadata, RatingsLabelsAndCameraValues) {
    MetadataState fixture;
    // "other" lies in a different catalog, so it must keep its values even though the map names
    // it.
    for (const char* id : {"high", "low", "keep", "clear", "other"})
        fixture.add_photo(id, std::string(id) == "other" ? "Elsewhere" : "Main");
    // Without a WHERE clause all photos start with the same values, so a column that was left
    // alone is easy to recognise.
    fixture.sql("UPDATE images SET rating = 3, color_label = 'blue', camera_serial = 'SN1', "
                "lens = 'Old lens', captured_at = TIMESTAMP '2020-01-01 10:00:00'");

    PhotoMeta high;
    // Each value here exercises one rule: rating 7 is capped at 5, the label is stored in lower
    // case, a blank serial keeps the old one, "5.6" becomes "f/5.6", and a date that cannot be
    // parsed leaves the stored date.
    high.rating = 7;
    high.color_label = "Red";
    high.camera_serial = "   ";
    high.lens = "New lens";
    high.aperture = "5.6";
    high.captured_at = "not a date";
    PhotoMeta low;
    // Raised to 0, and stored as a rating of 0 rather than as NULL.
    low.rating = -1;
    low.captured_at = "2021-06-01 08:30:00";
    PhotoMeta absent; // no rating, no label, no serial
    MetaMap metas{{"high", high}, {"low", low}, {"keep", absent}, {"other", high}};

    auto counts = apply(fixture, metas, false);
    // Four entries, of which three belong to "Main". "keep" is counted although it brings no
    // values, so the number means photos matched, not photos changed.
    EXPECT_EQ(counts.first, 3u) << "the photo of another catalog is not counted";
    EXPECT_EQ(counts.second, 0u);

    struct Case {
        const char* id;
        const char* column;
        std::string expected;
    };
    // With from_source false an absent value keeps what is stored, hence the blue label of "low"
    // and the rating 3 of "keep".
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
    // The same empty metadata left this rating at 3 in the first call; the from_source flag alone
    // makes the difference.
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
    // All photos start at 45, 6. Not taken as a move: the point 0, 0, a latitude beyond 90, a
    // latitude without longitude, a shift of about 0.000005 degrees (roughly half a metre), and a
    // new position for a photo placed by hand. The last two rows are real moves.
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
        fixture.sql("UPDATE images SET lat = 45, lon = 6, country = 'France', country_code = "
                    "'FR', geo_city = 'Annecy', location_manual = ? WHERE lr_id = ?",
                    {c.manual, c.id});
        // This also sets location_manual, although the case says manual is false. On a trip photo
        // the flag does not block the move, unlike on the "manual" photo.
        if (c.on_trip)
            fixture.sql("UPDATE images SET trip_id = 1, location = 'Trip place', "
                        "pre_trip_location = 'Home', pre_trip_country = 'Italy', "
                        "pre_trip_country_code = 'IT', location_manual = TRUE WHERE lr_id = ?",
                        {c.id});
        // A recognisable value that has to survive unless the photo is relocated.
        fixture.sql("INSERT INTO detections (image_id, candidates_geo) VALUES (?, '[1]')",
                    {image});
        metas[c.id] = c.reported;
    }
    int lookups = 0;
    // Answers the same for any position, so a stored "CH" can only have come from the backfill.
    const geo::CountryLookup countries = [&](float, float) {
        ++lookups;
        return geo::GeoResult{"Switzerland", "CH"};
    };
    auto counts = apply(fixture, metas, false, &countries);
    // "moved" and "trip"; the other five reports are ignored.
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
            // The old "FR" belonged to the old position. The backfill fills only photos without a
            // code, so the move has to clear it first.
            EXPECT_EQ(fixture.column(c.id, "country_code"), "CH");
            EXPECT_FALSE(geo.get_text(0, 0)) << "geo-ranked candidates dropped";
        } else {
            EXPECT_EQ(fixture.column(c.id, "lat"), "45.0");
            EXPECT_EQ(fixture.column(c.id, "geo_city"), "Annecy");
            EXPECT_EQ(geo.get_text(0, 0), "[1]");
        }
    }
    // Moving a trip photo takes it off the trip: its earlier place name "Home" returns, the saved
    // pre-trip values are emptied and the manual flag is dropped. The country is not restored to
    // Italy, because it now follows the new position.
    EXPECT_EQ(fixture.column("trip", "trip_id"), "NULL");
    EXPECT_EQ(fixture.column("trip", "location"), "Home");
    EXPECT_EQ(fixture.column("trip", "pre_trip_country"), "NULL");
    EXPECT_EQ(fixture.column("trip", "location_manual"), "false");

    // Nothing relocated: no backfill.
    lookups = 0;
    // The first call already stored 46, 7, so the same report is no longer a move.
    apply(fixture, {{"moved", at(46.0f, 7.0f)}}, false, &countries);
    EXPECT_EQ(lookups, 0);
}

TEST(SourceMetadata, EmptyMapAndRepeatedCalls) {
    MetadataState fixture;
    fixture.add_photo("p");
    // An empty map touches no photo, even with from_source set, where absent values would
    // otherwise clear fields.
    EXPECT_EQ(apply(fixture, {}, true), (server::SourceMetaCounts{0, 0}));
    PhotoMeta meta;
    meta.camera_make = "Maker";
    EXPECT_EQ(apply(fixture, {{"p", meta}}, false).first, 1u);
    // The value is already stored, yet the photo is counted again, since the count does not depend
    // on a change.
    EXPECT_EQ(apply(fixture, {{"p", meta}}, false).first, 1u) << "the temporary table is rebuilt";
    EXPECT_EQ(fixture.column("p", "camera_make"), "Maker");
}

// The photos' countries as text, by lr_id, for comparing whole stored states.
std::vector<std::string> country_rows(MetadataState& fixture) {
    // In SQL, joining text with NULL gives NULL for the whole string, so COALESCE is needed to
    // keep the row. It also keeps NULL apart from an empty string, and the fixed order lets two
    // results be compared directly.
    auto rows = fixture.sql("SELECT lr_id || '|' || COALESCE(country_code, 'NULL') || '|' || "
                            "COALESCE(country, 'NULL') FROM images ORDER BY lr_id");
    std::vector<std::string> out;
    for (std::size_t r = 0; r < rows.row_count(); ++r) out.push_back(*rows.get_text(r, 0));
    return out;
}

TEST(SourceMetadata, BackfillStoresWhatOnePhotoAtATimeWould) {
    MetadataState fixture;
    struct Case {
        const char* id;
        std::optional<double> lat; // the lookup answers by latitude
        const char* code;          // stored before (nullptr: NULL)
        const char* country;
        const char* code_after;
        const char* country_after;
    };
    // The latitude picks the lookup's answer: 10 gives France, 20 gives the code "XX", 30 gives
    // empty strings. "blank" holds empty strings where "empty" holds NULL, and both must be
    // filled.
    const Case cases[] = {
        {"empty", 10, nullptr, nullptr, "FR", "France"},
        {"named", 10, nullptr, "Francia", "FR", "Francia"}, // a stored name is kept
        {"blank", 10, "", "", "FR", "France"},
        {"unknown", 20, nullptr, nullptr, "NULL", "NULL"}, // "XX": left
        {"nowhere", 30, nullptr, "Sea", "NULL", "Sea"},    // no code found: left
        {"coded", 10, "IT", "Italy", "IT", "Italy"},       // already coded: not looked up
        {"unplaced", std::nullopt, nullptr, nullptr, "NULL", "NULL"},
    };
    for (const auto& c : cases) {
        fixture.add_photo(c.id);
        // A null pointer is bound as SQL NULL and "" as an empty string, so the two kinds of
        // missing value really differ in the table.
        fixture.sql("UPDATE images SET lat = ?, lon = 5, country_code = ?, country = ? WHERE "
                    "lr_id = ?",
                    {c.lat, c.code ? db::Param(c.code) : db::Param(nullptr),
                     c.country ? db::Param(c.country) : db::Param(nullptr), c.id});
    }
    int lookups = 0;
    const geo::CountryLookup countries = [&](float lat, float) {
        ++lookups;
        // Exact comparison of floats works here because 10 and 20 have exact float values.
        if (lat == 10.0f) return geo::GeoResult{"France", "FR"};
        if (lat == 20.0f) return geo::GeoResult{"Unknown", "XX"};
        return geo::GeoResult{"", ""};
    };

    // What the statement per photo stored, rolled back to run the backfill on the same rows.
    fixture.sql("BEGIN TRANSACTION");
    // Selects five photos: "coded" already has a code and "unplaced" has no latitude.
    auto placed = fixture.sql("SELECT id, lat FROM images WHERE lat IS NOT NULL AND (country_code "
                              "IS NULL OR country_code = '')");
    for (std::size_t r = 0; r < placed.row_count(); ++r) {
        const auto found = countries(static_cast<float>(*placed.get_double(r, 1)), 5.0f);
        if (found.code.empty() || found.code == "XX") continue;
        // Sets the code in any case but the name only where none is stored, so "named" ends as FR
        // with "Francia".
        fixture.sql("UPDATE images SET country_code = ?, country = CASE WHEN country IS NULL OR "
                    "country = '' THEN ? ELSE country END WHERE id = ?",
                    {found.code, found.country, *placed.get_int64(r, 0)});
    }
    // Has to be read before the rollback, which puts the original rows back for the real backfill.
    const auto one_by_one = country_rows(fixture);
    fixture.sql("ROLLBACK");

    // The reference pass above used the same counter.
    lookups = 0;
    testing::internal::CaptureStderr();
    {
        auto writer = fixture.state().app()->db.writer.lock();
        server::backfill_geo(*writer, countries);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    // Five lookups for five candidates: "unknown" and "nowhere" are asked about too, although
    // their answers cannot be used.
    EXPECT_EQ(lookups, 5) << "only placed photos without a code are looked up";
    // Just "empty", "named" and "blank" received a code, so the log counts photos filled and not
    // photos looked up.
    EXPECT_NE(log.find("filled country for 3 photo(s)"), std::string::npos) << log;
    // Compares all rows with the reference pass, so a wrongly touched photo would show up as well.
    EXPECT_EQ(country_rows(fixture), one_by_one);
    for (const auto& c : cases) {
        EXPECT_EQ(fixture.column(c.id, "country_code"), c.code_after) << c.id;
        EXPECT_EQ(fixture.column(c.id, "country"), c.country_after) << c.id;
    }
    EXPECT_EQ(fixture.sql("SELECT count(*) FROM duckdb_tables() WHERE table_name = 'geo_fill'")
                  .get_int64(0, 0),
              0)
        << "the work table is gone";

    // A write that cannot run fills nothing and says so rather than counting photos as filled.
    fixture.sql("UPDATE images SET country_code = NULL WHERE lr_id = 'empty'");
    // A view now occupies the name of the backfill's work table, which makes its write fail.
    fixture.sql("CREATE VIEW geo_fill AS SELECT 1 AS x");
    testing::internal::CaptureStderr();
    {
        auto writer = fixture.state().app()->db.writer.lock();
        server::backfill_geo(*writer, countries);
    }
    const std::string failed = testing::internal::GetCapturedStderr();
    EXPECT_NE(failed.find("geo backfill failed"), std::string::npos) << failed;
    EXPECT_EQ(failed.find("filled country for"), std::string::npos) << failed;
    // The lookup would give "FR" for this photo, so NULL shows that nothing was written.
    EXPECT_EQ(fixture.column("empty", "country_code"), "NULL");
}

} // namespace source_metadata_test
