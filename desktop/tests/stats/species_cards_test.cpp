// The species cards from the database: cards by species and dog breed, covers, card fields,
// rank-level names, the group filter, the header totals and the temporary table's cleanup.
#include "desktop/stats/species_cards.hpp"

#include "core/tests/support/detection_store.hpp"
#include "desktop/home/home_index/home_index.hpp"
#include "desktop/home/home_index/home_index_agg.hpp"
#include "desktop/tests/stats/stats_store.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace species_cards_test {
namespace {

using testing_support::add_detection;
using testing_support::add_photo;

// The third argument, the class, decides the group later: the map from bird_mammal() turns Aves
// into bird and Mammalia into mammal. Dog and fox therefore share a group and a family but not a
// card.
const std::string DOG = stats_tests::one_candidate("Canis", "lupus", "Mammalia", "Canidae");
const std::string TIT = stats_tests::one_candidate("Parus", "major", "Aves", "Paridae");
const std::string FOX = stats_tests::one_candidate("Vulpes", "vulpes", "Mammalia", "Canidae");

// Built once and kept for the whole run, so the returned reference stays valid. The keys are
// lower-case while the candidates say Aves and Mammalia; the match ignores that difference.
const collections::GearGroupMap& bird_mammal() {
    static const auto groups =
        collections::GearGroupMap::from_json(R"({"cls":{"aves":"bird","mammalia":"mammal"}})");
    return groups;
}

/// A photo with a key of its own and the given columns.
std::int64_t photo(db::Connection& conn, testing_support::Columns columns = {}) {
    // The counter runs on across tests, so keys do not repeat within a run. Leave lr_id out of the
    // columns passed in: it is appended here and would be named twice.
    static int next = 0;
    columns.emplace_back("lr_id", "photo-" + std::to_string(++next));
    return add_photo(conn, columns);
}

// Runs the SQL path with a confidence floor of 0.5. A failure is recorded with its message and
// gives a null JSON.
nlohmann::json cards_of(db::Connection& conn, const server::CardScope& scope,
                        const collections::GearGroupMap& groups = {}) {
    auto value = server::species_cards_value(conn, scope, 0.5f, groups);
    EXPECT_TRUE(value) << (value ? "" : value.error().message);
    return value ? *value : nlohmann::json();
}

// The breed switch is set on the scope directly, not through a request parameter.
server::CardScope plain_scope(bool breed_cards = false) {
    server::CardScope scope = server::CardScope::from_params({});
    scope.breed_cards = breed_cards;
    return scope;
}

/// The cards by card key (species key, then "#" and the breed on a breed card).
std::map<std::string, nlohmann::json> by_key(const nlohmann::json& doc) {
    // A card with breed "none" gets the bare species key, the same as a card without a breed
    // field. emplace keeps the first of two equal keys, so a size check on the result also notices
    // cards that share a key.
    std::map<std::string, nlohmann::json> out;
    for (const auto& card : doc["cards"]) {
        std::string key = card["sci"];
        if (card.contains("breed") && card["breed"] != "none")
            key += "#" + card["breed"].get<std::string>();
        out.emplace(key, card);
    }
    return out;
}

// Asks DuckDB's catalog for the temporary table. Such tables belong to one connection, so this
// must run on the connection that built the cards. A query that fails also reads as false.
bool temp_table_exists(db::Connection& conn) {
    auto rows = conn.query("SELECT count(*) FROM duckdb_tables() WHERE temporary AND table_name = "
                           "'species_cards_r'");
    return rows && rows->get_int64(0, 0).value_or(0) > 0;
}

TEST(SpeciesCards, DogCardsSplitByBreedOnlyWhenBreedsAreToldApart) {
    auto conn = stats_tests::migrated();
    // Three dogs on three photos: one with a breed, one without, one marked wolf. Only Beagle
    // earns a card of its own.
    for (db::Param breed : {db::Param("Beagle"), db::Param(std::nullopt), db::Param("wolf")})
        add_detection(conn, photo(conn),
                      {{"candidates", DOG}, {"rtdetr_confidence", 0.9}, {"breed", breed}});

    const auto split = cards_of(conn, plain_scope(true));
    const auto cards = by_key(split);
    ASSERT_EQ(cards.size(), 2u) << split.dump();
    EXPECT_EQ(cards.at("Canis lupus#Beagle")["breed"], "Beagle");
    EXPECT_EQ(cards.at("Canis lupus#Beagle")["breeds"], nlohmann::json::parse(R"(["Beagle"])"));
    EXPECT_EQ(cards.at("Canis lupus")["breed"], "none"); // the wolf and the dog without breed
    EXPECT_EQ(cards.at("Canis lupus")["photos"], 2);
    EXPECT_EQ(cards.at("Canis lupus")["breeds"], nlohmann::json::array());
    // Two cards but one species: count goes by species, not by card.
    EXPECT_EQ(split["count"], 1);

    // With breeds joined there is one card for all three photos (1 + 2). It has no breed field but
    // still lists Beagle, and wolf stays out of that list.
    const auto whole = cards_of(conn, plain_scope(false));
    ASSERT_EQ(whole["cards"].size(), 1u);
    const auto& card = whole["cards"][0];
    EXPECT_FALSE(card.contains("breed"));
    EXPECT_EQ(card["breeds"], nlohmann::json::parse(R"(["Beagle"])"));
    EXPECT_EQ(card["photos"], 3);
    EXPECT_EQ(whole["count"], 1);
    EXPECT_FALSE(temp_table_exists(conn));
}

TEST(SpeciesCards, CoversAndCardFields) {
    auto conn = stats_tests::migrated();
    // Cover score: rating x 100, + 10 when edited, + the aesthetics score.
    struct Shot {
        const char* lr_id;
        int rating;
        bool edited;
        std::optional<double> bx;
    };
    // By the formula the scores are 0, 210, 210, 500 and 100, with aesthetics at 0. The best three
    // become covers. p-a and p-b tie at 210 and the key decides: p-b was inserted first and yet
    // comes second.
    static const Shot shots[] = {
        {"p-low", 0, false, 0.1},          {"p-b", 2, true, 0.1},    {"p-a", 2, true, 0.1},
        {"p-top", 5, false, std::nullopt}, {"p-one", 1, false, 0.1},
    };
    for (const Shot& shot : shots) {
        const auto shot_id = add_photo(conn, {{"lr_id", shot.lr_id},
                                              {"rating", shot.rating},
                                              {"edited", shot.edited},
                                              {"thumb_version", 4},
                                              {"catalog", "Main"}});
        add_detection(conn, shot_id,
                      {{"candidates", TIT},
                       {"rtdetr_confidence", 0.9},
                       {"animal_class", "bird"},
                       {"aesthetics_score", 0.0},
                       {"bbox_x", shot.bx},
                       {"bbox_y", 0.2},
                       {"bbox_w", 0.3},
                       {"bbox_h", 0.4}});
    }
    const auto doc = cards_of(conn, plain_scope());
    ASSERT_EQ(doc["cards"].size(), 1u);
    const auto& card = doc["cards"][0];
    std::vector<std::string> covers;
    for (const auto& cover : card["covers"])
        covers.push_back(cover["lrId"]);
    EXPECT_EQ(covers, (std::vector<std::string>{"p-top", "p-a", "p-b"}));
    EXPECT_TRUE(card["covers"][0]["bbox"].is_null()); // one coordinate missing
    // The expected numbers are floats because the box comes from 32-bit values: 0.1f widened to a
    // double is not equal to 0.1.
    EXPECT_EQ(card["covers"][1]["bbox"],
              nlohmann::json({{"x", 0.1f}, {"y", 0.2f}, {"w", 0.3f}, {"h", 0.4f}}));
    EXPECT_EQ(card["covers"][1]["v"], 4);
    // A missing date is an empty string while a missing name or confidence is null, so a reader of
    // the card has to handle both forms.
    EXPECT_EQ(card["lastDate"], "");        // no capture time
    EXPECT_TRUE(card["confAvg"].is_null()); // no top confidence, nothing confirmed
    EXPECT_TRUE(card["name"].is_null());
    EXPECT_EQ(card["family"], "Paridae");
    EXPECT_EQ(card["maxRating"], 5);
    EXPECT_EQ(card["detTotal"], 5);
    EXPECT_EQ(card["catalogs"], nlohmann::json::parse(R"(["Main"])"));
    // Detections are counted per pair of animal class and taxonomy class; all five share one pair
    // here.
    EXPECT_EQ(card["groups"],
              nlohmann::json::parse(R"([{"animalClass":"bird","cls":"Aves","n":5}])"));
    EXPECT_EQ(doc["photosDistinct"], 5);
}

TEST(SpeciesCards, NamesDatesConfidenceAndRankLevelNames) {
    auto conn = stats_tests::migrated();
    // There is no genus or species in this taxonomy, so the label becomes the card key and the
    // card is marked rank-level.
    const std::string crow =
        R"([{"label":"Corvus sp.","commonName":"  ","confidence":0.6,"taxonomy":{"class":"Aves","family":"Corvidae"}}])";
    const std::string heron =
        R"([{"label":"Ardea cinerea","commonName":"Grey Heron","confidence":0.6,"taxonomy":{"class":"Aves","family":" Ardeidae ","genus":"Ardea","species":"cinerea"}}])";
    const auto a = photo(conn, {{"captured_at", "2024-05-17 08:00:00"}});
    const auto b = photo(conn, {{"captured_at", "2024-07-01 09:00:00"}});
    add_detection(conn, a, {{"candidates", crow}, {"rtdetr_confidence", 0.9}});
    add_detection(conn, a, {{"candidates", heron}, {"rtdetr_confidence", 0.9}});
    add_detection(conn, b,
                  {{"candidates", heron},
                   {"rtdetr_confidence", 0.9},
                   {"state", "validated"},
                   {"validated_species", "Ardea cinerea"}});
    const auto doc = cards_of(conn, plain_scope());
    const auto cards = by_key(doc);
    ASSERT_EQ(cards.size(), 2u) << doc.dump();
    const auto& crow_card = cards.at("Corvus sp.");
    EXPECT_EQ(crow_card["rankLevel"], true);
    EXPECT_TRUE(crow_card["name"].is_null()); // blanks only
    const auto& heron_card = cards.at("Ardea cinerea");
    EXPECT_FALSE(heron_card.contains("rankLevel"));
    EXPECT_EQ(heron_card["name"], "Grey Heron");
    // The later of the two capture times, cut to the day.
    EXPECT_EQ(heron_card["lastDate"], "2024-07-01");
    EXPECT_DOUBLE_EQ(heron_card["confAvg"].get<double>(), 0.8); // 0.6 and 1.0 for the confirmed
    EXPECT_EQ(heron_card["detValidated"], 1);
    // The two cards split into one species and one rank-level name, so count alone is less than
    // the number of cards.
    EXPECT_EQ(doc["count"], 1);
    EXPECT_EQ(doc["rankLevelCount"], 1);
    EXPECT_EQ(doc["familiesDistinct"], 2); // Corvidae and Ardeidae, trimmed
}

TEST(SpeciesCards, ACardIsNamedByItsConfirmedSpeciesNeverByAnotherFirstSuggestion) {
    auto conn = stats_tests::migrated();
    // Builds a list without label or confidence, so genus, epithet and common name are all it
    // offers for a card's key and name.
    const auto candidates = [](const std::string& genus, const std::string& epithet,
                               const std::string& common) {
        return R"([{"commonName":")" + common + R"(","taxonomy":{"class":"Mammalia","genus":")" +
               genus + R"(","species":")" + epithet + R"("}}])";
    };
    const std::string wild_cat = candidates("Felis", "silvestris", "Wild Cat");
    const std::string great_tit = candidates("Parus", "major", "Great Tit");
    // Confirmed as Great Tit against a first suggestion of Wild Cat, then a box to review of
    // Great Tit; a Sparrowhawk confirmed against Great Tit without a name of its own; a Wild
    // Cat to review.
    add_detection(conn, photo(conn),
                  {{"candidates", wild_cat},
                   {"state", "validated"},
                   {"validated_species", "Parus major (Great Tit)"}});
    // None of the detections in this test sets rtdetr_confidence, yet they get their cards:
    // leaving it out does not put a detection below the 0.5 floor.
    add_detection(conn, photo(conn), {{"candidates", great_tit}});
    add_detection(conn, photo(conn),
                  {{"candidates", great_tit},
                   {"state", "overridden"},
                   {"validated_species", "Accipiter nisus"}});
    add_detection(conn, photo(conn), {{"candidates", wild_cat}});
    // Built after the last insert, because the index has to hold all four detections to be
    // compared with the SQL path.
    auto index = server::home_index::HomeIndex::build(conn, 1);
    ASSERT_TRUE(index);
    const auto from_sql = cards_of(conn, plain_scope());
    // Same scope, floor and groups as cards_of uses, so the two documents differ only by the path
    // that made them.
    const auto from_index =
        server::home_index::species_cards_value(*index, plain_scope(), 0.5f, {});
    ASSERT_TRUE(from_index);
    for (const auto& doc : {from_sql, *from_index}) {
        const auto cards = by_key(doc);
        // Four detections, three cards: the box confirmed as Parus major joins the one suggested
        // as Great Tit and stays off the Felis silvestris card.
        ASSERT_EQ(cards.size(), 3u) << doc.dump();
        EXPECT_EQ(cards.at("Parus major")["name"], "Great Tit");
        // Null, not Great Tit: the name of the overruled suggestion must not reach the card.
        EXPECT_TRUE(cards.at("Accipiter nisus")["name"].is_null());
        EXPECT_EQ(cards.at("Felis silvestris")["name"], "Wild Cat");
    }
}

