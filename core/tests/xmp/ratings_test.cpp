// Culling signals (rating, reject, colour label), GPS coordinate texts and the IPTC fields in XMP.
#include "core/xmp/ratings.hpp"

#include "core/tests/support/test_support.hpp"
#include "core/xmp/gps.hpp"
#include "core/xmp/iim.hpp"
#include "core/xmp/packet.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using ::testing::ElementsAre;
using testing_support::TempDir;

// The label is padded with blanks on purpose. Every row of the table then also checks that the
// label is trimmed and still read when the rating beside it is unusable.
std::string with_rating(const std::string& rating) {
    return "<rdf:Description xmp:Rating=\"" + rating + "\" xmp:Label=\" Red \"/>";
}

// Two layers are checked on the same input. parse_rating_label returns the integer as written, and
// read_rating_label_reject interprets it: values above 5 are capped, so 7 gives 5 stars, and
// negative values become a reject with no rating.
TEST(XmpRatings, RatingAndCullSignals) {
    struct Case {
        std::string rating;
        std::optional<int32_t> parsed;
        bool has_rating;
        // Has meaning in rows where has_rating is true; elsewhere it is a filler and is not
        // compared.
        uint8_t stars;
        bool reject;
    };
    // Fractions are refused, not rounded, even "3.0". 2147483648 is one more than an int32_t can
    // hold and gives no rating instead of wrapping to a negative number, which would read as a
    // reject. -2147483648 still fits and is a reject. Zero is a real rating, distinct from having
    // none.
    static const Case cases[] = {
        {"3", 3, true, 3, false},
        {"+3", 3, true, 3, false},
        {"7", 7, true, 5, false},
        {"0", 0, true, 0, false},
        {"-1", -1, false, 0, true},
        {"3.5", std::nullopt, false, 0, false},
        {"3.0", std::nullopt, false, 0, false},
        {"+", std::nullopt, false, 0, false},
        {"+-1", std::nullopt, false, 0, false},
        {"2147483648", std::nullopt, false, 0, false},
        {"-2147483648", INT32_MIN, false, 0, true},
        {" 4 ", 4, true, 4, false},
        {"x", std::nullopt, false, 0, false},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const xmp::RatingLabel rl = xmp::parse_rating_label(with_rating(c.rating));
        EXPECT_EQ(rl.rating, c.parsed) << c.rating;
        EXPECT_EQ(rl.label, "Red");
        testing_support::write_file(dir / "r.xmp", with_rating(c.rating));
        const xmp::CullSignals s = xmp::read_rating_label_reject(dir / "r.xmp");
        EXPECT_EQ(s.has_rating, c.has_rating) << c.rating;
        if (c.has_rating) {
            EXPECT_EQ(s.rating, c.stars) << c.rating;
        }
        EXPECT_EQ(s.reject, c.reject) << c.rating;
        EXPECT_EQ(s.label, "Red");
    }
    // A missing file gives the same result as a file without any signals, with no error reported.
    EXPECT_EQ(xmp::read_rating_label(dir / "missing.xmp"), xmp::RatingLabel{});
    EXPECT_EQ(xmp::read_rating_label_reject(dir / "missing.xmp"), xmp::CullSignals{});
    EXPECT_EQ(xmp::parse_rating_label("<xmp:Rating>2</xmp:Rating>").rating, 2);
}

