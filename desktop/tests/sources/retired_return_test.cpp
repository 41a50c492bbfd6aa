// Photos a folder scan no longer finds are kept aside: when their file comes back (moved back,
// copied back, put in another folder of the source) they come back with their identifier, boxes,
// species and place; after 30 days, or once their source or session is removed, they are gone.
#include "desktop/ingest/returning_photo_seam.hpp"
#include "desktop/sources/restore_seam.hpp"
#include "desktop/sources/retired_clock.hpp"
#include "desktop/sources/source_scan_run.hpp"
#include "desktop/thumbnails/thumb_files.hpp"

#include "core/lrcat/safe_lr_id.hpp"
#include "desktop/tests/sources/sources_fixture.hpp"

#include <functional>
#include <map>
#include <new>
#include <stdexcept>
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


namespace across_sources {

void scan_source(Sources& f, const std::string& name) {
    auto answer = f.post_json("/source/scan", {{"name", name}});
    ASSERT_EQ(answer["ok"], true) << answer;
    ASSERT_TRUE(f.settle());
    ASSERT_EQ(f.batch().status, server::BatchStatus::done) << f.batch().halted;
}

/// Where a photo is after the scans: its source and file name, or "kept aside", or "gone".
std::string whereabouts(Sources& f, const std::string& id) {
    const db::QueryResult live =
        f.sql("SELECT catalog, lr_path FROM images WHERE lr_id = ?", {id});
    if (live.row_count() > 0)
        return live.get_text(0, 0).value_or("?") + "/" +
               fs::path(live.get_text(0, 1).value_or("")).filename().string();
    if (f.count("SELECT COUNT(*) FROM retired_images WHERE lr_id = ?", {id}) > 0)
        return "kept aside";
    return "gone";
}

const std::map<std::string, std::string> kSpecies = {
    {"a", "Vulpes vulpes"}, {"b", "Ardea alba"}, {"c", "Lutra lutra"}};

/// "Incoming" holds a.jpg, its byte copy b.jpg and `c_file` (c.jpg, or c.psd a Photoshop file),
/// each with the work of its species in `kSpecies`; "Archive" holds x.jpg when `archive_photo`,
/// else nothing. Both are added; gives the three photos' identifiers (fewer on a failure).
std::map<std::string, std::string> two_sources(Sources& f, bool archive_photo,
                                               const std::string& c_file = "c.jpg") {
    const fs::path incoming = f.dir() / "Incoming";
    const fs::path archive = f.dir() / "Archive";
    Sources::jpeg(incoming / "a.jpg", 900, 600);
    fs::copy_file(incoming / "a.jpg", incoming / "b.jpg");
    if (c_file.ends_with(".psd"))
        Sources::psd(incoming / c_file, 901, 600);
    else
        Sources::jpeg(incoming / c_file, 901, 600);
    fs::create_directories(archive);
    if (archive_photo) Sources::jpeg(archive / "x.jpg", 902, 600);
    std::map<std::string, std::string> ids;
    for (const fs::path& root : {incoming, archive}) {
        auto added = f.post_json("/source/add", {{"path", root.string()}});
        EXPECT_EQ(added["ok"], true) << added;
        if (!f.settle()) return ids;
    }
    for (const auto& [photo, name] : kSpecies) {
        const std::string id = id_at(f, incoming / (photo == "c" ? c_file : photo + ".jpg"));
        if (id.empty()) continue;
        ids[photo] = id;
        give_work(f, id, name);
    }
    return ids;
}

} // namespace across_sources