TEST(SpeciesCards, GroupFilterKeepsTheCardsOfTheNamedGroups) {
    auto conn = stats_tests::migrated();
    const auto a = photo(conn);
    const auto b = photo(conn);
    add_detection(conn, a, {{"candidates", TIT}, {"rtdetr_confidence", 0.9}});
    add_detection(conn, a, {{"candidates", FOX}, {"rtdetr_confidence", 0.9}});
    add_detection(conn, b, {{"candidates", FOX}, {"rtdetr_confidence", 0.9}});

    struct Case {
        const char* fams;
        std::vector<std::string> cards;
        int photos;
    };
    // Photo a has a tit and a fox, b only a fox. So bird leaves 1 photo and mammal 2, and both
    // groups together still give 2, since photo a counts once.
    static const Case cases[] = {
        {"bird", {"Parus major"}, 1},
        {"mammal", {"Vulpes vulpes"}, 2},
        {"bird|mammal", {"Parus major", "Vulpes vulpes"}, 2},
        {"fish", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fams);
        const auto doc =
            cards_of(conn, server::CardScope::from_params({{"fams", c.fams}}), bird_mammal());
        std::vector<std::string> names;
        for (const auto& card : doc["cards"])
            names.push_back(card["sci"]);
        // Only the set of remaining cards is checked here, not their order.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.cards);
        EXPECT_EQ(doc["photosDistinct"], c.photos);
    }
}

