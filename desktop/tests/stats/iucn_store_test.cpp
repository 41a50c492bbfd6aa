// The rarity store: the species of each detection, dogs, the scale, chunks, and what it does
// without a taxonomy.
#include "desktop/stats/iucn_store.hpp"

#include "core/tests/database/database_test_support.hpp"
#include "core/tests/support/detection_store.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>

namespace iucn_store_test {

using testing_support::add_detection;
using testing_support::add_photo;

// Species with a status, added to the fixture taxonomy.
const char* const kStatusSpecies =
    "INSERT INTO nodes (id, rank, scientific_name, taxon_status, genus, species_epithet, "
    "iucn_status) VALUES "
    "(9001, 'species', 'Panthera leo', 'accepted', 'Panthera', 'leo', 'VU'), "
    "(9002, 'species', 'Canis lupus', 'accepted', 'Canis', 'lupus', 'LC'), "
    "(9003, 'species', 'Monotypica', 'accepted', '', 'Monotypica', 'CR'), "
    "(9004, 'species', 'Extincta wild', 'accepted', 'Extincta', 'wild', 'EW'), "
    "(9005, 'species', 'Spaced status', 'accepted', 'Spaced', 'status', ' en '), "
    "(9006, 'species', 'Odd status', 'accepted', 'Odd', 'status', 'XYZ')";

// Builds the JSON text of a candidate list with one entry. The names are pasted in without
// escaping, so a quote or backslash in them would break the JSON. With an empty genus the label
// starts with a blank, while the taxonomy carries the genus as an empty string.
std::string candidates(const std::string& genus, const std::string& species) {
    return "[{\"label\":\"" + genus + " " + species + "\",\"taxonomy\":{\"genus\":\"" + genus +
           "\",\"species\":\"" + species + "\"}}]";
}

// GoogleTest makes a new fixture object for each test, so each test has a db of its own. A test
// calls make first, then works through the writer connection and passes handle(app) to the store.
class IucnStoreTest : public ::testing::Test {
protected:
    void SetUp() override { server_tests::test_home(); }

    // Creates the app state, either with the fixture taxonomy plus the rows of kStatusSpecies or
    // with an empty optional. The checks are EXPECT because a fatal ASSERT cannot be used in a
    // function that returns a value.
    server::CreatedState make(bool with_taxonomy) {
        std::optional<taxonomy::TaxonomyDb> taxonomy;
        if (with_taxonomy) {
            testing_support::TaxonomyFixtureOptions options;
            options.extra_taxonomy_sql.push_back(kStatusSpecies);
            auto files = testing_support::write_taxonomy_fixture(db.dir.path() / "tax", options);
            EXPECT_TRUE(files) << files.error().message;
            auto opened =
                taxonomy::TaxonomyDb::open(files->taxonomy, testing_support::small_db_config());
            EXPECT_TRUE(opened) << opened.error().message;
            if (opened) taxonomy = std::move(*opened);
        }
        return db.create({}, {}, std::move(taxonomy));
    }

    static server::TaxonomyHandle handle(server::AppState& app) {
        return server::TaxonomyHandle{app.taxonomy_mutex, app.taxonomy};
    }

