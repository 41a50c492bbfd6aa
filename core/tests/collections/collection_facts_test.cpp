// Species per photo of a selection with the family vote, and animals per folder of a catalog,
// over small stores.
#include "core/collections/folder_animal_counts.hpp"
#include "core/collections/photo_facts.hpp"

#include "core/tests/support/detection_store.hpp"
#include "core/tests/support/migrated_template.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace collection_facts_test {
namespace {

using nlohmann::json;
using testing_support::add_detection;
using testing_support::add_photo;

/// One candidate; `cls` null leaves the class out.
std::string one(const char* genus, const char* epithet, const char* common, const char* cls) {
    // Building the object with the JSON library takes care of quoting, and the class is added
    // afterwards so that it can be missing altogether instead of null.
    json taxonomy = {{"genus", genus}, {"species", epithet}};
    if (cls) taxonomy["class"] = cls;
    return json::array({{{"commonName", common}, {"confidence", 0.8}, {"taxonomy", taxonomy}}})
        .dump();
}

// Throws when the store cannot be built, so the calling test fails at once and the tests need no
// check of their own. Each call gives a separate store.
db::Connection migrated() {
    auto conn = testing_support::connect_migrated_memory();
    if (!conn) throw std::runtime_error(conn.error().message);
    return std::move(*conn);
}

// Every detection with a usable species votes for that species' family across the whole selection,
// while the species list of a photo names each species once.
TEST(PhotoFacts, SpeciesPlacesAndTheFamilyVote) {
    db::Connection conn = migrated();
    const std::string lizard = one("Lacerta", "bilineata", "Green Lizard", "Reptilia");
    // The same binomial as the lizard but with a fish class, which sets up two competing families
    // for one species.
    const std::string fishy = one("Lacerta", "bilineata", "Green Lizard", "Actinopterygii");
    const auto f1 =
        add_photo(conn, {{"lr_id", "f1"}, {"location", "Camargue"}, {"country_code", "FR"}});
    // The empty country code has to come back as absent, like the code f3 never had.
    const auto f2 = add_photo(conn, {{"lr_id", "f2"}, {"country_code", ""}});
    const auto f3 = add_photo(conn, {{"lr_id", "f3"}, {"location", "Doñana"}});
    // A rank-level name: neither a species nor a vote.
    add_detection(conn, f1,
                  {{"candidates", one("Corvus", "corone", "Crow", "Aves")},
                   {"state", "validated"},
                   {"validated_species", "Corvus sp."}});
    add_detection(conn, f1, {{"candidates", lizard}, {"animal_class", "reptile"}});
    // Without a class the detector's label votes.
    add_detection(conn, f1,
                  {{"candidates", one("Lacerta", "bilineata", "Green Lizard", nullptr)},
                   {"animal_class", "Reptiles"}});
    add_detection(conn, f2, {{"candidates", fishy}, {"animal_class", "fish"}});
    // The second identical box matters: votes are counted per detection, so f2 gives aquatic two
    // votes and brings about the tie.
    add_detection(conn, f2, {{"candidates", fishy}, {"animal_class", "fish"}});
    add_detection(conn, f3,
                  {{"candidates", one("Testudo", "hermanni", "Tortoise", nullptr)},
                   {"animal_class", "Reptiles"}});

    // A default filter sets no floor, so these detections need no confidence of their own.
    auto facts = collections::photo_facts_and_families(conn, collections::BrowseFilter{});
    ASSERT_TRUE(facts) << facts.error().message;
    using Species = std::vector<std::pair<std::string, std::string>>;
    // Fatal and placed first, because operator[] below would quietly add an empty entry for a
    // missing photo.
    ASSERT_EQ(facts->photos.size(), 3u);
    // Three detections leave a single species: the two lizards merge and "Corvus sp." adds
    // nothing.
    EXPECT_EQ(facts->photos["f1"],
              (collections::PhotoFacts{Species{{"Lacerta bilineata", "Green Lizard"}}, "Camargue", "FR"}));
    EXPECT_EQ(facts->photos["f2"],
              (collections::PhotoFacts{Species{{"Lacerta bilineata", "Green Lizard"}}, {}, {}}));
    EXPECT_EQ(facts->photos["f3"].place, "Doñana");
    EXPECT_EQ(facts->photos["f3"].country_code, std::nullopt);
    // reptile 2, aquatic 2: the tie goes to the first name.
    EXPECT_EQ(facts->families, (std::map<std::string, std::string>{
                                   {"Lacerta bilineata", "aquatic"}, {"Testudo hermanni", "reptile"}}));
}

TEST(PhotoFacts, TheFamilyOfADetectorLabel) {
    const std::pair<const char*, const char*> cases[] = {
        {"bird", "bird"},         {"BIRD", "bird"},        {"Mammal", "mammal"},
        {"insect", "insect"},     {"Reptiles", "reptile"}, {"amphibian", "reptile"},
        {"reptile", "aquatic"},   {"fish", "aquatic"},     {"", "aquatic"},
    };
    // Letter case does not matter for "BIRD", and an empty label lands in aquatic, so every label
    // gets some family.
    for (const auto& [label, family] : cases)
        EXPECT_EQ(collections::family_of_detector_label(label), family) << label;
}

// Each photo below stands for one reason to count or not to count. A folder's number is of photos,
// not of detections, and its species are listed once.
TEST(FolderAnimalCounts, CountedDetectionsPerFolder) {
    db::Connection conn = migrated();
    const std::string fox = one("Vulpes", "vulpes", "Red Fox", "Mammalia");
    // The catalog defaults to the one being queried; only p7 names another.
    auto photo = [&](const char* lr_id, db::Param dir, const char* catalog = "K") {
        return add_photo(conn, {{"lr_id", lr_id}, {"rel_dir", dir}, {"catalog", catalog}});
    };
    auto det = [&](std::int64_t image, db::Param candidates, const char* state,
                   db::Param confidence, db::Param validated = std::nullopt) {
        add_detection(conn, image,
                      {{"candidates", candidates},
                       {"state", state},
                       {"rtdetr_confidence", confidence},
                       {"validated_species", validated}});
    };
    const auto p1 = photo("p1", "2024/a");
    det(p1, fox, "to_review", 0.9);
    // A second fox on the same photo must raise neither the photo count nor the species list.
    det(p1, fox, "to_review", 0.9);
    const auto p2 = photo("p2", "2024/a");
    // A missing confidence passes the floor, so the heron counts.
    det(p2, one("Ardea", "cinerea", "Grey Heron", "Aves"), "to_review", std::nullopt);
    // A name above species level adds no species, so no Corvus appears; p2 is counted through its
    // heron anyway.
    det(p2, fox, "validated", 0.9, "Corvus sp.");
    det(photo("p3", "2024/b"), fox, "rejected", 0.9);
    // At 0.2 this lies below the floor of 0.5. With p3 rejected, folder 2024/b has nothing left to
    // count.
    det(photo("p4", "2024/b"), fox, "to_review", 0.2);
    // A photo without a folder is reported under the empty name instead of being dropped.
    det(photo("p5", std::nullopt), fox, "validated", 0.9, "Vulpes vulpes");
    det(photo("p6", "2024/c"), "[]", "to_review", 0.9);
    det(photo("p7", "2024/a", "Other"), fox, "to_review", 0.9);

    auto counts = collections::folder_animal_counts(conn, "K", 0.5f);
    ASSERT_TRUE(counts) << counts.error().message;
    // Gathers the result by folder and sorts the species, so the comparison does not depend on the
    // order in which either is returned.
    std::map<std::string, std::pair<std::uint64_t, std::vector<std::string>>> by_dir;
    for (auto& folder : *counts) {
        std::sort(folder.species.begin(), folder.species.end());
        by_dir[folder.rel_dir] = {folder.photos, folder.species};
    }
    using Entry = std::pair<std::uint64_t, std::vector<std::string>>;
    // Folders 2024/b and 2024/c are missing rather than listed with zero. For 2024/a the two
    // photos are p1 and p2, since p7 belongs to the other catalog.
    EXPECT_EQ(by_dir, (std::map<std::string, Entry>{
                          {"", {1, {"Vulpes vulpes"}}},
                          {"2024/a", {2, {"Ardea cinerea", "Vulpes vulpes"}}}}));
    EXPECT_TRUE(collections::folder_animal_counts(conn, "none", 0.5f)->empty());
}

} // namespace
} // namespace collection_facts_test