// "Incoming" holds a.jpg, its byte copy b.jpg and c.jpg, each with its own work and a pending
// keyword write; "Archive" holds x.jpg. A file that turns up with the bytes of a photo gone from
// either source is that photo, whichever source is scanned first; of two byte copies gone, the
// one of the same name, and none when the name tells nothing. A JPEG or Photoshop file the
// program wrote its metadata into before the move is known by the bytes it wrote.
TEST(RetiredPhotos, APhotoMovedToAnotherSourceKeepsItsWork) {
    using across_sources::scan_source;
    using across_sources::whereabouts;
    struct Case {
        const char* name;
        /// Changes the files under the two roots; gives the path of the file that turned up.
        std::function<fs::path(const fs::path& incoming, const fs::path& archive)> change;
        std::vector<std::string> scan_order;
        /// Run after the first scan when set: gives the path of the file that turned up.
        std::function<fs::path(const fs::path& incoming)> between;
        const char* back_as; ///< which photo the file that turned up is ("" when a new one)
        std::string a, b, c; ///< where each of the three photos is after the scans
        const char* c_file = "c.jpg";
        bool c_written = false; ///< the program wrote c's metadata into its file before the move
    };
    auto move_named = [](const char* name) {
        return [=](const fs::path& incoming, const fs::path& archive) {
            fs::rename(incoming / name, archive / name);
            return archive / name;
        };
    };
    const auto move_c = move_named("c.jpg");
    auto copy_back = [](const fs::path& incoming, const fs::path& to) {
        const fs::path from = incoming.parent_path() / "Trash" / "b.jpg";
        fs::copy_file(from, to);
        fs::last_write_time(to, fs::last_write_time(from) + std::chrono::hours(2));
        return to;
    };
    auto copies_gone = [](const fs::path& incoming) {
        const fs::path away = incoming.parent_path() / "Trash";
        fs::create_directories(away);
        fs::rename(incoming / "a.jpg", away / "a.jpg");
        fs::rename(incoming / "b.jpg", away / "b.jpg");
    };
    auto copies_gone_then = [&](const char* copy_as) {
        return [=](const fs::path& incoming, const fs::path& archive) {
            copies_gone(incoming);
            return copy_back(incoming, archive / copy_as);
        };
    };
    const std::vector<std::string> incoming_first{"Incoming", "Archive"};
    const std::vector<std::string> archive_first{"Archive", "Incoming"};
    const std::vector<Case> cases = {
        {"moved, Incoming scanned first", move_c, incoming_first, {}, "c", "Incoming/a.jpg",
         "Incoming/b.jpg", "Archive/c.jpg"},
        {"moved, Archive scanned first", move_c, archive_first, {}, "c", "Incoming/a.jpg",
         "Incoming/b.jpg", "Archive/c.jpg"},
        {"both copies deleted, b.jpg copied into Archive, Incoming first",
         copies_gone_then("b.jpg"), incoming_first, {}, "b", "kept aside", "Archive/b.jpg",
         "Incoming/c.jpg"},
        {"both copies deleted, b.jpg copied into Archive, Archive first",
         copies_gone_then("b.jpg"), archive_first, {}, "b", "kept aside", "Archive/b.jpg",
         "Incoming/c.jpg"},
        {"both copies deleted, b.jpg copied back",
         [&](const fs::path& incoming, const fs::path&) {
             copies_gone(incoming);
             return fs::path();
         },
         {"Incoming", "Incoming"},
         [&](const fs::path& incoming) { return copy_back(incoming, incoming / "b.jpg"); }, "b", "kept aside", "Incoming/b.jpg", "Incoming/c.jpg"},
        {"both copies deleted, a copy named e.jpg in Archive, Incoming first",
         copies_gone_then("e.jpg"), incoming_first, {}, "", "kept aside", "kept aside",
         "Incoming/c.jpg"},
        {"both copies deleted, a copy named e.jpg in Archive, Archive first",
         copies_gone_then("e.jpg"), archive_first, {}, "", "kept aside", "kept aside",
         "Incoming/c.jpg"},
        {"Incoming unplugged, a copy of c.jpg in Archive",
         [](const fs::path& incoming, const fs::path& archive) {
             fs::copy_file(incoming / "c.jpg", archive / "c.jpg");
             fs::rename(incoming, incoming.parent_path() / "unplugged");
             return archive / "c.jpg";
         },
         {"Archive"}, {}, "", "Incoming/a.jpg", "Incoming/b.jpg", "Incoming/c.jpg"},
        {"written into, moved, Incoming scanned first", move_c, incoming_first, {}, "c",
         "Incoming/a.jpg", "Incoming/b.jpg", "Archive/c.jpg", "c.jpg", true},
        {"written into, moved, Archive scanned first", move_c, archive_first, {}, "c",
         "Incoming/a.jpg", "Incoming/b.jpg", "Archive/c.jpg", "c.jpg", true},
        {"a Photoshop file written into, moved, Incoming scanned first", move_named("c.psd"),
         incoming_first, {}, "c", "Incoming/a.jpg", "Incoming/b.jpg", "Archive/c.psd", "c.psd",
         true},
        {"a Photoshop file written into, moved, Archive scanned first", move_named("c.psd"),
         archive_first, {}, "c", "Incoming/a.jpg", "Incoming/b.jpg", "Archive/c.psd", "c.psd",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sources f;
        const fs::path incoming = f.dir() / "Incoming";
        const fs::path archive = f.dir() / "Archive";
        std::map<std::string, std::string> ids = across_sources::two_sources(f, true, c.c_file);
        ASSERT_EQ(ids.size(), 3u);
        if (c.c_written) {
            f.sql("UPDATE images SET rating = 4 WHERE lr_id = ?", {ids["c"]});
            ASSERT_TRUE(f.write_into_photo(ids["c"]));
        }
        for (const auto& [photo, id] : ids)
            f.sql("INSERT INTO pending_keywords (lr_id, catalog, op, keywords) VALUES (?, "
                  "'Incoming', 'add', '[\"Wild\"]')",
                  {id});

        fs::path turned_up = c.change(incoming, archive);
        for (std::size_t i = 0; i < c.scan_order.size(); ++i) {
            if (i == 1 && c.between) turned_up = c.between(incoming);
            scan_source(f, c.scan_order[i]);
        }

        EXPECT_EQ(whereabouts(f, ids["a"]), c.a);
        EXPECT_EQ(whereabouts(f, ids["b"]), c.b);
        EXPECT_EQ(whereabouts(f, ids["c"]), c.c);
        const std::string turned_up_id = id_at(f, turned_up);
        ASSERT_FALSE(turned_up_id.empty());
        if (*c.back_as == '\0') {
            for (const auto& [photo, id] : ids) EXPECT_NE(turned_up_id, id) << photo;
            continue;
        }
        const std::string& moved = ids[c.back_as];
        const std::string source = turned_up.parent_path().filename().string();
        EXPECT_EQ(turned_up_id, moved);
        const Seen work{true, 1, across_sources::kSpecies.at(c.back_as), "Camargue", true, ""};
        Seen seen = seen_at(f, turned_up, moved);
        seen.journal = "";
        EXPECT_EQ(seen, work);
        if (c.c_written) {
            EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE lr_id = ? AND rating = 4",
                              {moved}),
                      1);
        }
        // Its pending keyword write went with it, and the journal tells its new source.
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM pending_keywords WHERE lr_id = ? AND catalog = ?",
                          {moved, source}),
                  1);
        EXPECT_EQ(f.sql("SELECT catalog FROM changes WHERE lr_id = ? ORDER BY seq DESC LIMIT 1",
                        {moved})
                      .get_text(0, 0)
                      .value_or(""),
                  source);

        // The old source removed afterwards: the moved photo and its pending write stay.
        if (source != "Archive") continue;
        ASSERT_EQ(f.post_json("/catalog/remove", {{"name", "Incoming"}})["ok"], true);
        ASSERT_TRUE(f.settle());
        EXPECT_EQ(whereabouts(f, moved), "Archive/" + turned_up.filename().string());
        seen = seen_at(f, turned_up, moved);
        seen.journal = "";
        EXPECT_EQ(seen, work);
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM pending_keywords WHERE lr_id = ?", {moved}), 1);
    }
}

