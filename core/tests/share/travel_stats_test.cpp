// Travel statistics over small stores: grouping by country name and code, points from photos or
// from the country index, threatened counts, home and furthest place, order and cut, hotspots.
#include "core/share/travel_stats.hpp"

#include "core/db/duckdb_connection.hpp"
#include "core/geo/country_index.hpp"
#include "core/geo/place_label.hpp"
#include "core/tests/support/detection_store.hpp"
#include "core/tests/support/migrated_template.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace travel_stats_test {

using testing_support::Columns;

const std::string MAGPIE = testing_support::sample_candidates(1);
const std::string FOX = testing_support::sample_candidates(2);

db::Connection migrated() {
    auto conn = testing_support::connect_migrated_memory();
    if (!conn) throw std::runtime_error(conn.error().message);
    return std::move(*conn);
}

/// A rectangle of France (0..5 E, 45..50 N) in the outline table's delta form.
const geo::GeoIndex& index() {
    static const geo::GeoIndex made =
        *geo::GeoIndex::from_tsv("France\tFR\t0\t0\t0,45000;5000,0;0,5000;-5000,0;0,-5000\n");
    return made;
}

/// One photo with the given columns and one detection of `candidates` per entry of `details`.
void photo(db::Connection& conn, const Columns& columns, const std::string& candidates,
           std::vector<Columns> details = {{}}) {
    const auto id = testing_support::add_photo(conn, columns);
    for (Columns& detail : details) {
        detail.emplace_back("candidates", candidates);
        testing_support::add_detection(conn, id, std::move(detail));
    }
}

share::TravelStats stats_of(db::Connection& conn, const geo::GeoIndex* countries = nullptr,
                            float floor = 0.5f,
                            std::optional<std::string_view> catalog = std::nullopt) {
    auto stats = share::travel_stats(conn, countries, floor, catalog);
    if (!stats) throw std::runtime_error(stats.error().message);
    if (!*stats) throw std::runtime_error("no statistics");
    return **stats;
}

