// The own Written records: reading, merging and writing them back in the packet.
#include "core/xmp/written.hpp"

#include "core/tests/support/test_support.hpp"
#include "core/xmp/packet.hpp"

#include <gtest/gtest.h>

namespace {

// Builds records in memory, writes them into XMP packets and compares both the exact text and the
// records parsed back. The helper supplies a complete record with fixed mode, time and run, so
// each test changes just the members it is about. Some packets come from the writer itself and
// others are handwritten in a different layout, which shows that reading is more lenient than
// writing. The last test works on a plain list, with no packet involved.
xmp::WrittenField record(std::string field, std::string value) {
    xmp::WrittenField r;
    r.field = std::move(field);
    r.value = std::move(value);
    r.mode = xmp::WriteMode::replace();
    r.written_at = "@1700000000Z";
    r.run_id = "run-1";
    return r;
}

// Mode names match by exact case: "replace" is a known kind, while "Replace" and the empty text
// become `other`. The text must come back unchanged even for `other`, so that a mode this code
// does not know survives a rewrite.
TEST(XmpWritten, ModesKeepTheirText) {
    struct Case {
        std::string text;
        xmp::WriteMode::Kind kind;
    };
    static const Case cases[] = {
        {"fillIfEmpty", xmp::WriteMode::Kind::fill_if_empty},
        {"replace", xmp::WriteMode::Kind::replace},
        {"append", xmp::WriteMode::Kind::append},
        {"Replace", xmp::WriteMode::Kind::other},
        {"", xmp::WriteMode::Kind::other},
    };
    for (const Case& c : cases) {
        const xmp::WriteMode mode = xmp::WriteMode::from_text(c.text);
        EXPECT_EQ(mode.kind(), c.kind) << c.text;
        EXPECT_EQ(mode.text(), c.text);
    }
}

TEST(XmpWritten, BlockLayoutAndRoundTrip) {
    // This record fills both optional members, has a value that needs XML escaping and carries a
    // mode text of no known kind; the second record leaves the optional members out. Together they
    // cover each line the block can contain.
    xmp::WrittenField full = record("title", "A & <B>");
    full.lang = "fr";
    full.template_id = "tpl-7";
    full.mode = xmp::WriteMode::from_text("Replace");
    const std::vector<xmp::WrittenField> records = {full, record("keywords", "x")};

    const std::string uri(xmp::WRENLO_NS_URI);
    const std::string packet = xmp::set_written_in_packet(xmp::empty_packet(), records);
    const std::string block = "<wrenlo:Written>\n    <rdf:Bag>\n"
                              "     <rdf:li rdf:parseType=\"Resource\">\n"
                              "      <wrenlo:Field>title</wrenlo:Field>\n"
                              "      <wrenlo:Value>A &amp; &lt;B&gt;</wrenlo:Value>\n"
                              "      <wrenlo:Lang>fr</wrenlo:Lang>\n"
                              "      <wrenlo:Mode>Replace</wrenlo:Mode>\n"
                              "      <wrenlo:TemplateId>tpl-7</wrenlo:TemplateId>\n"
                              "      <wrenlo:WrittenAt>@1700000000Z</wrenlo:WrittenAt>\n"
                              "      <wrenlo:RunId>run-1</wrenlo:RunId>\n"
                              "     </rdf:li>\n"
                              "     <rdf:li rdf:parseType=\"Resource\">\n"
                              "      <wrenlo:Field>keywords</wrenlo:Field>\n"
                              "      <wrenlo:Value>x</wrenlo:Value>\n"
                              "      <wrenlo:Mode>replace</wrenlo:Mode>\n"
                              "      <wrenlo:WrittenAt>@1700000000Z</wrenlo:WrittenAt>\n"
                              "      <wrenlo:RunId>run-1</wrenlo:RunId>\n"
                              "     </rdf:li>\n"
                              "    </rdf:Bag>\n   </wrenlo:Written>";
    // The match includes the closing RDF tag, so it fixes the place as well as the text: the
    // records go into their own Description, which declares the namespace, as the last child of
    // the RDF element.
    EXPECT_NE(packet.find("<rdf:Description rdf:about=\"\" xmlns:wrenlo=\"" + uri + "\">\n   " +
                          block + "\n  </rdf:Description>\n </rdf:RDF>"),
              std::string::npos)
        << packet;
    EXPECT_EQ(xmp::parse_written_packet(packet), records);
    // An element that was not written reads as no value, not as an empty string; otherwise the
    // next write would differ from the record it came from.
    EXPECT_EQ(xmp::parse_written(packet)[1].lang, std::nullopt);
    EXPECT_EQ(xmp::parse_written(packet)[1].template_id, std::nullopt);

    // Writing what was read gives the same packet; an empty list removes the bag.
    EXPECT_EQ(xmp::set_written_in_packet(packet, xmp::parse_written_packet(packet)), packet);
    // The search is for the bare word, so neither the bag nor a leftover of any record's WrittenAt
    // element may remain.
    const std::string removed = xmp::set_written_in_packet(packet, {});
    EXPECT_EQ(removed.find("Written"), std::string::npos);
    EXPECT_TRUE(xmp::parse_written_packet(removed).empty());
    // With nothing to write and nothing to remove the packet must stay the same byte for byte,
    // without an empty Description being added.
    EXPECT_EQ(xmp::set_written_in_packet(xmp::empty_packet(), {}), xmp::empty_packet());

    testing_support::TempDir dir;
    testing_support::write_file(dir / "s.xmp", packet);
    EXPECT_EQ(xmp::read_written(dir / "s.xmp"), records);
    // A file that does not exist gives an empty list, so a caller of `read_written` cannot tell it
    // from a file without records.
    EXPECT_TRUE(xmp::read_written(dir / "missing.xmp").empty());
}

TEST(XmpWritten, ReadsOtherLayoutsAndSkipsRecordsWithoutField) {
    const std::string uri(xmp::WRENLO_NS_URI);
    // The namespace is bound to the prefix zz here, so names must be resolved through the
    // declaration. Of the three items, the first has an empty Field, the second gives Field and
    // Mode as attributes and Value as an element, and the third has no Field; just the second
    // counts as a record.
    const std::string packet =
        "<x:xmpmeta><rdf:RDF><rdf:Description xmlns:zz=\"" + uri +
        "\">"
        "<zz:Written><rdf:Bag>"
        "<rdf:li rdf:parseType=\"Resource\"><zz:Field></zz:Field><zz:Value>lost</zz:Value>"
        "<zz:Lang>de</zz:Lang></rdf:li>"
        "<rdf:li zz:Field=\"headline\" zz:Mode=\"append\"><zz:Value> v </zz:Value></rdf:li>"
        "<rdf:li><zz:Value>no field</zz:Value></rdf:li>"
        "</rdf:Bag></zz:Written></rdf:Description>\n </rdf:RDF></x:xmpmeta>";
    const auto records = xmp::parse_written_packet(packet);
    // An assertion that ends the test, because the lines below index the first record.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].field, "headline");
    // The white space around " v " is dropped on reading.
    EXPECT_EQ(records[0].value, "v");
    EXPECT_EQ(records[0].lang, std::nullopt); // never borrowed from the record before
    EXPECT_EQ(records[0].mode, xmp::WriteMode::append());
    // The time is a plain string, so an absent element reads as empty text, unlike the optional
    // language above.
    EXPECT_EQ(records[0].written_at, "");

    // Rewritten under the packet's own prefix, in the standard layout.
    const std::string out = xmp::set_written_in_packet(packet, records);
    EXPECT_NE(out.find("<zz:Written>\n    <rdf:Bag>\n     <rdf:li rdf:parseType=\"Resource\">\n"
                       "      <zz:Field>headline</zz:Field>"),
              std::string::npos)
        << out;
    // The packet already binds the namespace to zz; a second prefix for the same namespace must
    // not appear.
    EXPECT_EQ(out.find("wrenlo:"), std::string::npos);
    EXPECT_EQ(xmp::parse_written_packet(out), records);
    // Cut-off markup with no closing tags yields no records instead of a failure.
    EXPECT_TRUE(xmp::parse_written_packet("<wrenlo:Written><rdf:li>").empty());
}

TEST(XmpWritten, UpsertReplacesInPlaceOrAppends) {
    std::vector<xmp::WrittenField> list = {record("title", "a"), record("headline", "b")};
    // The field name decides the match: "title" is found at index 0 and replaced there, so the
    // list keeps its length and order.
    xmp::upsert_written(list, record("title", "new"));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].value, "new");
    // Field names are compared by exact case, so "Title" is a new field and goes to the end as the
    // third record.
    xmp::upsert_written(list, record("Title", "other"));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[2].field, "Title");
}

} // namespace
