// The metadata destination of a photo by kind, extension and switches, and what it holds.
#include "core/tests/support/wait.hpp"
#include "desktop/metadata/meta_target.hpp"

#include "core/tests/support/test_support.hpp"
#include "core/tests/tools/image_fixtures.hpp"
#include "core/tests/tools/metadata_fixtures.hpp"
#include "desktop/tests/metadata/metadata_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace meta_target_test {

using server::MetaTarget;
using Kind = server::MetaTarget::Kind;

// Checks where a photo's metadata goes and what can be read back from there. meta_destination
// decides from path, catalog kind and switches, meta_target also wants the photo file to exist,
// and meta_file_missing separates an absent file from a photo that has no destination. A
// MetaTarget then reads the XMP packet or the IPTC fields, and PhotoWriteLock keeps threads
// working on one photo apart. Targets are turned into text here so that a table row can state kind
// and path together.
std::string describe(const std::optional<MetaTarget>& target) {
    if (!target) return "none";
    const char* kind = target->kind == Kind::Sidecar        ? "Sidecar"
                       : target->kind == Kind::JpegEmbedded ? "JpegEmbedded"
                                                            : "PsdEmbedded";
    return std::string(kind) + " " + target->path.string();
}

// The kind is weighed before the extension. An empty kind follows the sidecar switch as Lightroom
// does, and the cloud and Apple kinds get nothing even with all switches on. With its embed switch
// off, a "folder" JPEG or PSD has no destination, while a "havrel" one falls back to a sidecar.
TEST(MetaDestination, ByKindExtensionAndSwitches) {
    struct Case {
        const char* path;
        const char* kind;
        bool lr_sidecar, jpeg, psd;
        const char* expected;
    };
    const Case cases[] = {
        {"/p/IMG_1.CR2", "lightroom", false, true, true, "none"},
        {"/p/IMG_1.CR2", "lightroom", true, false, false, "Sidecar /p/IMG_1.xmp"},
        {"/p/IMG_1.CR2", "", true, false, false, "Sidecar /p/IMG_1.xmp"},
        {"/p/IMG_1.CR2", "somethingelse", false, false, false, "none"},
        {"/p/a.JPG", "folder", false, false, false, "none"},
        {"/p/a.JPG", "folder", false, true, false, "JpegEmbedded /p/a.JPG"},
        {"/p/a.JPG", "havrel", false, false, false, "Sidecar /p/a.xmp"},
        {"/p/a.jfif", "havrel", false, true, false, "JpegEmbedded /p/a.jfif"},
        {"/p/b.psb", "folder", false, false, false, "none"},
        {"/p/b.psb", "folder", false, false, true, "PsdEmbedded /p/b.psb"},
        {"/p/b.PSD", "havrel", false, false, false, "Sidecar /p/b.xmp"},
        {"/p/c.tif", "folder", false, false, false, "Sidecar /p/c.xmp"},
        {"/p/d.png", "independent", false, false, false, "Sidecar /p/d.xmp"},
        {"/p/e", "folder", false, false, false, "Sidecar /p/e.xmp"},
        {"/p/x.NEF", "lrcloud", true, true, true, "none"},
        {"/p/x.NEF", "google", true, true, true, "none"},
        {"/p/x.NEF", "apple", true, true, true, "none"},
        {"", "folder", true, true, true, "none"},
    };
    metadata_tests::MetadataState fixture;
    for (const auto& c : cases) {
        // Set for each row, because the fixture is shared and the switches of the previous row
        // would otherwise stay. The paths need not exist: this function decides without the file.
        fixture.set_switches(c.lr_sidecar, c.jpeg, c.psd);
        EXPECT_EQ(describe(server::meta_destination(fixture.state(), c.path, c.kind)), c.expected)
            << c.path << " (" << c.kind << ")";
    }
}

TEST(MetaDestination, MissingPhotoFile) {
    metadata_tests::MetadataState fixture;
    testing_support::TempDir dir;
    const std::string there = (dir / "a.tif").string();
    const std::string gone = (dir / "gone.tif").string();
    const std::string gone_jpeg = (dir / "gone.jpg").string();
    testing_support::write_file(there, "tiff");

    EXPECT_EQ(describe(server::meta_target(fixture.state(), there, "folder")),
              "Sidecar " + (dir / "a.xmp").string());
    EXPECT_FALSE(server::meta_file_missing(fixture.state(), there, "folder"));
    // Same kind and extension as the file above. The target alone cannot say why it is empty;
    // meta_file_missing gives the reason.
    EXPECT_EQ(describe(server::meta_target(fixture.state(), gone, "folder")), "none");
    EXPECT_TRUE(server::meta_file_missing(fixture.state(), gone, "folder"));
    // Without the embed switch a JPEG has no destination, so its absence owes nothing.
    EXPECT_FALSE(server::meta_file_missing(fixture.state(), gone_jpeg, "folder"));
    EXPECT_FALSE(server::meta_file_missing(fixture.state(), "", "folder"));
}