    server_tests::MigratedDb db;
};

// Thirteen detections on one photo, one per case, are scored in one call and then read back by id.
// By the expected values LC gives 0.1, VU 0.5, EN 0.7, CR 0.9 and EW 1.0, while no species or an
// unknown code gives 0.0.
TEST_F(IucnStoreTest, ScoresOfEveryDetectionOfTheListedPhotos) {
    auto created = make(true);
    server::AppState& app = *created.state.app();
    db::WriterGuard writer = app.db.writer.lock();
    db::Connection& conn = writer.conn();
    const std::int64_t photo = add_photo(conn, {{"lr_id", "p1"}});
    const std::int64_t other = add_photo(conn, {{"lr_id", "p2"}});
    const std::int64_t empty = add_photo(conn, {{"lr_id", "p3"}});
    struct Case {
        const char* name;
        testing_support::Columns columns;
        // Compared as text: the score is cast to VARCHAR in SQL, which spares a comparison of a
        // 32-bit float with a double.
        std::string expected;
    };
    // Some cases start with a score of their own, such as 0.3 without a species or 0.7 on the
    // labrador. They must end at 0.0, so the store overwrites an old score instead of skipping a
    // detection it cannot rate. The labrador and the wolf share the species Canis lupus (LC), so
    // only the breed separates 0.0 from 0.1.
    const Case cases[] = {
        {"top candidate",
         {{"state", "to_review"}, {"candidates", candidates("Panthera", "leo")}},
         "0.5"},
        {"validated name before its brackets",
         {{"state", "validated"},
          {"validated_species", "Panthera leo (Asiatic)"},
          {"candidates", candidates("Vulpes", "vulpes")}},
         "0.5"},
        {"species without genus", {{"candidates", candidates("", "Monotypica")}}, "0.9"},
        {"no species", {{"candidates", "[{\"label\":\"x\"}]"}, {"iucn_rarity_score", 0.3}}, "0.0"},
        {"null candidates",
         {{"candidates", std::nullopt}, {"iucn_rarity_score", std::nullopt}},
         "0.0"},
        {"domestic dog",
         {{"candidates", candidates("Canis", "lupus")},
          {"breed", "labrador"},
          {"iucn_rarity_score", 0.7}},
         "0.0"},
        {"wolf", {{"candidates", candidates("Canis", "lupus")}, {"breed", "wolf"}}, "0.1"},
        {"canis lupus without breed", {{"candidates", candidates("Canis", "lupus")}}, "0.1"},
        {"extinct in the wild", {{"candidates", candidates("Extincta", "wild")}}, "1.0"},
        {"status with blanks", {{"candidates", candidates("Spaced", "status")}}, "0.7"},
        {"unknown status code", {{"candidates", candidates("Odd", "status")}}, "0.0"},
        {"least concern", {{"candidates", candidates("Parus", "major")}}, "0.1"},
        {"rejected detections count too",
         {{"state", "rejected"}, {"candidates", candidates("Panthera", "leo")}},
         "0.5"},
    };
    std::vector<std::int64_t> ids;
    // Same order as the table, so ids[k] belongs to cases[k] below.
    for (const Case& c : cases)
        ids.push_back(add_detection(conn, photo, c.columns));
    // Same candidates as the first case, which gets 0.5, but on a photo left out of the call. Its
    // 0.0 below is the value a row has when no score is given.
    const std::int64_t untouched =
        add_detection(conn, other, {{"candidates", candidates("Panthera", "leo")}});

    // The result counts detections read, not photos: two photos are listed, one of them empty, and
    // 13 comes back.
    EXPECT_EQ(server::store_iucn_for_images(conn, handle(app), {photo, empty}), std::size(cases));
    for (std::size_t k = 0; k < std::size(cases); ++k)
        EXPECT_EQ(database_test::scalar(conn, "SELECT CAST(iucn_rarity_score AS VARCHAR) FROM "
                                              "detections WHERE id = " +
                                                  std::to_string(ids[k])),
                  cases[k].expected)
            << cases[k].name;
    EXPECT_EQ(
        database_test::scalar(conn, "SELECT CAST(iucn_rarity_score AS VARCHAR) FROM detections "
                                    "WHERE id = " +
                                        std::to_string(untouched)),
        "0.0");
    // The same call again reads the same rows; a photo without detections reads none.
    EXPECT_EQ(server::store_iucn_for_image(conn, handle(app), photo), std::size(cases));
    EXPECT_EQ(server::store_iucn_for_image(conn, handle(app), empty), 0u);
    EXPECT_EQ(server::store_iucn_for_images(conn, handle(app), {}), 0u);
}

TEST_F(IucnStoreTest, AStoreWithNothingChangedWritesNothing) {
    auto created = make(true);
    server::AppState& app = *created.state.app();
    std::int64_t photo = 0;
    {
        db::WriterGuard writer = app.db.writer.lock();
        photo = add_photo(writer.conn(), {{"lr_id", "p1"}});
        add_detection(writer.conn(), photo, {{"candidates", candidates("Panthera", "leo")}});
        add_detection(writer.conn(), photo, {{"candidates", candidates("Parus", "major")}});
    }
    // Takes the writer for one call and gives it back on return, so data_gen is read below with no
    // guard held.
    auto store_once = [&] {
        db::WriterGuard writer = app.db.writer.lock();
        return server::store_iucn_for_image(writer.conn(), handle(app), photo);
    };
    const std::uint64_t before = app.db.data_gen->current();
    EXPECT_EQ(store_once(), 2u);
    const std::uint64_t written = app.db.data_gen->current();
    EXPECT_GT(written, before); // the scores were written
    // Still 2, since the count covers detections read whether or not their score changed. Only the
    // generation tells a pass that wrote from one that did not.
    EXPECT_EQ(store_once(), 2u);
    EXPECT_EQ(app.db.data_gen->current(), written); // the database files did not change
}

TEST_F(IucnStoreTest, ManyPhotosAreReadAndWrittenInChunks) {
    auto created = make(true);
    server::AppState& app = *created.state.app();
    db::WriterGuard writer = app.db.writer.lock();
    db::Connection& conn = writer.conn();
    ASSERT_TRUE(
        conn.execute("INSERT INTO images (lr_id) SELECT 'gen-' || n FROM range(1201) t(n)"));
    // One detection per photo, all with the same bound candidates, so photos and detections both
    // number 1201.
    ASSERT_TRUE(
        conn.execute("INSERT INTO detections (image_id, candidates) SELECT id, ? FROM images",
                     {candidates("Panthera", "leo")}));
    auto rows = conn.query("SELECT id FROM images ORDER BY id");
    ASSERT_TRUE(rows);
    std::vector<std::int64_t> ids;
    for (std::size_t r = 0; r < rows->row_count(); ++r)
        ids.push_back(*rows->get_int64(r, 0));
    EXPECT_EQ(server::store_iucn_for_images(conn, handle(app), ids), 1201u);
    // A chunk left out, or a short last one dropped, would leave its rows without the new score
    // and lower this count. 0.5 is exact in 32 bits, so testing for equality works.
    EXPECT_EQ(database_test::scalar(conn,
                                    "SELECT count(*) FROM detections WHERE iucn_rarity_score = "
                                    "CAST(0.5 AS REAL)"),
              "1201");
}

TEST_F(IucnStoreTest, NothingWithoutTaxonomyOrDetections) {
    auto created = make(false);
    server::AppState& app = *created.state.app();
    db::WriterGuard writer = app.db.writer.lock();
    db::Connection& conn = writer.conn();
    const std::int64_t photo = add_photo(conn, {{"lr_id", "p1"}});
    // Panthera leo would score 0.5 with the fixture taxonomy. Without one the 0.3 must stay,
    // unlike a detection without species under a loaded taxonomy, where the store writes 0.0.
    const std::int64_t det = add_detection(
        conn, photo, {{"candidates", candidates("Panthera", "leo")}, {"iucn_rarity_score", 0.3}});
    EXPECT_EQ(server::store_iucn_for_images(conn, handle(app), {photo}), 0u);
    EXPECT_EQ(
        database_test::scalar(conn, "SELECT CAST(iucn_rarity_score AS VARCHAR) FROM detections "
                                    "WHERE id = " +
                                        std::to_string(det)),
        "0.3");
    auto bare = database_test::open_memory_db(); // no detections table
    // The missing table is answered with 0 and not with a failure.
    EXPECT_EQ(server::store_iucn_for_images(bare.conn, handle(app), {photo}), 0u);
}

} // namespace iucn_store_test
