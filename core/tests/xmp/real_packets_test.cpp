// Packets written by other programs: values read as those programs meant them, and edits leave the
// rest of the packet as it was.
#include "core/tests/support/requirements.hpp"
#include "core/tests/support/test_support.hpp"
#include "core/xmp/gps.hpp"
#include "core/xmp/iim.hpp"
#include "core/xmp/lineage.hpp"
#include "core/xmp/packet.hpp"
#include "core/xmp/ratings.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using ::testing::ElementsAre;
using testing_support::testdata_dir;

// The packet of a shared real file; check `missing_packet` first.
std::optional<std::string> read_fixture(const std::string& relative) {
    // An absent file gives nullopt instead of reaching read_file.
    const auto path = testdata_dir() / "photos" / relative;
    if (!std::filesystem::exists(path)) return std::nullopt;
    return testing_support::read_file(path);
}

// The photos prefix must match the one in read_fixture, or the check and the read would look at
// different files.
std::optional<std::string> missing_packet(const std::string& relative) {
    return testing_support::missing_testdata(std::filesystem::path("photos") / relative);
}

// The text holds a real line feed before the second sentence, which the packet may spell as a
// character reference; the rewrite test below depends on it coming back as this one character.
const std::string kBonTonDescription =
    "Do you know your lesson?: Tailored ensembles imagined by Jeanne Lanvin (Sais-tu ta "
    "le\xC3\xA7on?: "
    "Costumes tailleur de fantaisie de Jeanne Lanvin), Plate 46 from Gazette du Bon Ton, Volume 2, "
    "No. 5, May 1914\nJeanne Lanvin (French fashion designer, 1867-1946); Pierre Brissaud (French "
    "illustrator, 1885-1964)\nink on paper (photomechanical lithograph) with hand-applied color "
    "(pochoir), 25.4 x 19.1 cm (width)";

TEST(XmpRealPackets, ValuesMatchWhatTheWritersMeant) {
    struct Case {
        std::string file;
        // nullopt here is an expectation too: the field must come back unset, not as an empty
        // string.
        std::optional<std::string> title, description, headline, country;
        std::size_t keyword_count;
        std::optional<int32_t> rating;
        std::optional<xmp::LatLon> gps;
    };
    // The literal for Lübeck is split after its last hex escape because b, e and c are hex digits
    // and would otherwise be read as part of that escape.
    const Case cases[] = {
        {"sidecar/IMG_5910.xmp", "Squirrel at berkely", "Squirrel at berkely", std::nullopt,
         "United States", 3, 3, std::nullopt},
        {"xmp/xmp-MunchSP1919.xml", "Self-Portrait after Influenza",
         "Edvard Munch (1863-1944), 1919, oil on carboard, 60 x 90 cm, Museum f\xC3\xBCr Kunst und "
         "Kulturgeschichte der Hansestadt L\xC3\xBC"
         "beck",
         std::nullopt, "Germany", 6, 4, xmp::LatLon{53.8620351, 10.68917775}},
        {"BonTonARTSTORplusIPTC.xmp", "Do you know your lesson?", kBonTonDescription,
         "Do you know your lesson?: Tailored ensembles imagined by Jeanne Lanvin", std::nullopt, 14,
         3, std::nullopt}, // its rating is written "xap:Rating
    };
    for (const Case& c : cases) {
        WRENLO_REQUIRE(missing_packet(c.file));
        const auto packet = read_fixture(c.file);
        ASSERT_TRUE(packet) << c.file;
        const iptc::IimFields fields = xmp::iim_fields_from_packet(*packet);
        EXPECT_EQ(fields.title, c.title) << c.file;
        EXPECT_EQ(fields.description, c.description) << c.file;
        EXPECT_EQ(fields.headline, c.headline) << c.file;
        EXPECT_EQ(fields.country, c.country) << c.file;
        EXPECT_EQ(fields.keywords.size(), c.keyword_count) << c.file;
        EXPECT_EQ(xmp::parse_rating_label(*packet).rating, c.rating) << c.file;
        const auto gps = xmp::parse_gps_in_packet(*packet);
        // Asserting that both sides agree on presence lets the block below dereference c.gps once
        // gps is known to be set.
        ASSERT_EQ(gps.has_value(), c.gps.has_value()) << c.file;
        if (gps) {
            // A tolerance of 1e-7 degrees is about one centimetre of latitude, enough to absorb
            // rounding when the packet's coordinates are converted to decimal degrees.
            EXPECT_NEAR(gps->latitude, c.gps->latitude, 1e-7);
            EXPECT_NEAR(gps->longitude, c.gps->longitude, 1e-7);
        }
        // Each fixture has at least a title and keywords, so it must not be taken for an empty
        // packet.
        EXPECT_FALSE(xmp::packet_carries_no_property(*packet)) << c.file;
    }
}