// Photos moved from "Incoming" to "Archive" while the program was closed keep their work; the
// move undone (each file back at its old place with its number and times, so its identifier is
// the one the photo holds in Archive) brings them home at the first scan of Incoming, each as
// itself, and Archive's next scan simply no longer holds them. A hard link left in Archive
// keeps the photo there.
TEST(RetiredPhotos, AMoveUndoneBringsThePhotosHomeAtOnce) {
    using across_sources::whereabouts;
    struct Scan {
        std::string source;
        std::string halted; ///< the batch's halted message ("" when it ran to its end)
    };
    struct Case {
        const char* name;
        bool archive_own_photo;          ///< Archive also holds a photo of its own
        std::vector<std::string> moved;  ///< the photos moved to Archive, then back
        std::vector<Scan> after_move;    ///< the scans once they are in Archive
        bool hard_link;                  ///< linked back, Archive's file left in place
        std::vector<Scan> after_back;    ///< the scans once they are back
        std::map<std::string, std::string> where;
        std::int64_t collisions;         ///< Incoming's files passed over as held elsewhere
    };
    const std::vector<Scan> both{{"Archive", ""}, {"Incoming", ""}};
    const std::vector<std::string> all{"a", "b", "c"};
    const std::map<std::string, std::string> home = {
        {"a", "Incoming/a.jpg"}, {"b", "Incoming/b.jpg"}, {"c", "Incoming/c.jpg"}};
    const std::vector<Case> cases = {
        {"one moved back, Incoming scanned first", true, {"c"}, both, false,
         {{"Incoming", ""}}, home, 0},
        {"one moved back, Archive scanned first", true, {"c"}, both, false,
         {{"Archive", ""}, {"Incoming", ""}}, home, 0},
        {"all of Archive's moved back, Incoming scanned first", false, all,
         {{"Incoming", "source_vanished: 3"}, {"Archive", ""}, {"Incoming", ""}}, false,
         {{"Incoming", ""}}, home, 0},
        {"all of Archive's moved back, Archive scanned first", false, all, both, false,
         {{"Archive", "source_vanished: 3"}, {"Incoming", ""}}, home, 0},
        {"linked back, Archive's file still there", true, {"c"}, both, true, {{"Incoming", ""}},
         {{"a", "Incoming/a.jpg"}, {"b", "Incoming/b.jpg"}, {"c", "Archive/c.jpg"}}, 1},
    };
    const auto& species = across_sources::kSpecies;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sources f;
        const fs::path incoming = f.dir() / "Incoming";
        const fs::path archive = f.dir() / "Archive";
        // a.jpg and b.jpg are byte copies: each must come home as itself.
        std::map<std::string, std::string> ids =
            across_sources::two_sources(f, c.archive_own_photo);
        ASSERT_EQ(ids.size(), 3u);
        auto run = [&](const std::vector<Scan>& scans) {
            for (const Scan& s : scans) {
                auto answer = f.post_json("/source/scan", {{"name", s.source}});
                ASSERT_EQ(answer["ok"], true) << answer;
                ASSERT_TRUE(f.settle());
                EXPECT_EQ(f.batch().halted, s.halted) << s.source;
            }
        };

        for (const std::string& photo : c.moved)
            fs::rename(incoming / (photo + ".jpg"), archive / (photo + ".jpg"));
        run(c.after_move);
        for (const std::string& photo : c.moved) {
            EXPECT_EQ(whereabouts(f, ids[photo]), "Archive/" + photo + ".jpg");
            Seen seen = seen_at(f, archive / (photo + ".jpg"), ids[photo]);
            seen.journal = "";
            EXPECT_EQ(seen, (Seen{true, 1, species.at(photo), "Camargue", true, ""})) << photo;
        }

        for (const std::string& photo : c.moved) {
            const std::string file = photo + ".jpg";
            if (c.hard_link)
                fs::create_hard_link(archive / file, incoming / file);
            else
                fs::rename(archive / file, incoming / file);
        }
        run(c.after_back);
        for (const auto& [photo, where] : c.where) {
            EXPECT_EQ(whereabouts(f, ids[photo]), where) << photo;
            Seen seen = seen_at(f, f.dir() / where, ids[photo]);
            seen.journal = "";
            EXPECT_EQ(seen, (Seen{true, 1, species.at(photo), "Camargue", true, ""})) << photo;
        }
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM analysis_skips WHERE catalog = 'Incoming' AND "
                          "reason = 'id_collision'"),
                  c.collisions);

        // Archive's next scan runs to its end and keeps nothing aside.
        run({{"Archive", ""}});
        for (const auto& [photo, where] : c.where)
            EXPECT_EQ(whereabouts(f, ids[photo]), where) << photo;
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM retired_images"), 0);
    }
}

