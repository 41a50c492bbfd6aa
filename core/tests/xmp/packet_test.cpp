// Text-level XMP editing: finding, reading and splicing properties without disturbing other bytes.
#include "core/xmp/packet.hpp"

#include "core/analysis_block/escape.hpp"
#include "core/tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace {

using testing_support::TempDir;

// Opening of a packet, from the xpacket instruction with its UTF-8 byte order mark down to the
// rdf:RDF start tag. This constant and kTail must stay above kTitled, because kTitled calls wrap
// while globals are being initialised, and globals in one source file are initialised in the order
// they are defined. Moved below it, they would be read before they are constructed.
const std::string kHead = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                          "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                          " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";
// Starts with the one-space indent of the closing rdf:RDF tag, so a body that should leave that
// tag on its own line has to end with a newline.
const std::string kTail = " </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";

// Joins the three pieces with no separator. Bodies bring their own indentation and line breaks,
// which lets the tests compare whole packets byte for byte.
std::string wrap(const std::string& body) {
    return kHead + body + kTail;
}

// A description with a two-language title, as another program would have written it.
const std::string kTitled =
    wrap("  <rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
         "   <dc:title>\n"
         "    <rdf:Alt>\n"
         "     <rdf:li xml:lang=\"x-default\">Magpie</rdf:li>\n"
         "     <rdf:li xml:lang=\"fr\">Pie bavarde</rdf:li>\n"
         "    </rdf:Alt>\n"
         "   </dc:title>\n"
         "  </rdf:Description>\n");

