// XMP packets in JPEG, PSD and sidecar files: segment placement, size limit, IPTC in step,
// metadata date, keyword edits, culling signals and safe replacement of the user's files.
#include "core/xmp/files.hpp"

#include "core/iptc/iptc.hpp"
#include "core/tests/support/child_test.hpp"
#include "core/tests/support/requirements.hpp"
#include "core/tests/support/test_support.hpp"
#include "core/tests/support/wait.hpp"
#include "core/tests/support/unprivileged.hpp"
#include "core/tests/tools/metadata_fixtures.hpp"
#include "core/xmp/lineage.hpp"
#include "core/xmp/packet.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <regex>
#include <thread>

extern char** environ;

namespace {

using fixtures::Buf;
using testing::ElementsAre;
using testing_support::run_unprivileged;
using testing_support::TempDir;

// Runs from the root to the leaf. The leaf becomes the flat keyword, here "Pica pica", and the
// whole path is stored as the hierarchical one.
const xmp::Lineage kMagpie = {"Wrenlo", "Birds", "Corvidae", "Pica pica"};
const xmp::Lineage kHeron = {"Wrenlo", "Birds", "Ardeidae", "Ardea cinerea"};

Buf read_buf(const std::filesystem::path& p) {
    auto s = testing_support::read_file(p);
    return Buf(s.begin(), s.end());
}

void write_buf(const std::filesystem::path& p, const Buf& b) {
    testing_support::write_file(p, std::string(b.begin(), b.end()));
}

// Counts the entries directly in the folder. Tests use it to show that a write, finished or
// refused, leaves no temporary file beside the photo.
std::size_t files_in(const std::filesystem::path& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir))
        ++n;
    return n;
}

