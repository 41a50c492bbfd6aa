// City labels of photos with a position: from the built-in cities or the populated places, one
// place search per half-degree cell, the one-time reset and a failing search.
#include "desktop/geography/geo_city_backfill.hpp"

#include "desktop/tests/geography/geo_state_fixture.hpp"

namespace geo_city_backfill_test {

using geo_state_fixture::GeoState;
using geo_state_fixture::Taxonomy;

// A label that is NULL in the store comes back as the text "NULL", which keeps a photo not yet
// labelled apart from one with an empty label.
std::string city_of(GeoState& geo, std::int64_t id) {
    return geo.scalar("SELECT geo_city FROM images WHERE id = " + std::to_string(id));
}

TEST(GeoCityBackfill, BuiltInCitiesLabelOrLeaveEmpty) {
    GeoState geo(Taxonomy::none);
    const auto paris =
        geo.photo({{"lr_id", "paris"}, {"lat", 48.8566}, {"lon", 2.3522}, {"country", "France"}});
    const auto sea = geo.photo({{"lr_id", "sea"}, {"lat", 30.0}, {"lon", -40.0}});
    const auto done = geo.photo({{"lr_id", "done"}, {"lat", 1.0}, {"lon", 1.0}, {"geo_city", "X"}});
    // Two of the three photos are open, because the third already has a label and is left alone.
    EXPECT_EQ(server::geo_city_remaining(geo.created.state), 2u);
    EXPECT_EQ(server::run_geo_city_backfill(geo.created.state, 2000), 2u);
    EXPECT_EQ(city_of(geo, paris), "Paris, France");
    // The empty label records that the search found no city. With NULL the photo would stay open,
    // and the remaining count below would not reach 0.
    EXPECT_EQ(city_of(geo, sea), "");
    EXPECT_EQ(city_of(geo, done), "X");
    EXPECT_EQ(server::geo_city_remaining(geo.created.state), 0u);
    EXPECT_EQ(server::run_geo_city_backfill(geo.created.state, 2000), 0u);
    // A run on the built-in cities resets nothing and so leaves no reset marker.
    EXPECT_EQ(geo.scalar("SELECT count(*) FROM settings WHERE key = 'geo_city_places_v3'"), "0");
    // A default-constructed state gives 0 instead of failing.
    EXPECT_EQ(server::run_geo_city_backfill(server::ServerState(), 2000), 0u);
}

TEST(GeoCityBackfill, PopulatedPlacesResetEveryLabelOnce) {
    GeoState geo(Taxonomy::with_geo);
    const auto paris = geo.photo({{"lr_id", "paris"},
                                  {"lat", 48.85},
                                  {"lon", 2.35},
                                  {"country", "France"},
                                  {"geo_city", "Old label"}});
    const auto unplaced = geo.photo({{"lr_id", "unplaced"}, {"geo_city", "Kept"}});
    // Only Paris is counted. The photo without a position loses its label in the reset but cannot
    // get a new one.
    EXPECT_EQ(server::run_geo_city_backfill(geo.created.state, 2000), 1u);
    EXPECT_EQ(city_of(geo, paris), "Paris, France");
    EXPECT_EQ(city_of(geo, unplaced), "NULL"); // reset with every other label
    EXPECT_EQ(geo.scalar("SELECT value FROM settings WHERE key = 'geo_city_places_v3'"), "1");
    geo.exec("UPDATE images SET geo_city = 'Manual' WHERE id = " + std::to_string(paris));
    EXPECT_EQ(server::run_geo_city_backfill(geo.created.state, 2000), 0u);
    EXPECT_EQ(city_of(geo, paris), "Manual"); // the reset happens once
}

TEST(GeoCityBackfill, OneSearchPerCellAndBuiltInAfterAFailure) {
    GeoState geo(Taxonomy::none);
    // In half-degree cells, latitudes 45.10 and 45.20 both fall into 45.0 to 45.5, while 45.55
    // falls into the next cell. The longitudes share one cell.
    const auto a = geo.photo({{"lr_id", "a"}, {"lat", 45.10}, {"lon", 5.10}});
    const auto b = geo.photo({{"lr_id", "b"}, {"lat", 45.20}, {"lon", 5.20}});
    // Close to b but across the half-degree boundary at 45.5.
    const auto c =
        geo.photo({{"lr_id", "c"}, {"lat", 45.55}, {"lon", 5.20}, {"country", "France"}});
    const geo::CityIndex cities = geo::CityIndex::from_tsv("Bourg\t45.56\t5.21\tFR\t20000\n");
    std::vector<std::size_t> searches;
    server::CityLabelSources sources;
    sources.cities = &cities;
    sources.places = [&](const std::vector<std::pair<double, double>>& points)
        -> Result<std::vector<std::vector<geo::City>>> {
        // Records how many points each search received, then fails for the cell of c alone. A
        // successful answer holds one list of cities for each point.
        searches.push_back(points.size());
        if (points.front().first > 45.5) return fail(Errc::database, "place search failed");
        return std::vector<std::vector<geo::City>>(
            points.size(), {geo::City{"Village", "FR", 45.15, 5.15, 800, false}});
    };
    // All three are counted, since c gets its label from the city list after its search fails. The
    // country in a label comes from the photo, so Village stands without one.
    EXPECT_EQ(server::run_geo_city_backfill_with(geo.app.db.writer, sources, 2000), 3u);
    EXPECT_EQ(searches, (std::vector<std::size_t>{2, 1}));
    EXPECT_EQ(city_of(geo, a), "Village");
    EXPECT_EQ(city_of(geo, b), "Village");
    EXPECT_EQ(city_of(geo, c), "Bourg, France");
}

} // namespace geo_city_backfill_test
