// Test-bench grading: IoU box pairing, per-field verdicts, photo verdicts and the summary counts.
#include "core/testbench/compare.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using testbench::ObservedPhoto;
using testbench::Pairing;
using testbench::PhotoRef;
using testbench::Reference;
using testbench::Status;
using testbench::ValueMap;

// The parameters are json rather than double so that a case can give geometry as integers or text,
// not only as floating-point numbers.
ValueMap box_values(json cx, json cy, json w, json h) {
    return ValueMap{
        {"cx", std::move(cx)}, {"cy", std::move(cy)}, {"w", std::move(w)}, {"h", std::move(h)}};
}

// Boxes on one horizontal band, so that IoU is the overlap of their x-extents.
ValueMap band(double left, double right) {
    // Centre and width come from the two edges: band(0.4, 1.0) gives cx 0.7 and w 0.6. All bands
    // share cy 0.5 and h 0.2, so the height cancels out of intersection over union.
    return box_values((left + right) / 2, 0.5, right - left, 0.2);
}

// Writes the pairings in the order they were returned, as (reference,observed) with "-" for a side
// that has no box. Comparing this text therefore checks the order of the pairings as well as their
// members.
std::string describe(const std::vector<Pairing>& pairs) {
    std::string out;
    for (const auto& p : pairs) {
        out += "(";
        out += p.reference ? std::to_string(*p.reference) : "-";
        out += ",";
        out += p.observed ? std::to_string(*p.observed) : "-";
        out += ")";
    }
    return out;
}