// 20 photos of a subfolder kept aside and moved back with 21 others in place: the batch counts
// them as they come back, run by run; one whose identifier is live again meanwhile stays out
// and its file is a new photo.
TEST(RetiredPhotos, PhotosComeBackInRunsTheBatchCountingThem) {
    Sources f;
    const fs::path root = f.dir() / "Photos";
    std::vector<fs::path> returning;
    for (std::uint32_t i = 0; i < 41; ++i) {
        const fs::path path = root / (i < 20 ? "sub" : "") / ("p" + std::to_string(i) + ".jpg");
        Sources::jpeg(path, 900 + i, 600);
        if (i < 20) returning.push_back(path);
    }
    ASSERT_EQ(f.post_json("/source/add", {{"path", root.string()}})["ok"], true);
    ASSERT_TRUE(f.settle());
    std::vector<std::string> ids;
    for (const fs::path& path : returning) ids.push_back(id_at(f, path));
    give_work(f, ids[0], "Vulpes vulpes");
    give_work(f, ids[19], "Ardea alba");
    const fs::path away = f.dir() / "Trash" / "sub";
    fs::create_directories(away.parent_path());
    fs::rename(root / "sub", away);
    scan(f);
    ASSERT_EQ(f.count("SELECT COUNT(*) FROM retired_images"), 20);

    // p5's identifier is live again by the time the plan is applied (another source took it).
    fs::rename(away, root / "sub");
    server::set_after_plan_hook([&] {
        f.sql("INSERT INTO images (lr_id, catalog, lr_path) VALUES (?, 'Elsewhere', "
              "'/x/p5.jpg')",
              {ids[5]});
    });
    std::vector<std::pair<std::uint64_t, std::uint64_t>> counted;
    server::restore_run_done_for_tests = [&] {
        const server::BatchState batch = f.batch();
        counted.emplace_back(batch.done, batch.total);
    };
    scan(f);
    server::restore_run_done_for_tests = {};
    server::set_after_plan_hook({});
    EXPECT_EQ(counted, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{16, 20}, {20, 20}}));
    EXPECT_EQ(seen_at(f, returning[0], ids[0]),
              (Seen{true, 1, "Vulpes vulpes", "Camargue", true, "analysis_done"}));
    EXPECT_EQ(seen_at(f, returning[19], ids[19]),
              (Seen{true, 1, "Ardea alba", "Camargue", true, "analysis_done"}));
    for (std::size_t i = 1; i < 19; ++i) {
        SCOPED_TRACE(returning[i].filename().string());
        // p5's file is a new photo, whose identifier (made from the same file facts) is taken.
        EXPECT_EQ(id_at(f, returning[i]), i == 5 ? "" : ids[i]);
        if (i != 5) {
            EXPECT_EQ(seen_at(f, returning[i], ids[i]).thumbnail, true);
        }
    }
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE catalog = 'Photos'"), 40);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE lr_id = ? AND catalog = 'Elsewhere'",
                      {ids[5]}),
              1);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM retired_images"), 0);
}

