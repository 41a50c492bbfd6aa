// A write that did not reach the photo's file is never answered as written: a sidecar cut short,
// a folder where the sidecar goes and a JPEG whose segments cannot be parsed are left as they
// were, the photo waits in the file sync backlog, and the backlog writes it once it is mended.
#include "core/tests/support/test_support.hpp"
#include "core/xmp/files.hpp"
#include "desktop/metadata/file_sync.hpp"
#include "desktop/metadata/own_writes.hpp"
#include "desktop/tests/detections/sync_rig.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <string>

namespace unwritten_file_test {

namespace fs = std::filesystem;
using json = nlohmann::json;

const std::string kTiff("II*\0\x08\0\0\0", 8);
// An APP1 segment whose length runs past the end of the file.
const std::string kBrokenJpeg("\xFF\xD8\xFF\xE1\xFF\xF0http://ns.adobe.com/xap/1.0/", 34);
const std::string kSoundJpeg("\xFF\xD8\xFF\xD9", 4);

/// What lies at `path`: a folder's entries, else the file's bytes.
std::string snapshot(const fs::path& path) {
    if (fs::is_directory(path))
        return "folder of " + std::to_string(std::distance(fs::directory_iterator(path),
                                                           fs::directory_iterator()));
    return testing_support::read_file(path);
}

/// One destination the write cannot reach, and how it is mended.
struct Destination {
    const char* name;
    const char* photo;
    /// Breaks the photo's destination (its fox already written where it can be); returns the
    /// path that must stay as it is.
    std::function<fs::path(sync_rig::Rig&)> spoil;
    std::function<void(sync_rig::Rig&)> mend;
    /// The common names the mended destination holds.
    std::function<std::vector<std::string>(sync_rig::Rig&)> names;
};

const std::vector<Destination>& destinations() {
    static const std::vector<Destination> all = {
        {"sidecar cut short", "cut.tif",
         [](sync_rig::Rig& rig) {
             const fs::path sidecar = xmp::sidecar_path(rig.dir() / "cut.tif");
             const std::string whole = testing_support::read_file(sidecar);
             testing_support::write_file(rig.dir() / "whole.xmp", whole);
             testing_support::write_file(sidecar,
                                         whole.substr(0, whole.find("<rdf:Description") + 20));
             return sidecar;
         },
         [](sync_rig::Rig& rig) {
             fs::copy_file(rig.dir() / "whole.xmp", xmp::sidecar_path(rig.dir() / "cut.tif"),
                           fs::copy_options::overwrite_existing);
         },
         [](sync_rig::Rig& rig) {
             return xmp::read_keywords(xmp::sidecar_path(rig.dir() / "cut.tif"));
         }},
        {"folder at the sidecar's path", "blocked.tif",
         [](sync_rig::Rig& rig) { return rig.block_sidecar("blocked.tif"); },
         [](sync_rig::Rig& rig) { fs::remove(xmp::sidecar_path(rig.dir() / "blocked.tif")); },
         [](sync_rig::Rig& rig) {
             return xmp::read_keywords(xmp::sidecar_path(rig.dir() / "blocked.tif"));
         }},
        {"JPEG whose segments cannot be parsed", "broken.jpg",
         [](sync_rig::Rig& rig) { return rig.dir() / "broken.jpg"; },
         [](sync_rig::Rig& rig) { testing_support::write_file(rig.dir() / "broken.jpg", kSoundJpeg); },
         [](sync_rig::Rig& rig) { return xmp::read_keywords_jpeg(rig.dir() / "broken.jpg"); }},
    };
    return all;
}

/// A rig with the destination's fox photo, written where it can be, then spoilt; `box` is the
/// fox's box and `watched` the path that must stay as it is.
struct Spoilt {
    testing_support::TempDir dir;
    sync_rig::Rig rig{dir.path(), true, true, "taxonomy"};
    std::int64_t box = 0;
    fs::path watched;
    std::string before;