// Pins the local time zone for the metadata date, restoring the old one afterwards.
class ZoneGuard {
public:
    // tzset makes the C library take up the changed variable. The zone belongs to the whole
    // process, so a guard must not be alive while other threads use local time.
    explicit ZoneGuard(const char* zone) {
        // The value is copied, because the pointer from getenv may no longer be valid after
        // setenv.
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // A variable that was not set before is removed again, since an empty TZ does not mean the
    // same as none.
    ~ZoneGuard() {
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> old_;
};

// Gives no value when the packet has no date, so the result also serves as a check for its
// presence.
std::optional<std::string> metadata_date(std::string_view packet) {
    return xmp::parse_field_str(packet, "xmp:MetadataDate");
}

TEST(XmpJpeg, NewSegmentGoesAfterTheLastAppSegment) {
    // The length field counts itself and the payload but not the marker: 0x0008 is 2 + 6, so the
    // segment takes 10 bytes in the file.
    const Buf exif = {0xFF, 0xE1, 0x00, 0x08, 'E', 'x', 'i', 'f', 0, 0};
    const Buf app0 = {0xFF, 0xE0, 0x00, 0x04, 'J', 'F'};
    const Buf dqt_like = {0xFF, 0xDB, 0x00, 0x04, 1, 2};
    struct Case {
        const char* what;
        std::vector<Buf> segments;
        std::size_t insert_at;
    };
    // The two-byte start marker, 6 bytes of APP0 and 10 bytes of Exif put the new segment at
    // offset 18, before the table segment. Without any APPn it goes right behind the start marker,
    // at 2.
    const Case cases[] = {
        {"camera layout", {app0, exif, dqt_like}, 2 + app0.size() + exif.size()},
        {"no APPn", {dqt_like}, 2},
    };
    // The smallest frame for the walk: start marker, a scan header of length 2, one byte of scan
    // data and the end marker.
    const Buf bare = {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0x11, 0xFF, 0xD9};
    for (const auto& c : cases) {
        const Buf jpeg = fixtures::with_segments(bare, c.segments);
        auto walk = xmp::jpeg_walk(jpeg);
        ASSERT_TRUE(walk) << c.what;
        EXPECT_FALSE(walk->found);
        EXPECT_EQ(walk->insert_at, c.insert_at) << c.what;
        auto out = xmp::jpeg_assemble(jpeg, *walk, std::string("<p/>"));
        ASSERT_TRUE(out);
        // The expected file is built by hand: the bytes before the insertion point, the new
        // segment, then the remaining bytes unchanged.
        Buf expected(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(c.insert_at));
        fixtures::append(expected, fixtures::xmp_app1("<p/>"));
        expected.insert(expected.end(), jpeg.begin() + std::ptrdiff_t(c.insert_at), jpeg.end());
        EXPECT_EQ(*out, expected) << c.what;
        // With no segment found and no packet to write, the input comes back byte for byte.
        EXPECT_EQ(xmp::jpeg_assemble(jpeg, *walk, std::nullopt).value(), jpeg);
    }
}

TEST(XmpJpeg, WalkErrorsAndReaderStops) {
    struct Case {
        Buf jpeg;
        std::string error;
    };
    // In the second case the first segment starts at 2 and takes 2 + 4 bytes, so the next marker
    // must stand at 8, where 0x00 is found instead of 0xFF. A length of 1 is too small to cover
    // the length field itself, and a length of 256 runs past the end of an 8-byte file.
    const Case cases[] = {
        {{0x00, 0xD8, 0xFF, 0xE0, 0, 4, 0, 0}, "not a JPEG (missing SOI)"},
        {{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0, 0, 0x00, 0xE1, 0, 4}, "bad marker at 8"},
        {{0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x01, 0, 0}, "bad segment length"},
        {{0xFF, 0xD8, 0xFF, 0xE1, 0x01, 0x00, 0, 0}, "bad segment length"},
    };
    for (const auto& c : cases) {
        auto walk = xmp::jpeg_walk(c.jpeg);
        ASSERT_FALSE(walk) << c.error;
        EXPECT_EQ(walk.error().message, c.error);
        // The plain reader reports no packet for the same bytes where the walk reports an error.
        EXPECT_FALSE(xmp::find_jpeg_xmp(c.jpeg));
    }
    // A file of just the start and end markers is valid for the walk and takes a new segment at 2.
    auto tiny = xmp::jpeg_walk(Buf{0xFF, 0xD8, 0xFF, 0xD9});
    ASSERT_TRUE(tiny);
    EXPECT_EQ(tiny->insert_at, 2u);
}

TEST(XmpJpeg, TwoSegmentsTheFirstIsReadAndReplaced) {
    TempDir dir;
    const auto path = dir / "two.jpg";
    const std::string first = fixtures::xmp_packet("   <xmp:Rating>3</xmp:Rating>\n");
    const std::string second = fixtures::xmp_packet("   <xmp:Rating>1</xmp:Rating>\n");
    write_buf(path, fixtures::with_segments(fixtures::jpeg(8, 8), {fixtures::xmp_app1(first),
                                                                   fixtures::xmp_app1(second)}));
    // The packet comes back exactly as it was stored, including its wrapper.
    EXPECT_EQ(xmp::read_packet_jpeg(path), first);
    EXPECT_EQ(xmp::read_rating_label_reject_jpeg(path).rating, 3);

    ASSERT_TRUE(
        xmp::write_packet_jpeg(path, fixtures::xmp_packet("   <xmp:Rating>5</xmp:Rating>\n")));
    EXPECT_EQ(xmp::read_rating_label_reject_jpeg(path).rating, 5);
    const Buf after = read_buf(path);
    // Looks for the complete second segment, marker and length included, in the written file.
    const Buf kept = fixtures::xmp_app1(second);
    EXPECT_NE(std::search(after.begin(), after.end(), kept.begin(), kept.end()), after.end())
        << "the second segment is kept as it was";
}

// The length field of a segment holds at most 65535. It counts its own 2 bytes and the 29 bytes of
// the XMP identifier, which leaves 65504 for the packet.
TEST(XmpJpeg, PacketSizeLimit) {
    TempDir dir;
    const auto path = dir / "big.jpg";
    const Buf original = fixtures::jpeg(8, 8);
    // A packet that already carries a date keeps its length when stamped.
    const std::string head = fixtures::xmp_packet("   <xmp:CreatorTool>t</xmp:CreatorTool>\n");
    // Builds a packet of exactly n bytes by padding with spaces in front of the closing wrapper. n
    // must not be below the length of the unpadded packet, or the unsigned difference wraps
    // around.
    auto sized = [&](std::size_t n) {
        std::string p = xmp::set_text_field_in_packet(head, "xmp:MetadataDate", xmp::XMP_NS_DECL,
                                                      std::string("2020-01-01T00:00:00+00:00"));
        const std::size_t tail = p.rfind("<?xpacket end");
        p.insert(tail, std::string(n - p.size(), ' '));
        return p;
    };
    // The original is restored before each of the two writes, so the refused one can be compared
    // with a file without any packet.
    write_buf(path, original);
    ASSERT_TRUE(xmp::write_packet_jpeg(path, sized(65504)));
    EXPECT_EQ(xmp::read_packet_jpeg(path)->size(), 65504u);

    write_buf(path, original);
    auto too_big = xmp::write_packet_jpeg(path, sized(65505));
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error().message,
              "XMP packet too large for one APP1 (ExtendedXMP unsupported)");
    // The refusal must come before the photo is touched, and the folder must still hold that one
    // file.
    EXPECT_EQ(read_buf(path), original);
    EXPECT_EQ(files_in(dir.path()), 1u);
}

TEST(XmpJpeg, UnchangedPacketLeavesFileAndDate) {
    // The pattern below expects the offset +00:00, which holds only while local time is UTC.
    ZoneGuard utc("UTC");
    TempDir dir;
    const auto path = dir / "bird.jpg";
    // The IPTC caption "Heron" differs from the packet's description, so the first write has to
    // bring the record in step. The second write must then find nothing left to do.
    Buf res = fixtures::psd_resource(1028, fixtures::iim(2, 120, "Heron"));
    write_buf(path, fixtures::with_segments(fixtures::jpeg(8, 8), {fixtures::app13(res)}));
    const std::string given = fixtures::xmp_packet(fixtures::dc_description("Heron at dawn"));
    ASSERT_TRUE(xmp::write_packet_jpeg(path, given));
    // The stored packet is not the given one: the write has added a date. Comparing against the
    // given text would count as a change.
    const std::string stored = xmp::read_packet_jpeg(path).value();
    const auto date = metadata_date(stored);
    ASSERT_TRUE(date);
    EXPECT_TRUE(std::regex_match(*date, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00)")))
        << *date;

    // Writing what the file now holds changes nothing, not even the modification time.
    const auto old_time = std::filesystem::file_time_type::clock::now() - std::chrono::hours(48);
    std::filesystem::last_write_time(path, old_time);
    const Buf before = read_buf(path);
    ASSERT_TRUE(xmp::write_packet_jpeg(path, stored));
    EXPECT_EQ(read_buf(path), before);
    EXPECT_EQ(std::filesystem::last_write_time(path), old_time);

    // A changed packet gets a new date.
    const std::string changed = xmp::set_text_field_in_packet(
        stored, "xmp:MetadataDate", xmp::XMP_NS_DECL, std::string("2001-01-01T00:00:00+00:00"));
    ASSERT_TRUE(xmp::write_packet_jpeg(path, changed + " "));
    const auto restamped = metadata_date(xmp::read_packet_jpeg(path).value());
    ASSERT_TRUE(restamped);
    EXPECT_NE(*restamped, "2001-01-01T00:00:00+00:00");
}

TEST(XmpStamp, FormatAndComparison) {
    {
        // In POSIX zone strings the sign is reversed: "CET-1" is one hour east of UTC. No summer
        // time is named, so the offset is +01:00 on any day of the year.
        ZoneGuard zone("CET-1");
        EXPECT_TRUE(std::regex_match(xmp::metadata_date_now(),
                                     std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+01:00)")))
            << xmp::metadata_date_now();
    }
    const std::string p = fixtures::xmp_packet("");
    // The arguments are the old packet and the new one. Equal packets come back unchanged and
    // without a date, no old packet counts as a change, and so does a difference of one space.
    EXPECT_EQ(xmp::stamp_if_changed(p, p), p);
    EXPECT_TRUE(metadata_date(xmp::stamp_if_changed(std::nullopt, p)));
    EXPECT_TRUE(metadata_date(xmp::stamp_if_changed(p + " ", p)));

    // An older packet names the XMP basic namespace "xap": its date is replaced, not doubled.
    std::string xap = p;
    // The search includes the equals sign so that the prefix is matched in full. The nine
    // characters replaced leave that sign in place.
    xap.replace(xap.find("xmlns:xmp="), 9, "xmlns:xap");
    xap = xmp::set_text_field_in_packet(xap, "xap:MetadataDate",
                                        "xmlns:xap=\"http://ns.adobe.com/xap/1.0/\"",
                                        std::string("2010-07-16T03:24:33+01:00"));
    const std::string stamped = xmp::stamp_if_changed(std::nullopt, xap);
    EXPECT_EQ(stamped.find("xmp:MetadataDate"), std::string::npos) << stamped;
    // This comparison would also hold if the date had been dropped, so the next line checks that
    // one is still there.
    EXPECT_NE(xmp::parse_field_str(stamped, "xap:MetadataDate"), "2010-07-16T03:24:33+01:00");
    EXPECT_TRUE(xmp::parse_field_str(stamped, "xap:MetadataDate"));
}

// A caption in Latin-1 without a declaration, as older programs wrote it.
Buf latin1_iptc_jpeg() {
    // 0xE9 is e with an acute accent in Latin-1, but on its own it is not valid UTF-8. The rewrite
    // therefore cannot just copy the old bytes into a record declared as UTF-8.
    Buf record = fixtures::iim(2, 120, "Pie bavard\xE9");
    // Dataset 2:25 holds a keyword. The packets written over this file have none, so it must
    // disappear.
    fixtures::append(record, fixtures::iim(2, 25, "Oiseau"));
    return fixtures::with_segments(fixtures::jpeg(16, 16),
                                   {fixtures::app13(fixtures::psd_resource(1028, record))});
}

TEST(XmpJpeg, IptcFollowsThePacket) {
    TempDir dir;
    const auto path = dir / "pie.jpg";
    write_buf(path, latin1_iptc_jpeg());
    // The field has to be present beforehand, as the write refreshes an existing digest but does
    // not add one.
    const std::string digest_attr =
        "   <photoshop:LegacyIPTCDigest>00000000000000000000000000000000"
        "</photoshop:LegacyIPTCDigest>\n";
    // The two bytes C3 A9 are the UTF-8 form of the letter stored as E9 in the old record.
    const std::string caption = "Pie bavard\xC3\xA9";
    ASSERT_TRUE(xmp::write_packet_jpeg(
        path, fixtures::xmp_packet(fixtures::dc_description(caption) + digest_attr)));
    const Buf after = read_buf(path);
    auto fields = iptc::read_jpeg(after);
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->description, caption);
    // The packet decides for the whole record: a field that it lacks is removed from the IPTC side
    // and does not keep its old value.
    EXPECT_TRUE(fields->keywords.empty()) << "the packet has no keywords";
    EXPECT_EQ(iptc::jpeg_digest_is_current(after), iptc::DigestState::current);
    auto segs = iptc::app13_segments(after).value();
    ASSERT_EQ(segs.size(), 1u);
    // A segment's range starts at its marker. The resources begin 18 bytes later: 2 for the
    // marker, 2 for the length and 14 for the identifier "Photoshop 3.0" with its closing zero.
    auto blocks = iptc::parse_resources(
        std::span(after).subspan(segs[0].first + 18, segs[0].second - segs[0].first - 18));
    const auto& record = (*blocks)[0].data;
    // The digest in the packet must be that of the new record. So the record has to be finished
    // before the packet is, and the packet must be placed in the file after that.
    EXPECT_EQ(xmp::parse_field_str(*xmp::read_packet_jpeg(path), "photoshop:LegacyIPTCDigest"),
              iptc::digest_hex(iptc::md5(record)));
    // This is dataset 1:90 with a length of 3 and the escape sequence that declares UTF-8. It must
    // come first to apply to the texts after it. The explicit length of 8 is needed because the
    // literal contains a zero byte.
    const std::string declaration("\x1C\x01\x5A\x00\x03\x1B%G", 8);
    EXPECT_EQ(std::string(record.begin(), record.begin() + 8), declaration);

    // Asked for only here, as the checks above need no outside program.
    WRENLO_REQUIRE(testing_support::missing_tool("exiftool"));
    const auto tool = testing_support::run_command(
        "exiftool -charset iptc=UTF8 -s3 -IPTC:Caption-Abstract '" + path.string() + "' 2>&1");
    EXPECT_EQ(tool.out, caption + "\n");

    // A packet without the legacy digest never gains one, though the record is rewritten.
    write_buf(path, latin1_iptc_jpeg());
    // Starts again from the Latin-1 file, so the record does change in this write too.
    ASSERT_TRUE(
        xmp::write_packet_jpeg(path, fixtures::xmp_packet(fixtures::dc_description("Pie"))));
    EXPECT_FALSE(xmp::parse_field_str(*xmp::read_packet_jpeg(path), "photoshop:LegacyIPTCDigest"));
    EXPECT_EQ(iptc::read_jpeg(read_buf(path))->description, "Pie");
}

TEST(XmpJpeg, SplitIptcIsLeftAlone) {
    TempDir dir;
    const auto path = dir / "split.jpg";
    // The IPTC record, resource 1028, and its digest, resource 1061, stand in two separate
    // segments.
    const Buf seg1 = fixtures::app13(fixtures::psd_resource(1028, fixtures::iim(2, 120, "a")));
    const Buf seg2 = fixtures::app13(fixtures::psd_resource(1061, Buf(16, 0)));
    write_buf(path, fixtures::with_segments(fixtures::jpeg(8, 8), {seg1, seg2}));
    ASSERT_TRUE(xmp::write_packet_jpeg(
        path,
        fixtures::xmp_packet(fixtures::dc_description("b") +
                             "   <photoshop:LegacyIPTCDigest>AB</photoshop:LegacyIPTCDigest>\n")));
    const Buf after = read_buf(path);
    // The two segments are searched for as one run of bytes, so they must be unchanged, in the
    // same order and with nothing between them.
    Buf both = seg1;
    fixtures::append(both, seg2);
    EXPECT_NE(std::search(after.begin(), after.end(), both.begin(), both.end()), after.end());
    // As the record is not rewritten, the digest in the packet keeps its value too; a new one
    // would describe a record that does not exist.
    EXPECT_EQ(xmp::parse_field_str(*xmp::read_packet_jpeg(path), "photoshop:LegacyIPTCDigest"),
              "AB");
}

TEST(XmpPsd, PacketAndIptcWritten) {
    TempDir dir;
    const auto path = dir / "layered.psd";
    fixtures::PsdSpec spec;
    spec.planes = {Buf(16, 0), Buf(16, 0), Buf(16, 0)};
    // Dataset 2:105 is the headline, which the packet below replaces through photoshop:Headline.
    spec.resources = fixtures::psd_resource(1028, fixtures::iim(2, 105, "old"));
    write_buf(path, fixtures::psd(spec));
    const std::string packet =
        fixtures::xmp_packet("   <photoshop:Headline>New</photoshop:Headline>\n");
    ASSERT_TRUE(xmp::write_packet_psd(path, packet));
    EXPECT_EQ(iptc::read_psd(read_buf(path))->headline, "New");
    EXPECT_TRUE(metadata_date(xmp::read_packet_psd(path).value()));

    // Adding a lineage fills two lists: the flat one gets the leaf and the hierarchical one the
    // whole path. The removal is given the root name and takes the flat keyword away again.
    ASSERT_TRUE(xmp::add_keywords_psd(path, kMagpie));
    EXPECT_THAT(xmp::read_keywords_psd(path), ElementsAre("Pica pica"));
    EXPECT_EQ(xmp::read_hierarchical_keywords_psd(path), kMagpie);
    ASSERT_TRUE(xmp::remove_keywords_psd(path, kMagpie, "Wrenlo"));
    EXPECT_TRUE(xmp::read_keywords_psd(path).empty());

    // This sets the list as a whole, unlike the edits above, which add or remove one lineage.
    ASSERT_TRUE(xmp::write_keywords_psd(path, {"a", "b"}));
    EXPECT_THAT(xmp::read_keywords_psd(path), ElementsAre("a", "b"));

    // A file with nothing but the signature can be read but not parsed, so the error comes from
    // the rewrite and names the path.
    write_buf(path, Buf{'8', 'B', 'P', 'S'});
    auto bad = xmp::write_packet_psd(path, packet);
    ASSERT_FALSE(bad);
    // A search from the end limited to position 0 tests for a prefix. What follows the colon is
    // left open.
    EXPECT_EQ(bad.error().message.rfind("rewrite psd xmp " + path.string() + ": ", 0), 0u)
        << bad.error().message;
    // A file that cannot be read fails earlier, under a different message.
    auto missing = xmp::write_packet_psd(dir / "none.psd", packet);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "read psd " + (dir / "none.psd").string());
}

TEST(XmpJpeg, KeywordEdits) {
    TempDir dir;
    const auto path = dir / "k.jpg";
    const Buf plain = fixtures::jpeg(8, 8);
    write_buf(path, plain);
    // With no packet in the file a removal succeeds and must not create one, so the bytes stay
    // identical.
    ASSERT_TRUE(xmp::remove_keywords_jpeg(path, kMagpie, "Wrenlo"));
    EXPECT_EQ(read_buf(path), plain) << "nothing to remove";
    ASSERT_TRUE(xmp::add_keywords_jpeg(path, kMagpie));
    EXPECT_THAT(xmp::read_keywords_jpeg(path), ElementsAre("Pica pica"));
    EXPECT_EQ(xmp::read_hierarchical_keywords_jpeg(path), kMagpie);
    ASSERT_TRUE(xmp::write_keywords_jpeg(path, {"x", "y"}));
    EXPECT_THAT(xmp::read_keywords_jpeg(path), ElementsAre("x", "y"));

    // A segment whose packet is not UTF-8 reads as absent and is replaced in place by an addition.
    const Buf app0 = {0xFF, 0xE0, 0x00, 0x04, 'J', 'F'};
    // The byte 0xFF does not occur in UTF-8, so this packet cannot be taken as text.
    write_buf(path, fixtures::with_segments(plain, {app0, fixtures::xmp_app1("<x\xFF/>")}));
    EXPECT_FALSE(xmp::read_packet_jpeg(path));
    ASSERT_TRUE(xmp::add_keywords_jpeg(path, kHeron));
    auto walk = xmp::jpeg_walk(read_buf(path));
    ASSERT_TRUE(walk && walk->found && walk->packet);
    // The damaged segment stood behind the start marker and APP0, at 2 + 6 = 8, and the new one
    // must stand at the same offset instead of being added beside it.
    EXPECT_EQ(walk->start, 2 + app0.size());
    EXPECT_THAT(xmp::bag_items(*walk->packet, "dc:subject"), ElementsAre("Ardea cinerea"));

    // Works on the packet text alone, without a file. The flag chooses between adding and
    // removing, and an empty result means that nothing needs writing: a removal without a packet,
    // or an addition of an empty lineage.
    auto edited = xmp::edit_lineage_packet_jpeg(std::nullopt, true, kMagpie, "");
    ASSERT_TRUE(edited);
    EXPECT_FALSE(xmp::edit_lineage_packet_jpeg(std::nullopt, false, kMagpie, "Wrenlo"));
    EXPECT_FALSE(xmp::edit_lineage_packet_jpeg(std::nullopt, true, {}, ""));
    EXPECT_TRUE(xmp::bag_items(*xmp::edit_lineage_packet_jpeg(edited, false, kMagpie, "Wrenlo"),
                               "dc:subject")
                    .empty());
}

TEST(XmpSidecar, KeywordsCreateAndDeleteTheSidecar) {
    TempDir dir;
    const auto photo = dir / "IMG_0001.CR3";
    // The extension is replaced, not appended to, so photos that differ only in their extension
    // share one sidecar. A name without an extension gets one.
    const auto sidecar = xmp::sidecar_path(photo);
    EXPECT_EQ(sidecar, dir / "IMG_0001.xmp");
    EXPECT_EQ(xmp::sidecar_path("a/noext"), std::filesystem::path("a/noext.xmp"));

    ASSERT_TRUE(xmp::remove_keywords(sidecar, kMagpie, "Wrenlo"));
    EXPECT_FALSE(std::filesystem::exists(sidecar)) << "a removal creates nothing";
    // An empty lineage adds nothing, so it must not leave an empty sidecar behind.
    ASSERT_TRUE(xmp::add_keywords(sidecar, {}));
    EXPECT_FALSE(std::filesystem::exists(sidecar));

    ASSERT_TRUE(xmp::add_keywords(sidecar, kMagpie));
    ASSERT_TRUE(std::filesystem::exists(sidecar));
    EXPECT_THAT(xmp::read_keywords(sidecar), ElementsAre("Pica pica"));
    EXPECT_TRUE(metadata_date(testing_support::read_file(sidecar)));
    // The packet holds nothing besides the keywords and the date that the write itself added, so
    // the removal may delete the file.
    ASSERT_TRUE(xmp::remove_keywords(sidecar, kMagpie, "Wrenlo"));
    EXPECT_FALSE(std::filesystem::exists(sidecar)) << "the last keyword takes the sidecar along";

    // A sidecar holding another program's settings stays when its keywords go.
    testing_support::write_file(
        sidecar, fixtures::xmp_packet("   <xmp:CreatorTool>dev</xmp:CreatorTool>\n"));
    ASSERT_TRUE(xmp::add_keywords(sidecar, kMagpie));
    ASSERT_TRUE(xmp::remove_keywords(sidecar, kMagpie, "Wrenlo"));
    ASSERT_TRUE(std::filesystem::exists(sidecar));
    EXPECT_EQ(xmp::parse_field_str(testing_support::read_file(sidecar), "xmp:CreatorTool"), "dev");

    // A sidecar that is not UTF-8 text is never replaced by a fresh packet.
    const std::string utf16 = std::string("\xFF\xFE<\0x\0", 6);
    testing_support::write_file(sidecar, utf16);
    // An unreadable sidecar must be told apart from a missing one. Both give no packet, but a
    // missing one is created, while this one would lose the user's settings.
    auto refused = xmp::add_keywords(sidecar, kMagpie);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "read sidecar " + sidecar.string());
    EXPECT_FALSE(xmp::write_keywords(sidecar, {"a"}));
    EXPECT_EQ(testing_support::read_file(sidecar), utf16);
    std::filesystem::remove(sidecar);

