// A description added to a packet names the same resource as the packet's other descriptions
// (their rdf:about value), as a packet may describe only one.
#include "core/tests/support/requirements.hpp"
#include "core/tests/support/test_support.hpp"
#include "core/xmp/files.hpp"
#include "core/xmp/lineage.hpp"
#include "core/xmp/packet.hpp"

#include <gtest/gtest.h>

namespace {

using testing_support::run_command;
using testing_support::TempDir;

// Builds one-description packets that differ only in how the about attribute is spelled, runs two
// chained edits on each and compares the attribute on the descriptions those edits add.
// packet_about pastes its argument unescaped into the start tag, so a case can use single quotes,
// spaces around the equals sign, another prefix or nothing. about_attrs then pulls the attribute
// text back out of the edited packet. The second test takes the file route instead: it adds
// keywords to a sidecar on disk and lets exiftool judge the result.
std::string packet_about(std::string_view about_attr) {
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
           " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
           "  <rdf:Description " +
           std::string(about_attr) +
           "\n    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">\n"
           "   <xmp:CreatorTool>Editor 9</xmp:CreatorTool>\n"
           "  </rdf:Description>\n"
           " </rdf:RDF>\n"
           "</x:xmpmeta>\n"
           "<?xpacket end=\"w\"?>";
}

// The rdf:about attribute text of every rdf:Description start tag, in order.
std::vector<std::string> about_attrs(std::string_view packet) {
    std::vector<std::string> out;
    for (std::size_t at = packet.find("<rdf:Description"); at != std::string_view::npos;
         at = packet.find("<rdf:Description", at + 1)) {
        // The search does not stop at the end of the tag: a start tag without the exact text
        // rdf:about= yields the next description's attribute, so one must follow later in the
        // packet.
        const std::size_t about = packet.find("rdf:about=", at);
        // The name and equals sign take 10 characters, so packet[about + 10] is the opening quote,
        // single or double; the search for its twin starts one past it.
        const std::size_t close = packet.find(packet[about + 10], about + 11);
        out.emplace_back(packet.substr(about, close + 1 - about));
    }
    return out;
}

TEST(RdfAbout, NewDescriptionsTakeThePacketsValue) {
    struct Case {
        std::string about_attr, expected;
    };
    const Case cases[] = {
        {"rdf:about=\"uuid:x\"", "rdf:about=\"uuid:x\""},
        {"rdf:about='uuid:faf5bdd5-ba3d-11da-ad31-d33d75182f1b'",
         "rdf:about='uuid:faf5bdd5-ba3d-11da-ad31-d33d75182f1b'"},
        {"rdf:about = \"uuid:y\"", "rdf:about=\"uuid:y\""},
        {"rdf:about=\"\"", "rdf:about=\"\""},
        {"", "rdf:about=\"\""},
        // Older writers leave the attribute unprefixed; another prefix's "about" is not it.
        {"about='uuid:faf5bdd5-ba3d-11da-ad31-d33d75182f1b'",
         "rdf:about='uuid:faf5bdd5-ba3d-11da-ad31-d33d75182f1b'"},
        {"about = \"uuid:z\"", "rdf:about=\"uuid:z\""},
        {"xmp:about=\"uuid:w\"", "rdf:about=\"\""},
    };
    for (const Case& c : cases) {
        std::string p = xmp::edit_lineage_in_packet(packet_about(c.about_attr), false,
                                                    {"Birds", "Ardeidae", "Ardea cinerea"}, "");
        p = xmp::set_text_field_in_packet(p, "photoshop:Headline", xmp::PHOTOSHOP_NS_DECL,
                                          std::string("Heron"));
        const auto abouts = about_attrs(p);
        // The original description plus at least two added ones; without this floor the loop below
        // could pass without comparing anything.
        ASSERT_GE(abouts.size(), 3u) << p;
        // Index 0 is the original description, which keeps its own spelling and may have no
        // rdf:about= to find.
        for (std::size_t i = 1; i < abouts.size(); ++i)
            EXPECT_EQ(abouts[i], c.expected) << c.about_attr << "\n" << p;
    }
}

TEST(RdfAbout, ExiftoolSeesOneAboutAfterAKeywordIsAdded) {
    WRENLO_REQUIRE(testing_support::missing_tool("exiftool"));
    TempDir dir;
    const auto sidecar = dir / "heron.xmp";
    testing_support::write_file(sidecar, packet_about("rdf:about=\"uuid:x\""));
    ASSERT_TRUE(xmp::add_keywords(sidecar, {"Birds", "Ardeidae", "Ardea cinerea"}));
    // Standard error is merged in, so a complaint about rdf:about is caught on either stream.
    const auto out =
        run_command("exiftool -validate -warning -a -Subject '" + sidecar.string() + "' 2>&1");
    EXPECT_EQ(out.out.find("rdf:about"), std::string::npos) << out.out;
    // Shows that exiftool really read the keywords, so the missing complaint above means
    // something.
    EXPECT_NE(out.out.find("Ardea cinerea"), std::string::npos) << out.out;
}

} // namespace
