// Photos a folder scan no longer finds are kept aside: when their file comes back (moved back,
// copied back, put in another folder of the source) they come back with their identifier, boxes,
// species and place; after 30 days, or once their source or session is removed, they are gone.
#include "desktop/sources/retired_clock.hpp"
#include "desktop/thumbnails/thumb_files.hpp"

#include "core/lrcat/safe_lr_id.hpp"
#include "desktop/tests/sources/sources_fixture.hpp"

#include <functional>
#include <string>
#include <vector>

namespace retired_return_test {

using sources_fixture::Sources;
namespace fs = std::filesystem;

constexpr std::int64_t kDay = 24 * 3600;
constexpr std::int64_t kFirstScan = 1'780'000'000;

/// What one photo shows after the second scan.
struct Seen {
    bool same_id = false;
    std::int64_t boxes = 0;
    std::string species;
    std::string place;
    bool thumbnail = false;
    std::string journal; ///< what the journal told of the old identifier since it was removed
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& s) {
    return out << "{same_id=" << s.same_id << " boxes=" << s.boxes << " species='" << s.species
               << "' place='" << s.place << "' thumbnail=" << s.thumbnail << " journal='"
               << s.journal << "'}";
}

/// Root photos a.jpg, b.jpg, e.jpg and sub/c.jpg, sub/d.jpg, each with its own bytes, plus an
/// empty folder "other".
fs::path make_source(Sources& f) {
    const fs::path root = f.dir() / "Photos";
    std::uint32_t width = 900;
    for (const char* name : {"a.jpg", "b.jpg", "e.jpg", "sub/c.jpg", "sub/d.jpg"})
        Sources::jpeg(root / name, width++, 600);
    fs::create_directories(root / "other");
    return root;
}

std::string id_at(Sources& f, const fs::path& path) {
    const db::QueryResult rows = f.sql("SELECT lr_id FROM images WHERE lr_path = ?", {path.string()});
    return rows.row_count() > 0 ? rows.get_text(0, 0).value_or("") : "";
}

/// A drawn box with a validated species and a place set by hand.
void give_work(Sources& f, const std::string& id, const std::string& species) {
    f.sql("INSERT INTO detections (image_id, state, validated_species, bbox_x, bbox_y, bbox_w, "
          "bbox_h) SELECT id, 'validated', ?, 0.1, 0.2, 0.3, 0.4 FROM images WHERE lr_id = ?",
          {species, id});
    f.sql("UPDATE images SET lat = 43.5, lon = 4.6, location = 'Camargue', location_manual = TRUE "
          "WHERE lr_id = ?",
          {id});
}

Seen seen_at(Sources& f, const fs::path& path, const std::string& old_id) {
    Seen out;
    const std::string id = id_at(f, path);
    out.same_id = !id.empty() && id == old_id;
    out.boxes = f.count("SELECT COUNT(*) FROM detections d JOIN images i ON i.id = d.image_id "
                        "WHERE i.lr_id = ? AND d.bbox_x = 0.1 AND d.bbox_w = 0.3",
                        {id});
    out.species = f.sql("SELECT COALESCE(MAX(d.validated_species), '') FROM detections d JOIN "
                        "images i ON i.id = d.image_id WHERE i.lr_id = ? AND d.state = "
                        "'validated'",
                        {id})
                      .get_text(0, 0)
                      .value_or("?");
    out.place = f.sql("SELECT COALESCE(MAX(location), '') FROM images WHERE lr_id = ? AND "
                      "location_manual",
                      {id})
                    .get_text(0, 0)
                    .value_or("?");
    out.thumbnail =
        !id.empty() &&
        fs::exists(server::thumb_path_for(f.app().thumbs_dir, lrcat::safe_lr_id(id), false)) &&
        f.count("SELECT COUNT(*) FROM images WHERE lr_id = ? AND thumb_version > 0", {id}) == 1;
    // The first change journaled for the old identifier after its last removal, if any.
    out.journal = f.sql("SELECT COALESCE((SELECT kind FROM changes WHERE lr_id = ? AND seq > "
                        "(SELECT MAX(seq) FROM changes WHERE lr_id = ? AND kind = "
                        "'photo_removed') ORDER BY seq LIMIT 1), 'photo_removed')",
                        {old_id, old_id})
                      .get_text(0, 0)
                      .value_or("?");
    return out;
}

void scan(Sources& f, bool full = false) {
    auto answer = f.post_json("/source/scan", {{"name", "Photos"}, {"full", full}});
    ASSERT_EQ(answer["ok"], true) << answer;
    ASSERT_TRUE(f.settle());
    ASSERT_EQ(f.batch().status, server::BatchStatus::done) << f.batch().halted;
}

TEST(RetiredPhotos, AwayForOneScanAndBack) {
    const Seen kept{true, 1, "Vulpes vulpes", "Camargue", true, "analysis_done"};
    const Seen kept_sub{true, 1, "Ardea alba", "Camargue", true, "analysis_done"};
    const Seen lost{false, 0, "", "", true, "photo_removed"};
    struct Case {
        const char* name;
        /// Puts the photo and the subfolder (now in `away`) back under `root`; gives where.
        std::function<std::pair<fs::path, fs::path>(Sources&, const fs::path& root,
                                                    const fs::path& away)>
            back;
        std::int64_t second_scan_at; ///< the clock of the second scan
        bool full;                   ///< the second scan is a full rescan
        Seen photo;
        Seen in_subfolder;
    };
    auto moved_back = [](Sources&, const fs::path& root, const fs::path& away) {
        fs::rename(away / "a.jpg", root / "a.jpg");
        fs::rename(away / "sub", root / "sub");
        return std::pair{root / "a.jpg", root / "sub/c.jpg"};
    };
    auto into_other = [](Sources&, const fs::path& root, const fs::path& away) {
        fs::rename(away / "a.jpg", root / "other/a.jpg");
        fs::rename(away / "sub", root / "other/sub");
        return std::pair{root / "other/a.jpg", root / "other/sub/c.jpg"};
    };
    const std::vector<Case> cases = {
        {"moved back", moved_back, kFirstScan + kDay, false, kept, kept_sub},
        {"moved back, then a full rescan", moved_back, kFirstScan + kDay, true, kept, kept_sub},
        {"the same bytes copied back (new file identity and time)",
         [](Sources&, const fs::path& root, const fs::path& away) {
             fs::copy(away, root, fs::copy_options::recursive | fs::copy_options::skip_existing);
             const auto later = fs::last_write_time(away / "a.jpg") + std::chrono::hours(2);
             for (const char* name : {"a.jpg", "sub/c.jpg", "sub/d.jpg"})
                 fs::last_write_time(root / name, later);
             return std::pair{root / "a.jpg", root / "sub/c.jpg"};
         },
         kFirstScan + kDay, false, kept, kept_sub},
        {"back into another folder of the source", into_other, kFirstScan + kDay, false, kept,
         kept_sub},
        {"back after 30 days", into_other, kFirstScan + 30 * kDay, false, lost, lost},
        {"its source removed meanwhile",
         [&](Sources& f, const fs::path& root, const fs::path& away) {
             EXPECT_EQ(f.post_json("/catalog/remove", {{"name", "Photos"}})["ok"], true);
             EXPECT_EQ(f.count("SELECT COUNT(*) FROM retired_images"), 0);
             EXPECT_EQ(f.count("SELECT COUNT(*) FROM retired_detections"), 0);
             auto added = f.post_json("/source/add", {{"path", root.string()}});
             EXPECT_EQ(added["ok"], true) << added;
             EXPECT_TRUE(f.settle());
             return into_other(f, root, away);
         },
         kFirstScan + kDay, false, lost, lost},
        {"its session removed meanwhile",
         [&](Sources& f, const fs::path& root, const fs::path& away) {
             const std::int64_t session = f.count("SELECT MIN(id) FROM sessions");
             EXPECT_EQ(f.post_json("/session/remove", {{"id", session}})["ok"], true);
             EXPECT_EQ(f.count("SELECT COUNT(*) FROM retired_images"), 0);
             EXPECT_EQ(f.count("SELECT COUNT(*) FROM retired_detections"), 0);
             return into_other(f, root, away);
         },
         kFirstScan + kDay, false, lost, lost},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::int64_t now = kFirstScan;
        server::retired_clock_for_tests = [&now] { return now; };
        Sources f;
        const fs::path root = make_source(f);
        auto added = f.post_json("/source/add", {{"path", root.string()}});
        ASSERT_EQ(added["ok"], true) << added;
        ASSERT_TRUE(f.settle());
        const std::string photo = id_at(f, root / "a.jpg");
        const std::string in_sub = id_at(f, root / "sub/c.jpg");
        ASSERT_FALSE(photo.empty());
        ASSERT_FALSE(in_sub.empty());
        give_work(f, photo, "Vulpes vulpes");
        give_work(f, in_sub, "Ardea alba");

        // Away for one scan: gone from every screen, the phone told.
        const fs::path away = f.dir() / "Trash";
        fs::create_directories(away);
        fs::rename(root / "a.jpg", away / "a.jpg");
        fs::rename(root / "sub", away / "sub");
        scan(f);
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE lr_id IN (?, ?)", {photo, in_sub}), 0);
        EXPECT_EQ(f.count("SELECT retired FROM folder_scan_summary"), 3);
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM changes WHERE kind = 'photo_removed' AND lr_id "
                          "IN (?, ?)",
                          {photo, in_sub}),
                  2);

