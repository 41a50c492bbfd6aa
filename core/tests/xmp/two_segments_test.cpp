// JPEGs that carry two standard XMP segments: every writer edits the segment readers read (the
// first), so what was just written reads back; ExtendedXMP segments are never taken for it.
#include "core/tests/support/test_support.hpp"
#include "core/tests/tools/metadata_fixtures.hpp"
#include "core/xmp/files.hpp"
#include "core/xmp/packet.hpp"

#include <gtest/gtest.h>

namespace {

using fixtures::Buf;
using testing_support::TempDir;

// Builds a JPEG holding one ExtendedXMP segment and two standard XMP packets with different
// keywords, then runs a table of writers over it. Each case starts from a new folder and file,
// confirms the keyword read before the write, and afterwards checks both the keywords read back
// and the raw bytes. The byte checks matter because a writer that dropped or merged the other
// segments could still pass the keyword check.
void write_segments(const std::filesystem::path& p, const Buf& b) {
    testing_support::write_file(p, std::string(b.begin(), b.end()));
}

// An ExtendedXMP segment: its own signature, a 32-digit GUID, full length, offset, then data.
Buf extended_xmp_app1(std::string_view chunk) {
    Buf payload;
    // The length is given because the signature ends in a NUL that counts: 34 characters plus the
    // NUL make 35, and a view built from the bare pointer would stop before it.
    fixtures::append(payload, std::string_view("http://ns.adobe.com/xmp/extension/\0", 35));
    fixtures::append(payload, std::string_view("0123456789ABCDEF0123456789ABCDEF"));
    fixtures::be32(payload, std::uint32_t(chunk.size()));
    fixtures::be32(payload, 0);
    fixtures::append(payload, chunk);
    Buf b = {0xFF, 0xE1};
    // A JPEG segment length counts its own two bytes but not the marker, hence the 2. The 12-byte
    // chunk used below gives 35 + 32 + 4 + 4 + 12 = 87, so 89 is stored.
    fixtures::be16(b, std::uint32_t(payload.size() + 2));
    fixtures::append(b, payload);
    return b;
}

std::string keywords_packet(std::string_view keyword) {
    return fixtures::xmp_packet("   <dc:subject><rdf:Bag><rdf:li>" + std::string(keyword) +
                                "</rdf:li></rdf:Bag></dc:subject>\n");
}

TEST(XmpTwoSegments, AKeywordWrittenReadsBack) {
    using Write = std::function<Result<void>(const std::filesystem::path&)>;
    struct Case {
        const char* writer;
        Write write;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"lineage addition",
         [](const auto& p) {
             return xmp::add_keywords_jpeg(p, {"Birds", "Ardea cinerea"});
         },
         {"gull", "Ardea cinerea"}},
        {"keyword set",
         [](const auto& p) { return xmp::write_keywords_jpeg(p, {"egret"}); },
         {"egret"}},
        {"packet",
         [](const auto& p) { return xmp::write_packet_jpeg(p, keywords_packet("tern")); },
         {"tern"}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const auto path = dir / "two.jpg";
        const Buf original = fixtures::with_segments(
            fixtures::jpeg(8, 8),
            {extended_xmp_app1("<x:xmpmeta/>"), fixtures::xmp_app1(keywords_packet("gull")),
             fixtures::xmp_app1(keywords_packet("plover"))});
        write_segments(path, original);
        ASSERT_EQ(xmp::read_keywords_jpeg(path), std::vector<std::string>{"gull"}) << c.writer;

        ASSERT_TRUE(c.write(path)) << c.writer;
        EXPECT_EQ(xmp::read_keywords_jpeg(path), c.expected) << c.writer;
        const std::string bytes = testing_support::read_file(path);
        EXPECT_NE(bytes.find("plover"), std::string::npos) << c.writer << ": second kept";
        // Offset 6 is the start-of-image marker (2 bytes), the segment marker (2) and the length
        // (2), so the segment must still be the first one in the file.
        EXPECT_EQ(bytes.find("http://ns.adobe.com/xmp/extension/"), 6u)
            << c.writer << ": extended segment kept in place";
    }
}

} // namespace
