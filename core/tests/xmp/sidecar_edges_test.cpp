// Sidecars at the edges of what a reader takes: one of blanks only (what a crash or a full disk
// leaves) holds no packet and is written as a missing one; one larger than the read bound is
// never read, by the keyword editors or by the readers the ingest builds on.
#include "core/tests/support/test_support.hpp"
#include "core/xmp/files.hpp"
#include "core/xmp/gps.hpp"
#include "core/xmp/lineage.hpp"
#include "core/xmp/ratings.hpp"
#include "core/xmp/text_util.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace sidecar_edges_test {

namespace fs = std::filesystem;
using testing_support::TempDir;

/// The names in `dir`, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// A sidecar that names a keyword, its lineage, a rating and a place.
const std::string kPacket =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
    " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    "  <rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
    "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"\n"
    "    xmlns:lr=\"http://ns.adobe.com/lightroom/1.0/\">\n"
    "   <dc:subject><rdf:Bag><rdf:li>heron</rdf:li></rdf:Bag></dc:subject>\n"
    "   <lr:hierarchicalSubject><rdf:Bag><rdf:li>Birds|heron</rdf:li></rdf:Bag>"
    "</lr:hierarchicalSubject>\n"
    "   <xmp:Rating>4</xmp:Rating>\n"
    "   <exif:GPSLatitude>48,51.396N</exif:GPSLatitude>\n"
    "   <exif:GPSLongitude>2,21.132E</exif:GPSLongitude>\n"
    "  </rdf:Description>\n"
    " </rdf:RDF>\n"
    "</x:xmpmeta>\n";

TEST(XmpBlankSidecar, IsWrittenAsAMissingOne) {
    using Write = std::function<Result<void>(const fs::path&)>;
    struct Writer {
        const char* name;
        Write write;
        std::vector<std::string> keywords; // "dc:subject" afterwards
    };
    const Writer writers[] = {
        {"lineage addition",
         [](const fs::path& p) { return xmp::add_keywords(p, {"Birds", "Ardea cinerea"}); },
         {"Ardea cinerea"}},
        {"keyword set", [](const fs::path& p) { return xmp::write_keywords(p, {"egret"}); },
         {"egret"}},
    };
    struct Content {
        const char* name;
        std::string bytes;
    };
    const Content contents[] = {
        {"0 bytes", ""},
        {"blanks", " \n\t\r\n   \n"},
        {"NUL bytes", std::string(4096, '\0')},
        {"byte-order mark and blanks", "\xEF\xBB\xBF\n  \n"},
        {"byte-order mark alone", "\xEF\xBB\xBF"},
        {"blanks and NUL bytes", std::string("\n\0\0 \0\t", 6)},
    };
    for (const Writer& writer : writers) {
        for (const Content& content : contents) {
            SCOPED_TRACE(std::string(writer.name) + ", " + content.name);
            TempDir dir;
            const fs::path sidecar = dir / "IMG_1.xmp";
            testing_support::write_file(sidecar, content.bytes);

            const auto done = writer.write(sidecar);
            ASSERT_TRUE(done) << done.error().message;
            EXPECT_EQ(xmp::read_keywords(sidecar), writer.keywords);
            EXPECT_NE(testing_support::read_file(sidecar).find("</x:xmpmeta>"), std::string::npos);
            EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"IMG_1.xmp"})
                << "no temporary left";
        }
    }
}

TEST(XmpBlankSidecar, OtherContentIsStillRefused) {
    const std::string kept[] = {
        " \n x \n",                                      // a letter among the blanks
        "\xEF\xBB\xBF<?xpacket begin=\"\"?>\n<x:xmpmeta", // a packet cut short
        std::string("\0\0\xFF\xFE\0", 5),                 // not UTF-8
    };
    for (const std::string& bytes : kept) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        TempDir dir;
        const fs::path sidecar = dir / "IMG_1.xmp";
        testing_support::write_file(sidecar, bytes);
        EXPECT_FALSE(xmp::add_keywords(sidecar, {"Birds", "Ardea cinerea"}));
        EXPECT_EQ(testing_support::read_file(sidecar), bytes);
    }
}

