// A sidecar written with the packet editors reads back with the same values in other XMP readers.
#include "core/tests/support/requirements.hpp"
#include "core/tests/support/test_support.hpp"
#include "core/xmp/analysis.hpp"
#include "core/xmp/gps.hpp"
#include "core/xmp/iim.hpp"
#include "core/xmp/lineage.hpp"
#include "core/xmp/packet.hpp"
#include "core/xmp/written.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using testing_support::run_command;
using testing_support::TempDir;

// In an attribute a bare quote would end the value, and an XML parser turns a bare line break or
// tab into a space. These characters come back intact when they are written as character
// references.
const std::string kHeadline = "Say \"hi\"\n& <go>\tnow";
const std::string kDescription = "Line one\nLine two & more";

// A sidecar built only through the editors, with every kind of value they write.
std::string interop_packet() {
    // Each editor takes the whole packet and returns an edited copy, so the result is assigned
    // back every time; an unassigned call would lose its edit.
    std::string p = xmp::empty_packet();
    // An attribute-form property, as other programs write them, so its escaping is exercised.
    const std::size_t rdf_end = p.find("</rdf:RDF>");
    // The insertion point is the closing RDF tag, so the empty packet has to contain that exact
    // text; otherwise insert throws std::out_of_range.
    p.insert(rdf_end, "<rdf:Description rdf:about=\"\" " + std::string(xmp::PHOTOSHOP_NS_DECL) +
                          " photoshop:Headline=\"draft\"/>\n ");
    // This has to overwrite "draft" where it stands, because a second Headline in element form
    // would leave the property defined twice.
    p = xmp::set_text_field_in_packet(p, "photoshop:Headline", xmp::PHOTOSHOP_NS_DECL, kHeadline);
    p = xmp::set_lang_alt_in_packet(p, "dc:title", xmp::DC_NS_DECL, "x-default",
                                    "Magpie & <friends>");
    // The French title joins the same language alternative and must leave the x-default entry in
    // place; both readers look for the two.
    p = xmp::set_lang_alt_in_packet(p, "dc:title", xmp::DC_NS_DECL, "fr", "Pie \"bavarde\"");
    p = xmp::set_lang_alt_in_packet(p, "dc:description", xmp::DC_NS_DECL, "x-default",
                                    kDescription);
    // With false the lineage is added. Its last segment, "Pica pica", also becomes a flat keyword
    // and a recorded leaf.
    p = xmp::edit_lineage_in_packet(p, false, {"Wrenlo", "Birds", "Corvidae", "Pica pica"}, "");
    iptc::IimFields iim;
    iim.country = "France";
    iim.keywords = {"Mine"};
    // The import comes after the lineage edit and has to merge with it: the subject is expected as
    // "Pica pica" followed by "Mine".
    p = xmp::import_iim_into_packet(p, iim);
    p = xmp::set_text_field_in_packet(p, "xmp:Rating", xmp::XMP_NS_DECL, "4");
    p = xmp::set_text_field_in_packet(p, "xmp:Label", xmp::XMP_NS_DECL, "Red");
    // Coordinates are stored as degrees, decimal minutes and a hemisphere letter: 0.8566 * 60 =
    // 51.396 gives "48,51.396000N". For the longitude the sign turns into the letter, so -2.3522
    // gives "2,21.132000W".
    p = xmp::set_text_field_in_packet(p, "exif:GPSLatitude", xmp::EXIF_NS_DECL,
                                      xmp::xmp_gps_coord(48.8566, xmp::CoordAxis::lat));
    p = xmp::set_text_field_in_packet(p, "exif:GPSLongitude", xmp::EXIF_NS_DECL,
                                      xmp::xmp_gps_coord(-2.3522, xmp::CoordAxis::lon));

    xmp::WrittenField written;
    written.field = "title";
    written.value = "Magpie & <friends>";
    written.mode = xmp::WriteMode::replace();
    written.written_at = "@1700000000Z";
    written.run_id = "run-1";
    p = xmp::set_written_in_packet(p, {written});

    analysis_block::AnalysisDoc doc;
    doc.app_version = "1.0";
    doc.detection_count = 1;
    analysis_block::DetectionRecord d;
    d.detection_id = "d1";
    d.status = analysis_block::DetectionStatus::validated;
    d.x = 0.1f;
    d.y = 0.2f;
    d.w = 0.3f;
    d.h = 0.4f;
    analysis_block::TaxonRecord t;
    t.scientific_name = "Pica pica";
    t.rank = "species";
    t.vernacular = analysis_block::Vernacular{"fr", "Pie"};
    t.external_ids = {"gbif:1"};
    d.taxa = {t};
    doc.detections = {d};
    return xmp::set_analysis_in_packet(p, doc);
}

// Accepts a list property whether the tool prints it as an array or, for a single item, as a plain
// string. Any other JSON type gives an empty list, which then fails the comparison.
std::vector<std::string> as_list(const nlohmann::json& value) {
    if (value.is_array()) return value.get<std::vector<std::string>>();
    if (value.is_string()) return {value.get<std::string>()};
    return {};
}

