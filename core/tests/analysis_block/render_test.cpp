// The own Analysis block: rendering, placing it in a packet and extracting it again.
#include "core/analysis_block/analysis_block.hpp"

#include "core/xmp/analysis.hpp"
#include "core/xmp/packet.hpp"

#include <gtest/gtest.h>

namespace analysis_block {
namespace {

// Checks the exact text that render() produces for a document, and how that text is put into an
// XMP packet, replaced, removed and read back. The sample document pairs one richly filled
// detection with one that has little more than an id and a status, so both written and omitted
// elements are covered. The packet tests use render() as the reference, which makes the literal
// layout test the base the others stand on.
TaxonRecord magpie() {
    TaxonRecord t;
    t.scientific_name = "Pica pica";
    t.rank = "species";
    t.vernacular = Vernacular{"fr", "Pie bavarde"};
    t.kingdom = "Animalia";
    t.class_name = "Aves";
    t.family = "Corvidae";
    t.genus = "Pica";
    t.specific_epithet = "pica";
    t.taxon_id = "gbif:5739";
    t.external_ids = {"inat:8318", "ebird:eurmag1"};
    t.confidence = 0.91234f;
    return t;
}

// Tests that need a variation change their own copy. area_frame is left at its default, which the
// layout test expects as "oriented".
AnalysisDoc sample_doc() {
    AnalysisDoc doc;
    doc.photo_id = "p-1";
    doc.app_version = "1.2.3";
    doc.detector_model = "detector 2";
    // Deliberately higher than the two records below, so that DetectionCount (3) and WrittenCount
    // (2) cannot be mixed up unnoticed.
    doc.detection_count = 3;
    doc.species_summary = "Pica pica";
    DetectionRecord d;
    d.detection_id = "d-1";
    d.status = DetectionStatus::validated;
    d.x = 0.1f;
    d.y = 0.25f;
    d.w = 0.5f;
    d.h = 0.125f;
    // Has more digits than are written: confidences and area values are rendered with four
    // decimals, so this becomes 0.8765.
    d.detection_confidence = 0.87654f;
    d.focus_label = "sharp";
    d.taxa = {magpie()};
    // Confidence, focus label and taxa stay unset and their elements are left out. The area is
    // still written, as four 0.0000 values.
    DetectionRecord bare;
    bare.detection_id = "d-2";
    bare.status = DetectionStatus::rejected;
    doc.detections = {d, bare};
    return doc;
}

// The comparison covers whitespace too. The first line has no indentation and the last has three
// spaces but no newline, because the packet code supplies the line break and indentation in front
// of the block. The dwc namespace is declared on the block itself, while the rdf and wrenlo
// prefixes have to be bound by the surrounding packet.
TEST(AnalysisBlock, RenderLayout) {
    const std::string expected =
        "<wrenlo:Analysis rdf:parseType=\"Resource\" xmlns:dwc=\"http://rs.tdwg.org/dwc/terms/\">\n"
        "    <wrenlo:SchemaVersion>1.0</wrenlo:SchemaVersion>\n"
        "    <wrenlo:PhotoId>p-1</wrenlo:PhotoId>\n"
        "    <wrenlo:AppVersion>1.2.3</wrenlo:AppVersion>\n"
        "    <wrenlo:DetectorModel>detector 2</wrenlo:DetectorModel>\n"
        "    <wrenlo:AreaFrame>oriented</wrenlo:AreaFrame>\n"
        "    <wrenlo:DetectionCount>3</wrenlo:DetectionCount>\n"
        "    <wrenlo:WrittenCount>2</wrenlo:WrittenCount>\n"
        "    <wrenlo:SpeciesSummary>Pica pica</wrenlo:SpeciesSummary>\n"
        "    <wrenlo:Detections>\n"
        "      <rdf:Bag>\n"
        "        <rdf:li rdf:parseType=\"Resource\">\n"
        "        <wrenlo:DetectionId>d-1</wrenlo:DetectionId>\n"
        "        <wrenlo:Status>validated</wrenlo:Status>\n"
        "        <wrenlo:Area rdf:parseType=\"Resource\"><wrenlo:X>0.1000</wrenlo:X>"
        "<wrenlo:Y>0.2500</wrenlo:Y><wrenlo:W>0.5000</wrenlo:W><wrenlo:H>0.1250</wrenlo:H>"
        "</wrenlo:Area>\n"
        "        <wrenlo:DetectionConfidence>0.8765</wrenlo:DetectionConfidence>\n"
        "        <wrenlo:FocusLabel>sharp</wrenlo:FocusLabel>\n"
        "        <wrenlo:Taxa>\n"
        "          <rdf:Bag>\n"
        "            <rdf:li rdf:parseType=\"Resource\">\n"
        "              <dwc:scientificName>Pica pica</dwc:scientificName>\n"
        "              <dwc:taxonRank>species</dwc:taxonRank>\n"
        "              <dwc:vernacularName><rdf:Alt><rdf:li xml:lang=\"x-default\">Pie bavarde"
        "</rdf:li><rdf:li xml:lang=\"fr\">Pie bavarde</rdf:li></rdf:Alt></dwc:vernacularName>\n"
        "              <dwc:kingdom>Animalia</dwc:kingdom>\n"
        "              <dwc:class>Aves</dwc:class>\n"
        "              <dwc:family>Corvidae</dwc:family>\n"
        "              <dwc:genus>Pica</dwc:genus>\n"
        "              <dwc:specificEpithet>pica</dwc:specificEpithet>\n"
        "              <wrenlo:TaxonId>gbif:5739</wrenlo:TaxonId>\n"
        "              <wrenlo:ExternalIds><rdf:Bag><rdf:li>inat:8318</rdf:li>"
        "<rdf:li>ebird:eurmag1</rdf:li></rdf:Bag></wrenlo:ExternalIds>\n"
        "              <wrenlo:Confidence>0.9123</wrenlo:Confidence>\n"
        "            </rdf:li>\n"
        "          </rdf:Bag>\n"
        "        </wrenlo:Taxa>\n"
        "        </rdf:li>\n"
        "        <rdf:li rdf:parseType=\"Resource\">\n"
        "        <wrenlo:DetectionId>d-2</wrenlo:DetectionId>\n"
        "        <wrenlo:Status>rejected</wrenlo:Status>\n"
        "        <wrenlo:Area rdf:parseType=\"Resource\"><wrenlo:X>0.0000</wrenlo:X>"
        "<wrenlo:Y>0.0000</wrenlo:Y><wrenlo:W>0.0000</wrenlo:W><wrenlo:H>0.0000</wrenlo:H>"
        "</wrenlo:Area>\n"
        "        </rdf:li>\n"
        "      </rdf:Bag>\n"
        "    </wrenlo:Detections>\n"
        "   </wrenlo:Analysis>";
    EXPECT_EQ(render(sample_doc(), "wrenlo"), expected);
}

// Each part looks for a fragment instead of the whole text, so that one rule at a time is checked.
TEST(AnalysisBlock, RenderVariants) {
    AnalysisDoc empty;
    empty.app_version = "1";
    empty.detection_count = 4;
    empty.area_frame = "raw";
    // The prefix is a parameter, so every tag of the block's own vocabulary must follow it. The
    // count of 4 is taken from the document, the written count of 0 from its empty list.
    const std::string no_detections = render(empty, "zz");
    EXPECT_NE(no_detections.find("<zz:DetectionCount>4</zz:DetectionCount>\n"
                                 "    <zz:WrittenCount>0</zz:WrittenCount>"),
              std::string::npos);
    EXPECT_NE(no_detections.find("<zz:AreaFrame>raw</zz:AreaFrame>"), std::string::npos);
    // The plural matters: "DetectionCount" does not contain "Detections", so this fails only if
    // the list element is written for an empty list.
    EXPECT_EQ(no_detections.find("Detections"), std::string::npos);

    struct Case {
        std::string lang;
        std::string expected_alt;
    };
    // The name is always written as x-default, then once more under its language. With an empty
    // language or "x-default" the second entry is dropped, which avoids an empty or repeated
    // xml:lang.
    static const Case cases[] = {
        {"", "<rdf:Alt><rdf:li xml:lang=\"x-default\">N</rdf:li></rdf:Alt>"},
        {"x-default", "<rdf:Alt><rdf:li xml:lang=\"x-default\">N</rdf:li></rdf:Alt>"},
        {"de", "<rdf:Alt><rdf:li xml:lang=\"x-default\">N</rdf:li><rdf:li "
               "xml:lang=\"de\">N</rdf:li></rdf:Alt>"},
    };
    for (const Case& c : cases) {
        AnalysisDoc doc = sample_doc();
        doc.detections[0].taxa[0].vernacular = Vernacular{c.lang, "N"};
        EXPECT_NE(render(doc, "wrenlo").find(c.expected_alt), std::string::npos) << c.lang;
    }

    AnalysisDoc escaped = sample_doc();
    escaped.detections[0].taxa[0].scientific_name = "A & <B>";
    escaped.detections[0].taxa[0].external_ids.clear();
    const std::string text = render(escaped, "wrenlo");
    // Each special character is escaped exactly once; escaping the ampersand after the brackets
    // would give "&amp;lt;B&amp;gt;".
    EXPECT_NE(text.find("<dwc:scientificName>A &amp; &lt;B&gt;</dwc:scientificName>"),
              std::string::npos);
    // An empty identifier list removes the whole element instead of leaving an empty bag.
    EXPECT_EQ(text.find("ExternalIds"), std::string::npos);
}

TEST(AnalysisBlock, PlaceAndExtract) {
    const AnalysisDoc doc = sample_doc();
    const std::string once = xmp::set_analysis_in_packet(xmp::empty_packet(), doc);
    const std::string twice = xmp::set_analysis_in_packet(once, doc);
    // Placing the same document again must replace the block, not add a second one, and leave
    // every other byte as it was.
    EXPECT_EQ(once, twice);
    // Extraction returns exactly the rendered bytes, without the indentation put in front of the
    // block.
    EXPECT_EQ(xmp::analysis_block_in_packet(once), render(doc, "wrenlo"));
    // The block's parent element carries the namespace declaration that its prefix depends on.
    EXPECT_NE(once.find("<rdf:Description rdf:about=\"\" " + xmp::wrenlo_ns_decl("wrenlo") +
                        ">\n   <wrenlo:Analysis "),
              std::string::npos);

    AnalysisDoc changed = doc;
    changed.detections.pop_back();
    const std::string updated = xmp::set_analysis_in_packet(once, changed);
    // The new block is shorter than the old one, so leftovers of the previous text would show up
    // here. DetectionCount stays 3 while WrittenCount drops to 1.
    EXPECT_EQ(xmp::analysis_block_in_packet(updated), render(changed, "wrenlo"));

    // Passing no document deletes the block. On a packet that has none, the same call returns the
    // input unchanged.
    const std::string removed = xmp::set_analysis_in_packet(once, std::nullopt);
    EXPECT_EQ(xmp::analysis_block_in_packet(removed), std::nullopt);
    EXPECT_EQ(xmp::set_analysis_in_packet(xmp::empty_packet(), std::nullopt), xmp::empty_packet());

    // Binds the same namespace URI to another prefix before the block is placed. XML identifies a
    // namespace by its URI, so the block has to adopt "zz".
    const std::string zz = xmp::set_tag_in_packet(
        xmp::empty_packet(), "zz:Other", "xmlns:zz=\"" + std::string(xmp::WRENLO_NS_URI) + "\"",
        "<zz:Other>1</zz:Other>");
    const std::string in_zz = xmp::set_analysis_in_packet(zz, doc);
    EXPECT_EQ(xmp::analysis_block_in_packet(in_zz), render(doc, "zz"));
    // Rules out a second binding of the namespace, or a tag still written with the default prefix.
    EXPECT_EQ(in_zz.find("wrenlo:"), std::string::npos);
}

} // namespace
} // namespace analysis_block