        now = c.second_scan_at;
        const auto [photo_at, in_sub_at] = c.back(f, root, away);
        scan(f, c.full);
        EXPECT_EQ(seen_at(f, photo_at, photo), c.photo);
        EXPECT_EQ(seen_at(f, in_sub_at, in_sub), c.in_subfolder);
        // Every file is one photo, nothing kept twice.
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE catalog = 'Photos'"), 5);
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM retired_images r JOIN images i ON i.lr_id = "
                          "r.lr_id"),
                  0);
        server::retired_clock_for_tests = {};
    }
}

// A box drawn in another session and a trip that placed the photo: both removed while the photo
// was away, so it comes back without them and keeps the rest.
TEST(RetiredPhotos, ASessionOrTripRemovedMeanwhileIsCleared) {
    Sources f;
    const fs::path root = make_source(f);
    ASSERT_EQ(f.post_json("/source/add", {{"path", root.string()}})["ok"], true);
    ASSERT_TRUE(f.settle());
    const std::string photo = id_at(f, root / "a.jpg");
    give_work(f, photo, "Vulpes vulpes");
    f.sql("INSERT INTO sessions (catalog, source, image_count) VALUES ('Photos', 'identify', 0)");
    const std::int64_t other = f.count("SELECT MAX(id) FROM sessions");
    f.sql("INSERT INTO trips (start_date, end_date, name) VALUES ('2024-05-01', '2024-05-09', "
          "'Camargue')");
    const std::int64_t trip = f.count("SELECT MAX(id) FROM trips");
    f.sql("UPDATE detections SET session_id = ? WHERE image_id = (SELECT id FROM images WHERE "
          "lr_id = ?)",
          {other, photo});
    f.sql("UPDATE images SET trip_id = ? WHERE lr_id = ?", {trip, photo});

    const fs::path away = f.dir() / "Trash";
    fs::create_directories(away);
    fs::rename(root / "a.jpg", away / "a.jpg");
    scan(f);
    EXPECT_EQ(f.post_json("/session/remove", {{"id", other}})["ok"], true);
    f.sql("DELETE FROM trips WHERE id = ?", {trip});
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM retired_images WHERE lr_id = ?", {photo}), 1);

    fs::rename(away / "a.jpg", root / "a.jpg");
    scan(f);
    EXPECT_EQ(seen_at(f, root / "a.jpg", photo),
              (Seen{true, 1, "Vulpes vulpes", "Camargue", true, "analysis_done"}));
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE lr_id = ? AND trip_id IS NULL AND "
                      "session_id IS NOT NULL AND session_id IN (SELECT id FROM sessions)",
                      {photo}),
              1);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM detections d JOIN images i ON i.id = d.image_id "
                      "WHERE i.lr_id = ? AND d.session_id IS NULL",
                      {photo}),
              1);
}

} // namespace retired_return_test