TEST(XmpInterop, ExiftoolReadsTheSameValues) {
    WRENLO_REQUIRE(testing_support::missing_tool("exiftool"));
    TempDir dir;
    const auto path = dir / "photo.xmp";
    const std::string packet = interop_packet();
    testing_support::write_file(path, packet);

    // -n prints raw numbers, so rating and coordinates compare as numbers, and -struct keeps
    // nested structures nested. Error output is merged in so that a failed assertion shows it.
    const auto out = run_command("exiftool -j -n -struct '" + path.string() + "' 2>&1");
    ASSERT_EQ(out.exit_code, 0) << out.out;
    // With exceptions off, unparsable output becomes a discarded value that is not an array, so
    // the next assertion prints the raw text.
    const auto parsed = nlohmann::json::parse(out.out, nullptr, false);
    ASSERT_TRUE(parsed.is_array() && parsed.size() == 1) << out.out;
    const nlohmann::json& j = parsed[0];
    EXPECT_FALSE(j.contains("Warning")) << out.out;
    EXPECT_EQ(j.value("Headline", ""), kHeadline);
    EXPECT_EQ(j.value("Title", ""), "Magpie & <friends>");
    EXPECT_EQ(j.value("Title-fr", ""), "Pie \"bavarde\"");
    EXPECT_EQ(j.value("Description", ""), kDescription);
    EXPECT_EQ(as_list(j["Subject"]), (std::vector<std::string>{"Pica pica", "Mine"}));
    EXPECT_EQ(as_list(j["HierarchicalSubject"]),
              (std::vector<std::string>{"Wrenlo|Birds|Corvidae|Pica pica"}));
    EXPECT_EQ(j.value("Country", ""), "France");
    EXPECT_EQ(j.value("Rating", -1), 4);
    EXPECT_EQ(j.value("Label", ""), "Red");
    // -n gives signed decimal degrees. Six decimals of a minute resolve to about 2e-8 degrees,
    // well inside the tolerance.
    EXPECT_NEAR(j.value("GPSLatitude", 0.0), 48.8566, 1e-6);
    EXPECT_NEAR(j.value("GPSLongitude", 0.0), -2.3522, 1e-6);

    // The application's own properties come back as structures with the same values.
    EXPECT_EQ(as_list(j["LineageLeaves"]), (std::vector<std::string>{"Pica pica"}));
    const nlohmann::json written = j["Written"];
    ASSERT_TRUE(written.is_array() && written.size() == 1) << out.out;
    EXPECT_EQ(written[0].value("Field", ""), "title");
    EXPECT_EQ(written[0].value("Value", ""), "Magpie & <friends>");
    EXPECT_EQ(written[0].value("Mode", ""), "replace");
    const nlohmann::json analysis = j["Analysis"];
    ASSERT_TRUE(analysis.is_object()) << out.out;
    EXPECT_EQ(analysis["Detections"][0].value("DetectionId", ""), "d1");
    // 0.3f widened to double is about 0.300000012, which is off by more than 1e-9. The check
    // therefore passes when the packet holds the short decimal form.
    EXPECT_NEAR(analysis["Detections"][0]["Area"].value("W", 0.0), 0.3, 1e-9);
}

TEST(XmpInterop, Exiv2ReadsTheSameValues) {
    WRENLO_REQUIRE(testing_support::missing_tool("exiv2"));
    TempDir dir;
    const auto path = dir / "photo.xmp";
    testing_support::write_file(path, interop_packet());

    // Reads one property as bare text. Just the one line break that ends the output is dropped, so
    // breaks inside a value, as in the headline, still count. The exit code is not examined; a
    // failed run shows up as a text mismatch.
    const auto value = [&](const std::string& key) {
        auto out = run_command("exiv2 -q -K " + key + " -Pv '" + path.string() + "' 2>&1");
        if (out.out.ends_with('\n')) out.out.pop_back();
        return out.out;
    };
    EXPECT_EQ(value("Xmp.photoshop.Headline"), kHeadline);
    EXPECT_EQ(value("Xmp.dc.title"),
              "lang=\"x-default\" Magpie & <friends>, lang=\"fr\" Pie \"bavarde\"");
    EXPECT_EQ(value("Xmp.dc.description"), "lang=\"x-default\" " + kDescription);
    EXPECT_EQ(value("Xmp.dc.subject"), "Pica pica, Mine");
    EXPECT_EQ(value("Xmp.lr.hierarchicalSubject"), "Wrenlo|Birds|Corvidae|Pica pica");
    EXPECT_EQ(value("Xmp.photoshop.Country"), "France");
    EXPECT_EQ(value("Xmp.xmp.Rating"), "4");
    EXPECT_EQ(value("Xmp.xmp.Label"), "Red");
    EXPECT_EQ(value("Xmp.exif.GPSLatitude"), "48,51.396000N");
    EXPECT_EQ(value("Xmp.exif.GPSLongitude"), "2,21.132000W");
    EXPECT_EQ(value("Xmp.wrenlo.LineageLeaves"), "Pica pica");
}

} // namespace