// The process dies after the commit that brought a photo back, before its thumbnail: the photo
// is owed it, and the next scan of its source makes it.
TEST(RetiredPhotos, AThumbnailOwedAfterACrashIsMadeByTheNextScan) {
    Sources f;
    const fs::path root = make_source(f);
    ASSERT_EQ(f.post_json("/source/add", {{"path", root.string()}})["ok"], true);
    ASSERT_TRUE(f.settle());
    const std::string photo = id_at(f, root / "a.jpg");
    give_work(f, photo, "Vulpes vulpes");
    const fs::path away = f.dir() / "Trash";
    fs::create_directories(away);
    fs::rename(root / "a.jpg", away / "a.jpg");
    scan(f);

    fs::rename(away / "a.jpg", root / "a.jpg");
    server::restore_stops_before_thumbnails_for_tests = [] { return true; };
    scan(f);
    server::restore_stops_before_thumbnails_for_tests = {};
    const std::string route = "/thumbnail/" + photo;
    EXPECT_EQ(f.get(route).status, 404);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM pending_thumbnails WHERE lr_id = ? AND catalog = "
                      "'Photos'",
                      {photo}),
              1);

    scan(f);
    EXPECT_EQ(f.get(route).status, 200);
    EXPECT_EQ(seen_at(f, root / "a.jpg", photo),
              (Seen{true, 1, "Vulpes vulpes", "Camargue", true, "analysis_done"}));
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM pending_thumbnails"), 0);
}

