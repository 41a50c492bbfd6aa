// The photos of the selected groups: unions over hand-made sets, and the sets of a small store
// keyed by species or by dog-breed card.
#include "desktop/store_views/family_sets.hpp"

#include "core/tests/support/detection_store.hpp"

#include "desktop/tests/stats/stats_store.hpp"

#include <gtest/gtest.h>

namespace family_sets_test {
namespace {

using server::GroupSets;
using testing_support::add_detection;
using testing_support::add_photo;

// Checks the photo sets held per card key and, within a key, per group. The union helpers work on
// that nested map alone, so the first test feeds them a hand-made one. The second reads the map
// from a store of six photos, twice with the same detections, so any difference between the two
// results comes from the breed_cards switch.
TEST(FamilySets, UnionsCountAPhotoOnceAndMatchNamesExactly) {
    // Photo 2 is in both groups of "k" and photo 4 is under "j" alone, so double counting and
    // mixing of keys would both show.
    const GroupSets sets = {{"k", {{"bird", {1, 2}}, {"mammal", {2, 3}}}}, {"j", {{"bird", {4}}}}};
    struct Case {
        const char* name;
        std::vector<std::string> fams;
        const char* key;
        std::size_t len;
        std::set<std::int64_t> all;
    };
    // len belongs to one key, all to the whole map. For bird and mammal, "k" gives {1, 2} and {2,
    // 3}, so 3 photos, and "j" adds photo 4 to the full union. An absent key has length 0 but
    // leaves the full union untouched.
    static const Case cases[] = {
        {"no groups selected", {}, "k", 0, {}},
        {"photo 2 in both groups counts once", {"bird", "mammal"}, "k", 3, {1, 2, 3, 4}},
        {"absent key", {"bird"}, "absent", 0, {1, 2, 4}},
        {"case differs", {"Bird"}, "k", 0, {}},
        {"a group the key does not hold adds nothing", {"bird", "fish"}, "k", 2, {1, 2, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(server::fams_union_len(sets, c.key, c.fams), c.len);
        EXPECT_EQ(server::fams_photo_union(sets, c.fams), c.all);
        // The count must equal the size of the union, not the sum of the group sizes.
        EXPECT_EQ(server::fams_distinct_from_sets(sets, c.fams), c.all.size());
    }
}

TEST(FamilySets, SpeciesSetsKeyDogsByBreedOnlyWithTheSwitch) {
    auto conn = stats_tests::migrated();
    const std::string dog = stats_tests::one_candidate("Canis", "lupus", "Mammalia", "Canidae");
    const std::string fox = stats_tests::one_candidate("Vulpes", "vulpes", "Mammalia", "Canidae");
    const std::string tit = stats_tests::one_candidate("Parus", "major", "Aves", "Paridae");
    // The map's keys are lower case while the detections carry "Aves" and "Mammalia"; the class
    // still finds its group.
    const auto groups =
        collections::GearGroupMap::from_json(R"({"cls":{"aves":"bird","mammalia":"mammal"}})");
    std::int64_t photo[6];
    for (auto& p : photo)
        p = add_photo(conn, {});
    auto det = [&](std::int64_t on, const std::string& list, db::Param breed) {
        add_detection(conn, on,
                      {{"candidates", list}, {"rtdetr_confidence", 0.9}, {"breed", breed}});
    };
    det(photo[0], dog, "Beagle");
    // "wolf" is stored as a breed but gets no card of its own: with the switch on, this photo
    // stays under the species, like those with a blank or missing breed.
    det(photo[1], dog, "wolf");
    det(photo[2], dog, "  ");
    det(photo[3], dog, std::nullopt);
    det(photo[4], fox, "Beagle"); // not a dog: the breed is no card
    det(photo[5], tit, std::nullopt);
    det(photo[5], fox, std::nullopt); // one photo, a bird and a mammal

    server::CardScope scope = server::CardScope::from_params({});
    const auto read_plain = server::fams_species_sets(conn, scope, 0.5f, groups);
    ASSERT_TRUE(read_plain) << read_plain.error().message;
    const GroupSets& plain = *read_plain;
    EXPECT_EQ(plain,
              (GroupSets{{"Canis lupus", {{"mammal", {photo[0], photo[1], photo[2], photo[3]}}}},
                         {"Parus major", {{"bird", {photo[5]}}}},
                         {"Vulpes vulpes", {{"mammal", {photo[4], photo[5]}}}}}));
    // The entries above hold 4 + 1 + 2 = 7 ids, but photo[5] is under two species, so the union
    // has 6.
    EXPECT_EQ(server::fams_photo_union(plain, {"bird", "mammal"}).size(), 6u);
    EXPECT_EQ(server::fams_photo_union(plain, {"bird"}), (std::set<std::int64_t>{photo[5]}));

    scope.breed_cards = true;
    const auto carded = server::fams_species_sets(conn, scope, 0.5f, groups);
    ASSERT_TRUE(carded) << carded.error().message;
    // Just photo[0] moves, to a key made of the species, "#" and the breed. The species key keeps
    // the other three dogs, so a photo with one dog is not listed under both.
    EXPECT_EQ(*carded, (GroupSets{{"Canis lupus", {{"mammal", {photo[1], photo[2], photo[3]}}}},
                                 {"Canis lupus#Beagle", {{"mammal", {photo[0]}}}},
                                 {"Parus major", {{"bird", {photo[5]}}}},
                                 {"Vulpes vulpes", {{"mammal", {photo[4], photo[5]}}}}}));
}

} // namespace
} // namespace family_sets_test