TEST(XmpOversizedSidecar, IsNeverReadAndNeverReplaced) {
    enum class Edit { made, refused_unread, refused_too_large_after };
    struct Case {
        const char* name;
        std::uintmax_t size;
        bool read;
        Edit edit; // what a keyword edit does
    };
    const Case cases[] = {
        {"1 MiB", 1ull << 20, true, Edit::made},
        {"64 bytes under 64 MiB", (64ull << 20) - 64, true, Edit::refused_too_large_after},
        {"64 MiB", 64ull << 20, true, Edit::refused_too_large_after},
        {"one byte over 64 MiB", (64ull << 20) + 1, false, Edit::refused_unread},
        {"4 GiB", 4ull << 30, false, Edit::refused_unread},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path sidecar = dir / "IMG_1.xmp";
        testing_support::write_file(sidecar, kPacket);
        fs::resize_file(sidecar, c.size); // sparse: no disk is used for the NUL bytes

        errno = 0;
        EXPECT_EQ(xmp::read_utf8_file(sidecar).has_value(), c.read);
        if (!c.read) {
            EXPECT_EQ(errno, EFBIG);
        }
        // What the ingest reads: the place, the rating, the lineages.
        EXPECT_EQ(xmp::read_gps(sidecar).has_value(), c.read);
        EXPECT_EQ(xmp::read_rating_label_reject(sidecar).has_rating, c.read);
        EXPECT_EQ(xmp::read_hierarchical_keywords(sidecar).empty(), !c.read);
        EXPECT_EQ(xmp::read_sidecar_bytes(sidecar).has_value(), c.read);

        const auto before = fs::last_write_time(sidecar);
        const auto added = xmp::add_keywords(sidecar, {"Birds", "Ardea cinerea"});
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"IMG_1.xmp"});
        if (c.edit == Edit::made) {
            ASSERT_TRUE(added) << added.error().message;
            EXPECT_GT(fs::file_size(sidecar), c.size);
            continue;
        }
        // Neither read nor written past the bound: the file stays as it is.
        ASSERT_FALSE(added);
        EXPECT_EQ(added.error().code, Errc::too_large);
        const std::string told = c.edit == Edit::refused_unread
                                     ? "larger than 64 MiB, not read"
                                     : "would be larger than 64 MiB, not written";
        EXPECT_NE(added.error().message.find(told), std::string::npos) << added.error().message;
        EXPECT_FALSE(xmp::write_keywords(sidecar, {"egret", "heron", "little egret"}));
        EXPECT_EQ(fs::file_size(sidecar), c.size);
        EXPECT_EQ(fs::last_write_time(sidecar), before);
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"IMG_1.xmp"});
    }
}

// A packet written whole that would take a sidecar past the read bound (with the date its
// write stamps in) is not written.
TEST(XmpOversizedSidecar, APacketWrittenPastTheBoundIsNotWritten) {
    struct Case {
        const char* name;
        std::size_t size; // the packet's before its write stamps the date in
        bool written;
    };
    const Case cases[] = {
        {"1 KiB under 64 MiB", (64ull << 20) - 1024, true},
        {"64 MiB", 64ull << 20, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path sidecar = dir / "IMG_1.xmp";
        testing_support::write_file(sidecar, kPacket);
        std::string packet = kPacket;
        packet.resize(c.size, ' ');
        const auto done = xmp::write_packet_sidecar(sidecar, packet);
        if (c.written) {
            EXPECT_TRUE(done) << done.error().message;
            EXPECT_GT(fs::file_size(sidecar), c.size);
            EXPECT_LE(fs::file_size(sidecar), 64ull << 20);
        } else {
            ASSERT_FALSE(done);
            EXPECT_EQ(done.error().code, Errc::too_large);
            EXPECT_EQ(testing_support::read_file(sidecar), kPacket) << "left as it was";
        }
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"IMG_1.xmp"});
    }
}

} // namespace sidecar_edges_test