// Photos owed their thumbnail after a crash, and the decode of two of them throws: each photo is
// its own work on whichever thread makes it, so the scan ends, the others get theirs, and the
// two are owed nothing more, as photos whose file cannot be decoded.
TEST(RetiredPhotos, AnOwedThumbnailWhoseDecodeThrowsEndsThatPhotosWorkAlone) {
    Sources f;
    const fs::path root = make_source(f);
    ASSERT_EQ(f.post_json("/source/add", {{"path", root.string()}})["ok"], true);
    ASSERT_TRUE(f.settle());
    const std::vector<std::string> names{"a.jpg", "b.jpg", "e.jpg"};
    std::vector<std::string> ids;
    const fs::path away = f.dir() / "Trash";
    fs::create_directories(away);
    for (const std::string& name : names) {
        ids.push_back(id_at(f, root / name));
        give_work(f, ids.back(), "Vulpes vulpes");
        fs::rename(root / name, away / name);
    }
    scan(f);
    for (const std::string& name : names)
        fs::rename(away / name, root / name);
    server::restore_stops_before_thumbnails_for_tests = [] { return true; };
    scan(f);
    server::restore_stops_before_thumbnails_for_tests = {};
    ASSERT_EQ(f.count("SELECT COUNT(*) FROM pending_thumbnails WHERE catalog = 'Photos'"), 3);

    server::owed_thumbnail_decode_for_tests = [&](std::string_view path) {
        const fs::path file(path);
        if (file == fs::weakly_canonical(root / "a.jpg")) throw std::runtime_error("decoder fault");
        if (file == fs::weakly_canonical(root / "e.jpg")) throw std::bad_alloc();
    };
    scan(f);
    server::owed_thumbnail_decode_for_tests = {};

    EXPECT_EQ(f.count("SELECT COUNT(*) FROM pending_thumbnails"), 0);
    const std::map<std::string, int> statuses{{"a.jpg", 404}, {"b.jpg", 200}, {"e.jpg", 404}};
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(f.get("/thumbnail/" + ids[i]).status, statuses.at(names[i]));
        EXPECT_EQ(
            seen_at(f, root / names[i], ids[i]),
            (Seen{true, 1, "Vulpes vulpes", "Camargue", names[i] == "b.jpg", "analysis_done"}));
    }
}

} // namespace retired_return_test
