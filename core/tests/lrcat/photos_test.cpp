// The photo enumeration against a plain cell-by-cell reading of the same statement (every
// text copied, every value formatted afresh), on a generated catalog with varied cells.
#include "core/lrcat/photos.hpp"

#include "core/image_source/exposure_format.hpp"
#include "core/lrcat/facts.hpp"
#include "core/tests/support/lrcat_test_catalog.hpp"
#include "core/common/text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string_view>

namespace {

using Catalog = testing_support::LrcatTestCatalog;

// Only a text of length zero becomes absent. White space counts as a value here, unlike in
// plain_non_blank, and the two must not be swapped: capture time, camera and lens use this one,
// place names the other.
std::optional<std::string> plain_non_empty(std::optional<std::string> text) {
    if (text && text->empty()) return std::nullopt;
    return text;
}

// Trimming only decides whether anything visible is there. The text itself is returned untrimmed,
// so a padded city keeps its padding: a name ending in a space still ends in it.
std::optional<std::string> plain_non_blank(std::optional<std::string> text) {
    if (text && common::trim_unicode(*text).empty()) return std::nullopt;
    return text;
}

/// The reading the enumeration must agree with, row by row.
std::vector<lrcat::LrcatPhoto> plain_enumeration(const lrcat::Connection& conn) {
    std::vector<lrcat::LrcatPhoto> out;
    // Both readings run the same statement, so the test compares how cells are turned into fields
    // and not which rows the query selects. The column numbers below follow its select list and
    // must change along with it.
    auto st = conn.prepare(lrcat::enumerate_photos_sql());
    EXPECT_TRUE(st);
    // The EXPECT above reports the failure but does not stop, so this return keeps the statement
    // from being used when it could not be prepared.
    if (!st) return out;
    auto done = st->each([&](const lrcat::Row& row) {
        auto id_local = row.integer(0);
        auto id_global = row.text(1);
        auto pick = row.integer(2);
        auto rating = row.integer(3);
        // These four cells are required. If one of them cannot be read, the row is left out and
        // the enumeration goes on with the next.
        if (!id_local || !id_global || !pick || !rating) return;
        bool ok = true;
        // The result has two levels: the outer one is missing when the cell cannot be read, the
        // inner one when it is NULL. Only the first clears ok; a NULL is a legal absent value.
        auto text = [&](int col) {
            auto v = row.opt_text(col);
            ok = ok && v.has_value();
            return v ? *v : std::nullopt;
        };
        auto number = [&](int col) {
            auto v = row.opt_number(col);
            ok = ok && v.has_value();
            return v ? *v : std::nullopt;
        };
        auto color = text(4), capture = text(5), root = text(6), folder = text(7),
             file = text(8), camera = text(16), lens = text(17);
        std::optional<std::string> places[5];
        for (int i = 0; i < 5; ++i)
            places[i] = text(18 + i);
        auto lat = number(9), lon = number(10), focal = number(12), aperture = number(13),
             shutter = number(14), iso = number(15);
        auto has_gps = row.integer(11);
        // The check comes after all reads, so one unreadable cell anywhere drops the whole photo
        // instead of leaving a single field empty.
        if (!ok || !has_gps) return;
        lrcat::LrcatPhoto p;
        p.id_local = *id_local;
        p.id_global = *id_global;
        // Only a negative pick means rejected; zero and positive values both leave the photo
        // unrejected.
        p.rejected = *pick < 0;
        // A rating of zero or below leaves the field unset. Larger values are capped at INT32_MAX
        // before the cast, so a huge stored number cannot wrap round to a negative rating.
        if (*rating > 0) p.rating = std::int32_t(std::min<std::int64_t>(*rating, INT32_MAX));
        if (color) p.color_label = lrcat::canonical_color_label(*color);
        p.capture_time = plain_non_empty(capture);
        // Root and file are both needed, while a missing folder counts as empty: a root "C:/P/"
        // and a file "a.jpg" give "C:/P/a.jpg".
        if (root && file) p.path = *root + folder.value_or("") + *file;
        // The flag outranks the coordinates: when it is 0, latitude and longitude stay unset even
        // if the cells hold numbers.
        if (*has_gps != 0) {
            if (lat) p.latitude = float(*lat);
            if (lon) p.longitude = float(*lon);
        }
        if (focal) p.focal_mm = image_source::normalize_focal_mm(*focal);
        if (aperture) p.aperture = lrcat::format_aperture_apex(*aperture);
        if (shutter) p.shutter = lrcat::format_shutter_apex(*shutter);
        // NaN is ruled out first because converting it to an integer is undefined. The zero test
        // applies to the rounded value, so 0.4 gives no ISO while 1600 gives "1600".
        if (iso && !std::isnan(*iso) && std::round(*iso) != 0)
            p.iso = std::to_string(std::int64_t(std::round(*iso)));
        p.camera_model = plain_non_empty(camera);
        p.lens = plain_non_empty(lens);
        p.country = plain_non_blank(places[0]);
        p.country_code = plain_non_blank(places[1]);
        p.city = plain_non_blank(places[2]);
        p.location = plain_non_blank(places[3]);
        p.state = plain_non_blank(places[4]);
        out.push_back(std::move(p));
    });
    // An error in the middle of the rows fails the test here, but the rows read so far are still
    // returned, and the comparison in the caller then shows how far it got.
    EXPECT_TRUE(done);
    return out;
}

TEST(LrcatPhotos, EnumerationMatchesPlainReading) {
    // Each case sets the number of generated photos and the SQL that varies their cells, mostly
    // through remainders of the id. In the place name case, image 3000005 gets cityRef 15, the
    // padded Kyoto, and locationRef 10 + 8 = 18, the lone dash. In the all-distinct case, 5000
    // photos share 4500 cities, so the last 500 photos meet cities seen long before.
    struct Case {
        const char* name;
        std::size_t photos;
        std::vector<std::string> sql;
    } cases[] = {
        {"hand-made photos only", 0, {}},
        {"repeated values", 600,
         {"UPDATE Adobe_images SET colorLabels = CASE id_local % 6 WHEN 0 THEN 'Rouge' WHEN 1 "
          "THEN ' blue ' WHEN 2 THEN '' WHEN 3 THEN 'Lila' WHEN 4 THEN 'nope' ELSE NULL END "
          "WHERE id_local >= 3000000",
          "UPDATE AgHarvestedExifMetadata SET aperture = (image % 13) * 0.5, shutterSpeed = "
          "(image % 17) - 3.5, isoSpeedRating = CASE image % 3 WHEN 0 THEN NULL WHEN 1 THEN 0.4 "
          "ELSE 1600 END WHERE image >= 3000000",
          "UPDATE Adobe_images SET pick = 'x' WHERE id_local = 3000007",
          "UPDATE AgHarvestedExifMetadata SET focalLength = 'long' WHERE image = 3000011"}},
        // Place names: white space only (ASCII, no-break space, ideographic space), empty,
        // padded, starting with a visible byte or with a multi-byte letter.
        {"blank and padded place names", 80,
         {"INSERT INTO AgInternedIptcCity VALUES (10, ''), (11, ' '), (12, char(9, 10, 13)), "
          "(13, char(160)), (14, char(12288, 32)), (15, char(12288) || 'Kyoto'), (16, 'Nîmes'), "
          "(17, char(201) || 'vora '), (18, '-'), (19, char(160) || 'x')",
          "UPDATE AgHarvestedIptcMetadata SET cityRef = 10 + image % 10, locationRef = 10 + "
          "(image + 3) % 10, stateRef = CASE WHEN image % 4 = 0 THEN NULL ELSE 10 + image % 10 "
          "END WHERE image >= 3000000",
          "INSERT INTO AgInternedIptcLocation SELECT id_local, value FROM AgInternedIptcCity "
          "WHERE id_local >= 10",
          "INSERT INTO AgInternedIptcState SELECT id_local, value FROM AgInternedIptcCity "
          "WHERE id_local >= 10"}},
        // More distinct apertures, shutter speeds and cities than the enumeration remembers.
        {"all-distinct values", 5000,
         {"UPDATE AgHarvestedExifMetadata SET aperture = (image - 3000000) * 0.001, "
          "shutterSpeed = (image - 3000000) * -0.002 WHERE image >= 3000000",
          "WITH RECURSIVE k(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM k WHERE n + 1 < 4500) "
          "INSERT INTO AgInternedIptcCity SELECT 100 + n, 'City ' || n FROM k",
          "UPDATE AgHarvestedIptcMetadata SET cityRef = 100 + image % 4500 WHERE image >= "
          "3000000"}},
        // Values that change from row to row, come back after others, or are missing; capture
        // times empty, absent or each its own.
        {"alternating and own values", 2500,
         {"UPDATE AgHarvestedExifMetadata SET cameraModelRef = CASE image % 3 WHEN 0 THEN 1 "
          "WHEN 1 THEN 2 ELSE NULL END, lensRef = CASE WHEN image % 4 = 0 THEN NULL ELSE 1 END "
          "WHERE image >= 3000000",
          "UPDATE Adobe_images SET captureTime = CASE id_local % 3 WHEN 0 THEN '' WHEN 1 THEN "
          "NULL ELSE printf('2024-02-03T04:05:%02d.%d', id_local % 60, id_local) END WHERE "
          "id_local >= 3000000",
          "UPDATE AgLibraryFile SET folder = NULL WHERE id_local % 7 = 0",
          "UPDATE AgHarvestedIptcMetadata SET cityRef = CASE WHEN image % 2 = 0 THEN 1 ELSE 2 "
          "END, countryRef = CASE WHEN image % 5 = 0 THEN NULL ELSE 1 END WHERE image >= "
          "3000000"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::LrcatFixtureOptions options;
        options.previews = false;
        options.big_photos = c.photos;
        // Many folders among many photos make the path change and come back, as the other repeated
        // cells do.
        options.big_folders = 40;
        options.extra_sql = c.sql;
        Catalog cat(options);
        ASSERT_TRUE(cat.conn);
        auto photos = lrcat::enumerate_photos(*cat.conn);
        ASSERT_TRUE(photos) << photos.error().message;
        const auto expected = plain_enumeration(*cat.conn);
        // Equal sizes have to be established first, since the loop below indexes both lists with
        // one counter.
        ASSERT_EQ(photos->size(), expected.size());
        // Guards against a comparison of two nearly empty lists. The hand-made photos come on top
        // of the generated ones, so the total can still reach c.photos when a few rows are dropped
        // as unreadable.
        ASSERT_GE(photos->size(), c.photos);
        for (std::size_t i = 0; i < expected.size(); ++i)
            ASSERT_TRUE((*photos)[i] == expected[i]) << "row " << i << " " << expected[i].id_global;
        // The extra check is tied to the case by the start of its name, so renaming that case
        // would silently switch the check off.
        if (std::string_view(c.name).starts_with("blank")) {
            // Of the ten cities the case adds, five are blank (10 to 14) and five hold something
            // visible (15 to 19). Some photos must therefore have a city and some must not, which
            // rules out two readings that agree by dropping or keeping everything.
            const auto with_city = std::count_if(photos->begin(), photos->end(),
                                                 [](const auto& p) { return p.city.has_value(); });
            EXPECT_GT(with_city, 0);
            EXPECT_LT(std::size_t(with_city), photos->size());
        }
    }
}

} // namespace
