// Fitting the Analysis block into the packet budget, and the JSON form of a taxon.
#include "core/analysis_block/analysis_block.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

namespace analysis_block {
namespace {

// Checks how compact() shrinks a document until its rendered block fits beside the rest of the
// packet, and how a taxon converts to JSON. Small builders make documents with known detections. A
// test then trims a copy by hand to the result it wants, and base_fitting() turns the rendered
// size of that copy into the base length that leaves exactly this much room. The result of
// compact() is compared with the copy or with the ids that should survive.
TaxonRecord taxon(std::string name) {
    TaxonRecord t;
    t.scientific_name = std::move(name);
    t.rank = "species";
    t.external_ids = {"id:1", "id:2"};
    return t;
}

// Taxa are named T0, T1 and so on, so a shortened list shows which entries stayed. Passing 0 gives
// a detection without taxa.
DetectionRecord detection(std::string id, DetectionStatus status, std::optional<float> conf,
                          int taxa = 1) {
    DetectionRecord d;
    d.detection_id = std::move(id);
    d.status = status;
    d.detection_confidence = conf;
    for (int i = 0; i < taxa; ++i)
        d.taxa.push_back(taxon(fmt::format("T{}", i)));
    return d;
}

AnalysisDoc doc_of(std::vector<DetectionRecord> detections) {
    AnalysisDoc doc;
    doc.app_version = "1";
    // The count is read before the vector is moved from; after the move its size could no longer
    // be relied on.
    doc.detection_count = detections.size();
    doc.detections = std::move(detections);
    return doc;
}

// Ids come out in document order, so comparing them also checks that the survivors were not
// reordered.
std::vector<std::string> ids(const AnalysisDoc& doc) {
    std::vector<std::string> out;
    for (const auto& d : doc.detections)
        out.push_back(d.detection_id);
    return out;
}

// The base length at which `target` is exactly the largest rendering that fits.
std::size_t base_fitting(const AnalysisDoc& target) {
    // The prefix must be the one later passed to compact(), because it is repeated in the tags and
    // changes the size. The subtraction is unsigned, so the target has to render to no more than
    // PACKET_BUDGET bytes.
    return PACKET_BUDGET - render(target, "wrenlo").size();
}

using S = DetectionStatus;

TEST(AnalysisCompact, FittingDocumentIsKeptWhole) {
    const AnalysisDoc doc =
        doc_of({detection("v", S::validated, 0.9f, 3), detection("r", S::rejected, 0.2f, 2)});
    EXPECT_EQ(compact(doc, "wrenlo", 400), doc);
    // With zero bytes to spare the document still counts as fitting, so the limit is inclusive.
    EXPECT_EQ(compact(doc, "wrenlo", base_fitting(doc)), doc);
}

TEST(AnalysisCompact, ExtraTaxaGoFirst) {
    const AnalysisDoc doc =
        doc_of({detection("v", S::validated, 0.9f, 3), detection("r", S::rejected, 0.2f, 3),
                detection("n", S::best_match, 0.5f, 0)});
    AnalysisDoc one_taxon = doc;
    for (auto& d : one_taxon.detections) {
        // Without the guard, resize(1) would append a default taxon to "n" and the target would no
        // longer be a trimmed copy of the input.
        if (!d.taxa.empty()) d.taxa.resize(1);
    }
    EXPECT_EQ(compact(doc, "wrenlo", base_fitting(one_taxon)), one_taxon);
}

// Rejected detections go first, whatever their confidence, then best matches from the lowest
// confidence up. V stays to the end although its 0.1 is the lowest value here.
TEST(AnalysisCompact, DetectionsLeaveInOrderOfSacrifice) {
    const AnalysisDoc doc =
        doc_of({detection("V", S::validated, 0.1f), detection("A", S::rejected, 0.99f),
                detection("M9", S::best_match, 0.9f), detection("B", S::rejected, 0.99f),
                detection("M4", S::best_match, 0.4f)});
    struct Case {
        std::vector<std::string> fitting;
        std::vector<std::string> expected;
    };
    static const Case cases[] = {
        {{"V", "M9", "M4"}, {"V", "M9", "M4"}},
        {{"V", "M9"}, {"V", "M9"}},
        {{"V"}, {"V"}},
    };
    for (const Case& c : cases) {
        AnalysisDoc target = doc;
        // Erasing leaves detection_count at 5, as compact() does, so both sides render the same
        // count and the size matches to the byte.
        std::erase_if(target.detections, [&](const DetectionRecord& d) {
            return std::find(c.fitting.begin(), c.fitting.end(), d.detection_id) == c.fitting.end();
        });
        const AnalysisDoc out = compact(doc, "wrenlo", base_fitting(target));
        EXPECT_EQ(ids(out), c.expected);
        EXPECT_EQ(out.detection_count, 5u);
    }

    // One byte short of the A+B removal needs one more victim.
    AnalysisDoc without_ab = doc;
    without_ab.detections = {doc.detections[0], doc.detections[2], doc.detections[4]};
    // A base one byte longer leaves one byte too little for V, M9 and M4. M4 (0.4) goes before M9
    // (0.9).
    EXPECT_EQ(ids(compact(doc, "wrenlo", base_fitting(without_ab) + 1)),
              (std::vector<std::string>{"V", "M9"}));
}

TEST(AnalysisCompact, BestMatchTiesAndMissingConfidence) {
    const AnalysisDoc ties =
        doc_of({detection("t1", S::best_match, 0.5f), detection("t2", S::best_match, 0.5f)});
    AnalysisDoc one = ties;
    one.detections.pop_back();
    // The target holds t1 but serves just for its length, which equals that of t2. On equal
    // confidence the earlier detection is dropped, so t2 remains.
    EXPECT_EQ(ids(compact(ties, "wrenlo", base_fitting(one))), (std::vector<std::string>{"t2"}));

    const AnalysisDoc absent = doc_of(
        {detection("low", S::best_match, 0.1f), detection("none", S::best_match, std::nullopt)});
    AnalysisDoc kept = absent;
    kept.detections.pop_back();
    // A missing confidence ranks below 0.1, so "none" leaves before "low".
    EXPECT_EQ(ids(compact(absent, "wrenlo", base_fitting(kept))),
              (std::vector<std::string>{"low"}));
}

TEST(AnalysisCompact, OnlyValidatedLoseTheirIdentifiers) {
    const AnalysisDoc doc =
        doc_of({detection("a", S::validated, 0.9f, 2), detection("b", S::validated, 0.8f, 1)});
    // The base uses up the whole budget, so no block can fit. Validated detections are still kept,
    // each cut to one taxon without identifiers; a caller can therefore get back a document that
    // exceeds the budget.
    const AnalysisDoc out = compact(doc, "wrenlo", PACKET_BUDGET);
    EXPECT_EQ(ids(out), (std::vector<std::string>{"a", "b"}));
    for (const auto& d : out.detections) {
        ASSERT_EQ(d.taxa.size(), 1u);
        EXPECT_TRUE(d.taxa[0].external_ids.empty());
    }
}

TEST(TaxonJson, EveryKeyPresentInAlphabeticalOrder) {
    TaxonRecord bare;
    bare.scientific_name = "Pica pica";
    bare.rank = "species";
    // nlohmann::json sorts object keys by default. Unset fields appear as null, while an empty
    // identifier list stays an array.
    const nlohmann::json j = bare;
    EXPECT_EQ(j.dump(),
              "{\"class\":null,\"confidence\":null,\"externalIds\":[],\"family\":null,"
              "\"genus\":null,\"infraspecificEpithet\":null,\"kingdom\":null,\"order\":null,"
              "\"phylum\":null,\"rank\":\"species\",\"scientificName\":\"Pica pica\","
              "\"specificEpithet\":null,\"taxonId\":null,\"vernacular\":null}");

    TaxonRecord full = bare;
    full.vernacular = Vernacular{"fr", "Pie"};
    full.class_name = "Aves";
    full.external_ids = {"a", "b"};
    full.confidence = 0.9f;
    const nlohmann::json f = full;
    EXPECT_EQ(f["vernacular"].dump(), "{\"lang\":\"fr\",\"name\":\"Pie\"}");
    EXPECT_EQ(f["class"], "Aves");
    EXPECT_EQ(f["externalIds"].dump(), "[\"a\",\"b\"]");
    // 0.9f widened to double would print as 0.8999999761581421, so the conversion has to shorten
    // the number first.
    EXPECT_EQ(f["confidence"].dump(), "0.9");

    full.confidence = std::nanf("");
    // is_null() looks at the stored value, not at the dumped text, so the conversion itself must
    // turn NaN into null.
    EXPECT_TRUE(nlohmann::json(full)["confidence"].is_null());
}

} // namespace
} // namespace analysis_block
