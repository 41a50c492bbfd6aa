// The rename table, its in-memory map, the installed map and the current-name SQL expression.
#include "core/species_current/species_current.hpp"

#include "core/tests/support/migrated_template.hpp"
#include "core/tests/support/small_db.hpp"

#include <gtest/gtest.h>

namespace {

using taxonomy::RenamedSpecies;

// Runs two renamed species through the table and through each way of reading the renames back.
// refresh makes the table equal to the list it receives, CurrentMap turns rows into lookups,
// install makes one map answer for the free functions, and current_species_sql does the same
// lookup inside a query. Tests that fill the table open their own MainDb. The installed map is
// reached without any handle, so the test that installs one puts an empty map back before it ends.
const RenamedSpecies kCaeruleus{"Parus caeruleus",
                                "Cyanistes caeruleus",
                                "Animalia",
                                "Chordata",
                                "Aves",
                                "Passeriformes",
                                "Paridae",
                                "Cyanistes"};
// Same current name as kCaeruleus but with an empty genus, so the two rows test both several old
// names for one species and the fallback for a missing rank.
const RenamedSpecies kCoeruleus{"Parus coeruleus",
                                "Cyanistes caeruleus",
                                "Animalia",
                                "Chordata",
                                "Aves",
                                "Passeriformes",
                                "Paridae",
                                ""};

struct MainDb {
    db::Connection conn;
    static MainDb open() {
        auto conn = testing_support::connect_migrated_memory();
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function must
        // return a MainDb.
        EXPECT_TRUE(conn) << conn.error().message;
        return MainDb{std::move(*conn)};
    }
    std::vector<std::string> old_names() {
        auto rows = conn.query("SELECT old_name FROM species_current ORDER BY old_name");
        EXPECT_TRUE(rows);
        std::vector<std::string> out;
        // The failed EXPECT above does not stop the function, so the loop tests rows again before
        // using it.
        for (std::size_t r = 0; rows && r < rows->row_count(); ++r)
            out.push_back(*rows->get_text(r, 0));
        return out;
    }
};

TEST(SpeciesCurrentRefresh, WritesOnlyWhatChanged) {
    auto main = MainDb::open();
    EXPECT_EQ(*species_current::refresh(main.conn, {}), 0u) << "empty list over an empty table";
    EXPECT_EQ(*species_current::refresh(main.conn, {kCoeruleus, kCaeruleus}), 2u);
    EXPECT_EQ(main.old_names(), (std::vector<std::string>{"Parus caeruleus", "Parus coeruleus"}));
    // The list is given in the other order here, so the comparison with the stored rows must not
    // depend on order.
    EXPECT_EQ(*species_current::refresh(main.conn, {kCaeruleus, kCoeruleus}), 0u)
        << "same rows: no write";
    auto changed = kCoeruleus;
    changed.genus = "Cyanistes";
    // Only one field of one row differs, yet the result is 2: any difference rewrites the whole
    // list, and the count is that of the rows written.
    EXPECT_EQ(*species_current::refresh(main.conn, {kCaeruleus, changed}), 2u);
    // Emptying the table also returns 0, since no row is inserted. The result alone cannot tell
    // this from "nothing changed", hence the check of the table itself.
    EXPECT_EQ(*species_current::refresh(main.conn, {}), 0u);
    EXPECT_TRUE(main.old_names().empty()) << "an empty list empties the table";

    auto map = species_current::CurrentMap::load(main.conn);
    EXPECT_EQ(map.size(), 0u);
}

TEST(SpeciesCurrentRefresh, FailedInsertKeepsOldRows) {
    auto main = MainDb::open();
    ASSERT_TRUE(species_current::refresh(main.conn, {kCaeruleus}));
    // The second row repeats the first one's old name: the primary key refuses it.
    auto failed = species_current::refresh(main.conn, {kCoeruleus, kCoeruleus});
    ASSERT_FALSE(failed);
    // The first of the two new rows was acceptable on its own, so finding only the earlier row
    // shows that both the removal of old rows and the partial insert were undone.
    EXPECT_EQ(main.old_names(), std::vector<std::string>{"Parus caeruleus"});
    // DuckDB refuses further statements in an aborted transaction, so this fails if refresh
    // returns without rolling back.
    EXPECT_TRUE(main.conn.exec("SELECT 1")) << "the connection is usable afterwards";
}

TEST(SpeciesCurrentMap, NamesChainsAndOtherNames) {
    auto main = MainDb::open();
    ASSERT_TRUE(species_current::refresh(main.conn, {kCaeruleus, kCoeruleus}));
    // Written straight to the table because a RenamedSpecies carries text, not NULL, in its
    // family.
    ASSERT_TRUE(main.conn.exec(
        "UPDATE species_current SET family = NULL WHERE old_name = 'Parus caeruleus'"));
    auto map = species_current::CurrentMap::load(main.conn);

    EXPECT_EQ(map.name("Parus caeruleus"), "Cyanistes caeruleus");
    EXPECT_EQ(map.name("Parus major"), "Parus major");

    struct Case {
        std::string name;
        std::vector<std::string> others;
    };
    // A lookup by any name of the species gives the remaining ones: old names in sorted order,
    // then the current name, without the name asked for. A species with no rename gives an empty
    // list.
    const Case cases[] = {
        {"Cyanistes caeruleus", {"Parus caeruleus", "Parus coeruleus"}},
        {"Parus caeruleus", {"Parus coeruleus", "Cyanistes caeruleus"}},
        {"Parus major", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(map.other_names(c.name), c.others) << c.name;

    // The chain runs from kingdom at index 0 to species at index 6, with family at 4 and genus at
    // 5. The short values "A", "C" and "P" are there to be visibly replaced by the row's ranks.
    const species_current::RankChain stored{"A",       "C",     "Aves",           "P",
                                            "Paridae", "Parus", "Parus coeruleus"};
    // An empty stored genus keeps the chain's own; a NULL family reads as empty too.
    EXPECT_EQ(map.chain(stored),
              (species_current::RankChain{"Animalia", "Chordata", "Aves", "Passeriformes",
                                          "Paridae", "Parus", "Cyanistes caeruleus"}));
    auto second = stored;
    second[6] = "Parus caeruleus";
    EXPECT_EQ(map.chain(second)[4], "Paridae");
    EXPECT_EQ(map.chain(second)[5], "Cyanistes");
    auto unknown = stored;
    unknown[6] = "Parus major";
    // With no row for the species, the chain comes back untouched, even its odd upper ranks.
    EXPECT_EQ(map.chain(unknown), unknown);
}

TEST(SpeciesCurrentMap, UnreadableTableGivesEmptyMap) {
    // This database is opened without the migrations, so there is no species_current table to
    // read. load has no error result: a failed query must end as an empty map, under which names
    // stand for themselves.
    auto database = db::Database::open_memory(testing_support::small_db_options());
    auto conn = db::Connection::connect(*database);
    ASSERT_TRUE(conn);
    EXPECT_EQ(species_current::CurrentMap::load(*conn).size(), 0u);
}

TEST(SpeciesCurrentInstalled, AnswersFromTheInstalledMap) {
    species_current::install(species_current::CurrentMap::from_rows({kCaeruleus, kCoeruleus}));
    EXPECT_EQ(species_current::current_name("Parus coeruleus"), "Cyanistes caeruleus");
    EXPECT_EQ(species_current::current_name("Parus major"), "Parus major");
    EXPECT_EQ(species_current::other_names("Parus coeruleus"),
              (std::vector<std::string>{"Parus caeruleus", "Cyanistes caeruleus"}));
    // Installing replaces the former map completely, so no rename from the first install survives.
    species_current::install(species_current::CurrentMap{});
    EXPECT_EQ(species_current::current_name("Parus coeruleus"), "Parus coeruleus");
    EXPECT_TRUE(species_current::other_names("Parus coeruleus").empty());
}

TEST(SpeciesCurrentSql, CurrentNameOrTheColumnItself) {
    auto main = MainDb::open();
    ASSERT_TRUE(species_current::refresh(main.conn, {kCaeruleus}));
    ASSERT_TRUE(main.conn.exec(
        "CREATE TABLE t (species VARCHAR); INSERT INTO t VALUES ('Parus caeruleus'), "
        "('Parus major'), (NULL)"));
    // The sort uses the stored column, not the translated name, which fixes the rows as renamed,
    // unknown, NULL.
    auto rows = main.conn.query("SELECT " + species_current::current_species_sql("t.species") +
                                " FROM t ORDER BY t.species NULLS LAST");
    ASSERT_TRUE(rows) << rows.error().message;
    EXPECT_EQ(rows->get_text(0, 0), "Cyanistes caeruleus");
    EXPECT_EQ(rows->get_text(1, 0), "Parus major");
    // A NULL species must stay NULL instead of turning into some text.
    EXPECT_TRUE(rows->is_null(2, 0));
}

} // namespace