TEST(SpeciesCards, AGroupFilterThatCannotRunIsAnError) {
    auto conn = stats_tests::migrated();
    const auto a = photo(conn);
    add_detection(conn, a, {{"candidates", TIT}, {"rtdetr_confidence", 0.9}});
    add_detection(conn, photo(conn), {{"candidates", FOX}, {"rtdetr_confidence", 0.9}});
    // Once the table is made the cards' own reads need no detection column; the group
    // statement does.
    server::species_cards_after_table_for_tests = [](db::Connection& c) {
        stats_tests::break_detections(c);
    };
    // The bird filter brings in the statement that needs the broken column. The result must be an
    // error, since cards given without the filter applied would include the fox.
    auto failed = server::species_cards_value(
        conn, server::CardScope::from_params({{"fams", "bird"}}), 0.5f, bird_mammal());
    // Cleared before the first fatal check: ASSERT leaves the test at once, and a hook still set
    // would break the table in later tests.
    server::species_cards_after_table_for_tests = nullptr;
    ASSERT_FALSE(failed) << failed->dump();
    EXPECT_EQ(failed.error().code, Errc::database);
    // The message names the column, which ties the failure to the broken table and not to some
    // other error.
    EXPECT_NE(failed.error().message.find("candidates_geo"), std::string::npos)
        << failed.error().message;
}

