// The context prior on hand-built zones and ranges: range cores, anchor tests, the region of
// overlapping ranges and the verdicts it gives the other animals.
#include "core/context_prior/context_prior.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace context_prior;

namespace {

// A grid row has 361 keys, so row and column unpack uniquely: key(48, 2) = 138 * 361 + 182 =
// 50000. Longitudes -180 and 180 get separate columns, 0 and 360.
std::int32_t key(std::int32_t lat, std::int32_t lon) { return (lat + 90) * 361 + (lon + 180); }

// The count 5 carries no meaning of its own: a lone cell holds the whole total, so it is also the
// core.
Range one_cell(std::int32_t lat, std::int32_t lon) { return Range::from_counts({{key(lat, lon), 5}}); }

// Keys 0 to count - 1, each counted once. It serves the size limit, where the number of cells
// matters and not their position.
Range cells(std::size_t count) {
    std::vector<std::pair<std::int32_t, std::uint32_t>> counts;
    for (std::size_t i = 0; i < count; ++i) counts.emplace_back(static_cast<std::int32_t>(i), 1);
    return Range::from_counts(counts);
}

// A bird zone that passes every anchor test, in its own box.
Zone anchor(const std::string& name, float left, std::optional<std::string> family = std::nullopt) {
    Zone z;
    z.group = "bird";
    z.cands = {{name, 0.95f}};
    z.class_name = "Aves";
    z.family = std::move(family);
    // The boxes are 0.1 wide in the strip from 0 to 0.1, so lefts that differ by 0.2 keep anchors
    // apart, while equal lefts make one cover the other.
    z.bbox = {left, 0.0f, left + 0.1f, 0.1f};
    z.confidence = 0.9f;
    // Slightly above 0.08342755, the bird margin. A test that compares the strength with an exact
    // number sets the margin itself.
    z.margin = 0.0834276f;
    return z;
}

// Only group, candidates and box are set; the other fields keep the defaults of Zone. The box
// starts at 0.5 in the second axis, clear of the strip used by anchor().
Zone other(std::vector<Cand> cands, float left) {
    Zone z;
    z.group = "bird";
    z.cands = std::move(cands);
    z.bbox = {left, 0.5f, left + 0.1f, 0.6f};
    return z;
}

} // namespace

TEST(ContextPriorRange, CoreHoldsNinetyFivePercent) {
    auto range = Range::from_counts({{10, 50}, {11, 45}, {12, 5}, {13, 0}});
    // The cell with count 0 still belongs to the range, although it can add nothing to the share.
    EXPECT_EQ(range.cells, (CellSet{10, 11, 12, 13}));
    // The total is 100, and 50 + 45 = 95 reaches the share exactly, so the core closes before key
    // 12.
    EXPECT_EQ(range.core, (CellSet{10, 11}));
    // Equal counts enter the core by increasing key, which decides who is cut off.
    auto tie = Range::from_counts({{9, 2}, {3, 2}, {20, 36}});
    // The total is 40 and 95 % of it is 38. Key 20 brings 36, then key 3 comes before key 9 and
    // completes 38, which leaves 9 outside.
    EXPECT_EQ(tie.core, (CellSet{20, 3}));
    // All counts 0: the running share never reaches 95 %, so every cell is core.
    EXPECT_EQ(Range::from_counts({{1, 0}, {2, 0}}).core, (CellSet{1, 2}));
    auto empty = Range::from_counts({});
    // An empty input must not fail on its total of 0; it gives a range with both sets empty.
    EXPECT_TRUE(empty.cells.empty() && empty.core.empty());
}