// The result is the offset of the opening angle bracket. A name counts when a closing bracket, a
// slash or white space follows it, so a longer name sharing the prefix is passed over: in the
// fifth row "<dc:subjectX>" takes 13 characters and the real tag is found at 13. A name cut off by
// the end of the text has no delimiter after it and is not a match, and neither is a closing tag.
TEST(XmpPacket, FindStartTag) {
    struct Case {
        std::string packet;
        std::string tag;
        std::optional<std::size_t> expected;
    };
    static const Case cases[] = {
        {"<a><dc:subject>", "dc:subject", 3},
        {"<dc:subject/>", "dc:subject", 0},
        {"<dc:subject\n>", "dc:subject", 0},
        {"<dc:subject rdf:x='1'>", "dc:subject", 0},
        {"<dc:subjectX><dc:subject>", "dc:subject", 13},
        {"<dc:subjectX>", "dc:subject", std::nullopt},
        {"text <dc:subject", "dc:subject", std::nullopt},
        {"</dc:subject>", "dc:subject", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(xmp::find_start_tag(c.packet, c.tag), c.expected) << c.packet;
    }
    // A plain substring search under the same convention: an offset when found, an empty optional
    // when not.
    EXPECT_EQ(xmp::find_sub("abcabc", "ca"), 2u);
    EXPECT_EQ(xmp::find_sub("abc", "x"), std::nullopt);
}

// A property can be stored as an attribute of the description or as an element of its own, and the
// reader tries both. Values are trimmed and entity references decoded, and a value that is blank
// after trimming counts as absent.
TEST(XmpPacket, ParseFieldStr) {
    struct Case {
        std::string packet;
        std::optional<std::string> expected;
    };
    // The seventh row shows the fallback: the blank attribute does not end the search, so the
    // element's 4 is returned. The attribute form is recognised with double quotes and no blanks
    // around the equals sign, and the element form with a start tag that has no attributes.
    // Decoding is a single pass, so "&amp;lt;" becomes "&lt;" and is not decoded again to a
    // bracket.
    static const Case cases[] = {
        {"<rdf:Description xmp:Rating=\"3\"/>", "3"},
        {"<xmp:Rating>3</xmp:Rating>", "3"},
        {"<xmp:Rating> 3 \n</xmp:Rating>", "3"},
        {"<rdf:Description xmp:Rating=\"\"/>", std::nullopt},
        {"<rdf:Description xmp:Rating='3'/>", std::nullopt},
        {"<rdf:Description xmp:Rating = \"3\"/>", std::nullopt},
        {"<rdf:Description xmp:Rating=\" \"/><xmp:Rating>4</xmp:Rating>", "4"},
        {"<xmp:Rating rdf:parseType=\"x\">3</xmp:Rating>", std::nullopt},
        {"<xmp:Rating></xmp:Rating>", std::nullopt},
        {"<xmp:Rating>a &amp;lt; b &#xA;c&quot;</xmp:Rating>", "a &lt; b \nc\""},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(xmp::parse_field_str(c.packet, "xmp:Rating"), c.expected) << c.packet;
        // The second entry point has to agree with the first on every row, including those without
        // a value.
        EXPECT_EQ(xmp::parse_field_in_packet(c.packet, "xmp:Rating"), c.expected) << c.packet;
    }
}

// Reading from a path folds every failure into an empty optional, so a caller cannot tell a
// missing file from a missing property.
TEST(XmpPacket, ReadTextFieldFromFile) {
    TempDir dir;
    testing_support::write_file(dir / "a.xmp", "<xmp:Label>Red</xmp:Label>");
    // The bytes FF and FE never occur in valid UTF-8. The property itself is well formed here, so
    // the encoding alone is what makes the read come back empty.
    testing_support::write_file(dir / "bad.xmp", "<xmp:Label>R\xFF\xFE</xmp:Label>");
    EXPECT_EQ(xmp::read_text_field(dir / "a.xmp", "xmp:Label"), "Red");
    EXPECT_EQ(xmp::read_text_field(dir / "bad.xmp", "xmp:Label"), std::nullopt);
    EXPECT_EQ(xmp::read_text_field(dir / "missing.xmp", "xmp:Label"), std::nullopt);
    // The path names the directory itself, which exists but has no text to read.
    EXPECT_EQ(xmp::read_text_field(dir.path(), "xmp:Label"), std::nullopt);
}

// Items come back trimmed and decoded in document order. Empty and self-closing items are dropped,
// while repeated values are kept, so callers that need a set must remove duplicates themselves.
TEST(XmpPacket, BagItems) {
    struct Case {
        std::string packet;
        std::vector<std::string> expected;
    };
    // The search is confined to the property's own element. A self-closing property yields nothing
    // even though a list item follows later, and items of the next property do not leak in. The
    // container may be a Seq as well as a Bag. With truncated text an item counts once its own
    // closing tag is present, even if the bag is never closed.
    static const Case cases[] = {
        {"<dc:subject><rdf:Bag><rdf:li> a </rdf:li><rdf:li>b &amp; c</rdf:li>"
         "<rdf:li></rdf:li><rdf:li/><rdf:li>a</rdf:li></rdf:Bag></dc:subject>",
         {"a", "b & c", "a"}},
        {"<dc:subject/><x><rdf:li>outside</rdf:li></x>", {}},
        {"<dc:subject><rdf:Seq><rdf:li>one</rdf:li></rdf:Seq></dc:subject>"
         "<dc:other><rdf:Bag><rdf:li>not mine</rdf:li></rdf:Bag></dc:other>",
         {"one"}},
        {"<dc:subject><rdf:Bag><rdf:li>open", {}},
        {"<dc:subject><rdf:Bag><rdf:li>x</rdf:li>", {"x"}},
        {"no bag", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(xmp::bag_items(c.packet, "dc:subject"), c.expected) << c.packet;
}

// Covers the two steps below the language reader: alt_inner_span locates the contents of the
// rdf:Alt container, then alt_items splits those contents into items with their languages and text
// ranges.
TEST(XmpPacket, AltItemsAndLanguages) {
    const auto span = xmp::alt_inner_span(kTitled, "dc:title");
    ASSERT_TRUE(span);
    // The span's start and end are offsets into the whole packet, with the end exclusive and
    // pointing at the container's closing tag.
    EXPECT_EQ(kTitled.substr(span->start, span->end - span->start), span->inner);
    EXPECT_TRUE(kTitled.substr(span->end).starts_with("</rdf:Alt>"));
    const auto items = xmp::alt_items(span->inner);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].lang, "x-default");
    // Item offsets count from the start of the inner text, not of the packet. To edit an item in
    // the packet, add span->start to them first; used directly they would point into the header.
    EXPECT_EQ(span->inner.substr(items[1].start, items[1].end - items[1].start), "Pie bavarde");

    // Four irregular items give three results. Blanks around the equals sign and single quotes are
    // accepted for xml:lang, the self-closing item is kept, a plain lang attribute does not count
    // as a language, and the last item is dropped because it never closes.
    const auto odd = xmp::alt_items(
        "<rdf:li xml:lang = 'de'>A</rdf:li><rdf:li/><rdf:li lang=\"x\">B</rdf:li><rdf:li>C");
    ASSERT_EQ(odd.size(), 3u);
    EXPECT_EQ(odd[0].lang, "de");
    // The self-closing item has no text, which shows as an empty range rather than as a missing
    // entry.
    EXPECT_EQ(odd[1].start, odd[1].end);
    EXPECT_EQ(odd[2].lang, std::nullopt);

    struct Case {
        std::string packet;
        std::string lang;
        std::optional<std::string> expected;
    };
    // The language is compared exactly, including case, and there is no fallback to x-default. The
    // first item with the requested language decides: in the fifth row it is blank, so the result
    // is empty although a later fr item has text. A property holding plain text without an rdf:Alt
    // has no language to match.
    static const Case cases[] = {
        {kTitled, "x-default", "Magpie"},
        {kTitled, "fr", "Pie bavarde"},
        {kTitled, "FR", std::nullopt},
        {wrap("<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Only</rdf:li></rdf:Alt>"
              "</dc:title>"),
         "fr", std::nullopt},
        {wrap("<dc:title><rdf:Alt><rdf:li xml:lang=\"fr\"> </rdf:li>"
              "<rdf:li xml:lang=\"fr\">Second</rdf:li></rdf:Alt></dc:title>"),
         "fr", std::nullopt},
        {wrap("<dc:title>plain</dc:title>"), "x-default", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(xmp::read_lang_alt_in_packet(c.packet, "dc:title", c.lang), c.expected) << c.lang;
    }
}

// The expected packet is the original cut at a single point with the new item put between the
// halves, so a change to any other byte fails the comparison.
TEST(XmpPacket, SetLangAltInsertsNewLanguageFirstAndTouchesNothingElse) {
    const std::string out =
        xmp::set_lang_alt_in_packet(kTitled, "dc:title", xmp::DC_NS_DECL, "de", "Elster & Co");
    // 9 is the length of "<rdf:Alt>", which puts the insertion point right behind the container's
    // start tag and ahead of the line break before the x-default item. The new item therefore gets
    // no line or indentation of its own.
    const std::size_t at = kTitled.find("<rdf:Alt>") + 9;
    const std::string item = "<rdf:li xml:lang=\"de\">Elster &amp; Co</rdf:li>";
    EXPECT_EQ(out, kTitled.substr(0, at) + item + kTitled.substr(at));
    EXPECT_EQ(xmp::read_lang_alt_in_packet(out, "dc:title", "de"), "Elster & Co");
}

// Replacing swaps the text of the matching item and leaves its tags and layout alone. Removing
// goes further and can take the whole property with it.
TEST(XmpPacket, SetLangAltReplacesAndRemoves) {
    const std::string replaced =
        xmp::set_lang_alt_in_packet(kTitled, "dc:title", xmp::DC_NS_DECL, "fr", "Pie");
    std::string expected = kTitled;
    expected.replace(expected.find("Pie bavarde"), 11, "Pie");
    EXPECT_EQ(replaced, expected);

    const std::string one_removed =
        xmp::set_lang_alt_in_packet(kTitled, "dc:title", xmp::DC_NS_DECL, "fr", std::nullopt);
    expected = kTitled;
    // Removal also takes the line break and indentation in front of the item, so no blank line is
    // left between its neighbours.
    const std::string fr_line = "\n     <rdf:li xml:lang=\"fr\">Pie bavarde</rdf:li>";
    expected.erase(expected.find(fr_line), fr_line.size());
    EXPECT_EQ(one_removed, expected);

    // Works on the packet that already lost its fr item, so x-default is the last one left.
    // Emptying the container removes the entire dc:title element, while the description and the
    // white space around the title remain. An empty string requests removal just as an absent
    // value does.
    const std::string all_removed = xmp::set_lang_alt_in_packet(
        one_removed, "dc:title", xmp::DC_NS_DECL, "x-default", std::string());
    EXPECT_EQ(all_removed,
              wrap("  <rdf:Description rdf:about=\"\" "
                   "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n   \n  </rdf:Description>\n"));

    // Removing a language that is not there must give back the same bytes.
    EXPECT_EQ(xmp::set_lang_alt_in_packet(kTitled, "dc:title", xmp::DC_NS_DECL, "it", std::nullopt),
              kTitled);

    // A self-closing item is replaced by the new item alone.
    const std::string self_closing =
        wrap("<dc:title><rdf:Alt><rdf:li xml:lang=\"fr\"/><rdf:li xml:lang=\"en\">E</rdf:li>"
             "</rdf:Alt></dc:title>");
    EXPECT_EQ(xmp::set_lang_alt_in_packet(self_closing, "dc:title", xmp::DC_NS_DECL, "fr", "F"),
              wrap("<dc:title><rdf:Alt><rdf:li xml:lang=\"fr\">F</rdf:li><rdf:li "
                   "xml:lang=\"en\">E</rdf:li></rdf:Alt></dc:title>"));
}

// When the property is absent, a new rdf:Description carrying the namespace declaration is added
// just before the closing rdf:RDF tag. When it exists in another shape, it is rebuilt in place as
// a language alternative.
TEST(XmpPacket, SetLangAltOnMissingOrOtherShape) {
    const std::string fresh = xmp::set_lang_alt_in_packet(xmp::empty_packet(), "dc:description",
                                                          xmp::DC_NS_DECL, "x-default", "A <b>");
    EXPECT_NE(fresh.find("<rdf:Description rdf:about=\"\" "
                         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
                         "   <dc:description>\n    <rdf:Alt>\n"
                         "     <rdf:li xml:lang=\"x-default\">A &lt;b&gt;</rdf:li>\n"
                         "    </rdf:Alt>\n   </dc:description>\n  </rdf:Description>\n"
                         " </rdf:RDF>"),
              std::string::npos)
        << fresh;
    // Here the property holds bare text. Setting x-default replaces the whole element, and the old
    // text is discarded, not kept as an item.
    const std::string simple = wrap("<dc:title>plain</dc:title>\n");
    const std::string replaced =
        xmp::set_lang_alt_in_packet(simple, "dc:title", xmp::DC_NS_DECL, "x-default", "New");
    EXPECT_EQ(replaced, wrap("<dc:title>\n    <rdf:Alt>\n     <rdf:li "
                             "xml:lang=\"x-default\">New</rdf:li>\n    </rdf:Alt>\n   "
                             "</dc:title>\n"));
    // Removal looks for a language item; bare text has none, so it survives.
    EXPECT_EQ(
        xmp::set_lang_alt_in_packet(simple, "dc:title", xmp::DC_NS_DECL, "x-default", std::nullopt),
        simple);
}

// An added property gets an rdf:Description of its own, even when an earlier call has already
// created one. An existing property is replaced where it stands, and an empty block means remove.
TEST(XmpPacket, SetTagAddsReplacesAndRemoves) {
    const std::string start = xmp::empty_packet();
    const std::string one =
        xmp::set_tag_in_packet(start, "dc:subject", xmp::DC_NS_DECL, xmp::dc_subject_block({"a"}));
    const std::string two =
        xmp::set_tag_in_packet(one, "photoshop:Headline", xmp::PHOTOSHOP_NS_DECL,
                               "<photoshop:Headline>H</photoshop:Headline>");
    // The text before this offset ends with the indent of the closing tag. The first new block
    // uses that indent, and each block ends with a newline and one space, which puts the closing
    // tag back on its own indented line. The 10 further down is the length of "</rdf:RDF>".
    const std::size_t rdf_end = start.find("</rdf:RDF>");
    EXPECT_EQ(two, start.substr(0, rdf_end) +
                       "<rdf:Description rdf:about=\"\" "
                       "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
                       "   <dc:subject>\n    <rdf:Bag>\n     <rdf:li>a</rdf:li>\n"
                       "    </rdf:Bag>\n   </dc:subject>\n  </rdf:Description>\n "
                       "<rdf:Description rdf:about=\"\" "
                       "xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\">\n"
                       "   <photoshop:Headline>H</photoshop:Headline>\n  </rdf:Description>\n "
                       "</rdf:RDF>" +
                       start.substr(rdf_end + 10));

    const std::string self_closing = wrap("  <rdf:Description><dc:subject/></rdf:Description>\n");
    // The self-closing element already marks the place, so the block goes in there and no second
    // description is created.
    EXPECT_EQ(xmp::set_keywords_in_packet(self_closing, {"k"}),
              wrap("  <rdf:Description>" + xmp::dc_subject_block({"k"}) + "</rdf:Description>\n"));
    // An empty keyword list is the same as removing the tag. The namespace argument is empty on
    // the right-hand side, as a removal writes no declaration.
    EXPECT_EQ(xmp::set_keywords_in_packet(two, {}),
              xmp::set_tag_in_packet(two, "dc:subject", "", ""));
    const std::string removed = xmp::set_dc_subject_in_packet(two, {});
    // What stays after removal is the description with its namespace declaration and an indented
    // empty line. The wrapper is not cleaned up.
    EXPECT_NE(removed.find("xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n   \n"),
              std::string::npos);
    EXPECT_TRUE(xmp::parse_keywords_in_packet(removed).empty());

    // Nothing to remove, no place to add, or an unterminated start tag: unchanged.
    EXPECT_EQ(xmp::set_tag_in_packet(start, "dc:subject", xmp::DC_NS_DECL, ""), start);
    EXPECT_EQ(xmp::set_tag_in_packet("<x/>", "dc:subject", xmp::DC_NS_DECL, "<dc:subject/>"),
              "<x/>");
    EXPECT_EQ(xmp::set_tag_in_packet("<dc:subject>", "dc:subject", xmp::DC_NS_DECL, ""),
              "<dc:subject>");
}

// The block is written as given: blanks and repeats are kept and only markup characters are
// escaped. Any trimming or removal of duplicates has to happen before the call. The first line has
// no indentation and the last no line break, since the surrounding text supplies both.
TEST(XmpPacket, DcSubjectBlockLayout) {
    EXPECT_EQ(xmp::dc_subject_block({" a ", "b&c", " a "}),
              "<dc:subject>\n    <rdf:Bag>\n     <rdf:li> a </rdf:li>\n"
              "     <rdf:li>b&amp;c</rdf:li>\n     <rdf:li> a </rdf:li>\n    </rdf:Bag>\n"
              "   </dc:subject>");
}

// The writer follows whichever form the packet already uses and edits it in place, so a property
// never ends up stored twice by switching forms.
TEST(XmpPacket, SetTextFieldAttributeAndElementForms) {
    struct Case {
        std::string packet;
        // Both an absent value and an empty string ask for removal.
        std::optional<std::string> value;
        std::string expected;
    };
    const std::string ns = "xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\"";
    // Unlike the reader, the writer also finds attributes with single quotes or with blanks around
    // the equals sign, and rewriting drops those blanks. For elements, removal leaves the white
    // space in front, as the last row shows.
    static const Case cases[] = {
        // Attribute form keeps its quote character.
        {"<rdf:Description a=\"1\" photoshop:Headline='Old'>", "New",
         "<rdf:Description a=\"1\" photoshop:Headline='New'>"},
        {"<rdf:Description\n photoshop:Headline = \"Old\">", "New",
         "<rdf:Description\n photoshop:Headline=\"New\">"},
        // Quotes and line breaks become references so the attribute stays well-formed.
        {"<rdf:Description photoshop:Headline=\"Old\">", "Say \"hi\"\n& <go>",
         "<rdf:Description photoshop:Headline=\"Say &quot;hi&quot;&#xA;&amp; &lt;go&gt;\">"},
        {"<rdf:Description photoshop:Headline='Old'>", "it's",
         "<rdf:Description photoshop:Headline='it&apos;s'>"},
        // Removal takes the blank before the attribute too.
        {"<rdf:Description a=\"1\"\n   photoshop:Headline=\"Old\">", std::nullopt,
         "<rdf:Description a=\"1\">"},
        {"<rdf:Description a=\"1\" photoshop:Headline=\"Old\"/>", std::string(),
         "<rdf:Description a=\"1\"/>"},
        // Element form.
        {"<x><photoshop:Headline>Old</photoshop:Headline></x>", "N<1>",
         "<x><photoshop:Headline>N&lt;1&gt;</photoshop:Headline></x>"},
        {"<x> <photoshop:Headline>Old</photoshop:Headline></x>", std::nullopt, "<x> </x>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(xmp::set_text_field_in_packet(c.packet, "photoshop:Headline", ns, c.value),
                  c.expected)
            << c.packet;
    }

    // An attribute of that name on another element is left alone and the element form is added.
    const std::string other =
        wrap("  <rdf:Description rdf:about=\"\">\n   <x:Thing photoshop:Headline=\"Old\"/>\n"
             "  </rdf:Description>\n");
    const std::string out = xmp::set_text_field_in_packet(other, "photoshop:Headline", ns, "New");
    EXPECT_NE(out.find("<x:Thing photoshop:Headline=\"Old\"/>"), std::string::npos);
    // The declaration passed in lands on the new description. Nothing else in this packet binds
    // the photoshop prefix, so without it the added element would use an undeclared prefix.
    EXPECT_NE(out.find("<rdf:Description rdf:about=\"\" " + ns +
                       ">\n   <photoshop:Headline>New</photoshop:Headline>\n"),
              std::string::npos);
}

// Checks that the writer's escaping and the reader's decoding are inverses of each other. If one
// side is changed to escape or decode differently, this test is the one that should notice.
TEST(XmpPacket, AttributeValuesRoundTripThroughTheReader) {
    const std::string packet =
        wrap("  <rdf:Description rdf:about=\"\" xmlns:photoshop=\"http://ns.adobe.com/photoshop/"
             "1.0/\" photoshop:Headline=\"x\"/>\n");
    // The values cover the characters an attribute can lose. XML parsers turn a literal line break
    // or tab in an attribute into a space, so those must be written as references. The apostrophe
    // needs none between double quotes.
    for (const std::string value : {"a \"quoted\" <b> & c", "line1\nline2\tend", "it's"}) {
        const std::string out = xmp::set_text_field_in_packet(packet, "photoshop:Headline",
                                                              xmp::PHOTOSHOP_NS_DECL, value);
        EXPECT_EQ(xmp::parse_field_str(out, "photoshop:Headline"), value) << out;
    }
}

// Tells whether a packet holds anything beyond scaffolding. Namespace declarations, the default
// one included, as well as rdf:about and comments do not count, whereas a property counts in
// attribute or element form, even if it is empty.
TEST(XmpPacket, PacketCarriesNoProperty) {
    struct Case {
        std::string packet;
        bool expected;
    };
    // The last three rows are broken markup. They give false because the text cannot be read
    // through to the end, so a true result means the packet was parsed and found to be empty of
    // properties.
    static const Case cases[] = {
        {xmp::empty_packet(), true},
        {wrap("  <rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
              "xmlns='x'>\n  </rdf:Description>\n  <!-- note -->\n"),
         true},
        {wrap("  <rdf:Description rdf:about=\"\"/>\n"), true},
        {wrap("  <rdf:Description rdf:about=\"\" xmp:Rating=\"3\"/>\n"), false},
        {wrap("  <rdf:Description rdf:about=\"\">\n   <dc:subject/>\n  </rdf:Description>\n"),
         false},
        {wrap("  <rdf:Description rdf:about=\"\" xmlns:a=\"1\""), false},
        {"<x:xmpmeta><", false},
        {"< x>", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(xmp::packet_carries_no_property(c.packet), c.expected) << c.packet;
    }
}

// Another program may have bound the namespace to a different prefix, so the prefix is looked up
// by URI and not assumed. If no usable declaration is found, the default "wrenlo" is returned.
TEST(XmpPacket, OwnPrefix) {
    const std::string uri(xmp::WRENLO_NS_URI);
    struct Case {
        std::string packet;
        std::string expected;
    };
    // Rows three to five hold the URI but still fall back: the first uses single quotes, the next
    // has an empty prefix, and the last is an ordinary attribute, not a declaration.
    const Case cases[] = {
        {"<rdf:Description xmlns:zz=\"" + uri + "\">", "zz"},
        {"<rdf:Description xmlns:a=\"b\" xmlns:wl=\"" + uri + "\">", "wl"},
        {"<rdf:Description xmlns:zz='" + uri + "'>", "wrenlo"},
        {"<rdf:Description xmlns:=\"" + uri + "\">", "wrenlo"},
        {"<rdf:Description x=\"" + uri + "\">", "wrenlo"},
        {xmp::empty_packet(), "wrenlo"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(xmp::wrenlo_prefix_of(c.packet), c.expected) << c.packet;
        EXPECT_EQ(xmp::wrenlo_prefix(c.packet), c.expected);
    }
    EXPECT_EQ(xmp::wrenlo_ns_decl("zz"), "xmlns:zz=\"" + uri + "\"");
    // regex_match must cover the entire URI, so the "/xmp/1.0/" ending is fixed down to its final
    // slash. RDF forms a property's full name by appending the local name to the namespace, and
    // packets already written are found by this exact text.
    EXPECT_TRUE(std::regex_match(uri, std::regex("https?://[^/]+(/.*)?/xmp/1\\.0/")));
}

// Decoding is one pass over the text, and whatever is not a valid reference is copied through
// unchanged instead of being dropped or reported.
TEST(XmpPacket, EscapeAndUnescape) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // Numeric references work in decimal and hexadecimal: E9 and 233 are the same letter and give
    // the same two UTF-8 bytes. Zero, the surrogate D800, 110000 (one past the last code point),
    // bad or missing digits, unknown names and a missing semicolon all stay literal.
    static const Case cases[] = {
        {"a &lt;b&gt; &amp; c", "a <b> & c"},
        {"&amp;lt;", "&lt;"},
        {"&quot;q&quot; &apos;s&apos;", "\"q\" 's'"},
        {"line&#xA;next&#10;&#x9;tab", "line\nnext\n\ttab"},
        {"&#xE9;t&#233; &#x1F426;", "\xC3\xA9t\xC3\xA9 \xF0\x9F\x90\xA6"},
        {"&#0; &#xD800; &#x110000; &#xZZ; &#; &nbsp; & lone",
         "&#0; &#xD800; &#x110000; &#xZZ; &#; &nbsp; & lone"},
        {"&amp", "&amp"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(xmp::unescape_xml(c.text), c.expected) << c.text;
    // Element text needs no escaping of quotes or line breaks, so this variant leaves them as they
    // are.
    EXPECT_EQ(analysis_block::esc("a&b<c>d\"e'f\n"), "a&amp;b&lt;c&gt;d\"e'f\n");
    // The attribute variant escapes the quote character it is told about and leaves the other one
    // alone. Tab, carriage return and newline become references.
    EXPECT_EQ(analysis_block::esc_attr("a&\"'\t\r\n", '"'), "a&amp;&quot;'&#x9;&#xD;&#xA;");
    EXPECT_EQ(analysis_block::esc_attr("'", '\''), "&apos;");
}

TEST(XmpPacket, StarterPacketAndClock) {
    const std::string packet = xmp::empty_packet();
    // Pins the template's exact length. Any edit to the starter packet, even of white space, has
    // to be matched here.
    EXPECT_EQ(packet.size(), 219u);
    EXPECT_TRUE(
        packet.starts_with("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"));
    EXPECT_NE(packet.find("x:xmptk=\"Wrenlo\""), std::string::npos);
    EXPECT_TRUE(packet.ends_with("</x:xmpmeta>\n<?xpacket end=\"w\"?>"));
    // Five line feeds and no carriage return, so the template has the same bytes on every
    // platform.
    EXPECT_EQ(std::count(packet.begin(), packet.end(), '\n'), 5);
    EXPECT_EQ(packet.find('\r'), std::string::npos);
    EXPECT_TRUE(xmp::packet_carries_no_property(packet));
    // The expected shape is an at sign, ten or more digits and a Z, not a calendar date, whatever
    // the function's name suggests.
    EXPECT_TRUE(std::regex_match(xmp::now_iso8601(), std::regex("@[0-9]{10,}Z")));
}

} // namespace
