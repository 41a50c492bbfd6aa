// Keyword lineages: hierarchical paths, their flat leaves and the own record of added leaves.
#include "core/xmp/lineage.hpp"

#include "core/tests/support/test_support.hpp"
#include "core/xmp/packet.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Strings = std::vector<std::string>;

// Segments run from the root to the leaf, and the last one is what the flat keyword lists receive.
const xmp::Lineage kMagpieLineage = {"Wrenlo", "Birds", "Corvidae", "Pica pica"};

// A packet with the given paths and flat keywords (and recorded leaves when any).
std::string packet_with(const Strings& paths, const Strings& flat, const Strings& leaves = {}) {
    std::string p = xmp::empty_packet();
    // An empty list adds no property at all, so a case can start with some of the three lists
    // absent. Writing them directly also allows combinations that do not match each other, which
    // the reconcile case relies on.
    if (!paths.empty()) {
        p = xmp::set_tag_in_packet(p, "lr:hierarchicalSubject", xmp::LR_NS_DECL,
                                   xmp::hierarchical_subject_block(paths));
    }
    if (!flat.empty()) p = xmp::set_keywords_in_packet(p, flat);
    if (!leaves.empty()) {
        // The prefix in the tag name and the one in the namespace declaration must agree, or the
        // element would use an undeclared prefix.
        p = xmp::set_tag_in_packet(p, "wrenlo:LineageLeaves", xmp::wrenlo_ns_decl("wrenlo"),
                                   xmp::bag_block("wrenlo:LineageLeaves", leaves));
    }
    return p;
}

// The three lists one edit has to keep in step, gathered so that a case can check them together
// after a single call.
struct State {
    Strings paths, flat, leaves;
};

State state_of(const std::string& packet) {
    return {xmp::hierarchical_paths_in_packet(packet), xmp::parse_keywords_in_packet(packet),
            xmp::lineage_leaves_in_packet(packet)};
}

