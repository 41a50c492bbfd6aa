// Test-bench confirmation: copying observed values into a reference and taking them out again.
#include "core/testbench/confirm.hpp"

#include "core/testbench/compare.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using nlohmann::json;
using testbench::ObservedPhoto;
using testbench::PhotoRef;
using testbench::Reference;
using testbench::Tab;
using testbench::ValueMap;

ValueMap box(double cx, double cy, double w, double h, ValueMap values = {}) {
    values["cx"] = cx;
    values["cy"] = cy;
    values["w"] = w;
    values["h"] = h;
    return values;
}

// Boxes on one horizontal band, so that only boxes with overlapping x-extents pair.
ValueMap band(double left, double right, ValueMap values = {}) {
    return box((left + right) / 2, 0.5, right - left, 0.2, std::move(values));
}

// Reference boxes r0, r1, r2; the observation still sees r2 (observed box 0) and a new box far
// from the others (observed box 1). Pairing ranks: 0 (r2, o0), 1 (-, o1), 2 (r0, -), 3 (r1, -).
class Confirmation : public ::testing::Test {
protected:
    void SetUp() override {
        PhotoRef& entry = reference.photos["p.jpg"];
        entry.photo = {{"camera", "Old"}, {"iso", "100"}};
        entry.boxes = {band(0.0, 0.2, {{"class", "bird"}, {"top1", "Robin"}}),
                       band(0.3, 0.5, {{"top1", "Wren"}}), band(0.6, 0.8, {{"class", "mammal"}})};
        observation.key = "p.jpg";
        observation.photo = {{"camera", "New"}, {"lens", "L"}};
        observation.boxes = {band(0.6, 0.8, {{"class", "bird"}}),
                             box(0.123456, 0.9, 0.05, 0.05, {{"class", "insect"}})};
    }
    PhotoRef& entry() { return reference.photos.at("p.jpg"); }

    Reference reference{"S", "folder"};
    ObservedPhoto observation;
};

TEST_F(Confirmation, ErrorsNameTheirCause) {
    struct Case {
        const char* key;
        std::optional<std::size_t> box_index;
        std::optional<std::size_t> rank; // set: through confirm_at_pair
        const char* message;
    };
    static const Case cases[] = {
        {"confidence", 0, std::nullopt,
         "field \"confidence\" is advisory \xE2\x80\x94 it has no reference value"},
        {"capturedAt", std::nullopt, std::nullopt,
         "field \"capturedAt\" is advisory \xE2\x80\x94 it has no reference value"},
        {"nope", std::nullopt, std::nullopt, "unknown test-bench field \"nope\""},
        {"a\"b\n", std::nullopt, std::nullopt, "unknown test-bench field \"a\\\"b\\n\""},
        {"class", std::nullopt, std::nullopt, "a box-scoped field needs an observed box index"},
        {"class", 2, std::nullopt, "observed box 2 does not exist"},
        {"nope", std::nullopt, 0, "unknown test-bench field \"nope\""},
        {"class", std::nullopt, 4, "no box at pairing rank 4"},
        {"confidence", std::nullopt, 0,
         "field \"confidence\" is advisory \xE2\x80\x94 it has no reference value"},
    };
    const Reference before = reference;
    for (const auto& c : cases) {
        auto result = c.rank ? testbench::confirm_at_pair(reference, observation, c.key, *c.rank)
                             : testbench::confirm(reference, observation, c.key, c.box_index);
        ASSERT_FALSE(result) << c.key;
        EXPECT_EQ(result.error().message, c.message);
        EXPECT_EQ(reference.confirmed_count(), before.confirmed_count()) << c.key;
    }

    // The entry of a new photo is created before the box check fails.
    ObservedPhoto fresh = observation;
    fresh.key = "fresh.jpg";
    ASSERT_FALSE(testbench::confirm(reference, fresh, "class", 7));
    ASSERT_EQ(reference.photos.count("fresh.jpg"), 1u);
    EXPECT_TRUE(reference.photos.at("fresh.jpg").is_empty());
}