TEST(TravelStats, NothingWithoutAPlaceThatKeepsASpecies) {
    db::Connection conn = migrated();
    auto empty = share::travel_stats(conn, &index(), 0.5f, std::nullopt);
    ASSERT_TRUE(empty) << empty.error().message;
    EXPECT_FALSE(*empty);
    // Only a point without country, and a country whose only taxon is rank-level.
    photo(conn, {{"lr_id", "a"}, {"lat", 48.0}, {"lon", 2.0}, {"location", "Bois"}}, MAGPIE);
    photo(conn, {{"lr_id", "b"}, {"country", "Peru"}, {"lat", -12.0}, {"lon", -77.0}}, "[]",
          {{{"state", "validated"}, {"validated_species", "Corvus sp."}}});
    auto none = share::travel_stats(conn, &index(), 0.5f, std::nullopt);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

TEST(TravelStats, OnePlaceIsItsOwnHomeAndAPhotoCountsOnce) {
    db::Connection conn = migrated();
    // Three boxes on one photo: its point enters the mean once.
    photo(conn, {{"lr_id", "a"}, {"country", "Kenya"}, {"lat", 10.0}, {"lon", 30.0}}, MAGPIE,
          {{}, {}, {}});
    photo(conn, {{"lr_id", "b"}, {"country", "Kenya"}, {"lat", 20.0}, {"lon", 40.0}}, FOX);
    // Out of range: counted among the photos, not in the point.
    photo(conn, {{"lr_id", "c"}, {"country", "Kenya"}, {"lat", 95.0}, {"lon", 40.0}}, FOX);
    const share::TravelStats stats = stats_of(conn);
    ASSERT_EQ(stats.places.size(), 1u);
    const share::TravelPlace& kenya = stats.places[0];
    EXPECT_EQ(kenya.name, "Kenya");
    EXPECT_EQ(kenya.country, "Kenya");
    EXPECT_EQ(kenya.cc, "");
    EXPECT_DOUBLE_EQ(kenya.lat, 15.0);
    EXPECT_DOUBLE_EQ(kenya.lon, 35.0);
    EXPECT_EQ(kenya.species, 2u);
    EXPECT_EQ(stats.furthest_place, "Kenya");
    EXPECT_EQ(stats.furthest_km, 0);
    EXPECT_EQ(stats.countries, 1u);
    EXPECT_EQ(stats.hotspots, 1u); // no label: the number of places
}

TEST(TravelStats, NamesAndCodesJoinOnePlace) {
    db::Connection conn = migrated();
    photo(conn,
          {{"lr_id", "a"},
           {"country", "France"},
           {"country_code", "fr"},
           {"lat", 48.0},
           {"lon", 2.0}},
          MAGPIE);
    photo(conn, {{"lr_id", "b"}, {"country", "france"}, {"lat", 46.0}, {"lon", 4.0}}, FOX);
    // Only a code, which the first photo ties to France.
    photo(conn, {{"lr_id", "c"}, {"country_code", "FR"}}, testing_support::sample_candidates(3));
    const share::TravelStats stats = stats_of(conn);
    ASSERT_EQ(stats.places.size(), 1u);
    EXPECT_EQ(stats.places[0].name, "France");
    EXPECT_EQ(stats.places[0].cc, "FR");
    EXPECT_EQ(stats.places[0].species, 3u);
    EXPECT_DOUBLE_EQ(stats.places[0].lat, 47.0);
    EXPECT_EQ(stats.countries, 1u);
}

TEST(TravelStats, ACodeAloneTakesTheIndexPointOrIsDropped) {
    db::Connection conn = migrated();
    photo(conn, {{"lr_id", "a"}, {"country_code", "fr"}, {"location", "Camargue"}}, MAGPIE);
    photo(conn, {{"lr_id", "b"}, {"country", "Kenya"}, {"lat", -1.0}, {"lon", 36.0}}, FOX);
    photo(conn, {{"lr_id", "c"}, {"country", "Kenya"}, {"lat", -1.0}, {"lon", 36.0}}, FOX);

    const share::TravelStats with_index = stats_of(conn, &index());
    ASSERT_EQ(with_index.places.size(), 2u);
    // Equal species counts: "FR" sorts before "Kenya".
    const share::TravelPlace& fr = with_index.places[0];
    EXPECT_EQ(fr.name, "FR");
    EXPECT_EQ(fr.country, "");
    EXPECT_EQ(fr.cc, "FR");
    const auto point = index().centroid_for("FR", "");
    ASSERT_TRUE(point);
    EXPECT_DOUBLE_EQ(fr.lat, point->lat);
    EXPECT_DOUBLE_EQ(fr.lon, point->lon);
    // Kenya, with two photos, is home; France is the furthest.
    EXPECT_EQ(with_index.furthest_place, "FR");
    EXPECT_EQ(with_index.furthest_km,
              std::llround(geo::distance_km(point->lat, point->lon, -1.0, 36.0)));
    EXPECT_EQ(with_index.countries, 2u);
    EXPECT_EQ(with_index.hotspots, 1u);

    const share::TravelStats without = stats_of(conn);
    ASSERT_EQ(without.places.size(), 1u);
    EXPECT_EQ(without.places[0].name, "Kenya");
    EXPECT_EQ(without.hotspots, 1u); // the dropped place's label still counts
}

TEST(TravelStats, ThreatenedCountsUseTheHighestScoreOfEachBinomial) {
    db::Connection conn = migrated();
    struct Case {
        std::size_t species;
        double rarity;
    };
    // The palette's species 0 to 4: 0.85 cr, 0.65 en, 0.45 vu, 0.3 none; species 4 is seen at
    // 0.3 then 0.9, its highest decides.
    static const Case cases[] = {{0, 0.85}, {1, 0.65}, {2, 0.45}, {3, 0.3}, {4, 0.3}, {4, 0.9}};
    int n = 0;
    for (const Case& c : cases)
        photo(conn, {{"lr_id", "p" + std::to_string(n++)}, {"country", "Chile"}},
              testing_support::sample_candidates(c.species), {{{"iucn_rarity_score", c.rarity}}});
    // Rank-level names count in the threat counts but not as species.
    photo(conn, {{"lr_id", "q"}, {"country", "Chile"}}, "[]",
          {{{"state", "validated"},
            {"validated_species", "Corvus sp."},
            {"iucn_rarity_score", 0.5}}});
    // Chile has no point and the index does not know it: dropped.
    auto unplaced = share::travel_stats(conn, &index(), 0.5f, std::nullopt);
    ASSERT_TRUE(unplaced);
    EXPECT_FALSE(*unplaced);
    ASSERT_TRUE(conn.exec("UPDATE images SET lat = -33.0, lon = -70.0"));
    const share::TravelPlace chile = stats_of(conn).places.at(0);
    EXPECT_EQ(chile.species, 5u);
    EXPECT_EQ(chile.cr, 2u);
    EXPECT_EQ(chile.en, 1u);
    EXPECT_EQ(chile.vu, 2u);
}

TEST(TravelStats, ARejectedBoxCountsNothing) {
    db::Connection conn = migrated();
    // A box to review keeps its first suggestion; a rejected one, even threatened, counts
    // nowhere, nor does the photo and label it alone holds.
    photo(conn, {{"lr_id", "a"}, {"country", "South Africa"}, {"lat", -34.0}, {"lon", 18.5}},
          MAGPIE, {{{"state", "to_review"}}});
    photo(conn, {{"lr_id", "b"}, {"country", "South Africa"}, {"lat", -34.0}, {"lon", 18.5}}, FOX,
          {{{"state", "validated"}, {"validated_species", "Vulpes vulpes (Red Fox)"}},
           {{"state", "rejected"}, {"iucn_rarity_score", 0.9}}});
    photo(conn,
          {{"lr_id", "c"},
           {"country", "South Africa"},
           {"lat", -30.0},
           {"lon", 20.0},
           {"location", "Karoo"}},
          testing_support::sample_candidates(3), {{{"state", "rejected"}}});
    photo(conn, {{"lr_id", "d"}, {"country", "Namibia"}, {"lat", -22.0}, {"lon", 17.0}},
          testing_support::sample_candidates(4), {{{"state", "rejected"}}});
    const share::TravelStats stats = stats_of(conn);
    ASSERT_EQ(stats.places.size(), 1u);
    const share::TravelPlace& place = stats.places[0];
    EXPECT_EQ(place.name, "South Africa");
    EXPECT_EQ(place.species, 2u);
    EXPECT_EQ(place.cr, 0u);
    EXPECT_DOUBLE_EQ(place.lat, -34.0);
    EXPECT_EQ(stats.countries, 1u);
    EXPECT_EQ(stats.hotspots, 1u);
}

TEST(TravelStats, PlacesSortBySpeciesThenNameBytesAndTwentyAreListed) {
    db::Connection conn = migrated();
    for (int k = 0; k < 25; ++k)
        photo(conn,
              {{"lr_id", "p" + std::to_string(k)},
               {"country", "Land " + std::to_string(k)},
               {"lat", 1.0 * k + 0.5}, // (0, 0) would be no position
               {"lon", 1.0 * k + 0.5}},
              MAGPIE);
    photo(conn, {{"lr_id", "z1"}, {"country", "Zambia"}, {"lat", -15.0}, {"lon", 28.0}}, MAGPIE,
          {{}});
    photo(conn, {{"lr_id", "z2"}, {"country", "Zambia"}, {"lat", -15.0}, {"lon", 28.0}}, FOX);
    photo(conn, {{"lr_id", "f1"}, {"country", "france"}, {"lat", 47.0}, {"lon", 2.0}}, MAGPIE);
    photo(conn, {{"lr_id", "f2"}, {"country", "france"}, {"lat", 47.0}, {"lon", 2.0}}, FOX);
    const share::TravelStats stats = stats_of(conn);
    ASSERT_EQ(stats.places.size(), 20u);
    EXPECT_EQ(stats.places[0].name, "Zambia");
    EXPECT_EQ(stats.places[1].name, "france");
    EXPECT_EQ(stats.places[2].name, "Land 0");
    EXPECT_EQ(stats.places[3].name, "Land 1");
    EXPECT_EQ(stats.places[4].name, "Land 10");
    EXPECT_EQ(stats.countries, 27u);
    EXPECT_EQ(stats.hotspots, 27u);
}

TEST(TravelStats, LabelsFloorAndCatalog) {
    db::Connection conn = migrated();
    // A coordinate pair and an unnamed road are no labels: the city stands in.
    photo(conn,
          {{"lr_id", "a"},
           {"country", "Spain"},
           {"lat", 37.0},
           {"lon", -6.0},
           {"location", "37.0, -6.0"},
           {"geo_city", "Almonte"},
           {"catalog", "One"}},
          MAGPIE);
    photo(conn,
          {{"lr_id", "b"},
           {"country", "Spain"},
           {"lat", 37.0},
           {"lon", -6.0},
           {"location", "UNNAMED ROAD"},
           {"geo_city", "Almonte"},
           {"catalog", "One"}},
          MAGPIE);
    photo(conn,
          {{"lr_id", "c"},
           {"country", "Spain"},
           {"lat", 37.0},
           {"lon", -6.0},
           {"location", "Doñana"},
           {"catalog", "Two"}},
          FOX, {{{"rtdetr_confidence", 0.4}}});
    EXPECT_EQ(stats_of(conn, nullptr, 0.3f).hotspots, 2u);
    EXPECT_EQ(stats_of(conn).hotspots, 1u);
    EXPECT_EQ(stats_of(conn, nullptr, 0.3f).places[0].species, 2u);
    EXPECT_EQ(stats_of(conn, nullptr, 0.3f, "Two").places[0].species, 1u);
    EXPECT_FALSE(*share::travel_stats(conn, nullptr, 0.5f, "Two"));
}

TEST(TravelStats, HaversineKnownDistance) {
    // Paris to London, about 344 km.
    EXPECT_NEAR(share::haversine_km(48.8566, 2.3522, 51.5074, -0.1278), 343.5, 1.0);
    EXPECT_DOUBLE_EQ(share::haversine_km(10, 20, 10, 20), 0.0);
    EXPECT_FALSE(std::isnan(share::haversine_km(0, 0, 0, 180)));
}

} // namespace travel_stats_test