TEST(SpeciesCards, PlacesAndValidatedPhotos) {
    auto conn = stats_tests::migrated();
    // One place name in two countries makes two places.
    const auto us = photo(conn, {{"location", "Springfield"}, {"country_code", "US"}});
    const auto ca = photo(conn, {{"location", "Springfield"}, {"country_code", "CA"}});
    const auto both = photo(conn, {{"location", "Springfield"}, {"country_code", "US"}});
    const db::Param validated("validated");
    add_detection(conn, us,
                  {{"candidates", TIT},
                   {"state", validated},
                   {"validated_species", "Parus major"},
                   {"rtdetr_confidence", 0.9}});
    add_detection(conn, us,
                  {{"candidates", FOX}, {"state", "rejected"}, {"rtdetr_confidence", 0.9}});
    // Below the 0.5 floor, so this open fox does not count against the photo. The rejected one
    // before it does not either, which leaves the confirmed tit alone.
    add_detection(conn, us, {{"candidates", FOX}, {"rtdetr_confidence", 0.2}});
    add_detection(conn, ca, {{"candidates", TIT}, {"rtdetr_confidence", 0.9}});
    add_detection(conn, both,
                  {{"candidates", TIT},
                   {"state", validated},
                   {"validated_species", "Parus major"},
                   {"rtdetr_confidence", 0.9}});
    // An open fox at 0.9 keeps this photo out of validatedPhotos although its tit is confirmed.
    add_detection(conn, both, {{"candidates", FOX}, {"rtdetr_confidence", 0.9}});
    const auto doc = cards_of(conn, plain_scope());
    // Springfield in US on two photos and Springfield in CA on one: 2 places, 3 photos.
    EXPECT_EQ(doc["placesDistinct"], 2);
    EXPECT_EQ(doc["photosDistinct"], 3);
    // Only the photo whose other detections are rejected or below the floor.
    EXPECT_EQ(doc["validatedPhotos"], 1);
}