TEST(MetaTargetRead, IimNeedsExactlyOneApp13) {
    testing_support::TempDir dir;
    // Dataset 2:5 is the one read back as the title below.
    fixtures::Buf record = fixtures::iim(2, 5, "Heron");
    const fixtures::Buf resource = fixtures::psd_resource(1028, record);
    const auto one = fixtures::with_segments(fixtures::jpeg(8, 8), {fixtures::app13(resource)});
    // Both segments hold the same record, and reading still gives nothing: the reader does not
    // pick one of two, even when they agree.
    const auto two = fixtures::with_segments(
        fixtures::jpeg(8, 8), {fixtures::app13(resource), fixtures::app13(resource)});
    testing_support::write_file(dir / "one.jpg", std::string(one.begin(), one.end()));
    testing_support::write_file(dir / "two.jpg", std::string(two.begin(), two.end()));

    auto fields = MetaTarget{Kind::JpegEmbedded, dir / "one.jpg"}.iim();
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->title, "Heron");
    EXPECT_FALSE((MetaTarget{Kind::JpegEmbedded, dir / "two.jpg"}.iim()));
    // A sidecar has no IPTC record, whatever lies beside it.
    EXPECT_FALSE((MetaTarget{Kind::Sidecar, dir / "one.xmp"}.iim()));
    EXPECT_FALSE((MetaTarget{Kind::JpegEmbedded, dir / "missing.jpg"}.iim()));
}

TEST(MetaTargetRead, NoPacketIsToldFromUnreadable) {
    testing_support::TempDir dir;
    const std::string packet = fixtures::xmp_packet(fixtures::dc_description("Heron"));
    const auto with_packet =
        fixtures::with_segments(fixtures::jpeg(8, 8), {fixtures::xmp_app1(packet)});
    // The byte E9 opens a multi-byte sequence in UTF-8, but a plain "r" follows, so the packet is
    // invalid. The escape ends before that "r" because it is no hex digit.
    const auto latin1 = fixtures::with_segments(
        fixtures::jpeg(8, 8), {fixtures::xmp_app1(fixtures::xmp_packet(
                                  fixtures::dc_description("H\xE9ron")))});
    const auto plain = fixtures::jpeg(8, 8);
    testing_support::write_file(dir / "packet.jpg", std::string(with_packet.begin(), with_packet.end()));
    testing_support::write_file(dir / "latin1.jpg", std::string(latin1.begin(), latin1.end()));
    testing_support::write_file(dir / "plain.jpg", std::string(plain.begin(), plain.end()));
    testing_support::write_file(dir / "good.xmp", packet);
    testing_support::write_file(dir / "bad.xmp", "<x:xmpmeta>\xFF\xFE</x:xmpmeta>");

    struct Case {
        const char* name;
        Kind kind;
        const char* file;
        bool readable;
        // Inner level of the result: no value means the target was readable and holds no packet. A
        // missing sidecar counts as such, but a missing JPEG counts as unreadable.
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"sidecar holding a packet", Kind::Sidecar, "good.xmp", true, packet},
        {"missing sidecar", Kind::Sidecar, "none.xmp", true, std::nullopt},
        {"sidecar not UTF-8", Kind::Sidecar, "bad.xmp", false, std::nullopt},
        {"JPEG with packet", Kind::JpegEmbedded, "packet.jpg", true, packet},
        {"JPEG without packet", Kind::JpegEmbedded, "plain.jpg", true, std::nullopt},
        {"JPEG packet not UTF-8", Kind::JpegEmbedded, "latin1.jpg", false, std::nullopt},
        {"JPEG that is gone", Kind::JpegEmbedded, "gone.jpg", false, std::nullopt},
    };
    for (const auto& c : cases) {
        auto read = MetaTarget{c.kind, dir / c.file}.packet();
        // Asserted first, because the outer level must hold a value before the packet can be
        // compared.
        ASSERT_EQ(read.has_value(), c.readable) << c.name;
        if (read) {
            EXPECT_EQ(*read, c.expected) << c.name;
        }
    }
}

TEST(PhotoWriteLock, ReentrantOnItsThreadExclusiveAcrossThreads) {
    std::atomic<bool> other_in{false};
    // Declared outside the block so that it can be joined after the locks are released; joining
    // while "p1" is held would wait forever.
    std::thread other;
    {
        server::PhotoWriteLock outer("p1");
        server::PhotoWriteLock inner("p1"); // same thread: no deadlock
        server::PhotoWriteLock unrelated("p2");
        // Until the join below, nothing may leave the test early: destroying a joinable
        // std::thread ends the program. That is why the checks in between are EXPECT and not
        // ASSERT.
        other = std::thread([&] {
            server::PhotoWriteLock lock("p1");
            other_in = true;
        });
        // Once the other thread waits for the lock it has not taken it.
        EXPECT_TRUE(testing_support::wait_until(
            [] { return server::PhotoWriteLock::waiting_for_tests() != 0; }));
        // Means something only after the wait above; before it, the flag could be false simply
        // because the thread had not started.
        EXPECT_FALSE(other_in.load());
    }
    other.join();
    EXPECT_TRUE(other_in.load());
}

} // namespace meta_target_test