TEST(ContextPriorAnchor, Qualifies) {
    RangeMap ranges;
    ranges.ranges["Alpha one"] = one_cell(48, 2);
    ranges.ranges["Canis familiaris"] = one_cell(48, 2);
    // Both spellings get the same good range, so the name list alone decides between their two
    // cases.
    ranges.ranges["canis familiaris"] = one_cell(48, 2);
    ranges.ranges["Big range"] = cells(6001);
    ranges.ranges["Wide range"] = cells(6000);
    // This name is present with no cells, a different path from a name the map does not hold; both
    // must be refused.
    ranges.ranges["Empty range"] = Range{};
    struct Case {
        const char* what;
        void (*change)(Zone&);
        bool qualifies;
    };
    // Each refused case spoils an anchor that passes unchanged, so a wrong result points at the
    // condition named in `what`.
    static const Case cases[] = {
        {"a clean anchor", [](Zone&) {}, true},
        {"no candidates", [](Zone& z) { z.cands.clear(); }, false},
        {"doubtful", [](Zone& z) { z.doubtful = true; }, false},
        {"a species that never anchors", [](Zone& z) { z.cands[0].name = "Canis familiaris"; }, false},
        {"the list is matched exactly", [](Zone& z) { z.cands[0].name = "canis familiaris"; }, true},
        {"margin below the group's", [](Zone& z) { z.margin = 0.08f; }, false},
        {"score below 0.9", [](Zone& z) { z.cands[0].score = 0.89f; }, false},
        {"detector confidence below 0.7", [](Zone& z) { z.confidence = 0.69f; }, false},
        {"a NaN margin passes", [](Zone& z) { z.margin = std::numeric_limits<float>::quiet_NaN(); }, true},
        {"a group without margin", [](Zone& z) { z.group = "fish"; }, false},
        {"a class against its group", [](Zone& z) { z.class_name = "Mammalia"; }, false},
        {"no class passes", [](Zone& z) { z.class_name.reset(); }, true},
        {"no range", [](Zone& z) { z.cands[0].name = "Unknown species"; }, false},
        {"an empty range", [](Zone& z) { z.cands[0].name = "Empty range"; }, false},
        {"6000 cells", [](Zone& z) { z.cands[0].name = "Wide range"; }, true},
        {"6001 cells", [](Zone& z) { z.cands[0].name = "Big range"; }, false},
        {"validated skips the thresholds",
         [](Zone& z) {
             // Without the flag, the group, margin, confidence and score below would each be
             // enough to refuse the zone. The class stays "Aves" under the group "fish" and is not
             // taken as a contradiction.
             z.validated = true;
             z.group = "fish";
             z.margin = 0;
             z.confidence = 0.1f;
             z.cands[0].score = 0.2f;
         },
         true},
        {"validated but doubtful",
         [](Zone& z) {
             // Validation lifts the numeric thresholds but not the doubt flag.
             z.validated = true;
             z.doubtful = true;
         },
         false},
        {"validated with a contradicting class",
         [](Zone& z) {
             // The class test also stays in force for a validated zone, whose group is still
             // "bird" here.
             z.validated = true;
             z.class_name = "Reptilia";
         },
         false},
    };
    for (const auto& c : cases) {
        // A new zone for each case keeps one change from leaking into the next.
        Zone z = anchor("Alpha one", 0.0f);
        c.change(z);
        EXPECT_EQ(qualifies(z, ranges), c.qualifies) << c.what;
    }
    EXPECT_EQ(anchor_margin("mammal"), 0.013077856f);
    // A group without a margin is reported as nullopt and not as 0, since a margin of 0 would let
    // every score gap pass.
    EXPECT_EQ(anchor_margin("fish"), std::nullopt);
}