    ASSERT_TRUE(xmp::write_keywords(sidecar, {"a", "b"}));
    EXPECT_THAT(xmp::read_keywords(sidecar), ElementsAre("a", "b"));
    // Setting an empty list removes the last content, so the file goes as it does after the last
    // removal.
    ASSERT_TRUE(xmp::write_keywords(sidecar, {}));
    EXPECT_FALSE(std::filesystem::exists(sidecar));
    // Neither the sidecar nor any helper file may remain in the photo's folder.
    EXPECT_EQ(files_in(dir.path()), 0u);
}

TEST(XmpSidecar, IdenticalPacketIsNotRewritten) {
    TempDir dir;
    const auto sidecar = dir / "a.xmp";
    // This packet has no date. Were it written, it would receive one, and both its text and its
    // modification time would change.
    const std::string packet = fixtures::xmp_packet("   <xmp:Rating>2</xmp:Rating>\n");
    testing_support::write_file(sidecar, packet);
    const auto old_time = std::filesystem::file_time_type::clock::now() - std::chrono::hours(5);
    std::filesystem::last_write_time(sidecar, old_time);
    ASSERT_TRUE(xmp::write_packet_sidecar(sidecar, packet));
    EXPECT_EQ(std::filesystem::last_write_time(sidecar), old_time);
    // One added newline makes the packet different, so it is written and stamped.
    ASSERT_TRUE(xmp::write_packet_sidecar(sidecar, packet + "\n"));
    EXPECT_TRUE(metadata_date(testing_support::read_file(sidecar)));
}

