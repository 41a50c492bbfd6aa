// Places of photos read from the open Lightroom catalog: the cached connection, its replacement,
// a catalog that cannot be read, and the place an identify request ends up with.
#include "desktop/ingest/identify_place.hpp"

#include "core/tests/support/lrcat_fixture.hpp"
#include "desktop/tests/ingest/ingest_fixture.hpp"

#include <gtest/gtest.h>

namespace catalog_places_test {

const std::vector<std::string> kIds = {"G-1"};
const lrcat::IptcPlace kArles{"France", "fr", " Arles ", "Unnamed Road", "Provence"};

TEST(CatalogPlaces, KeepsTheLiveConnectionOfTheLastCatalog) {
    testing_support::TempDir dir;
    const auto first = testing_support::make_lrcat_fixture(dir / "a").catalog.string();
    const auto second = testing_support::make_lrcat_fixture(dir / "b").catalog.string();
    server::CatalogPlaceCache cache;

    auto places = server::catalog_places(cache, first, kIds);
    ASSERT_TRUE(places);
    EXPECT_EQ(places->at("G-1"), kArles);
    ASSERT_TRUE(cache.open);
    EXPECT_EQ(cache.open->first, first);

    // The cached connection still reads the catalog after its name is gone: no new open.
    std::filesystem::remove(first);
    places = server::catalog_places(cache, first, kIds);
    ASSERT_TRUE(places);
    EXPECT_EQ(places->at("G-1"), kArles);

    places = server::catalog_places(cache, second, kIds);
    ASSERT_TRUE(places);
    ASSERT_TRUE(cache.open);
    EXPECT_EQ(cache.open->first, second);

    // Another catalog that cannot be opened drops the cached one and gives nothing.
    EXPECT_FALSE(server::catalog_places(cache, first, kIds));
    EXPECT_FALSE(cache.open);
}

TEST(CatalogPlaces, FileThatIsNoCatalog) {
    testing_support::TempDir dir;
    const auto path = dir / "not.lrcat";
    testing_support::write_file(path, "not a database at all, just text");
    server::CatalogPlaceCache cache;
    EXPECT_FALSE(server::catalog_places(cache, path.string(), kIds));
    EXPECT_FALSE(cache.open);
}

TEST(CatalogPlaces, IdentifyPlace) {
    testing_support::TempDir dir;
    const auto catalog = testing_support::make_lrcat_fixture(dir / "a").catalog.string();
    ingest_fixture::Store store;
    lrcat::IptcPlace sent;
    sent.country = "Francia";
    sent.city = "Nîmes";

    auto place = server::identify_place(store.state(), catalog, "G-1", sent);
    lrcat::IptcPlace expected = kArles;
    expected.country = "Francia"; // the request's country wins, the rest is the catalog's
    EXPECT_EQ(place, expected);

    EXPECT_EQ(server::identify_place(store.state(), catalog, "unknown", sent), sent);
    EXPECT_EQ(server::identify_place(store.state(), std::nullopt, "G-1", sent), sent);
    EXPECT_EQ(server::identify_place(store.state(), (dir / "missing.lrcat").string(), "G-1", sent),
              sent);
}

} // namespace catalog_places_test