TEST(SpeciesCards, EmptyScopeAndTheTableIsDroppedAfterAFailure) {
    auto conn = stats_tests::migrated();
    // An empty library still answers with the full set of fields, as zeros and an empty list.
    EXPECT_EQ(cards_of(conn, plain_scope()),
              nlohmann::json::parse(R"({"cards":[],"count":0,"familiesDistinct":0,
                  "photosDistinct":0,"placesDistinct":0,"rankLevelCount":0,"validatedPhotos":0})"));
    EXPECT_FALSE(temp_table_exists(conn));

    add_detection(conn, photo(conn), {{"candidates", TIT}, {"rtdetr_confidence", 0.9}});
    // A later statement fails: the photo check reads a column the table has no copy of.
    server::species_cards_after_table_for_tests = [](db::Connection& c) {
        // The table is there at this moment, so its absence after the call is due to the cleanup.
        EXPECT_TRUE(temp_table_exists(c));
        stats_tests::break_detections(c);
        // A failed ASSERT here leaves only the lambda; the test itself goes on.
        ASSERT_TRUE(c.exec("ALTER TABLE detections RENAME COLUMN validated_species TO vs_gone"));
    };
    auto failed = server::species_cards_value(conn, plain_scope(), 0.5f, {});
    server::species_cards_after_table_for_tests = nullptr;
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().message.find("validated_species"), std::string::npos)
        << failed.error().message;
    EXPECT_FALSE(temp_table_exists(conn));

    // The table cannot be made: the error, and nothing left behind.
    auto broken = server::species_cards_value(conn, plain_scope(), 0.5f, {});
    // The damage done by the hook is still in place, so this second call fails earlier, while the
    // table is being made, with no hook involved.
    ASSERT_FALSE(broken);
    EXPECT_FALSE(temp_table_exists(conn));
}

} // namespace
} // namespace species_cards_test
