// The species-list store and the active-list setting on a migrated in-memory database: names,
// items and origins as stored, the list order, updates and deletes, and the all-or-nothing writes.
#include "core/species_lists/store.hpp"

#include "core/database/database_migrations.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/species_lists/active_choice.hpp"
#include "core/tests/support/migrated_template.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace species_list_store_test {

using species_lists::ListItem;

// Gives each test a connection to a migrated in-memory database and runs the store's create, read,
// update, delete and active-list functions on it. SetUp must succeed before conn() is used, and
// the helpers then share that connection. Tests check the results both through the store and with
// direct SQL, and some use SQL to plant states the store would not write itself. Several expect
// exact row counts, so they rely on the list tables starting empty.
class SpeciesListStore : public ::testing::Test {
protected:
    void SetUp() override {
        auto conn = testing_support::connect_migrated_memory();
        ASSERT_TRUE(conn) << conn.error().message;
        conn_.emplace(std::move(*conn));
    }
    db::Connection& conn() { return *conn_; }
    void exec(const std::string& sql) {
        auto done = conn().exec(sql);
        ASSERT_TRUE(done) << done.error().message;
    }
    std::int64_t create(std::string_view name, std::vector<ListItem> items = {},
                        std::optional<std::string> origin = std::nullopt) {
        auto id = species_lists::create_list(conn(), name, items, origin, std::nullopt);
        EXPECT_TRUE(id) << id.error().message;
        // -1 stands for a failed creation, so that the test can go on after the recorded failure.
        return id.value_or(-1);
    }
    std::int64_t count(const std::string& table) {
        return conn().query("SELECT count(*) FROM " + table)->get_int64(0, 0).value_or(-1);
    }
    std::string setting() {
        // The fallback "<unset>" separates a setting that was never written from one stored as an
        // empty string, which is how "no active list" is kept.
        return database_migrations::get_setting(conn(), species_lists::kActiveListSetting,
                                                "<unset>");
    }

private:
    // Optional because the connection only exists once SetUp has made it.
    std::optional<db::Connection> conn_;
};

TEST_F(SpeciesListStore, CreateStoresTrimmedNamesUniqueItemsAndKnownOrigins) {
    // Two leading spaces, 95 letters, five two-byte characters and a trailing space. Trimming must
    // come before the cut to 80: cutting first would leave only 78 letters after the two spaces.
    const std::string long_name =
        "  " + std::string(95, 'a') + "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9 ";
    // The first entry of a node wins, so "Vulpes" is dropped. The blank name for node 7 must be
    // skipped before the node is marked as seen, otherwise the good entry after it would be lost
    // as a duplicate.
    const std::vector<ListItem> items = {
        {5, "Vulpes vulpes"}, {5, "Vulpes"}, {7, "   "}, {7, " Meles meles "}};
    const species_lists::Area area{43.5, -1.25, 44, 0.5};
    auto id = species_lists::create_list(conn(), long_name, items, "gbif", area);
    ASSERT_TRUE(id) << id.error().message;

    auto list = species_lists::get_list(conn(), *id);
    // Two levels to test: the outer one says the query worked, the inner one says the list exists.
    ASSERT_TRUE(list && *list);
    const species_lists::SpeciesList& got = **list;
    EXPECT_EQ(got.summary.name, std::string(80, 'a'));
    EXPECT_EQ(got.summary.origin, "gbif");
    EXPECT_EQ(got.summary.count, 2);
    EXPECT_EQ(got.summary.area, area);
    ASSERT_EQ(got.items.size(), 2u);
    EXPECT_EQ(got.items[0].node_id, 5);
    EXPECT_EQ(got.items[0].scientific_name, "Vulpes vulpes");
    EXPECT_EQ(got.items[1].node_id, 7);
    EXPECT_EQ(got.items[1].scientific_name, "Meles meles");
    auto positions = conn().execute("SELECT list(position ORDER BY position)::VARCHAR FROM "
                                    "species_list_items WHERE list_id = ?",
                                    {*id});
    // Positions count the items kept, not those given: "Meles meles" was fourth in the input and
    // is stored at 1.
    EXPECT_EQ(positions->get_text(0, 0), "[0, 1]");
    const nlohmann::ordered_json json = got;
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items())
        keys.push_back(key);
    // The summary's fields and the items share one flat object, and ordered_json keeps them in the
    // order they were written.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "origin", "count", "area", "updatedAt",
                                              "items"}));
    EXPECT_EQ(json["area"].dump(), R"({"south":43.5,"west":-1.25,"north":44.0,"east":0.5})");
    EXPECT_EQ(json["items"][1].dump(), R"({"nodeId":7,"scientificName":"Meles meles"})");

    struct Case {
        std::optional<std::string> origin;
        const char* stored;
    };
    // Only the exact texts "local" and "gbif" are kept. Another spelling, an unknown value or no
    // value is stored as "manual" rather than refused.
    static const Case cases[] = {{"local", "local"},
                                 {"gbif", "gbif"},
                                 {"GBIF", "manual"},
                                 {"other", "manual"},
                                 {std::nullopt, "manual"}};
    for (const Case& c : cases) {
        auto made = create("x", {}, c.origin);
        EXPECT_EQ((*species_lists::get_list(conn(), made))->summary.origin, c.stored)
            << c.origin.value_or("<absent>");
    }

    // The last name mixes a tab with a multi-byte space, so a name counts as blank by more than
    // ASCII spaces.
    for (const char* blank : {"", "   ", "\t\xe2\x80\x83"}) {
        auto refused = species_lists::create_list(conn(), blank, items, std::nullopt, std::nullopt);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, "empty name");
    }
    // One list from the start and five named "x", which also shows that names may repeat. The
    // three refused names left no row.
    EXPECT_EQ(count("species_lists"), 6);
}