// Adding a keyword reads the sidecar, edits the packet and replaces the file. If two threads read
// the same state, the later write would drop the other's keyword. The file does not exist at
// first, so its creation is part of the contest too.
TEST(XmpSidecar, ConcurrentEditsOfOneSidecarAreSerialised) {
    TempDir dir;
    const auto sidecar = dir / "c.xmp";
    std::vector<xmp::Lineage> lineages;
    for (int i = 0; i < 8; ++i)
        lineages.push_back({"Wrenlo", "Tag" + std::to_string(i)});
    std::vector<std::thread> threads;
    // The lineage is captured by value and the path by reference. The path outlives the threads
    // because they are joined below in the same scope.
    for (const auto& l : lineages)
        threads.emplace_back([&, l] { EXPECT_TRUE(xmp::add_keywords(sidecar, l)); });
    for (auto& t : threads)
        t.join();
    // The eight lineages have different leaves, Tag0 to Tag7, so the flat list must hold eight
    // keywords.
    EXPECT_EQ(xmp::read_keywords(sidecar).size(), lineages.size()) << "no edit was lost";
}

TEST(XmpCull, Readers) {
    // A rating of -1 is the XMP mark for a rejected photo. It sets the reject flag and must not be
    // reported as a rating as well.
    const std::string rejected = fixtures::xmp_packet("   <xmp:Rating>-1</xmp:Rating>\n");
    auto r = xmp::read_rating_label_reject_jpeg_bytes(
        fixtures::with_segments(fixtures::jpeg(8, 8), {fixtures::xmp_app1(rejected)}));
    EXPECT_TRUE(r.reject);
    EXPECT_FALSE(r.has_rating);

    // A TIFF-family RAW keeps its packet in a tag: found by scanning for the packet's markup.
    std::string raw = "II*\0junk<x:xmpmeta>no rating here</x:xmpmeta>more";
    // The rating of 7 lies above the scale and is expected to come back as 5.
    raw += fixtures::xmp_packet("   <xmp:Rating>7</xmp:Rating><xmp:Label>Red</xmp:Label>\n");
    raw += "tail";
    auto any = xmp::read_rating_label_reject_any_bytes(
        std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
    EXPECT_TRUE(any.has_rating);
    EXPECT_EQ(any.rating, 5);
    EXPECT_EQ(any.label, "Red");
    // The packet has no closing tag, so its rating must not be used, and the result equals the
    // default signals.
    std::string cut = "<x:xmpmeta><xmp:Rating>3</xmp:Rating>";
    EXPECT_EQ(xmp::read_rating_label_reject_any_bytes(
                  std::span(reinterpret_cast<const std::uint8_t*>(cut.data()), cut.size())),
              xmp::CullSignals{});
}

TEST(XmpCull, SidecarDecidesOnlyWithRatingOrReject) {
    TempDir dir;
    const auto photo = dir / "p.jpg";
    const Buf embedded = fixtures::with_segments(
        fixtures::jpeg(8, 8), {fixtures::xmp_app1(fixtures::xmp_packet(
                                  "   <xmp:Rating>4</xmp:Rating><xmp:Label>Blue</xmp:Label>\n"))});
    // Stands in for the reader of DxO sidecars and always gives 2, so a 2 in the results shows
    // that the last source was asked.
    auto dop = [](const std::filesystem::path&) { return std::optional<std::uint8_t>(2); };
    struct Case {
        const char* what;
        std::optional<std::string> sidecar;
        bool embedded;
        std::optional<std::uint8_t> fallback;
        xmp::CullSignals expected;
    };
    // The expected values are label, has_rating, rating and reject. The embedded packet has rating
    // 4 and label Blue. A sidecar with a label alone replaces the label and leaves the 4, while
    // one with a rating replaces the 4 and leaves the label. A rejecting sidecar also shuts out
    // the embedded 4, so the rating comes from the fallback, 3. The fallback goes before the DxO
    // sidecar. Colour labels come back in lower case, and "Keep" is dropped.
    const Case cases[] = {
        {"label-only sidecar",
         fixtures::xmp_packet("   <xmp:Label>green</xmp:Label>\n"),
         true,
         std::nullopt,
         {"green", true, 4, false}},
        {"sidecar rating decides",
         fixtures::xmp_packet("   <xmp:Rating>1</xmp:Rating>\n"),
         true,
         std::nullopt,
         {"blue", true, 1, false}},
        {"sidecar reject",
         fixtures::xmp_packet("   <xmp:Rating>-1</xmp:Rating>\n"),
         true,
         3,
         {"blue", true, 3, true}},
        {"no rating anywhere: fallback", std::nullopt, false, 3, {std::nullopt, true, 3, false}},
        {"no rating, no fallback: DxO sidecar",
         std::nullopt,
         false,
         std::nullopt,
         {std::nullopt, true, 2, false}},
        {"label that is not a colour",
         fixtures::xmp_packet("   <xmp:Label>Keep</xmp:Label>\n"),
         false,
         std::nullopt,
         {std::nullopt, true, 2, false}},
    };
    for (const auto& c : cases) {
        // The sidecar of the previous case must go first, or a case without one would read it.
        std::filesystem::remove(xmp::sidecar_path(photo));
        if (c.sidecar) testing_support::write_file(xmp::sidecar_path(photo), *c.sidecar);
        const Buf bytes = c.embedded ? embedded : fixtures::jpeg(8, 8);
        // The photo is passed as bytes and never written to disk. Its path serves to find the
        // sidecar.
        EXPECT_EQ(xmp::read_cull_signals(photo, bytes, c.fallback, dop), c.expected) << c.what;
    }
}

TEST(XmpFiles, JpegExtensions) {
    // Case does not matter, and the dot may be present or not.
    for (const char* yes : {"jpg", "JPEG", ".jpe", "Jfif"})
        EXPECT_TRUE(xmp::is_jpeg_ext(yes)) << yes;
    for (const char* no : {"", "jp", "jpgx", "png", "tif"})
        EXPECT_FALSE(xmp::is_jpeg_ext(no)) << no;
}

// Runs only inside the child started by the next test: rewrites one sidecar until it is killed.
TEST(XmpSidecarChild, RewritesUntilKilled) {
    // The parent sets this variable to the path of the sidecar. In an ordinary run it is missing,
    // and the endless loop below must not start.
    const char* target = std::getenv("WRENLO_TEST_SIDECAR_LOOP");
    if (!target) GTEST_SKIP() << "runs as the child of SidecarSurvivesAKilledWriter";
    // Four MiB make a write long enough for a kill to land in the middle of one.
    const std::string big(4 << 20, 'a');
    for (int i = 0;; ++i) {
        std::string body = "   <xmp:Rating>";
        body += std::to_string(i % 5);
        body += "</xmp:Rating>\n   <xmp:CreatorTool>";
        // Between one round and the next the length and the rating change, because an identical
        // packet would not be written at all.
        body.append(big, 0, big.size() - std::size_t(i % 3));
        body += "</xmp:CreatorTool>\n";
        ASSERT_TRUE(xmp::write_packet_sidecar(target, fixtures::xmp_packet(body)));
    }
}

// A reader must find either the old sidecar or a complete new one, whatever moment the writer dies
// at. The child writes without pause, the parent kills it, and the file is then checked for being
// whole.
TEST(XmpSidecar, SidecarSurvivesAKilledWriter) {
    TempDir dir;
    const auto sidecar = dir / "killed.xmp";
    const std::string original = fixtures::xmp_packet("   <xmp:Rating>5</xmp:Rating>\n");
    testing_support::write_file(sidecar, original);
    const std::string env = "WRENLO_TEST_SIDECAR_LOOP=" + sidecar.string();
    int rewritten = 0;
    // The kill follows 3, 14, 25 or 36 ms after the first replacement is seen. The sidecar is not
    // reset between rounds, so a later round starts from what the last one left.
    for (int round = 0; round < 4; ++round) {
        const pid_t pid = testing_support::spawn_test_child(
            "XmpSidecarChild.RewritesUntilKilled",
            // The killed child's own temporary folders go with this test's folder.
            {env, "HOME=" + dir.path().string(), "TMPDIR=" + dir.path().string()});
        ASSERT_GT(pid, 0);
        // Wait until the child has replaced the sidecar once (a new inode), however slow its
        // start, then kill it at some point of a later write.
        struct stat before {};
        ::stat(sidecar.c_str(), &before);
        (void)testing_support::wait_until(
            [&] {
                // A replaced file has a new inode under the same path, whereas writing into the
                // old file would keep it. The path may be missing for a moment without ending the
                // wait.
                struct stat now {};
                return ::stat(sidecar.c_str(), &now) == 0 && now.st_ino != before.st_ino;
            },
            std::chrono::seconds(60));
        // A different point of a later write each round: the delay picks where the kill lands.
        std::this_thread::sleep_for(std::chrono::milliseconds(3 + 11 * round));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The child's loop has no regular end, so a normal exit would mean that it was skipped or
        // that a write failed.
        EXPECT_TRUE(WIFSIGNALED(status)) << "the child was still writing when killed";

        const std::string text = testing_support::read_file(sidecar);
        // An untouched original is whole, so the round has nothing more to check. The count at the
        // end makes sure that this does not happen in all rounds.
        if (text == original) continue;
        ++rewritten;
        const std::string tail = "</x:xmpmeta>\n<?xpacket end=\"w\"?>";
        // The child shortens its text by at most 2 bytes, so any complete packet is at least this
        // long.
        ASSERT_GE(text.size(), (4u << 20) - 2) << "round " << round;
        // The closing wrapper is the last thing written, and a file that was cut off would lack
        // it.
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << "round " << round;
        EXPECT_TRUE(xmp::parse_field_str(text, "xmp:Rating")) << "round " << round;
        EXPECT_NE(text.find("</xmp:CreatorTool>"), std::string::npos) << "round " << round;
    }
    EXPECT_GT(rewritten, 0) << "the child never got to write";
}

TEST(XmpJpeg, ReadOnlyFolderNamesTheTemporaryFile) {
    TempDir dir;
    const auto folder = dir / "ro";
    std::filesystem::create_directory(folder);
    const auto path = folder / "bird.jpg";
    const Buf original = fixtures::jpeg(8, 8);
    write_buf(path, original);
    ::chmod(path.c_str(), 0644);
    ::chmod(folder.c_str(), 0555);
    // Root ignores permission bits, so the write runs as another user, and its error message comes
    // back as text. The folder gets its write permission back right after, which its later removal
    // needs.
    const std::string msg =
        run_unprivileged([&] { return xmp::write_packet_jpeg(path, fixtures::xmp_packet("")); });
    ::chmod(folder.c_str(), 0755);
    // The name of the temporary file is not fixed, so just the folder before it is compared. The
    // absence of a further slash shows that the file lies directly beside the photo, where a
    // rename stays within one file system.
    const std::string prefix = "write " + folder.string() + "/";
    EXPECT_EQ(msg.rfind(prefix, 0), 0u) << msg;
    EXPECT_EQ(msg.find('/', prefix.size()), std::string::npos) << "a file in the photo's folder";
    EXPECT_EQ(read_buf(path), original);
    EXPECT_EQ(files_in(folder), 1u) << "no temporary file is left";

    const auto side = folder / "bird.xmp";
    ::chmod(folder.c_str(), 0555);
    const std::string side_msg = run_unprivileged([&] { return xmp::add_keywords(side, kMagpie); });
    ::chmod(folder.c_str(), 0755);
    // For a sidecar the message names the sidecar itself and not the temporary file.
    EXPECT_EQ(side_msg, "write sidecar " + side.string());
    EXPECT_EQ(files_in(folder), 1u);
}

TEST(XmpJpeg, FailedRenameNamesThePhoto) {
    // Only root can create the photo as one user and then run the write as another.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs a photo owned by another user in a shared sticky folder";
    TempDir dir;
    // With the sticky bit and write permission for all, another user can create the temporary file
    // here but cannot rename it onto a photo that belongs to someone else. So the write fails at
    // its very last step.
    const auto folder = dir / "shared";
    std::filesystem::create_directory(folder);
    ::chmod(folder.c_str(), 01777);
    const auto path = folder / "bird.jpg";
    const Buf original = fixtures::jpeg(8, 8);
    write_buf(path, original);
    ::chmod(path.c_str(), 0644);
    // In a sticky folder only the owner may replace the photo, but anyone may add files.
    const std::string msg =
        run_unprivileged([&] { return xmp::write_packet_jpeg(path, fixtures::xmp_packet("")); });
    // The photo is named, since the rename is what failed, and the hint offers a cause that the
    // user can check. The keyword edit below reports the same failure without the hint.
    EXPECT_EQ(msg, "rename onto " + path.string() + " (is it open in another app?)");
    const std::string keywords_msg =
        run_unprivileged([&] { return xmp::add_keywords_jpeg(path, kMagpie); });
    EXPECT_EQ(keywords_msg, "rename onto " + path.string());
    // The photo must be intact after both failures, and each write has to remove its own temporary
    // file.
    EXPECT_EQ(read_buf(path), original);
    EXPECT_EQ(files_in(folder), 1u) << "no temporary file is left";
}

} // namespace