TEST(XmpRealPackets, EditsLeaveOtherBytesAlone) {
    WRENLO_REQUIRE(missing_packet("sidecar/IMG_5910.xmp"));
    const auto packet = read_fixture("sidecar/IMG_5910.xmp");
    ASSERT_TRUE(packet);

    // An attribute is rewritten where it stands.
    std::string expected = *packet;
    // 33 is the length of the whole attribute text: 17 for the name, 1 for the equals sign, 13 for
    // the value and 2 for the quotes. If the fixture lacked this text, find would give npos and
    // replace would throw.
    expected.replace(expected.find("photoshop:Country=\"United States\""), 33,
                     "photoshop:Country=\"France\"");
    // Comparing whole packets also rules out side effects such as a stamped date or changed
    // whitespace.
    EXPECT_EQ(xmp::set_text_field_in_packet(*packet, "photoshop:Country", xmp::PHOTOSHOP_NS_DECL,
                                            "France"),
              expected);

    // A new property only adds a description before the end of rdf:RDF.
    const std::string labelled =
        xmp::set_text_field_in_packet(*packet, "xmp:Label", xmp::XMP_NS_DECL, "Red");
    // Everything before this offset must open the result and everything from it on must close it,
    // which leaves the closing tag as the one place where text may have been inserted.
    const std::size_t rdf_end = packet->find("</rdf:RDF>");
    EXPECT_TRUE(labelled.starts_with(packet->substr(0, rdf_end)));
    EXPECT_TRUE(labelled.ends_with(packet->substr(rdf_end)));
    // The label is stored as written, Red, while color_label_of gives the lower-case colour name.
    EXPECT_EQ(xmp::color_label_of(xmp::parse_rating_label(labelled).label), "red");

    // A lineage joins the photographer's paths and keywords.
    const std::string tagged =
        xmp::edit_lineage_in_packet(*packet, false, {"Wrenlo", "Mammals", "Sciurus niger"}, "");
    // The new path is the lineage joined with vertical bars and comes after the three existing
    // entries, whose order is kept.
    EXPECT_THAT(
        xmp::hierarchical_paths_in_packet(tagged),
        ElementsAre("Alvin the Squirrel", "Berkley", "USA", "Wrenlo|Mammals|Sciurus niger"));
    // Only the last name of the lineage becomes a plain keyword; Wrenlo and Mammals appear in the
    // path alone.
    EXPECT_THAT(xmp::parse_keywords_in_packet(tagged),
                ElementsAre("Alvin the Squirrel", "Berkley", "USA", "Sciurus niger"));
    // The photographer's single-level entries do not count as lineages, so just the added leaf is
    // reported.
    EXPECT_THAT(xmp::lineage_leaves_in_packet(tagged), ElementsAre("Sciurus niger"));
    // Passing true removes the lineage that false added. The checks below expect both traces of
    // it, the leaf keyword and the path, to go while the three original entries stay.
    const std::string untagged =
        xmp::edit_lineage_in_packet(tagged, true, {"Wrenlo", "Mammals", "Sciurus niger"}, "Wrenlo");
    EXPECT_THAT(xmp::parse_keywords_in_packet(untagged),
                ElementsAre("Alvin the Squirrel", "Berkley", "USA"));
    EXPECT_THAT(xmp::hierarchical_paths_in_packet(untagged),
                ElementsAre("Alvin the Squirrel", "Berkley", "USA"));
    EXPECT_TRUE(xmp::lineage_leaves_in_packet(untagged).empty());
}

// Character references written by another program must not turn into literal text that the next
// write escapes again.
TEST(XmpRealPackets, CharacterReferencesSurviveARewrite) {
    WRENLO_REQUIRE(missing_packet("BonTonARTSTORplusIPTC.xmp"));
    const auto packet = read_fixture("BonTonARTSTORplusIPTC.xmp");
    ASSERT_TRUE(packet);
    const auto description = xmp::read_lang_alt_in_packet(*packet, "dc:description", "x-default");
    // Besides checking the decoded text, this assertion guarantees that description holds a value
    // before it is dereferenced for the rewrite.
    ASSERT_EQ(description, kBonTonDescription);

    const std::string rewritten = xmp::set_lang_alt_in_packet(
        *packet, "dc:description", xmp::DC_NS_DECL, "x-default", *description);
    EXPECT_EQ(xmp::read_lang_alt_in_packet(rewritten, "dc:description", "x-default"),
              kBonTonDescription);
    // This is what double escaping would leave: if the reader returned the reference &#xA; as five
    // literal characters, the writer would escape its ampersand and produce &amp;#xA;.
    EXPECT_EQ(rewritten.find("&amp;#xA;"), std::string::npos);
    // Importing the IPTC fields that came out of the packet changes nothing.
    EXPECT_EQ(xmp::import_iim_into_packet(*packet, xmp::iim_fields_from_packet(*packet)), *packet);

    // Required only at this point, so the checks above, which need no outside tool, have already
    // run.
    WRENLO_REQUIRE(testing_support::missing_tool("exiftool"));
    testing_support::TempDir dir;
    testing_support::write_file(dir / "rewritten.xmp", rewritten);
    // JSON output escapes the line feed inside the value, so the description can be compared
    // exactly after parsing.
    const auto out = testing_support::run_command("exiftool -j -XMP:Description '" +
                                                  (dir / "rewritten.xmp").string() + "'");
    // With exceptions turned off, bad output gives a discarded value; it is not an array, so the
    // next assertion fails and prints what exiftool said.
    const auto parsed = nlohmann::json::parse(out.out, nullptr, false);
    ASSERT_TRUE(parsed.is_array()) << out.out;
    // exiftool returns one object per file, hence index 0. A missing Description falls back to an
    // empty string and shows up as a mismatch.
    EXPECT_EQ(parsed[0].value("Description", ""), kBonTonDescription);
}

} // namespace
