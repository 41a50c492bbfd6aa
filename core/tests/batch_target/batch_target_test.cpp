// Box matching of batch validations.
#include "core/batch_target/batch_target.hpp"

#include <gtest/gtest.h>

namespace batch_target_test {

using batch_target::PendingBox;
using Ids = std::vector<std::int64_t>;

// The id comes first here but last in PendingBox, so the brace list must follow the struct's
// member order. By default a box has no validated name and no ranks.
PendingBox box(std::int64_t id, std::string label, std::optional<std::string> validated = {},
               std::vector<std::string> ranks = {}) {
    return PendingBox{std::move(label), std::move(ranks), std::move(validated), id};
}

TEST(BatchTarget, SpeciesKey) {
    EXPECT_EQ(batch_target::species_key("  Cyanistes caeruleus (Eurasian Blue Tit)"),
              "cyanistes caeruleus");
    // Without a space before it the bracket counts as part of the name, so nothing is cut.
    EXPECT_EQ(batch_target::species_key("Corvus(x)"), "corvus(x)");
    EXPECT_EQ(batch_target::species_key("ÉLAN"), "élan");
}

TEST(BatchTarget, BoxesToValidate) {
    const PendingBox corone = box(1, "Pica pica", "Corvus corone");
    const PendingBox corvus_label = box(2, "Corvus corax (Raven)");
    const PendingBox corvus_genus = box(3, "Garrulus glandarius", {}, {"corvus", "Corvidae"});
    const PendingBox pica_validated = box(4, "x", "Pica pica", {"Corvus", "Corvidae"});
    const PendingBox tit = box(5, "Cyanistes caeruleus (Blue Tit)");
    struct Case {
        const char* name;
        std::vector<PendingBox> boxes;
        std::string target;
        bool all;
        std::optional<Ids> expected;
    };
    // std::nullopt means no choice could be made, unlike the empty list of the first case. Ids
    // keep the input order, as {5, 2} shows. For "Corvus sp." box 1 matches by validated name, box
    // 2 by label and box 3 by its rank "corvus"; box 4 has the rank Corvus too, but its validated
    // name Pica pica overrides it. A lone box is returned even when its species differs.
    const Case cases[] = {
        {"no boxes", {}, "Corvus corax", false, Ids{}},
        {"all boxes", {tit, corvus_label}, "Corvus corax", true, Ids{5, 2}},
        {"blank target", {tit, corvus_label}, "  ", false, Ids{5, 2}},
        {"same key", {tit, corvus_label}, "corvus CORAX", false, Ids{2}},
        {"genus", {corone, corvus_label, corvus_genus, pica_validated}, "Corvus sp.", false,
         Ids{1, 2, 3}},
        {"family", {corone, corvus_genus, pica_validated}, "Corvidae sp.", false, Ids{3}},
        {"single other box", {tit}, "Corvus corax", false, Ids{5}},
        {"two other boxes", {tit, corvus_genus}, "Corvus corax", false, std::nullopt},
        {"validated name wins over label", {corone, tit}, "Pica pica", false, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(batch_target::boxes_to_validate(c.boxes, c.target, c.all), c.expected) << c.name;
}

TEST(BatchTarget, LeftToReview) {
    // Box 2 already has a validated name, so it does not count: passing id 1 leaves box 3 alone.
    const std::vector<PendingBox> boxes = {box(1, "a"), box(2, "b", "Pica pica"), box(3, "c")};
    EXPECT_EQ(batch_target::left_to_review(boxes, {1}), 1u);
    EXPECT_EQ(batch_target::left_to_review(boxes, {}), 2u);
    EXPECT_EQ(batch_target::left_to_review(boxes, {1, 3}), 0u);
}

} // namespace batch_target_test
