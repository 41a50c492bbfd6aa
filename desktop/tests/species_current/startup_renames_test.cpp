// Start-up and taxonomy changes: former species names linked to their current names, and stored
// countries rewritten to their canonical names.
#include "core/species_current/species_current.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/backfills.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using server_tests::MigratedDb;

// The fixture taxonomy with exactly two certain renames of one species.
std::optional<taxonomy::TaxonomyDb> taxonomy_with_two_renames(const std::filesystem::path& folder) {
    testing_support::TaxonomyFixtureOptions options;
    // The DELETE clears the fixture's own synonyms first, so the counts the tests expect depend on
    // these rows alone. Both 'certain' rows point at taxon 13; the 'ambiguous' one is there to
    // show that such a row adds no link.
    options.extra_taxonomy_sql.push_back(
        "DELETE FROM taxon_synonyms; INSERT INTO taxon_synonyms VALUES "
        "('Parus caeruleus', 13, 'certain', 'genus_change', 'ioc', NULL, NULL), "
        "('Parus coeruleus', 13, 'certain', 'misspelling', 'ioc', NULL, NULL), "
        "('Parus maior', 7, 'ambiguous', 'misspelling', 'inat', NULL, NULL)");
    auto files = testing_support::write_taxonomy_fixture(folder, options);
    EXPECT_TRUE(files) << files.error().message;
    // EXPECT_TRUE records the failure but carries on, and ASSERT_TRUE cannot be used in a function
    // that returns a value, so the early return is written out.
    if (!files) return std::nullopt;
    // GoogleTest allows one stderr capture at a time, so the tests call this helper before
    // starting their own. What the open prints is dropped.
    testing::internal::CaptureStderr();
    auto opened = taxonomy::TaxonomyDb::open(files->taxonomy, testing_support::small_db_config());
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(opened) << opened.error().message;
    if (!opened) return std::nullopt;
    return std::move(*opened);
}

// Counts through the writer connection, whose guard is held until the return. A failed query gives
// -1, which no expected count can match. The table name is pasted into the SQL, so pass only a
// plain identifier.
std::int64_t rows_in(server::ServerState& state, const char* table) {
    auto guard = state.app()->db.writer.lock();
    auto rows = guard.conn().query(std::string("SELECT count(*) FROM ") + table);
    EXPECT_TRUE(rows);
    return rows ? rows->get_int64(0, 0).value_or(-1) : -1;
}

TEST(StartupRenames, LinkedOnceAndInstalled) {
    MigratedDb db;
    auto taxonomy = taxonomy_with_two_renames(db.dir.path() / "taxonomy");
    testing::internal::CaptureStderr();
    auto created = db.create({}, {}, std::move(taxonomy));
    // The capture spans both the creation and the repairs, so the summary line is found whichever
    // of them writes it.
    server::run_startup_repairs(created.state);
    const std::string first_log = testing::internal::GetCapturedStderr();
    EXPECT_NE(first_log.find("[species] 2 former names linked to their current name"),
              std::string::npos)
        << first_log;
    EXPECT_EQ(rows_in(created.state, "species_current"), 2);
    EXPECT_EQ(species_current::current_name("Parus caeruleus"), "Cyanistes caeruleus");
    // The answer leaves out the name asked about and puts the other former name before the current
    // one; the vector comparison checks that order too.
    EXPECT_EQ(species_current::other_names("Parus caeruleus"),
              (std::vector<std::string>{"Parus coeruleus", "Cyanistes caeruleus"}));

    // The same taxonomy again (as at the next start) writes nothing.
    auto again = taxonomy_with_two_renames(db.dir.path() / "taxonomy-again");
    testing::internal::CaptureStderr();
    created.state.set_taxonomy(std::move(again));
    const std::string second_log = testing::internal::GetCapturedStderr();
    // Searching for the bare tag catches a failure message as well as a second "linked" line.
    EXPECT_EQ(second_log.find("[species]"), std::string::npos) << second_log;
    EXPECT_EQ(rows_in(created.state, "species_current"), 2);
}

TEST(StartupRenames, FailedRefreshKeepsOldRowsAndStillInstalls) {
    MigratedDb db;
    auto created = db.create();
    {
        // A table that refuses the new rows and holds an older one.
        auto guard = created.state.app()->db.writer.lock();
        // Both renames resolve to 'Cyanistes caeruleus', which the CHECK rejects, while the older
        // row passes it. The enclosing block releases the writer guard before set_taxonomy runs.
        ASSERT_TRUE(guard.conn().exec(
            "DROP TABLE species_current; CREATE TABLE species_current (old_name VARCHAR PRIMARY "
            "KEY, current_name "
            "VARCHAR NOT NULL CHECK (current_name <> 'Cyanistes caeruleus'), kingdom VARCHAR, "
            "phylum VARCHAR, class "
            "VARCHAR, order_name VARCHAR, family VARCHAR, genus VARCHAR); INSERT INTO "
            "species_current VALUES "
            "('Parus vetus', 'Parus major', 'Animalia', '', '', '', '', 'Parus')"));
    }
    auto taxonomy = taxonomy_with_two_renames(db.dir.path() / "taxonomy");
    testing::internal::CaptureStderr();
    created.state.set_taxonomy(std::move(taxonomy));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[species] species_current not written: "), std::string::npos) << log;
    // One row means the failed refresh neither emptied the table nor left part of the new rows
    // behind.
    EXPECT_EQ(rows_in(created.state, "species_current"), 1);
    EXPECT_EQ(species_current::current_name("Parus vetus"), "Parus major");
    // A name without a link comes back unchanged, so this shows that the rejected rename was not
    // installed in memory either.
    EXPECT_EQ(species_current::current_name("Parus caeruleus"), "Parus caeruleus");
}

TEST(StartupCountries, StoredCountriesRewritten) {
    MigratedDb db;
    // Only 'a' needs rewriting: 'b' already has its canonical name and code, hence a count of 1 in
    // the log.
    ASSERT_TRUE(db.conn->exec(
        "INSERT INTO images (lr_id, country, country_code) VALUES ('a', 'Deutschland', NULL), "
        "('b', 'France', 'FR')"));
    testing::internal::CaptureStderr();
    auto created = db.create();
    server::run_startup_repairs(created.state);
    const std::string log = testing::internal::GetCapturedStderr();
    // The literal is split after \xA9 because the following "e" is a hex digit and would be read
    // as part of the escape.
    EXPECT_NE(log.find("[pays] 1 photo(s) rattach\xC3\xA9"
                       "e(s) au nom canonique de leur pays"),
              std::string::npos)
        << log;
    auto guard = created.state.app()->db.writer.lock();
    auto rows = guard.conn().query("SELECT country, country_code FROM images WHERE lr_id = 'a'");
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->get_text(0, 0), "Germany");
    EXPECT_EQ(rows->get_text(0, 1), "DE");
}

} // namespace
