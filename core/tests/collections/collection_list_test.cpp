// The listing of mirrored collections over a small store: the analysed photos, their species
// and covers.
#include "core/collections/collection_list.hpp"

#include "core/tests/support/detection_store.hpp"
#include "core/tests/support/migrated_template.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace collection_list_test {
namespace {

using testing_support::add_detection;
using testing_support::add_photo;

std::string one(const char* genus, const char* epithet) {
    return nlohmann::json::array({{{"confidence", 0.8},
                                   {"taxonomy", {{"genus", genus}, {"species", epithet}}}}})
        .dump();
}

TEST(CollectionList, ARejectedBoxNamesNoSpecies) {
    auto made = testing_support::connect_migrated_memory();
    ASSERT_TRUE(made) << made.error().message;
    db::Connection& conn = *made;
    ASSERT_TRUE(conn.exec("INSERT INTO lr_collections (id, catalog, name, set_path, kind, "
                          "photo_count) VALUES ('c1', 'Main', 'Camargue', '', 'collection', 2); "
                          "INSERT INTO lr_collection_members VALUES ('c1', 'a'), ('c1', 'b')"));
    // The better box of photo a was rejected: its other box names the photo's species. Photo b
    // holds only a rejected box: analysed, with no species.
    const auto a = add_photo(conn, {{"lr_id", "a"}, {"country_code", "FR"}});
    add_detection(conn, a,
                  {{"candidates", one("Felis", "silvestris")},
                   {"state", "rejected"},
                   {"aesthetics_score", 0.9}});
    add_detection(conn, a,
                  {{"candidates", one("Parus", "major")},
                   {"state", "to_review"},
                   {"aesthetics_score", 0.2}});
    const auto b = add_photo(conn, {{"lr_id", "b"}});
    add_detection(conn, b, {{"candidates", one("Vulpes", "vulpes")}, {"state", "rejected"}});
    auto rows = collections::list_collections(conn, std::string("Main"));
    ASSERT_TRUE(rows) << rows.error().message;
    ASSERT_EQ(rows->size(), 1u);
    const collections::CollectionRow& row = rows->front();
    EXPECT_EQ(row.analysed_photos, 2u);
    EXPECT_EQ(row.species, 1u);
    EXPECT_EQ(row.covers.size(), 2u);
    EXPECT_EQ(row.country_code, "FR");
}

} // namespace
} // namespace collection_list_test
