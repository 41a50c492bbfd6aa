// Neighbours of the classification: stack settings, the usable-place condition, the active
// species list on resolved candidates, and breed guesses from an engine.
#include "desktop/ingest/breed_writeback.hpp"
#include "desktop/ingest/classify_writeback.hpp"
#include "desktop/home/stack_settings.hpp"

#include "core/bioclip/engine.hpp"
#include "core/breed/classifier.hpp"
#include "core/breed/labels.hpp"
#include "core/photo_place/prior_place_sql.hpp"
#include "core/species_lists/active_list.hpp"
#include "core/tests/bioclip/bioclip_fixtures.hpp"
#include "core/tests/support/detection_store.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace classify_neighbours_test {

// Sets only the node id and the name, which is what the list matching below works on; the other
// fields keep their defaults.
taxonomy::ResolvedCandidate resolved(std::int64_t node, std::string name) {
    taxonomy::ResolvedCandidate c;
    c.node_id = node;
    c.scientific_name = std::move(name);
    return c;
}

} // namespace classify_neighbours_test

using namespace classify_neighbours_test;

TEST(StackSettings, StoredGapsAndSwitch) {
    struct Case {
        std::optional<std::string> enabled, gap;
        bool on;
        std::int64_t gap_ms;
    };
    // An unset switch counts as on, while "true" and "0" both read as off. Gaps are held between
    // 50 and 5000 ms, so "20" becomes 50 and "9000" becomes 5000. Text that is not a number, such
    // as "abc", "-", "" or "+-5", gives the default of 500, but a single leading plus is accepted.
    const Case cases[] = {
        {std::nullopt, std::nullopt, true, 500}, {"1", "20", true, 50},
        {"true", "abc", false, 500},             {"0", "-", false, 500},
        {"1", "+700", true, 700},                {"1", "9000", true, 5000},
        {"1", "", true, 500},                    {"1", "+-5", true, 500},
    };
    for (const auto& c : cases) {
        // Each row gets a new database, because an unset field writes nothing and would otherwise
        // read the value stored by the row before.
        server_tests::MigratedDb fixture;
        if (c.enabled) fixture.set("stacks_enabled", *c.enabled);
        if (c.gap) fixture.set("stack_gap_ms", *c.gap);
        const auto loaded = server::StackSettings::load(*fixture.conn);
        EXPECT_EQ(loaded.enabled(), c.on) << c.enabled.value_or("unset");
        EXPECT_EQ(loaded.gap_ms(), c.gap_ms) << c.gap.value_or("unset");
    }
}

TEST(PriorPlaceSql, UsablePlaces) {
    server_tests::MigratedDb fixture;
    auto& conn = *fixture.conn;
    struct Case {
        testing_support::Columns photo;
        bool usable;
    };
    // A usable place needs both coordinates, or a country or country code that is not blank. A
    // latitude alone, a country made of spaces and a location name alone do not count.
    const Case cases[] = {
        {{{"lr_id", "a"}, {"lat", 1.0}, {"lon", 2.0}}, true},
        {{{"lr_id", "b"}, {"lat", 1.0}}, false},
        {{{"lr_id", "c"}, {"country_code", " FR "}}, true},
        {{{"lr_id", "d"}, {"country", "  "}}, false},
        {{{"lr_id", "e"}, {"country", "France"}}, true},
        {{{"lr_id", "f"}, {"location", "Paris"}}, false},
    };
    for (const auto& c : cases) {
        testing_support::add_photo(conn, c.photo);
        // The id has to stay the first column of each case and hold a string, since the lookup
        // below depends on it.
        const std::string lr_id = std::get<std::string>(c.photo[0].second.value);
        // The prefix must match the alias that the FROM clause gives to images.
        auto rows = conn.execute("SELECT " + photo_place::has_prior_place_sql("i.") +
                                     " FROM images i WHERE i.lr_id = ?",
                                 {lr_id});
        ASSERT_TRUE(rows) << rows.error().message;
        EXPECT_EQ(rows->get_bool(0, 0), c.usable) << lr_id;
    }
    EXPECT_EQ(photo_place::has_prior_place_sql("").find("i."), std::string::npos);
}