TEST_F(SpeciesListStore, ListsByNameIgnoringCaseAndReadsBadAreasAsNone) {
    const auto beta = create("beta");
    const auto upper = create("Alpha");
    const auto lower = create("alpha");
    // Planted by SQL to get one text that is not JSON and one that is JSON but lacks three sides.
    // The third list has no area at all.
    exec("UPDATE species_lists SET area = 'not json' WHERE id = " + std::to_string(beta));
    exec("UPDATE species_lists SET area = '{\"south\":1}' WHERE id = " + std::to_string(upper));
    auto lists = species_lists::list_lists(conn());
    ASSERT_TRUE(lists) << lists.error().message;
    ASSERT_EQ(lists->size(), 3u);
    // A plain byte sort would give Alpha, alpha, beta as well as this one, so what is fixed here
    // is that the names differing only in case sit together, ahead of "beta".
    EXPECT_EQ((*lists)[0].id, upper);
    EXPECT_EQ((*lists)[1].id, lower);
    EXPECT_EQ((*lists)[2].id, beta);
    for (const auto& summary : *lists) {
        EXPECT_EQ(summary.area, std::nullopt);
        // 19 characters is the form 2001-02-03T04:05:06, without fractions of a second or a zone.
        EXPECT_EQ(summary.updated_at.size(), 19u) << summary.updated_at;
        EXPECT_EQ(nlohmann::ordered_json(summary)["area"], nullptr);
    }
    // An unknown id is a successful read with no list in it, not an error.
    EXPECT_EQ(species_lists::get_list(conn(), 999)->has_value(), false);
    EXPECT_EQ(species_lists::exists(conn(), beta), true);
    EXPECT_EQ(species_lists::exists(conn(), 999), false);
}

TEST_F(SpeciesListStore, UpdatesTouchOnlyWhatIsGiven) {
    const auto id = create("Garden", {{5, "Vulpes vulpes"}, {7, "Meles meles"}});
    const std::string old = "2001-02-03T04:05:06";
    // Moves the timestamp to a fixed past moment, so that a later write shows at once. Two real
    // writes within the same second could give equal texts.
    auto age = [&] {
        exec("UPDATE species_lists SET updated_at = TIMESTAMP '2001-02-03 04:05:06'");
    };
    auto summary = [&] { return (*species_lists::get_list(conn(), id))->summary; };

    age();
    // With nothing to change, the answer is still true because the list exists, but the timestamp
    // must not move.
    EXPECT_EQ(species_lists::update_list(conn(), id, std::nullopt, std::nullopt), true);
    EXPECT_EQ(summary().updated_at, old);

    EXPECT_EQ(species_lists::update_list(conn(), id, std::string(" Yard "), std::nullopt), true);
    EXPECT_EQ(summary().name, "Yard");
    EXPECT_NE(summary().updated_at, old);
    EXPECT_EQ(summary().count, 2);

    age();
    // The blank name is refused together with an empty item list. The items and the timestamp
    // checked below show that nothing was written before the refusal.
    auto refused =
        species_lists::update_list(conn(), id, std::string(" "), std::vector<ListItem>{});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "empty name");
    EXPECT_EQ(summary().count, 2);
    EXPECT_EQ(summary().updated_at, old);

    // An empty vector clears the items, while std::nullopt leaves them alone. Mixing the two up
    // would wipe a list on a simple rename.
    EXPECT_EQ(species_lists::update_list(conn(), id, std::nullopt, std::vector<ListItem>{}), true);
    EXPECT_EQ(summary().count, 0);
    EXPECT_NE(summary().updated_at, old);
    // An id that does not exist gives false, not an error, so callers must look at the value as
    // well as at the success.
    EXPECT_EQ(species_lists::update_list(conn(), id + 1, std::string("x"), std::nullopt), false);
}