TEST_F(Confirmation, PhotoFieldCopiesOrRemoves) {
    ASSERT_TRUE(testbench::confirm(reference, observation, "camera", std::nullopt));
    EXPECT_EQ(entry().photo.at("camera"), "New");

    ASSERT_TRUE(testbench::confirm(reference, observation, "camera", std::nullopt, json(0.666666)));
    EXPECT_EQ(entry().photo.at("camera"), json(0.6667));

    ASSERT_TRUE(testbench::confirm(reference, observation, "iso", std::nullopt)); // not observed
    EXPECT_FALSE(entry().photo.contains("iso"));

    ASSERT_TRUE(testbench::confirm(reference, observation, "camera", std::nullopt, json(nullptr)));
    EXPECT_FALSE(entry().photo.contains("camera"));

    // A box index is ignored for a photo field.
    ASSERT_TRUE(testbench::confirm(reference, observation, "lens", 9));
    EXPECT_EQ(entry().photo.at("lens"), "L");
}

TEST_F(Confirmation, BoxFieldGoesToPairedOrNewBox) {
    ASSERT_TRUE(testbench::confirm(reference, observation, "class", 0));
    EXPECT_EQ(entry().boxes[2].at("class"), "bird");
    EXPECT_EQ(entry().boxes.size(), 3u);

    ASSERT_TRUE(testbench::confirm(reference, observation, "class", 1));
    ASSERT_EQ(entry().boxes.size(), 4u);
    const ValueMap& added = entry().boxes[3];
    EXPECT_EQ(added.at("cx"), json(0.1235));
    EXPECT_EQ(added.at("cy"), json(0.9));
    EXPECT_EQ(added.at("class"), "insect");
    EXPECT_EQ(added.size(), 5u);

    // Confirming again at the same observed box reuses the new reference box.
    ASSERT_TRUE(testbench::confirm(reference, observation, "top1", 1, json("Beetle")));
    EXPECT_EQ(entry().boxes.size(), 4u);
    EXPECT_EQ(entry().boxes[3].at("top1"), "Beetle");
}

TEST_F(Confirmation, NewBoxLeavesOutGeometryTheObservationLacks) {
    observation.boxes[1].erase("h");
    ASSERT_TRUE(testbench::confirm(reference, observation, "class", 1));
    ASSERT_EQ(entry().boxes.size(), 4u);
    EXPECT_FALSE(entry().boxes[3].contains("h"));
    EXPECT_EQ(entry().boxes[3].size(), 4u);
}

TEST_F(Confirmation, AtPairRanks) {
    // rank 0 has an observed box: same as confirm at observed box 0
    ASSERT_TRUE(testbench::confirm_at_pair(reference, observation, "class", 0));
    EXPECT_EQ(entry().boxes[2].at("class"), "bird");
    // photo fields ignore the rank
    ASSERT_TRUE(testbench::confirm_at_pair(reference, observation, "lens", 99));
    EXPECT_EQ(entry().photo.at("lens"), "L");
    // reference-only pairing: advisory values can be written there
    ASSERT_TRUE(
        testbench::confirm_at_pair(reference, observation, "confidence", 3, json(0.123456)));
    EXPECT_EQ(entry().boxes[1].at("confidence"), json(0.1235));

    // Removing the last non-geometry values of r0 (rank 2) deletes it; r1 and r2 move down.
    ASSERT_TRUE(testbench::confirm_at_pair(reference, observation, "class", 2));
    ASSERT_EQ(entry().boxes.size(), 3u);
    EXPECT_FALSE(entry().boxes[0].contains("class"));
    EXPECT_TRUE(entry().boxes[0].contains("top1")); // still more than geometry: kept
    ASSERT_TRUE(testbench::confirm_at_pair(reference, observation, "top1", 2, json(nullptr)));
    ASSERT_EQ(entry().boxes.size(), 2u);
    EXPECT_EQ(entry().boxes[0].at("top1"), "Wren");
    EXPECT_EQ(entry().boxes[1].at("class"), "bird");
}

TEST_F(Confirmation, PhotoWithoutOverwriteTakesOnlyOpenFields) {
    auto changed = testbench::confirm_photo(reference, observation, std::nullopt, false);
    ASSERT_TRUE(changed) << changed.error().message;
    EXPECT_EQ(*changed, 6u); // lens, then cx, cy, w, h and class of observed box 1
    EXPECT_EQ(entry().photo.at("camera"), "Old"); // fail: left alone
    EXPECT_EQ(entry().photo.at("iso"), "100");    // missing: left alone
    EXPECT_EQ(entry().photo.at("lens"), "L");
    ASSERT_EQ(entry().boxes.size(), 4u);
    EXPECT_EQ(entry().boxes[2].at("class"), "mammal");
    EXPECT_EQ(entry().boxes[3].at("class"), "insect");
    EXPECT_EQ(entry().boxes[3].at("cx"), json(0.1235));
}