TEST(ContextPriorJudge, TwoAnchorsReorderAThirdAnimal) {
    RangeMap ranges;
    ranges.ranges["Alpha one"] = one_cell(48, 2);
    // One row and one column away from Alpha one, the two cores share no cell; they meet only
    // after each is widened by one cell on every side.
    ranges.ranges["Mu borealis"] = one_cell(49, 3);
    // Far outside the region, so this species loses weight, while Xi vicina at (48, 3) lies inside
    // it.
    ranges.ranges["Nu longinqua"] = one_cell(-30, 100);
    ranges.ranges["Xi vicina"] = one_cell(48, 3);
    std::vector<Zone> zones{anchor("Mu borealis", 0.0f), anchor("Alpha one", 0.2f),
                            other({{"Nu longinqua", 0.55f}, {"Xi vicina", 0.45f}}, 0.4f)};
    // A margin exactly at the bird threshold still qualifies and gives the lowest weight seen
    // here, 0.5. The comparison must therefore include equality.
    zones[0].margin = 0.08342755f;
    zones[1].margin = 0.08342755f;
    auto [context, verdicts] = judge(zones, ranges);
    ASSERT_TRUE(context);
    // The names come out sorted, although Mu borealis is the first zone.
    EXPECT_EQ(context->anchors, (std::vector<std::string>{"Alpha one", "Mu borealis"}));
    EXPECT_FLOAT_EQ(context->strength, 0.5f);
    // Alpha one widens to rows 47-49 and columns 1-3, Mu borealis to rows 48-50 and columns 2-4.
    EXPECT_EQ(context->cells, 4u); // rows 48-49 x columns 2-3
    ASSERT_EQ(verdicts.size(), 3u);
    // The verdict list has one slot per zone in input order, and the slots of the anchors
    // themselves stay empty.
    EXPECT_FALSE(verdicts[0]);
    EXPECT_FALSE(verdicts[1]);
    ASSERT_TRUE(verdicts[2]);
    // The order holds indices into the zone's own candidates: index 1, Xi vicina, now leads.
    EXPECT_EQ(verdicts[2]->order, (std::vector<std::size_t>{1, 0}));
    // A candidate outside the region is divided by 1 + strength = 1.5, then the weights are
    // normalised: 0.45 / (0.45 + 0.3667) = 0.551. The probabilities follow the new order, not the
    // input order.
    EXPECT_NEAR(verdicts[2]->probs[0], 0.45 / (0.45 + 0.55 / 1.5), 1e-6);
    EXPECT_NEAR(verdicts[2]->probs[1], 0.449, 0.001);

    // 0.6 and 0.4 come out about equal: nothing changes.
    zones[2].cands = {{"Nu longinqua", 0.6f}, {"Xi vicina", 0.4f}};
    // 0.6 / 1.5 = 0.4 only draws level with the other 0.4, and a tie does not change the leader.
    EXPECT_FALSE(judge(zones, ranges).second[2]);
}

TEST(ContextPriorJudge, NoContextCases) {
    RangeMap ranges;
    ranges.ranges["Alpha one"] = one_cell(48, 2);
    // It shares its cell with Alpha one, so the ranges agree and the common genus is what rules
    // the pair out.
    ranges.ranges["Alpha two"] = one_cell(48, 2);
    ranges.ranges["Mu borealis"] = one_cell(49, 3);
    // Its widened core meets neither of the others. One such anchor is enough to cancel the
    // context, even when two more agree.
    ranges.ranges["Omicron"] = one_cell(-40, -60);
    ranges.ranges["Pi major"] = one_cell(48, 2);
    struct Case {
        const char* what;
        std::vector<Zone> zones;
    };
    const Case cases[] = {
        {"no zone", {}},
        {"one zone", {anchor("Alpha one", 0.0f)}},
        {"anchors whose cores do not meet", {anchor("Alpha one", 0.0f), anchor("Omicron", 0.2f)}},
        {"two species of one genus", {anchor("Alpha one", 0.0f), anchor("Alpha two", 0.2f)}},
        {"two species of one family",
         {anchor("Alpha one", 0.0f, "Fam"), anchor("Mu borealis", 0.2f, "Fam")}},
        {"three anchors, one elsewhere",
         {anchor("Alpha one", 0.0f), anchor("Mu borealis", 0.2f), anchor("Omicron", 0.4f)}},
        {"an anchor covered by another one",
         {anchor("Alpha one", 0.0f), anchor("Mu borealis", 0.0f)}},
    };
    for (const auto& c : cases) {
        auto [context, verdicts] = judge(c.zones, ranges);
        EXPECT_FALSE(context) << c.what;
        // Callers can index the verdicts by zone even without a context; no zones give an empty
        // list.
        EXPECT_EQ(verdicts.size(), c.zones.size()) << c.what;
        for (const auto& v : verdicts) EXPECT_FALSE(v) << c.what;
    }
    // The same species twice: two effective anchors, one name, its dilated core as region.
    auto same = context_of({anchor("Alpha one", 0.0f), anchor("Alpha one", 0.2f)}, ranges);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->context.anchors, (std::vector<std::string>{"Alpha one"}));
    // One cell widened by one on each side is a block of 3 x 3 = 9 cells.
    EXPECT_EQ(same->context.cells, 9u);
}