    Spoilt(const Destination& destination, bool automatic, bool hierarchical = true) {
        rig.state().app()->settings.with(
            [](server::ServerSettings& s) { s.auto_write_keywords_jpeg = true; });
        const bool jpeg = std::string_view(destination.photo).ends_with(".jpg");
        box = rig.add_fox(destination.photo, jpeg ? kBrokenJpeg : kTiff);
        if (!jpeg) {
            EXPECT_TRUE(server::resync_photo_files(rig.state(), destination.photo));
        }
        watched = destination.spoil(rig);
        server::clear_file_sync_pending(rig.state(), destination.photo);
        before = snapshot(watched);
        rig.state().app()->settings.with([&](server::ServerSettings& s) {
            s.auto_write_keywords = automatic;
            s.auto_write_hierarchical = hierarchical;
        });
    }
};

TEST(UnwrittenFile, AWriteThatCannotReachTheFileLeavesItAsItWasAndWaits) {
    struct Case {
        bool automatic;
        bool hierarchical;       // off: only the fields road writes the photo
        const char* validation;  // the validation's fileSync.status
        bool pending_validated;  // GET file-sync's pending after it
        const char* keywords;    // the keyword route's fileSync.status
        bool pending_delivered;  // pending after it
    };
    const Case cases[] = {
        {true, true, "pending", true, "pending", true},
        {false, true, "none", false, "failed", false},
        {true, false, "pending", true, "pending", true},
        {false, false, "none", false, "failed", false},
    };
    for (const Destination& destination : destinations()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(destination.name) +
                         (c.automatic ? ", automatic writing on" : ", automatic writing off") +
                         (c.hierarchical ? ", keyword lineages on" : ", keyword lineages off"));
            Spoilt spoilt(destination, c.automatic, c.hierarchical);
            sync_rig::Rig& rig = spoilt.rig;
            const std::string id = std::to_string(spoilt.box);
            testing::internal::CaptureStderr();
            const server::Response validated = rig.call(
                "POST", "/detections/" + id + "/validate", json{{"species", "Canis lupus"}});
            const json pending_validated = rig.pending(destination.photo);
            const server::Response delivered =
                rig.call("POST", "/detections/" + id + "/keywords",
                         json{{"keywords", {"Canis lupus"}}, {"species", "Canis lupus"}});
            const json pending_delivered = rig.pending(destination.photo);
            testing::internal::GetCapturedStderr();

            ASSERT_EQ(validated.status, 200) << validated.body;
            EXPECT_EQ(json::parse(validated.body)["fileSync"]["status"], c.validation);
            EXPECT_EQ(pending_validated, c.pending_validated);
            ASSERT_EQ(delivered.status, 200) << delivered.body;
            EXPECT_EQ(json::parse(delivered.body)["fileSync"]["status"], c.keywords);
            EXPECT_EQ(pending_delivered, c.pending_delivered);
            EXPECT_EQ(snapshot(spoilt.watched), spoilt.before) << "left as it was";
        }
    }
}

TEST(UnwrittenFile, TheBacklogTellsWhyOnceAndWritesTheMendedFile) {
    for (const Destination& destination : destinations()) {
        SCOPED_TRACE(destination.name);
        Spoilt spoilt(destination, true);
        sync_rig::Rig& rig = spoilt.rig;
        testing::internal::CaptureStderr();
        (void)rig.call("POST", "/detections/" + std::to_string(spoilt.box) + "/validate",
                       json{{"species", "Canis lupus"}});
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(rig.pending(destination.photo), true);

        testing::internal::CaptureStderr();
        EXPECT_EQ(server::run_file_sync_backlog(rig.state()), 0u);
        const std::string told = testing::internal::GetCapturedStderr();
        EXPECT_EQ(server_tests::count_of(told, (rig.dir() / destination.photo).string() + ":"), 1u)
            << told;
        EXPECT_EQ(rig.pending(destination.photo), true);
        EXPECT_EQ(snapshot(spoilt.watched), spoilt.before);

        destination.mend(rig);
        testing::internal::CaptureStderr();
        EXPECT_EQ(server::run_file_sync_backlog(rig.state()), 1u);
        testing::internal::GetCapturedStderr();
        const std::vector<std::string> names = destination.names(rig);
        EXPECT_NE(std::find(names.begin(), names.end(), "Gray Wolf"), names.end())
            << json(names).dump();
        EXPECT_EQ(std::find(names.begin(), names.end(), "Red Fox"), names.end())
            << json(names).dump();
        EXPECT_EQ(rig.pending(destination.photo), false);
    }
}

} // namespace unwritten_file_test