TEST_F(Confirmation, PhotoWithOverwriteDropsOrphans) {
    auto changed = testbench::confirm_photo(reference, observation, std::nullopt, true);
    ASSERT_TRUE(changed) << changed.error().message;
    // camera, lens, iso; class of r2; 5 values of the new box; 6 + 5 values of the orphans r0, r1
    EXPECT_EQ(*changed, 20u);
    EXPECT_EQ(entry().photo, (ValueMap{{"camera", "New"}, {"lens", "L"}}));
    ASSERT_EQ(entry().boxes.size(), 2u);
    EXPECT_EQ(entry().boxes[0].at("class"), "bird");
    EXPECT_EQ(entry().boxes[1].at("class"), "insect");

    // Everything now agrees: a second pass changes nothing.
    const auto verdict = testbench::compare_photo("p.jpg", &entry(), &observation, {});
    EXPECT_EQ(verdict.failed, 0u);
    EXPECT_EQ(verdict.unset, 0u);
}

TEST_F(Confirmation, PhotoWithOverwriteKeepsToItsTab) {
    auto changed = testbench::confirm_photo(reference, observation, Tab::species, true);
    ASSERT_TRUE(changed) << changed.error().message;
    EXPECT_EQ(*changed, 2u); // top1 of r0 and of r1
    EXPECT_EQ(entry().photo.at("camera"), "Old");
    ASSERT_EQ(entry().boxes.size(), 2u); // r1 kept only its geometry and went
    EXPECT_EQ(entry().boxes[0].at("class"), "bird");
    EXPECT_FALSE(entry().boxes[0].contains("top1"));
    EXPECT_EQ(entry().boxes[1].at("class"), "mammal");

    changed = testbench::confirm_photo(reference, observation, Tab::metadata, false);
    ASSERT_TRUE(changed);
    EXPECT_EQ(*changed, 1u); // lens only
}

TEST_F(Confirmation, PhotoOfANewKeyCreatesItsEntry) {
    observation.key = "new.jpg";
    auto changed = testbench::confirm_photo(reference, observation, std::nullopt, false);
    ASSERT_TRUE(changed);
    EXPECT_EQ(*changed, 12u); // camera, lens, and 5 values for each of the two boxes
    EXPECT_EQ(reference.photos.at("new.jpg").boxes.size(), 2u);
}

TEST_F(Confirmation, UnconfirmByTab) {
    entry().photo["boxCount"] = 3;
    entry().boxes[2]["focusScore"] = 0.5;

    PhotoRef saved = entry();
    // species: only top1 goes, every box keeps its geometry and stays
    EXPECT_EQ(testbench::unconfirm(reference, "p.jpg", Tab::species), 2u);
    EXPECT_EQ(entry().boxes.size(), 3u);

    entry() = saved;
    // detection: boxCount, then 5 + 4 + 5 box values; every box loses its geometry and goes with
    // what it still held (top1 of r0 and r1, focusScore of r2)
    EXPECT_EQ(testbench::unconfirm(reference, "p.jpg", Tab::detection), 1u + 14u + 3u);
    EXPECT_TRUE(entry().boxes.empty());
    EXPECT_EQ(entry().photo, (ValueMap{{"camera", "Old"}, {"iso", "100"}}));

    // the last values gone: the photo leaves the reference
    EXPECT_EQ(testbench::unconfirm(reference, "p.jpg", std::nullopt), 2u);
    EXPECT_EQ(reference.photos.count("p.jpg"), 0u);
    EXPECT_EQ(testbench::unconfirm(reference, "p.jpg", std::nullopt), 0u);
}

TEST_F(Confirmation, UnconfirmKeepsValuesOutsideTheCatalogue) {
    entry().photo = {{"custom", 1}};
    entry().boxes = {box(0.5, 0.5, 0.1, 0.1, {{"note", "x"}})};
    EXPECT_EQ(testbench::unconfirm(reference, "p.jpg", Tab::species), 0u);
    EXPECT_EQ(testbench::unconfirm(reference, "p.jpg", std::nullopt), 4u + 1u);
    ASSERT_EQ(reference.photos.count("p.jpg"), 1u);
    EXPECT_EQ(entry().photo.size(), 1u);
    EXPECT_TRUE(entry().boxes.empty());
}

} // namespace