TEST(TestbenchMatchBoxes, PairingCases) {
    struct Case {
        const char* name;
        std::vector<ValueMap> reference;
        std::vector<ValueMap> observed;
        const char* expected;
    };
    // Built complete and then stripped, so that the key is really absent instead of holding null.
    ValueMap no_h = box_values(0.5, 0.5, 0.5, 0.5);
    no_h.erase("h");
    // Pairings with an observed box come first, in observed order; unpaired reference boxes follow
    // in their own order. In "greedy by IoU" the candidates are r0-o0 at 0.9, r1-o0 at 0.7, r0-o1
    // at 0.6 and r1-o1 at 0.23. Taking 0.9 first uses up r0 and o0, and 0.23 is too low for the
    // rest. Pairing r0-o1 with r1-o0 would have matched both boxes, so the case fails if matching
    // ever maximises the number of pairs. Boxes with zero area or unusable geometry never pair,
    // not even with an identical box.
    const Case cases[] = {
        // intersection 0.125 over union 0.25: exactly one half, which qualifies
        {"iou exactly 0.5", {box_values(0.5, 0.5, 0.5, 0.5)}, {box_values(0.5, 0.5, 0.5, 0.25)}, "(0,0)"},
        {"iou just below 0.5",
         {box_values(0.5, 0.5, 0.5, 0.5)},
         {box_values(0.5, 0.5, 0.5, 0.2499)},
         "(-,0)(0,-)"},
        {"zero-size boxes", {box_values(0.5, 0.5, 0.0, 0.0)}, {box_values(0.5, 0.5, 0.0, 0.0)}, "(-,0)(0,-)"},
        {"greedy by IoU",
         {band(0.0, 1.0), band(0.0, 0.63)},
         {band(0.0, 0.9), band(0.4, 1.0)},
         "(0,0)(-,1)(1,-)"},
        {"missing h", {no_h}, {box_values(0.5, 0.5, 0.5, 0.5)}, "(-,0)(0,-)"},
        {"h as text", {box_values(0.5, 0.5, 0.5, "0.5")}, {box_values(0.5, 0.5, 0.5, 0.5)}, "(-,0)(0,-)"},
        {"empty map", {ValueMap{}}, {ValueMap{}}, "(-,0)(0,-)"},
        {"integer geometry", {box_values(0, 0, 1, 1)}, {box_values(0.0, 0.0, 1.0, 1.0)}, "(0,0)"},
        {"no reference boxes", {}, {band(0, 1), band(0, 1)}, "(-,0)(-,1)"},
        {"no observed boxes", {band(0, 1), band(0, 1)}, {}, "(0,-)(1,-)"},
        {"observed order rules",
         {band(0.5, 0.9), band(0.0, 0.4)},
         {band(0.0, 0.4), band(0.5, 0.9)},
         "(1,0)(0,1)"},
        {"equal IoU: lower reference index first",
         {band(0.0, 0.4), band(0.0, 0.4)},
         {band(0.0, 0.4)},
         "(0,0)(1,-)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describe(testbench::match_boxes(c.reference, c.observed)), c.expected) << c.name;
}

TEST(TestbenchVerdictFor, GradesByComparison) {
    // An empty optional stands for no value at all, while json(nullptr) is a value that is present
    // but null. The cases expect both to be graded alike on either side. ref_box_missing matters
    // when only an observed value exists: the status is then extra instead of unset.
    struct Case {
        const char* field;
        std::optional<json> observed;
        std::optional<json> reference;
        Status expected;
        bool ref_box_missing = false;
    };
    // Box geometry passes at a difference of 0.009 and fails at 0.011. A count needs the same
    // number type, so 3 against 3.0 fails although json's own equality accepts it. Camera texts
    // are trimmed at the ends but stay case-sensitive. The literal with escaped bytes is split
    // before "Body" because B is a hex digit and would otherwise be read as part of the escape.
    const Case cases[] = {
        {"camera", json("Body X "), json("Body X"), Status::ok},
        {"camera",
         json("\xC2\xA0"
              "Body X\xE3\x80\x80"),
         json("Body X"), Status::ok},
        {"camera", json("body x"), json("Body X"), Status::fail},
        {"camera", json(3), json(3), Status::ok}, // not texts: plain equality
        {"boxCount", json(3), json(3), Status::ok},
        {"boxCount", json(3), json(3.0), Status::fail},
        {"boxCount", json(-2), json(-2), Status::ok},
        {"cx", json(0.500), json(0.509), Status::ok},
        {"cx", json(0.500), json(0.511), Status::fail},
        {"cx", json(1), json(1.005), Status::ok}, // any number form
        {"cx", json("0.5"), json(0.5), Status::fail},
        {"focusScore", json(0.70), json(0.74), Status::ok},
        {"focusScoreLegacy", json(100.0), json(103.5), Status::fail},
        {"insectGated", json(true), json("true"), Status::fail},
        {"insectGated", json(false), json(false), Status::ok},
        {"class", json("bird"), std::nullopt, Status::unset},
        {"class", json("bird"), std::nullopt, Status::extra, true},
        {"class", json("bird"), json(nullptr), Status::unset},
        {"class", std::nullopt, json("bird"), Status::missing},
        {"class", json(nullptr), json("bird"), Status::missing},
        {"class", json(nullptr), json(nullptr), Status::absent},
        {"class", std::nullopt, std::nullopt, Status::absent, true},
        {"confidence", json(0.9), json(0.8), Status::advisory},
    };
    const testbench::Tolerances tolerances;
    for (const auto& c : cases) {
        // The lookup gives a null pointer for an unknown key, so the assertion has to come before
        // the dereference below. It ends the whole test, and later cases do not run.
        const auto* spec = testbench::field(c.field);
        ASSERT_NE(spec, nullptr) << c.field;
        const auto verdict = testbench::verdict_for(
            *spec, c.observed ? &*c.observed : nullptr, c.reference ? &*c.reference : nullptr,
            tolerances, std::nullopt, std::nullopt, c.ref_box_missing);
        // Compared as texts so that a failure prints the names of the statuses.
        EXPECT_EQ(testbench::status_text(verdict.status), testbench::status_text(c.expected))
            << c.field << " " << (c.observed ? c.observed->dump() : "none") << " vs "
            << (c.reference ? c.reference->dump() : "none");
    }
}

TEST(TestbenchVerdictFor, CopiesContextAndFlagsAdvisoryChanges) {
    const auto& confidence = *testbench::field("confidence");
    const testbench::Tolerances tolerances;
    const json a = 0.9, b = 0.8, null = nullptr;

    // Box index 2 and pairing rank 5 belong to no real box; they only have to come back unchanged
    // in the verdict.
    auto v = testbench::verdict_for(confidence, &a, &b, tolerances, 2, 5, false);
    EXPECT_EQ(v.status, Status::advisory);
    EXPECT_TRUE(v.changed);
    EXPECT_EQ(v.field, "confidence");
    EXPECT_EQ(v.label, "Confidence");
    EXPECT_EQ(v.tab, testbench::Tab::detection);
    EXPECT_EQ(v.box_index, 2u);
    EXPECT_EQ(v.pair_index, 5u);
    EXPECT_EQ(v.observed, a);
    EXPECT_EQ(v.reference, b);

    // An advisory value counts as changed only when both sides hold a value and the two differ.
    // Equal values, a null reference and an absent observation all leave the flag false.
    EXPECT_FALSE(testbench::verdict_for(confidence, &a, &a, tolerances, 0, 0, false).changed);
    EXPECT_FALSE(testbench::verdict_for(confidence, &a, &null, tolerances, 0, 0, false).changed);
    EXPECT_FALSE(testbench::verdict_for(confidence, nullptr, &b, tolerances, 0, 0, false).changed);

    // A wider tolerance from the reference loosens the grade.
    testbench::Tolerances wide;
    // The values below are 0.04 apart, which a box tolerance of 0.05 accepts.
    wide.box = 0.05;
    const json x = 0.50, y = 0.54;
    EXPECT_EQ(testbench::verdict_for(*testbench::field("w"), &x, &y, wide, 0, 0, false).status,
              Status::ok);
    EXPECT_TRUE(testbench::verdict_for(*testbench::field("w"), &x, &null, tolerances, 0, 0, false)
                    .reference.is_null());
}

TEST(TestbenchComparePhoto, BothSides) {
    PhotoRef entry;
    entry.photo = {{"camera", "Body"}, {"boxCount", 2}};
    ValueMap kept = box_values(0.5, 0.5, 0.2, 0.2);
    kept["class"] = "bird";
    kept["top1"] = "Robin";
    ValueMap lost = box_values(0.1, 0.1, 0.1, 0.1);
    lost["class"] = "mammal";
    // The box without a counterpart is put first, so the reference index (1) and the observed
    // index (0) of the matched pair differ and a mix-up of the two would show.
    entry.boxes = {lost, kept};

    ObservedPhoto observed;
    observed.key = "p.jpg";
    observed.lr_id = "42";
    observed.thumb_version = 3;
    observed.photo = {{"camera", "Body "}, {"boxCount", 1}, {"iso", "200"}};
    // Shifted by 0.005 in x: the overlap is 0.195 of a joint extent of 0.205, an IoU of about
    // 0.95, so the boxes pair, and the shift is also within the tolerance for cx.
    ValueMap seen = box_values(0.505, 0.5, 0.2, 0.2);
    seen["class"] = "bird";
    seen["top1"] = "Wren";
    seen["confidence"] = 0.9;
    observed.boxes = {seen};

    const auto verdict = testbench::compare_photo("p.jpg", &entry, &observed, {});
    EXPECT_EQ(verdict.key, "p.jpg");
    EXPECT_EQ(verdict.lr_id, "42");
    EXPECT_EQ(verdict.thumb_version, 3u);
    EXPECT_TRUE(verdict.in_observed);
    EXPECT_TRUE(verdict.in_reference);
    EXPECT_EQ(describe(verdict.box_pairs), "(1,0)(0,-)");
    // Nine photo fields plus 26 box fields for each of the two pairings. Fields without a value on
    // either side get a verdict too, so a change to the field catalogue changes these numbers.
    ASSERT_EQ(verdict.fields.size(), 9u + 2 * 26u);

    // Finds a verdict by field and pairing rank; photo fields have no rank. A miss fails the test
    // but still returns a default verdict, so the remaining checks run.
    auto find = [&](const std::string& key, std::optional<std::size_t> rank) {
        for (const auto& f : verdict.fields)
            if (f.field == key && f.pair_index == rank) return f;
        ADD_FAILURE() << key;
        return testbench::FieldVerdict{};
    };
    EXPECT_EQ(find("camera", std::nullopt).status, Status::ok);
    EXPECT_EQ(find("boxCount", std::nullopt).status, Status::fail);
    EXPECT_EQ(find("iso", std::nullopt).status, Status::unset);
    EXPECT_EQ(find("lens", std::nullopt).status, Status::absent);
    // Advisory even though neither side has a value, unlike lens, which is absent.
    EXPECT_EQ(find("capturedAt", std::nullopt).status, Status::advisory);
    EXPECT_EQ(find("cx", 0).status, Status::ok);
    EXPECT_EQ(find("cx", 0).box_index, 0u);
    EXPECT_EQ(find("top1", 0).status, Status::fail);
    EXPECT_EQ(find("class", 1).status, Status::missing);
    // Rank 1 is the reference-only pairing, so there is no observed box to point at.
    EXPECT_EQ(find("class", 1).box_index, std::nullopt);
    EXPECT_EQ(find("cx", 1).status, Status::missing);
    // fail: boxCount, top1; missing: cx, cy, w, h and class of the lost box
    EXPECT_EQ(verdict.failed, 7u);
    // Only iso counts; the observed confidence has no reference value either, but it is advisory.
    EXPECT_EQ(verdict.unset, 1u);
    // photo fields come first, then each pairing's box fields in catalogue order
    EXPECT_EQ(verdict.fields[9].field, "cx");
    EXPECT_EQ(verdict.fields[9 + 26].pair_index, 1u);
}

TEST(TestbenchComparePhoto, OneSidedPhotos) {
    PhotoRef entry;
    entry.photo = {{"camera", "Body"}};
    ValueMap reference_box = box_values(0.5, 0.5, 0.2, 0.2);
    reference_box["class"] = "bird";
    entry.boxes = {reference_box};
    // A null observation makes every reference value count as missing, and the observation's own
    // details keep their empty defaults.
    const auto only_reference = testbench::compare_photo("r", &entry, nullptr, {});
    EXPECT_FALSE(only_reference.in_observed);
    EXPECT_TRUE(only_reference.lr_id.empty());
    EXPECT_EQ(only_reference.thumb_version, 0u);
    EXPECT_EQ(describe(only_reference.box_pairs), "(0,-)");
    EXPECT_EQ(only_reference.failed, 6u); // camera, then cx, cy, w, h and class missing
    EXPECT_EQ(only_reference.unset, 0u);

    ObservedPhoto observation;
    observation.key = "o";
    observation.photo = {{"camera", "Body"}};
    ValueMap observed_box = box_values(0.5, 0.5, 0.2, 0.2);
    observed_box["class"] = "bird";
    observation.boxes = {observed_box};
    const auto only_observed = testbench::compare_photo("o", nullptr, &observation, {});
    EXPECT_FALSE(only_observed.in_reference);
    EXPECT_EQ(describe(only_observed.box_pairs), "(-,0)");
    EXPECT_EQ(only_observed.failed, 0u);
    EXPECT_EQ(only_observed.unset, 1u); // the camera; box values are extra
    std::size_t extra = 0;
    // Adds the bool as 0 or 1, which counts the extra verdicts: cx, cy, w, h and class.
    for (const auto& f : only_observed.fields) extra += f.status == Status::extra;
    EXPECT_EQ(extra, 5u);
}

TEST(TestbenchCompareAll, SummaryAndLatestObservation) {
    Reference reference("S", "folder");
    reference.photos["b"].photo = {{"camera", "Body"}};
    reference.photos["c"].photo = {{"camera", "Body"}, {"iso", "100"}};

    // Key c is observed twice with different values, and the later one must win. Grading the first
    // instead would add two failures, a wrong camera and a missing iso.
    std::vector<ObservedPhoto> observations(3);
    observations[0].key = "c";
    observations[0].photo = {{"camera", "Other"}};
    observations[1].key = "a";
    observations[1].photo = {{"iso", "200"}};
    observations[2].key = "c";
    observations[2].lr_id = "later";
    observations[2].photo = {{"camera", "Body"}, {"iso", "100"}};

    const auto comparison = testbench::compare_all(reference, observations);
    ASSERT_EQ(comparison.photos.size(), 3u);
    // Photos come out sorted by key, covering both sides, although c was observed before a.
    EXPECT_EQ(comparison.photos[0].key, "a");
    EXPECT_EQ(comparison.photos[1].key, "b");
    EXPECT_EQ(comparison.photos[2].key, "c");
    EXPECT_EQ(comparison.photos[2].lr_id, "later");

    const auto& s = comparison.summary;
    EXPECT_EQ(s.photos, 3u);
    EXPECT_EQ(s.photos_missing, 1u); // b
    EXPECT_EQ(s.photos_new, 1u);     // a
    EXPECT_EQ(s.ok, 2u);             // c: camera and iso
    EXPECT_EQ(s.failed, 1u);         // b: camera missing
    EXPECT_EQ(s.unset, 1u);          // a: iso
    // The sum of ok, failed and unset: 2 + 1 + 1. Absent and advisory fields are not part of it.
    EXPECT_EQ(s.graded, 4u);
}

} // namespace