TEST(SpeciesList, RelegationOnResolvedCandidates) {
    const std::vector<species_lists::ListItem> items = {
        {7, "Vulpes vulpes"}, {8, "Pica pica"}, {8, "Pica again"}, {9, "  "}};
    const auto list = species_lists::ActiveList::from_items(42, "Garden", items);
    // Node 8 is listed twice and node 9 has a blank name, so the four items count as two.
    EXPECT_EQ(list.count, 2u);
    // Node 100 is not listed, so this match rests on the name alone, once case and spacing are
    // evened out.
    EXPECT_TRUE(list.contains(100, "  vulpes   VULPES "));
    EXPECT_FALSE(list.contains(100, "Vulpes"));
    // Lower-casing reaches beyond ASCII: the two-byte capital E with an acute accent becomes its
    // small form.
    EXPECT_EQ(species_lists::norm_name(" \xc3\x89mys  orbicularis "), "\xc3\xa9mys orbicularis");

    // A (out), B (in), C (out), D (in) -> B, D, A, C.
    std::vector<taxonomy::ResolvedCandidate> candidates = {
        resolved(1, "A a"), resolved(8, "B b"), resolved(3, "C c"), resolved(4, "Vulpes vulpes")};
    // B is listed by node 8 only and D by name only, so either match is enough. Each pair holds
    // the candidate's position in the input and whether it is outside the list; both groups keep
    // their input order.
    const auto order = species_lists::relegate(candidates, list);
    EXPECT_EQ(order, (std::vector<std::pair<std::size_t, bool>>{
                         {1, false}, {3, false}, {0, true}, {2, true}}));

    const auto with = server::candidates_with_species_list(candidates, list);
    ASSERT_EQ(with.size(), 4u);
    EXPECT_EQ(with[0]["scientific_name"], "B b");
    EXPECT_EQ(with[0]["outside_list"], false);
    EXPECT_EQ(with[3]["outside_list"], true);
    // Without a list the order stays as given and the outside_list key is absent, rather than
    // false.
    const auto without = server::candidates_with_species_list(candidates, std::nullopt);
    ASSERT_EQ(without.size(), 4u);
    EXPECT_EQ(without[0]["scientific_name"], "A a");
    EXPECT_FALSE(without[0].contains("outside_list"));

    // An empty list is still a list: every candidate is marked as outside, and since all of them
    // are relegated alike, their order does not change.
    const auto empty = species_lists::ActiveList::from_items(1, "Empty", {});
    const auto none_on = server::candidates_with_species_list(candidates, empty);
    for (std::size_t i = 0; i < none_on.size(); ++i) {
        EXPECT_EQ(none_on[i]["outside_list"], true);
        EXPECT_EQ(none_on[i]["scientific_name"], candidates[i].scientific_name);
    }
}

TEST(BreedWriteback, GuessesForDogLabelsOnly) {
    bioclip_fixtures::LogCapture log;
    testing_support::TempDir dir;
    std::filesystem::create_directories(dir / "idx");
    bioclip_fixtures::write_ranking_fixture(dir / "idx");
    auto engine = bioclip::BioclipEngine::from_file(bioclip_fixtures::stand_in().path, dir / "idx",
                                                    dir / "idx" / "catalog.json", false, false,
                                                    std::nullopt, false);
    ASSERT_TRUE(engine) << engine.error().message;
    auto classifier = breed::BreedClassifier::load(model_fixtures::model_once("breed"));
    ASSERT_TRUE(classifier) << classifier.error().message;
    (*engine)->set_breed(*classifier);

    const auto pixels = model_fixtures::uniform_rgba(32, 32, 200, 150, 100);
    inference::Detection box;
    box.x2 = 1.0f;
    box.y2 = 1.0f;
    bioclip::SpeciesResult dog;
    dog.label = "Canis lupus (Gray Wolf)";
    bioclip::SpeciesResult cat;
    cat.label = "Felis catus";

    // The first result decides. With the dog in front there is a guess; with the cat in front, or
    // with no results, there is none, even though the dog is still second in the swapped call
    // below.
    const auto record = server::breed_writeback(**engine, pixels, 32, 32, box, {dog, cat});
    ASSERT_TRUE(record);
    const auto& labels = breed::known_labels();
    EXPECT_EQ(record->label, labels[3]);
    const auto alts = nlohmann::json::parse(record->alternatives);
    ASSERT_EQ(alts.size(), 3u);
    EXPECT_EQ(alts[1]["label"], labels[10]);
    // The record repeats the top alternative, so its probability must equal the first entry of the
    // JSON array.
    EXPECT_FLOAT_EQ(alts[0]["p"].get<float>(), record->probability);
    EXPECT_EQ(server::breed_writeback(**engine, pixels, 32, 32, box, {cat, dog}), std::nullopt);
    EXPECT_EQ(server::breed_writeback(**engine, pixels, 32, 32, box, {}), std::nullopt);
}