// Matching ignores case and surrounding white space, and the result is the lower-case name. Labels
// that are not a known colour name give nothing.
TEST(XmpRatings, ColourLabels) {
    struct Case {
        std::optional<std::string> label;
        std::optional<std::string> expected;
    };
    // The literal in the last row is split because a hexadecimal escape takes in as many hex
    // digits as follow. Joined up, the d would become part of the A9 escape.
    static const Case cases[] = {
        {"Red", "red"},
        {"YELLOW", "yellow"},
        {"  purple \n", "purple"},
        {"Pink", "pink"},
        {"Select", std::nullopt},
        {"Second", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
        {"r\xC3\xA9"
         "d",
         std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(xmp::color_label_of(c.label), c.expected);
}

// The text needs degrees and minutes, optionally seconds, and then a hemisphere letter in either
// case; S and W make the result negative.
TEST(XmpGps, ParseCoordinateText) {
    struct Case {
        std::string text;
        std::optional<double> expected;
    };
    // In the second row 51 minutes add 0.85 and 23.6 seconds about 0.006556, giving roughly
    // 48.856556. Decimal degrees are refused with or without a letter, since there is no minutes
    // part, and a fourth number is refused too.
    static const Case cases[] = {
        {"48,51.3936N", 48 + 51.3936 / 60},
        {"48,51,23.6n", 48 + 51.0 / 60 + 23.6 / 3600},
        {" 2,21.132W ", -(2 + 21.132 / 60)},
        {"33,52.2S", -(33 + 52.2 / 60)},
        {"151, 12.5 e", 151 + 12.5 / 60},
        {"48.8566", std::nullopt},
        {"48.8566N", std::nullopt},
        {"48,51.39X", std::nullopt},
        {"48,x N", std::nullopt},
        {"1,2,3,4N", std::nullopt},
        {"", std::nullopt},
        {"N", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = xmp::parse_xmp_gps_coord(c.text);
        // Has to be an ASSERT: it stops the test before the expected optional is dereferenced
        // while empty.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text;
        if (got) {
            EXPECT_NEAR(*got, *c.expected, 1e-12) << c.text;
        }
    }
}

// Writes whole degrees and minutes with six decimals. The sign is carried by the letter alone,
// which matters for -0.5, where the degrees are 0 and cannot show it.
TEST(XmpGps, WriteCoordinateText) {
    using xmp::CoordAxis;
    struct Case {
        double degrees;
        CoordAxis axis;
        std::string expected;
    };
    // In the third row 0.99999999999 of a degree is 59.9999999994 minutes, which rounds to
    // 60.000000. That must carry over into 49,0.000000, as 60 is not a valid minute count. Degrees
    // too large for a 64-bit integer are held at its maximum.
    static const Case cases[] = {
        {48.8566, CoordAxis::lat, "48,51.396000N"},
        {-2.3522, CoordAxis::lon, "2,21.132000W"},
        {48.99999999999, CoordAxis::lat, "49,0.000000N"},
        {-0.5, CoordAxis::lon, "0,30.000000W"},
        {0, CoordAxis::lat, "0,0.000000N"},
        {0, CoordAxis::lon, "0,0.000000E"},
        {-33.5, CoordAxis::lat, "33,30.000000S"},
        {1e300, CoordAxis::lon, "9223372036854775807,0.000000E"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(xmp::xmp_gps_coord(c.degrees, c.axis), c.expected);

    // Six decimals of a minute round by at most 0.0000005 minutes, under 0.00000001 degrees, so
    // the tolerance leaves ample room. -179.999999 also passes on the latitude axis: the axis
    // picks the letters and imposes no range.
    for (double v : {48.99999999999, -0.5, 12.3456789, -179.999999, 89.1234567}) {
        for (CoordAxis axis : {CoordAxis::lat, CoordAxis::lon}) {
            const auto back = xmp::parse_xmp_gps_coord(xmp::xmp_gps_coord(v, axis));
            ASSERT_TRUE(back);
            EXPECT_NEAR(*back, v, 1e-6);
        }
    }
    // With NaN just the leading "0," is pinned. The minutes text is left open.
    EXPECT_EQ(
        xmp::xmp_gps_coord(std::numeric_limits<double>::quiet_NaN(), CoordAxis::lat).substr(0, 2),
        "0,");
}

// A position needs both coordinates. If either is missing, malformed or not finite, the whole
// result is empty, never half a position.
TEST(XmpGps, ReadPosition) {
    TempDir dir;
    // Returns the path it wrote, so that a file can be created inside the read call.
    const auto write = [&](const std::string& name, const std::string& body) {
        testing_support::write_file(dir / name, body);
        return dir / name;
    };
    // One coordinate is an attribute and the other an element, showing that the form is worked out
    // for each property separately.
    const auto pos =
        xmp::read_gps(write("a.xmp", "<rdf:Description exif:GPSLatitude=\"48,51.396N\">"
                                     "<exif:GPSLongitude>2,21.132W</exif:GPSLongitude>"));
    ASSERT_TRUE(pos);
    EXPECT_NEAR(pos->latitude, 48.8566, 1e-9);
    EXPECT_NEAR(pos->longitude, -2.3522, 1e-9);
    EXPECT_EQ(xmp::read_gps(write("b.xmp", "<exif:GPSLatitude>48,1N</exif:GPSLatitude>")),
              std::nullopt);
    EXPECT_EQ(xmp::read_gps(write("c.xmp", "<exif:GPSLatitude>48.1</exif:GPSLatitude>"
                                           "<exif:GPSLongitude>2,1E</exif:GPSLongitude>")),
              std::nullopt);
    EXPECT_EQ(xmp::read_gps(write("d.xmp", "<exif:GPSLatitude>inf,1N</exif:GPSLatitude>"
                                           "<exif:GPSLongitude>2,1E</exif:GPSLongitude>")),
              std::nullopt);
    EXPECT_EQ(xmp::read_gps(dir / "missing.xmp"), std::nullopt);
}

// Puts the fields in different states for the import tests: a blank headline attribute, a title
// whose only item is blank, a filled description, two keywords and no country at all.
const std::string kIimPacket =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
    " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    "  <rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
    "    xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\" photoshop:Headline=\" \">\n"
    "   <dc:title>\n    <rdf:Alt>\n     <rdf:li xml:lang=\"x-default\">   </rdf:li>\n"
    "    </rdf:Alt>\n   </dc:title>\n"
    "   <dc:description>\n    <rdf:Alt>\n     <rdf:li xml:lang=\"x-default\">Kept</rdf:li>\n"
    "    </rdf:Alt>\n   </dc:description>\n"
    "   <dc:subject>\n    <rdf:Bag>\n     <rdf:li>a</rdf:li>\n     <rdf:li>c</rdf:li>\n"
    "    </rdf:Bag>\n   </dc:subject>\n"
    "  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";

// Blank values are reported as absent, the same as the country that is not in the packet. The
// import relies on this to decide what may be filled.
TEST(XmpIim, FieldsFromPacket) {
    const iptc::IimFields fields = xmp::iim_fields_from_packet(kIimPacket);
    EXPECT_EQ(fields.title, std::nullopt);
    EXPECT_EQ(fields.description, "Kept");
    EXPECT_EQ(fields.headline, std::nullopt);
    EXPECT_EQ(fields.country, std::nullopt);
    EXPECT_THAT(fields.keywords, ElementsAre("a", "c"));
    EXPECT_EQ(xmp::iim_fields_from_packet(""), iptc::IimFields{});
}

// Existing text wins: "Kept" stays although another description is offered, while the blank title
// and headline and the missing country are filled.
TEST(XmpIim, ImportFillsOnlyWhatIsMissing) {
    iptc::IimFields fields;
    fields.title = "Title";
    fields.description = "Other";
    fields.headline = "Head \"line\"";
    fields.country = "France";
    fields.keywords = {"b", "a", "b", "A"};
    const std::string out = xmp::import_iim_into_packet(kIimPacket, fields);
    const iptc::IimFields back = xmp::iim_fields_from_packet(out);
    EXPECT_EQ(back.title, "Title");
    EXPECT_EQ(back.description, "Kept");
    EXPECT_EQ(back.headline, "Head \"line\"");
    EXPECT_EQ(back.country, "France");
    // Packet keywords come first in their own order, followed by new ones in the order given. The
    // second b and the known a are skipped, and A is added because the comparison is
    // case-sensitive.
    EXPECT_THAT(back.keywords, ElementsAre("a", "c", "b", "A"));
    // The blank headline attribute is rewritten where it stands.
    EXPECT_NE(out.find("photoshop:Headline=\"Head &quot;line&quot;\">"), std::string::npos);

    // Both keywords are already present, merely in another order, and the description is taken.
    // With nothing to add, the packet must come back byte for byte and not be reordered.
    iptc::IimFields nothing_new;
    nothing_new.keywords = {"c", "a"};
    nothing_new.description = "Ignored";
    EXPECT_EQ(xmp::import_iim_into_packet(kIimPacket, nothing_new), kIimPacket);
}

} // namespace
