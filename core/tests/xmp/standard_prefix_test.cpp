// Packets that bind standard namespaces to other prefixes (older programs write "xap" for the XMP
// basic namespace): their properties are read, and edited in place, under the packet's prefix.
#include "core/tests/support/requirements.hpp"
#include "core/tests/support/test_support.hpp"
#include "core/xmp/files.hpp"
#include "core/xmp/iim.hpp"
#include "core/xmp/lineage.hpp"
#include "core/xmp/packet.hpp"
#include "core/xmp/ratings.hpp"

#include <gtest/gtest.h>

namespace {

using testing_support::run_command;
using testing_support::TempDir;

// As an older image editor wrote it: "xap" attributes, and Dublin Core under "pdc" in single
// quotes.
const std::string kOldPacket =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"3.1.1-111\">\n"
    " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    "  <rdf:Description rdf:about=\"\"\n"
    "    xmlns:xap=\"http://ns.adobe.com/xap/1.0/\"\n"
    "   xap:CreatorTool=\"Editor 9\"\n"
    "   xap:Rating=\"4\"\n"
    "   xap:Label=\"Red\"/>\n"
    "  <rdf:Description rdf:about=\"\"\n"
    "    xmlns:pdc='http://purl.org/dc/elements/1.1/'>\n"
    "   <pdc:subject>\n"
    "    <rdf:Bag>\n"
    "     <rdf:li>heron</rdf:li>\n"
    "    </rdf:Bag>\n"
    "   </pdc:subject>\n"
    "   <pdc:title>\n"
    "    <rdf:Alt>\n"
    "     <rdf:li xml:lang=\"x-default\">Grey heron</rdf:li>\n"
    "    </rdf:Alt>\n"
    "   </pdc:title>\n"
    "  </rdf:Description>\n"
    " </rdf:RDF>\n"
    "</x:xmpmeta>\n"
    "<?xpacket end=\"w\"?>";

// Advances by one character after each match, so overlapping matches count too. The tests pass
// names without a prefix, so a second copy of a property is counted whichever prefix it was
// written under.
std::size_t count_of(std::string_view text, std::string_view needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string_view::npos;
         at = text.find(needle, at + 1))
        ++n;
    return n;
}

// Rating and label are attributes under xap, while keywords and title are elements under pdc, so
// one packet covers both forms of a property and both quote styles of a namespace declaration.
TEST(StandardPrefix, PropertiesAreReadUnderThePacketsPrefix) {
    const xmp::RatingLabel rl = xmp::parse_rating_label(kOldPacket);
    EXPECT_EQ(rl.rating, 4);
    EXPECT_EQ(rl.label, "Red");
    EXPECT_EQ(xmp::parse_keywords_in_packet(kOldPacket), std::vector<std::string>{"heron"});
    const iptc::IimFields iim = xmp::iim_fields_from_packet(kOldPacket);
    EXPECT_EQ(iim.title, "Grey heron");
    EXPECT_EQ(iim.keywords, std::vector<std::string>{"heron"});
}

// The edits are chained: each works on the packet the previous one returned, so a duplicate or
// stray prefix left by an early step is still there for the later checks.
TEST(StandardPrefix, SettersEditTheExistingPropertyInsteadOfAddingASecond) {
    std::string p = xmp::set_text_field_in_packet(kOldPacket, "xmp:Rating", xmp::XMP_NS_DECL, "2");
    // The old packet has one Rating attribute; a second one added under xmp would make this 2 or
    // more.
    EXPECT_EQ(count_of(p, "Rating"), 1u) << p;
    EXPECT_NE(p.find("xap:Rating=\"2\""), std::string::npos) << p;
    EXPECT_EQ(xmp::parse_rating_label(p).rating, 2);

    p = xmp::set_keywords_in_packet(p, {"heron", "egret"});
    // The needle leaves out the prefix, so a second subject element under dc would raise the count
    // from 2 to 4.
    EXPECT_EQ(count_of(p, "subject>"), 2u) << p; // one start and one end tag
    EXPECT_EQ(xmp::parse_keywords_in_packet(p), (std::vector<std::string>{"heron", "egret"}));

    p = xmp::set_lang_alt_in_packet(p, "dc:title", xmp::DC_NS_DECL, "x-default", "Little egret");
    EXPECT_EQ(count_of(p, "title>"), 2u) << p;
    EXPECT_EQ(xmp::read_lang_alt_in_packet(p, "dc:title", "x-default"), "Little egret");

    // A property of a bound namespace that the packet lacks is added under its prefix too.
    p = xmp::stamp_if_changed(std::nullopt, p);
    // The date is stamped although no earlier packet was given to compare with, and as an element,
    // unlike the attributes the old packet uses for this namespace.
    EXPECT_NE(p.find("<xap:MetadataDate>"), std::string::npos) << p;
    // The closing bracket right after the declaration matters: in the old packet a line break
    // follows it, so this match can only come from a newly added description.
    EXPECT_NE(p.find("xmlns:xap=\"http://ns.adobe.com/xap/1.0/\">"), std::string::npos) << p;
    // The packet's own xmpmeta and xmptk do not contain this text because no colon follows their
    // xmp, so any hit would be a property written under the usual prefix.
    EXPECT_EQ(p.find("xmp:"), std::string::npos) << p;

    // Removal finds it as well.
    p = xmp::set_text_field_in_packet(p, "xmp:Label", xmp::XMP_NS_DECL, std::nullopt);
    EXPECT_EQ(p.find("Label"), std::string::npos) << p;
}

TEST(StandardPrefix, UsualPrefixWinsWhenBothAreBound) {
    // A packet that already holds both spellings keeps being edited under the usual one.
    std::string p = kOldPacket;
    // The search text includes the leading space, so the new description goes in at the start of
    // the closing tag's line. The packet then holds the rating twice, 4 under xap and 1 under xmp.
    p.insert(p.find(" </rdf:RDF>"), "  <rdf:Description rdf:about=\"\" "
                                    "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">\n"
                                    "   <xmp:Rating>1</xmp:Rating>\n  </rdf:Description>\n");
    const std::string edited =
        xmp::set_text_field_in_packet(p, "xmp:Rating", xmp::XMP_NS_DECL, "3");
    // Only the xmp value moves, from 1 to 3; the xap attribute must still read 4.
    EXPECT_NE(edited.find("<xmp:Rating>3</xmp:Rating>"), std::string::npos) << edited;
    EXPECT_NE(edited.find("xap:Rating=\"4\""), std::string::npos) << edited;
}

TEST(StandardPrefix, ExiftoolSeesOneRatingAfterAnEdit) {
    WRENLO_REQUIRE(testing_support::missing_tool("exiftool"));
    TempDir dir;
    const auto path = dir / "old.xmp";
    const std::string edited =
        xmp::set_text_field_in_packet(kOldPacket, "xmp:Rating", xmp::XMP_NS_DECL, "2");
    testing_support::write_file(path, edited);
    // The -a option makes exiftool print duplicate tags as well, so a second rating would add
    // another line to the output.
    const auto out =
        run_command("exiftool -validate -warning -a -n -Rating '" + path.string() + "' 2>&1");
    EXPECT_EQ(out.out.find("Duplicate"), std::string::npos) << out.out;
    // Standard error is part of this text, so a warning that names Rating would also push the
    // count above one.
    EXPECT_EQ(count_of(out.out, "Rating"), 1u) << out.out;
    EXPECT_NE(out.out.find(": 2"), std::string::npos) << out.out;
}

} // namespace