TEST(XmpLineage, PathHelpers) {
    EXPECT_EQ(xmp::leaf_path(kMagpieLineage), "Wrenlo|Birds|Corvidae|Pica pica");
    struct Case {
        std::string a, b;
        bool expected;
    };
    // An ancestor must be a strict prefix that ends right before a separator, compared with case.
    // "A|B" fails for "A|BC" because the next character is "C", and a path is not its own
    // ancestor. The empty path follows the same rule: it precedes "|x", which starts with a
    // separator, but not "x".
    static const Case cases[] = {
        {"A|B", "A|B|C", true},  {"A", "A|B", true}, {"A|B", "A|BC", false}, {"A|B", "A|B", false},
        {"a|b", "A|B|C", false}, {"", "|x", true},   {"", "x", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(xmp::is_ancestor_path(c.a, c.b), c.expected) << c.a;

    const std::string packet = packet_with({"A|B", "X|Y|Z", "P|Q|R", "Solo"}, {});
    // One path is returned, split into segments: the deepest, and the first of them on a tie.
    // "X|Y|Z" and "P|Q|R" both have three segments, so the earlier one wins over the two shorter
    // paths.
    EXPECT_THAT(xmp::parse_hierarchical_subject(packet), ElementsAre("X", "Y", "Z"));
    EXPECT_THAT(xmp::parse_hierarchical_subject(xmp::empty_packet()), IsEmpty());

    // A segment holding "|" reads back as two segments.
    const std::string one =
        xmp::set_hierarchical_subject_in_packet(xmp::empty_packet(), {"Root", "a|b", ""});
    // The trailing empty segment survives as well: the stored text is "Root|a|b|", and splitting
    // it yields an empty string at the end.
    EXPECT_THAT(xmp::parse_hierarchical_subject(one), ElementsAre("Root", "a", "b", ""));
    // Setting a lineage replaces all four existing paths instead of joining them, and setting an
    // empty one clears the property.
    const std::string replaced = xmp::set_hierarchical_subject_in_packet(packet, {"Only"});
    EXPECT_THAT(xmp::hierarchical_paths_in_packet(replaced), ElementsAre("Only"));
    EXPECT_THAT(
        xmp::hierarchical_paths_in_packet(xmp::set_hierarchical_subject_in_packet(packet, {})),
        IsEmpty());

    testing_support::TempDir dir;
    testing_support::write_file(dir / "s.xmp", packet);
    EXPECT_THAT(xmp::read_hierarchical_keywords(dir / "s.xmp"), ElementsAre("X", "Y", "Z"));
    // A sidecar that does not exist reads as having no keywords and is not an error.
    EXPECT_THAT(xmp::read_hierarchical_keywords(dir / "none.xmp"), IsEmpty());
}

TEST(XmpLineage, FreshLineagePacketStructure) {
    const std::string packet = xmp::fresh_lineage_packet(kMagpieLineage);
    const std::string uri(xmp::WRENLO_NS_URI);
    const std::string start = xmp::empty_packet();
    // The expected text is the empty packet split at the closing RDF tag, with three blocks
    // between the halves. Each block ends in a line break and one space, which restores the indent
    // for whatever follows it. The 10 added further down is the length of "</rdf:RDF>", which the
    // expected text spells out itself.
    const std::size_t rdf_end = start.find("</rdf:RDF>");
    EXPECT_EQ(
        packet,
        start.substr(0, rdf_end) +
            "<rdf:Description rdf:about=\"\" xmlns:lr=\"http://ns.adobe.com/lightroom/1.0/\">\n"
            "   <lr:hierarchicalSubject>\n    <rdf:Bag>\n"
            "     <rdf:li>Wrenlo|Birds|Corvidae|Pica pica</rdf:li>\n"
            "    </rdf:Bag>\n   </lr:hierarchicalSubject>\n  </rdf:Description>\n "
            "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
            "   <dc:subject>\n    <rdf:Bag>\n     <rdf:li>Pica pica</rdf:li>\n"
            "    </rdf:Bag>\n   </dc:subject>\n  </rdf:Description>\n "
            "<rdf:Description rdf:about=\"\" xmlns:wrenlo=\"" +
            uri +
            "\">\n"
            "   <wrenlo:LineageLeaves>\n    <rdf:Bag>\n     <rdf:li>Pica pica</rdf:li>\n"
            "    </rdf:Bag>\n   </wrenlo:LineageLeaves>\n  </rdf:Description>\n "
            "</rdf:RDF>" +
            start.substr(rdf_end + 10));
}

TEST(XmpLineage, DcSubjectPacket) {
    // Here every segment becomes a flat keyword, not just the leaf, and no leaf record is written.
    // The ampersand has to be escaped in both bags. The bytes in the begin attribute are the UTF-8
    // byte order mark, which an XMP packet header carries to show its encoding.
    const std::string packet = xmp::dc_subject_packet({"Wrenlo", "Birds", "Pica & co"});
    EXPECT_EQ(packet,
              "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
              "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
              " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
              "  <rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
              "xmlns:lr=\"http://ns.adobe.com/lightroom/1.0/\">\n"
              "   <dc:subject>\n    <rdf:Bag>\n     <rdf:li>Wrenlo</rdf:li>\n"
              "     <rdf:li>Birds</rdf:li>\n     <rdf:li>Pica &amp; co</rdf:li>\n"
              "    </rdf:Bag>\n   </dc:subject>\n"
              "   <lr:hierarchicalSubject>\n    <rdf:Bag>\n"
              "     <rdf:li>Wrenlo|Birds|Pica &amp; co</rdf:li>\n    </rdf:Bag>\n"
              "   </lr:hierarchicalSubject>\n"
              "  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>\n");
}

TEST(XmpLineage, AddingReplacesAncestorsAndRecordsTheLeaf) {
    // "Wrenlo|Birds|Corvidae" is an ancestor of the new path and adds nothing beside it, so it
    // goes. "Nature|Park" and its keyword belong to another branch and keep their places ahead of
    // the additions.
    const std::string genus = packet_with({"Nature|Park", "Wrenlo|Birds|Corvidae"}, {"Park"});
    const State added = state_of(xmp::edit_lineage_in_packet(genus, false, kMagpieLineage, ""));
    EXPECT_THAT(added.paths, ElementsAre("Nature|Park", "Wrenlo|Birds|Corvidae|Pica pica"));
    EXPECT_THAT(added.flat, ElementsAre("Park", "Pica pica"));
    EXPECT_THAT(added.leaves, ElementsAre("Pica pica"));
}

TEST(XmpLineage, AddingAgainInOtherCaseMovesThePath) {
    const std::string first =
        xmp::edit_lineage_in_packet(packet_with({"Other|X"}, {"X"}), false, kMagpieLineage, "");
    // Rebuilt with the magpie path first, so that a move to the end becomes visible; in the result
    // of the first edit it already stands last.
    const std::string flipped = packet_with({"Wrenlo|Birds|Corvidae|Pica pica", "Other|X"},
                                            state_of(first).flat, {"Pica pica"});

    // Only upper segments change case: the path moves to the end, flat bags stay.
    const std::string upper = xmp::edit_lineage_in_packet(
        flipped, false, {"WRENLO", "birds", "Corvidae", "Pica pica"}, "");
    State s = state_of(upper);
    EXPECT_THAT(s.paths, ElementsAre("Other|X", "WRENLO|birds|Corvidae|Pica pica"));
    EXPECT_THAT(s.flat, ElementsAre("X", "Pica pica"));
    EXPECT_THAT(s.leaves, ElementsAre("Pica pica"));

    // The leaf changes case: the old leaf leaves both bags, the new one joins them.
    const std::string leaf = xmp::edit_lineage_in_packet(
        flipped, false, {"Wrenlo", "Birds", "Corvidae", "PICA PICA"}, "");
    // Paths are matched without regard to case here, otherwise both spellings would remain. The
    // old leaf may leave the flat keywords because the record lists it as added by an earlier
    // edit.
    s = state_of(leaf);
    EXPECT_THAT(s.paths, ElementsAre("Other|X", "Wrenlo|Birds|Corvidae|PICA PICA"));
    EXPECT_THAT(s.flat, ElementsAre("X", "PICA PICA"));
    EXPECT_THAT(s.leaves, ElementsAre("PICA PICA"));
}

TEST(XmpLineage, PhotographersOwnKeywordIsNeverRecorded) {
    // The keyword is present before the lineage is added, so the edit finds nothing to add and
    // records no leaf. That missing record is what later tells a removal to leave the keyword
    // alone.
    const std::string mine = packet_with({}, {"Pica pica"});
    const std::string added = xmp::edit_lineage_in_packet(mine, false, kMagpieLineage, "");
    EXPECT_THAT(xmp::lineage_leaves_in_packet(added), IsEmpty());
    EXPECT_THAT(xmp::parse_keywords_in_packet(added), ElementsAre("Pica pica"));

    const State removed = state_of(xmp::edit_lineage_in_packet(added, true, kMagpieLineage, "Wrenlo"));
    EXPECT_THAT(removed.paths, IsEmpty());
    EXPECT_THAT(removed.flat, ElementsAre("Pica pica"));

    // With the root keyword among the flat keywords, the lineage's flat keywords go too.
    const std::string rooted =
        packet_with({xmp::leaf_path(kMagpieLineage)}, {"Wrenlo", "Pica pica", "Mine"});
    // No leaves are recorded in this packet, yet "Pica pica" goes: the root keyword in the flat
    // list is enough to treat the lineage's segments there as part of it. "Mine" is not a segment
    // and stays.
    const State gone = state_of(xmp::edit_lineage_in_packet(rooted, true, kMagpieLineage, "Wrenlo"));
    EXPECT_THAT(gone.flat, ElementsAre("Mine"));
}

TEST(XmpLineage, RemovingUnderTheRoot) {
    // The addition already drops "wrenlo|birds|corvidae", an ancestor once case is ignored, which
    // leaves four paths for the removals below.
    const std::string packet = xmp::edit_lineage_in_packet(
        packet_with({"Nature|Birds", "Birds", "wrenlo|birds|corvidae", "Wrenlo|Mammals|Vulpes"},
                    {"Birds", "Vulpes"}),
        false, kMagpieLineage, "");
    // The root is trimmed before use. The bare path "Birds" goes because it is a segment of the
    // lineage, while "Nature|Birds" stays because it starts under another root.
    const State s = state_of(xmp::edit_lineage_in_packet(packet, true, kMagpieLineage, "  Wrenlo "));
    EXPECT_THAT(s.paths, ElementsAre("Nature|Birds", "Wrenlo|Mammals|Vulpes"));
    // "dc:subject" does not hold the root keyword: only the recorded leaf leaves it.
    EXPECT_THAT(s.flat, ElementsAre("Birds", "Vulpes"));
    EXPECT_THAT(s.leaves, IsEmpty());

    // An empty lineage removes nothing; an empty root reaches every path.
    EXPECT_THAT(state_of(xmp::edit_lineage_in_packet(packet, true, {}, "Wrenlo")).paths,
                ElementsAre("Nature|Birds", "Birds", "Wrenlo|Mammals|Vulpes",
                            "Wrenlo|Birds|Corvidae|Pica pica"));
    // Without a root, "Nature|Birds" goes too, since it ends in a segment of the lineage. The
    // magpie path has "Birds" in the middle and is kept.
    EXPECT_THAT(state_of(xmp::edit_lineage_in_packet(packet, true, {"x", "Birds"}, "")).paths,
                ElementsAre("Wrenlo|Mammals|Vulpes", "Wrenlo|Birds|Corvidae|Pica pica"));
}

TEST(XmpLineage, SetLineagesReplacesEverythingUnderTheRoot) {
    const std::string packet = xmp::edit_lineage_in_packet(
        packet_with({"Wrenlo", "Nature|Birds", "Wrenlo|Mammals"}, {"Mine"}), false, kMagpieLineage, "");
    // No lineages means a plain clear of everything under the root. The recorded leaf "Pica pica"
    // goes with its path, while "Mine" was never recorded and remains.
    const State cleared = state_of(xmp::set_lineages_in_packet(packet, {}, "Wrenlo"));
    EXPECT_THAT(cleared.paths, ElementsAre("Nature|Birds"));
    EXPECT_THAT(cleared.flat, ElementsAre("Mine"));
    EXPECT_THAT(cleared.leaves, IsEmpty());

    // An empty root puts every existing path in reach, so just the given lineages remain, in the
    // order given. The empty lineage in the middle adds no path and no leaf. "Me" is recorded
    // although "Keep|Me" was there before, because it was not yet a flat keyword.
    const State replaced =
        state_of(xmp::set_lineages_in_packet(packet_with({"Nature|Birds", "nature", "Keep|Me"}, {}),
                                             {{"Nature", "Birds", "Tit"}, {}, {"Keep", "Me"}}, ""));
    EXPECT_THAT(replaced.paths, ElementsAre("Nature|Birds|Tit", "Keep|Me"));
    EXPECT_THAT(replaced.flat, ElementsAre("Tit", "Me"));
    EXPECT_THAT(replaced.leaves, ElementsAre("Tit", "Me"));
}

TEST(XmpLineage, RewriteThroughTheCallersRules) {
    const std::string packet =
        packet_with({"Wrenlo|Birds|Pica pica"}, {"Pica pica"}, {"Pica pica"});
    std::vector<std::string> seen_paths;
    std::string seen_root;
    // Returns the paths untouched and notes what it was handed. The root arrives as a view, so it
    // is copied into a string that can be checked after the call.
    const xmp::RewritePaths same = [&](const Strings& paths, const std::vector<xmp::Lineage>&,
                                       std::string_view root) {
        seen_paths = paths;
        seen_root = std::string(root);
        return paths;
    };
    // The callback alone decides the paths: a lineage is passed in, yet with unchanged paths and
    // matching bags the packet must come back identical byte for byte.
    EXPECT_EQ(xmp::rewrite_lineages_in_packet(packet, {kMagpieLineage}, "Wrenlo", same), packet);
    EXPECT_THAT(seen_paths, ElementsAre("Wrenlo|Birds|Pica pica"));
    EXPECT_EQ(seen_root, "Wrenlo");

    const xmp::RewritePaths to_lineages =
        [](const Strings&, const std::vector<xmp::Lineage>& lineages, std::string_view) {
            Strings out;
            for (const auto& l : lineages)
                out.push_back(xmp::leaf_path(l));
            return out;
        };
    // The path gains a level but ends in the same leaf, so both keyword lists stay as they were,
    // without a duplicate.
    const State s =
        state_of(xmp::rewrite_lineages_in_packet(packet, {kMagpieLineage}, "Wrenlo", to_lineages));
    EXPECT_THAT(s.paths, ElementsAre("Wrenlo|Birds|Corvidae|Pica pica"));
    EXPECT_THAT(s.flat, ElementsAre("Pica pica"));
    EXPECT_THAT(s.leaves, ElementsAre("Pica pica"));
}

TEST(XmpLineage, ReconcileRestoresADeletedLeafAndDropsOrphans) {
    // Two mismatches at once: "Pica pica" has a path and a record but is missing from the flat
    // keywords, and "Gone" is recorded and flat although no path ends in it. The first is put back
    // at the end of the list, the second leaves both lists.
    const std::string packet =
        packet_with({"Wrenlo|Birds|Pica pica"}, {"Mine", "Gone"}, {"Pica pica", "Gone"});
    const std::string out = xmp::reconcile_lineage_leaves_in_packet(packet);
    const State s = state_of(out);
    EXPECT_THAT(s.flat, ElementsAre("Mine", "Pica pica"));
    EXPECT_THAT(s.leaves, ElementsAre("Pica pica"));
    // Already in step: nothing is rewritten.
    EXPECT_EQ(xmp::reconcile_lineage_leaves_in_packet(out), out);
    // A new leaf that no path carries is ignored.
    EXPECT_EQ(xmp::reconcile_lineage_leaves(out, {"Stray", ""}), out);
}

TEST(XmpLineage, OwnBagFollowsTheDeclaredPrefix) {
    const std::string uri(xmp::WRENLO_NS_URI);
    // A namespace is identified by its URI, so a bag under "zz" is the same property as one under
    // the usual prefix.
    const std::string packet =
        xmp::set_tag_in_packet(xmp::empty_packet(), "zz:LineageLeaves", "xmlns:zz=\"" + uri + "\"",
                               xmp::bag_block("zz:LineageLeaves", {"Old"}));
    // "Old" has no path that carries it, so the edit drops it from the record while adding "Tit".
    const std::string out = xmp::edit_lineage_in_packet(packet, false, {"Wrenlo", "Tit"}, "");
    EXPECT_THAT(xmp::lineage_leaves_in_packet(out), ElementsAre("Tit"));
    EXPECT_NE(out.find("<zz:LineageLeaves>"), std::string::npos);
    // A second bag under the default prefix would define the property twice. The path text
    // "Wrenlo|Tit" cannot match this search, as it has a capital and no colon.
    EXPECT_EQ(out.find("wrenlo:"), std::string::npos);
}

} // namespace