TEST_F(SpeciesListStore, DeleteClearsTheActiveSettingOnlyForTheActiveList) {
    const auto kept = create("Kept", {{1, "A a"}});
    const auto gone = create("Gone", {{2, "B b"}});
    ASSERT_EQ(species_lists::set_active(conn(), kept), true);
    EXPECT_EQ(species_lists::delete_list(conn(), gone), true);
    EXPECT_EQ(setting(), std::to_string(kept));
    // The one item left belongs to the kept list: deleting a list takes its own items and no
    // others.
    EXPECT_EQ(count("species_list_items"), 1);

    // The setting names the list in a form the strict reading accepts.
    exec("UPDATE settings SET value = '+" + std::to_string(kept) +
         "' WHERE key = 'active_species_list'");
    // The setting now holds the id with a plus sign, so the store must compare the parsed number.
    // Comparing texts would miss the match and leave the setting naming a deleted list.
    EXPECT_EQ(species_lists::delete_list(conn(), kept), true);
    EXPECT_EQ(setting(), "");
    EXPECT_EQ(count("species_lists"), 0);
    EXPECT_EQ(count("species_list_items"), 0);
    EXPECT_EQ(species_lists::delete_list(conn(), kept), false);
}

TEST_F(SpeciesListStore, AFailedItemWriteLeavesNoList) {
    // Items of node 666 are refused by the table itself.
    exec("DROP TABLE species_list_items; CREATE TABLE species_list_items (list_id BIGINT NOT NULL, "
         "node_id BIGINT NOT NULL CHECK (node_id <> 666), scientific_name VARCHAR NOT NULL, "
         "position INTEGER NOT NULL)");
    // The first item is acceptable and the second is not, so the list row and an item can already
    // be written when the failure comes. Both counts must still be 0.
    auto refused = species_lists::create_list(
        conn(), "Bad", std::vector<ListItem>{{1, "A a"}, {666, "B b"}}, std::nullopt, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(count("species_lists"), 0);
    EXPECT_EQ(count("species_list_items"), 0);

    const auto id = create("Good", {{1, "A a"}});
    // A rename and new items in one call form one write: when the items fail, the old name and the
    // old item must both come back.
    auto update = species_lists::update_list(conn(), id, std::string("Renamed"),
                                             std::vector<ListItem>{{666, "B b"}});
    ASSERT_FALSE(update);
    EXPECT_EQ((*species_lists::get_list(conn(), id))->summary.name, "Good");
    EXPECT_EQ(count("species_list_items"), 1);
}

TEST_F(SpeciesListStore, ActiveSettingIsReadStrictly) {
    exec("INSERT INTO species_lists (id, name) VALUES (42, 'Garden')");
    // The table itself accepts node 5 twice. The active list must still count distinct nodes, 2
    // here and not 3.
    exec("INSERT INTO species_list_items VALUES (42, 5, 'Vulpes vulpes', 0), "
         "(42, 5, 'Vulpes', 1), (42, 7, 'Meles meles', 2)");
    struct Case {
        const char* setting;
        std::optional<std::int64_t> active;
    };
    // A leading plus and leading zeros are accepted. Spaces, trailing letters, a double sign and a
    // bare sign are not. "43" is a good number without a list, and the last text has 20 digits,
    // more than a 64-bit integer holds. All of these read as no active list.
    static const Case cases[] = {{"42", 42},
                                 {"+42", 42},
                                 {"0042", 42},
                                 {" 42", {}},
                                 {"42x", {}},
                                 {"abc", {}},
                                 {"", {}},
                                 {"+-42", {}},
                                 {"43", {}},
                                 {"-", {}},
                                 {"99999999999999999999", {}}};
    for (const Case& c : cases) {
        ASSERT_TRUE(
            database_migrations::set_setting(conn(), species_lists::kActiveListSetting, c.setting));
        EXPECT_EQ(species_lists::active_list_id(conn()), c.active) << c.setting;
        // Reading must not repair or clear a setting it cannot use.
        EXPECT_EQ(setting(), c.setting);
    }

    ASSERT_EQ(species_lists::set_active(conn(), 42), true);
    // Choosing an unknown list gives false and keeps the earlier choice.
    EXPECT_EQ(species_lists::set_active(conn(), 41), false);
    EXPECT_EQ(setting(), "42");
    auto active = species_lists::active_list(conn());
    ASSERT_TRUE(active && *active);
    EXPECT_EQ((*active)->name, "Garden");
    EXPECT_EQ((*active)->count, 2u);
    // Node 99 is not in the list, so the match comes from the name, compared without regard to
    // case or to the doubled space.
    EXPECT_TRUE((*active)->contains(99, "meles  MELES"));

    // Deleting the row directly, not through delete_list, leaves the setting at "42". Reads must
    // then check that the list exists instead of trusting the number.
    exec("DELETE FROM species_lists WHERE id = 42");
    EXPECT_EQ(species_lists::active_list_id(conn()), std::nullopt);
    EXPECT_EQ(species_lists::active_list(conn())->has_value(), false);
    EXPECT_EQ(setting(), "42");
    ASSERT_EQ(species_lists::set_active(conn(), std::nullopt), true);
    EXPECT_EQ(setting(), "");
}

} // namespace species_list_store_test
