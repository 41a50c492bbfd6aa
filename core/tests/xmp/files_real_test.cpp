// Real camera and program files against the reference reader: IPTC captions, digests after a
// rewrite, and culling signals found in a TIFF's embedded packet.
#include "core/xmp/files.hpp"

#include "core/iptc/iptc.hpp"
#include "core/tests/support/requirements.hpp"
#include "core/tests/support/test_support.hpp"
#include "core/xmp/packet.hpp"
#include "core/common/text.hpp"

#include <gtest/gtest.h>

namespace {

using testing_support::TempDir;

std::filesystem::path photos() {
    return testing_support::testdata_dir() / "photos";
}

// The text is copied byte by byte into unsigned values, which the IPTC and XMP readers take.
std::vector<std::uint8_t> load(const std::filesystem::path& p) {
    auto s = testing_support::read_file(p);
    return {s.begin(), s.end()};
}

// -s3 prints bare values without tag names. IPTC text that declares no character set is decoded as
// Latin. Errors go to /dev/null, so a tag that is absent gives an empty string.
std::string exiftool(const std::string& args, const std::filesystem::path& file) {
    return testing_support::run_command("exiftool -charset iptc=Latin -s3 " + args + " '" +
                                        file.string() + "' 2>/dev/null")
        .out;
}

TEST(XmpRealFiles, IptcCaptionsMatchTheReferenceReader) {
    WRENLO_REQUIRE(testing_support::missing_path(photos()));
    WRENLO_REQUIRE(testing_support::missing_tool("exiftool"));
    for (const char* name : {"BonTonARTSTORplusIPTC.jpg", "Bush-dog.jpg", "iptc-mess.jpg",
                             "iptc-staff-photographer-example.jpg"}) {
        const auto path = photos() / name;
        auto fields = iptc::read_jpeg(load(path));
        ASSERT_TRUE(fields) << name;
        // -b asks for the raw value. The reader trims captions, so the tool's text is trimmed the
        // same way before the comparison, and a file without a caption compares as empty on both
        // sides.
        const std::string caption = exiftool("-b -IPTC:Caption-Abstract", path);
        EXPECT_EQ(fields->description.value_or(""), std::string(common::trim_unicode(caption))) << name;
    }
    // Stale means that the digest stored in the file does not match its IPTC record, which tells
    // that some program changed the record without updating the digest.
    EXPECT_EQ(iptc::jpeg_digest_is_current(load(photos() / "iptc-mess.jpg")),
              iptc::DigestState::stale);
    EXPECT_EQ(iptc::jpeg_digest_is_current(load(photos() / "iptc-staff-photographer-example.jpg")),
              iptc::DigestState::current);
}

TEST(XmpRealFiles, RewriteKeepsDigestsInStep) {
    const auto source = photos() / "iptc-staff-photographer-example.jpg";
    WRENLO_REQUIRE(testing_support::missing_path(source));
    WRENLO_REQUIRE(testing_support::missing_tool("exiftool"));
    TempDir dir;
    // The test works on a copy, because the source must stay as it is for other tests and for the
    // validation at the end.
    const auto path = dir / "staff.jpg";
    std::filesystem::copy_file(source, path);
    const std::string packet = xmp::read_packet_jpeg(path).value();
    // Only the XMP description is edited. The new caption must reach the IPTC record through the
    // write itself.
    const std::string changed = xmp::set_lang_alt_in_packet(
        packet, "dc:description", xmp::DC_NS_DECL, "x-default", std::string("A new caption"));
    ASSERT_TRUE(xmp::write_packet_jpeg(path, changed));

    const std::string legacy =
        xmp::parse_field_str(xmp::read_packet_jpeg(path).value(), "photoshop:LegacyIPTCDigest")
            .value();
    // Without -b the tool ends each value with a newline, so the expected texts here carry one.
    EXPECT_EQ(exiftool("-IPTC:Caption-Abstract", path), "A new caption\n");
    const std::string stored = exiftool("-Photoshop:IPTCDigest", path);
    const std::string current = exiftool("-CurrentIPTCDigest", path);
    EXPECT_EQ(stored, current);
    // The digest is an MD5 of 32 hex digits; cutting there drops the newline. The tool prints
    // lower case and the packet's copy is in upper case, so the letters are converted first.
    std::string upper = stored.substr(0, 32);
    for (auto& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(legacy, upper);
    // The rewritten record declares its encoding, so other readers need not guess it.
    EXPECT_EQ(exiftool("-IPTC:CodedCharacterSet", path), "UTF8\n");
    // The source file may have warnings of its own, so the outputs for both files are compared
    // instead of expecting none. -a keeps repeated warnings, so an additional one of the same kind
    // shows up too.
    auto validation = [](const std::filesystem::path& f) {
        return testing_support::run_command("exiftool -validate -warning -a -s3 '" + f.string() +
                                            "' 2>&1")
            .out;
    };
    EXPECT_EQ(validation(path), validation(source)) << "the rewrite adds no structural warning";
}

TEST(XmpRealFiles, TiffPacketGivesTheLabel) {
    const auto path = photos() / "tif-with-iptc-icc-xmp.tif";
    WRENLO_REQUIRE(testing_support::missing_path(path));
    // The whole TIFF is passed as bytes, and the packet is found inside it. A label alone must not
    // make the file count as rated.
    auto signals = xmp::read_rating_label_reject_any_bytes(load(path));
    EXPECT_EQ(signals.label, "Approved");
    EXPECT_FALSE(signals.has_rating);
}

} // namespace