TEST(ContextPriorJudge, CoveredBoxesValidatedZonesAndStrength) {
    RangeMap ranges;
    ranges.ranges["Alpha one"] = one_cell(48, 2);
    ranges.ranges["Mu borealis"] = one_cell(49, 3);
    ranges.ranges["Nu longinqua"] = one_cell(-30, 100);
    ranges.ranges["Xi vicina"] = one_cell(48, 3);
    // The split from the reorder test, known to give a verdict when nothing else prevents it, so a
    // missing verdict below comes from the box or the candidates.
    const std::vector<Cand> pair{{"Nu longinqua", 0.55f}, {"Xi vicina", 0.45f}};

    // A box 80 % or more inside an anchor's box gets no verdict; below that it can.
    for (auto [left, verdict] : {std::pair{0.1875f, false}, std::pair{0.25f, true}}) {
        std::vector<Zone> zones{anchor("Mu borealis", 0.0f), anchor("Alpha one", 0.0f), other(pair, 0.0f)};
        zones[0].bbox = {0.0f, 0.0f, 1.0f, 1.0f};
        // The second anchor stands apart from the judged box, so only the first one can cover it.
        zones[1].bbox = {2.0f, 0.0f, 3.0f, 1.0f};
        // Both boxes are 1 wide, so the covered share is 1 - left: 0.1875 gives 81.25 % and no
        // verdict, 0.25 gives 75 % and a verdict.
        zones[2].bbox = {left, 0.0f, left + 1.0f, 1.0f};
        EXPECT_EQ(judge(zones, ranges).second[2].has_value(), verdict) << left;
    }

    // A validated zone anchors with a low score and weighs 1.0; a strong margin weighs 1.0 too.
    std::vector<Zone> zones{anchor("Mu borealis", 0.0f), anchor("Alpha one", 0.2f), other(pair, 0.4f)};
    zones[1].validated = true;
    zones[1].cands[0].score = 0.1f;
    // Group and score would refuse this zone if the flag were not honoured.
    zones[1].group = "fish";
    // The other anchor weighs about 0.5, yet the result is 1.0: the weaker anchor does not pull
    // the strength down.
    EXPECT_FLOAT_EQ(context_of(zones, ranges)->context.strength, 1.0f);
    // A fresh, unvalidated anchor replaces the zone, so the next 1.0 can come only from the margin
    // of zones[0].
    zones[1] = anchor("Alpha one", 0.2f);
    zones[0].margin = 5 * 0.08342755f;
    EXPECT_FLOAT_EQ(context_of(zones, ranges)->context.strength, 1.0f);
    auto found = context_of(zones, ranges);
    // One flag per zone: the two anchors are fixed and the judged zone stays open.
    EXPECT_EQ(found->fixed, (std::vector<bool>{true, true, false}));

    // One candidate, or all scores 0: no verdict.
    zones[2].cands = {{"Xi vicina", 0.9f}};
    // A single candidate has nothing to be reordered against.
    EXPECT_FALSE(judge(zones, ranges).second[2]);
    zones[2].cands = {{"Nu longinqua", 0.0f}, {"Xi vicina", 0.0f}};
    // With every score 0 the sum used for normalising would be 0 as well.
    EXPECT_FALSE(judge(zones, ranges).second[2]);
}

TEST(ContextPriorRegion, DilationAtTheEdgesOfTheGrid) {
    RangeMap ranges;
    // Top row (179): only rows 178 and 179. Column 0: columns 359, 0 and 1.
    ranges.ranges["Alpha one"] = Range::from_counts({{179 * 361 + 0, 1}});
    // Columns 359 and 0 are neighbours across the antimeridian, although their keys lie far apart.
    ranges.ranges["Mu borealis"] = Range::from_counts({{179 * 361 + 359, 1}});
    auto found = context_of({anchor("Alpha one", 0.0f), anchor("Mu borealis", 0.2f)}, ranges);
    ASSERT_TRUE(found);
    // Column 0 widens to 359, 0 and 1, column 359 to 358, 359 and 0; they share 359 and 0. No row
    // exists above 179, which leaves two rows and four cells.
    EXPECT_EQ(found->region, (CellSet{178 * 361 + 359, 178 * 361 + 0, 179 * 361 + 359, 179 * 361 + 0}));
    // Column 360 folds onto column 0.
    ranges.ranges["Mu borealis"] = Range::from_counts({{100 * 361 + 360, 1}});
    // Column 1 widens to 0, 1 and 2. The other anchor, once folded onto column 0, widens to 359, 0
    // and 1, so the two share 0 and 1.
    ranges.ranges["Alpha one"] = Range::from_counts({{100 * 361 + 1, 1}});
    found = context_of({anchor("Alpha one", 0.0f), anchor("Mu borealis", 0.2f)}, ranges);
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->region.contains(100 * 361 + 0));
    EXPECT_TRUE(found->region.contains(100 * 361 + 1));
}
