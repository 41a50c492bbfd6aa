// GET /species-cards, GET /families/summary and GET /iucn/summary through the route table: the
// request's own threshold, the breed switch in the cache key, the typed query's refusals and the
// views' parameters (failing statements: view_routes_test).
#include "core/bioclip/components.hpp"
#include "core/bioclip/engine.hpp"
#include "desktop/tests/detections/detections_fixture.hpp"
#include "desktop/tests/stats/stats_store.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace species_views_routes_test {
namespace {

using detections_tests::Store;
using stats_tests::body_of;
using testing_support::add_detection;
using testing_support::add_photo;

void fill(db::Connection& conn) {
    const std::string dog = stats_tests::one_candidate("Canis", "lupus", "Mammalia", "Canidae");
    const std::string tit = stats_tests::one_candidate("Parus", "major", "Aves", "Paridae");
    const auto a = add_photo(conn, {{"catalog", "Main"}});
    add_detection(conn, a, {{"candidates", dog}, {"rtdetr_confidence", 0.9}, {"breed", "Beagle"}});
    add_detection(conn, a, {{"candidates", tit}, {"rtdetr_confidence", 0.6}});
    const auto b = add_photo(conn, {{"catalog", "Main"}});
    add_detection(conn, b,
                  {{"candidates", dog}, {"rtdetr_confidence", 0.9}, {"iucn_rarity_score", 0.7}});
}

/// A breed classifier that is never asked: its presence is what the cards look at.
class IdleBreeds : public bioclip::BreedClassifier {
public:
    Result<std::vector<bioclip::BreedGuess>> top_k(std::span<const std::uint8_t>, std::uint32_t,
                                                   std::uint32_t, const inference::Detection&,
                                                   std::size_t) const override {
        // An empty success rather than an error. The breed names the tests expect come from the
        // stored column, not from here.
        return std::vector<bioclip::BreedGuess>{};
    }
};

std::shared_ptr<bioclip::BioclipEngine> engine_with_breeds() {
    // No sessions, catalog rows or index are needed: the cards are built from stored detections,
    // and the engine only has to carry a breed classifier.
    auto engine = std::make_shared<bioclip::BioclipEngine>(std::vector<bioclip::ModelSession>{},
                                                           std::vector<bioclip::CatalogRow>{},
                                                           bioclip::LoadedIndex{});
    engine->set_breed(std::make_shared<IdleBreeds>());
    return engine;
}

std::vector<std::string> card_names(const nlohmann::json& doc) {
    std::vector<std::string> out;
    // The document must hold "cards", since reading a missing key of a const object is undefined.
    // A card without a breed gives the bare name.
    for (const auto& card : doc["cards"])
        out.push_back(card["sci"].get<std::string>() +
                      (card.contains("breed") ? "/" + card["breed"].get<std::string>() : ""));
    // Sorted so that the comparisons do not depend on the order of the cards.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(SpeciesCardsRoute, ThresholdWindowAndTheBreedSwitch) {
    Store store(fill);
    using Names = std::vector<std::string>;
    EXPECT_EQ(card_names(body_of(store.get("/species-cards"))),
              (Names{"Canis lupus", "Parus major"}));
    // The request's own threshold, and the window parts of the typed query.
    EXPECT_EQ(card_names(body_of(store.get("/species-cards?min_conf=0.8"))),
              (Names{"Canis lupus"}));
    EXPECT_EQ(body_of(store.get("/species-cards?catalog=Other"))["cards"].size(), 0u);
    // Only the second photo's dog has a rarity score, and its 0.7 falls in level EN.
    EXPECT_EQ(card_names(body_of(store.get("/species-cards?iucn=EN"))), (Names{"Canis lupus"}));

    // With a breed classifier the dog cards split; the switch is part of the key.
    store.app().encoder.set(engine_with_breeds());
    // The same target was answered before the switch, so a key without it would return the two
    // unsplit cards here.
    const auto split = body_of(store.get("/species-cards"));
    EXPECT_EQ(card_names(split), (Names{"Canis lupus/Beagle", "Canis lupus/none", "Parus major"}));
    // Three cards but two species: both dog cards count once.
    EXPECT_EQ(split["count"], 2);
    store.app().encoder.set(nullptr);
    EXPECT_EQ(card_names(body_of(store.get("/species-cards"))),
              (Names{"Canis lupus", "Parus major"}));

    // In turn: text that is no number, a byte that is not valid UTF-8, and a parameter given
    // twice.
    for (const char* bad : {"/species-cards?min_conf=abc", "/species-cards?catalog=%FF",
                            "/species-cards?min_conf=0.5&min_conf=0.6"}) {
        SCOPED_TRACE(bad);
        const auto res = store.get(bad);
        EXPECT_EQ(res.status, 400);
        EXPECT_EQ(res.body.rfind("Failed to deserialize query string", 0), 0u) << res.body;
    }
}

TEST(SpeciesViewRoutes, GroupsAndTotalGroupsParameters) {
    Store store(fill);
    // Decodes to {"cls":{"aves":"bird"}}. A class missing from the map keeps its own lower-case
    // name, hence "mammalia" below.
    const char* groups = "groups=%7B%22cls%22%3A%7B%22aves%22%3A%22bird%22%7D%7D";
    const auto families = body_of(store.get(std::string("/families/summary?") + groups));
    EXPECT_EQ(families["species"], nlohmann::json::parse(R"({"bird":1,"mammalia":1})"));
    EXPECT_EQ(families["totalPhotos"], 2);
    const auto birds =
        body_of(store.get(std::string("/families/summary?tot_groups=bird&") + groups));
    // The totals narrow to the bird group: one tit on the first photo.
    EXPECT_EQ(birds["totalSpecies"], 1);
    EXPECT_EQ(birds["totalPhotos"], 1);
    const auto levels = body_of(store.get("/iucn/summary"))["levels"];
    EXPECT_EQ(levels, nlohmann::json::parse(
                          R"([{"code":"EN","photos":1,"photosConfirmed":0,"species":1,
                               "speciesConfirmed":0}])"));
    // The one scored detection is a mammal, so the bird group leaves no level.
    EXPECT_EQ(body_of(store.get(std::string("/iucn/summary?fams=bird&") + groups))["levels"],
              nlohmann::json::array());
}

} // namespace
} // namespace species_views_routes_test
