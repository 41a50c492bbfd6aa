// The loose-file drop routes over the loopback server: classifying a drop, adding files,
// the last drop's summary, removing one photo, and the geographic reset of a moved photo.
#include "desktop/sources/independent_drop.hpp"

#include "desktop/sources/independent_ingest.hpp"
#include "desktop/ingest/photo_point.hpp"
#include "desktop/sources/source_kinds.hpp"
#include "desktop/tests/sources/loopback_sources.hpp"

#include <cmath>
#include <fstream>

namespace independent_drop_test {

using loopback_sources::json;
using loopback_sources::LoopbackSources;
namespace fs = std::filesystem;

// Posts path lists and photo ids to the loose-file routes and compares the JSON answers with the
// database, the work queue and the thumbnail files. Added files are stored by a batch that runs
// apart from the request, so a test calls settle() before it counts images. The queue and the
// batch status are shared with that work and are touched here under their mutexes. The last test
// uses no route: it calls the geographic reset directly on the locked database writer.
TEST(IndependentDrop, ClassifiesFoldersCatalogFilesAndOtherFiles) {
    LoopbackSources f;
    fs::create_directories(f.dir() / "folder");
    const std::string folder = (f.dir() / "folder").string();
    const std::string upper = (f.dir() / "x.LRCAT").string();
    const std::string photo = (f.dir() / "a.jpg").string();
    // The leading dot makes ".lrcat" a name without an extension, so it is expected among the
    // files and not the catalogs.
    const std::string dot_only = (f.dir() / ".lrcat").string();
    for (const auto& file : {upper, photo, dot_only})
        std::ofstream(file) << "x";
    // Paths are trimmed first: the blank entries vanish without being refused, and the padded one
    // comes back without its spaces and newline. The ending matches in any case, as x.LRCAT shows,
    // but a catalog that does not exist is refused.
    const json answer = f.post("/source/classify-drop",
                               {{"paths", {photo, " \t", folder, "  " + upper + "\n", dot_only,
                                           "/nowhere/b.lrcat", ""}}});
    EXPECT_EQ(answer, (json{{"ok", true},
                            {"folders", {folder}},
                            {"catalogs", {upper}},
                            {"files", {photo, dot_only}},
                            {"refused", {{{"path", "/nowhere/b.lrcat"}, {"error", "does not exist"}}}}}));
    // With nothing refused the answer has no "refused" key at all, while the three other lists are
    // present even when empty.
    EXPECT_EQ(f.post("/source/classify-drop", {{"paths", json::array()}}),
              (json{{"ok", true},
                    {"folders", json::array()},
                    {"catalogs", json::array()},
                    {"files", json::array()}}));
    EXPECT_EQ(f.send("POST", "/source/classify-drop", R"({"path":["x"]})").status, 422);
}

// Devices, NUL bytes, relative paths, names read as options and missing files are refused by
// both routes, and nothing is queued for them.
TEST(IndependentDrop, RefusesPathsThatAreNoExistingFiles) {
    LoopbackSources f;
    // The dash only starts the file name; the whole path is absolute. So this file is accepted in
    // the mixed drop below, while the bare "-rf.jpg" is refused as relative.
    const std::string photo = (f.dir() / "-rf.jpg").string();
    LoopbackSources::jpeg(photo);
    struct Case {
        std::string path;
        const char* error;
    };
    // The explicit length 12 counts 6 characters, the NUL and 5 more. Without it the string would
    // end at the NUL and the case would test plain "/tmp/a".
    const Case cases[] = {
        {"/dev/zero", "is not a regular file"},
        {std::string("/tmp/a\0b.jpg", 12), "holds a NUL byte"},
        {"../../../etc/passwd.jpg", "is not an absolute path"},
        {"-rf.jpg", "is not an absolute path"},
        {"--help", "is not an absolute path"},
        {(f.dir() / "missing.jpg").string(), "does not exist"},
    };
    for (const Case& c : cases) {
        const json added = f.post("/source/independent/add", {{"paths", {c.path}}});
        EXPECT_EQ(added["ok"], false) << c.error;
        // When every path is refused the "queued" key is left out, not set to false.
        EXPECT_FALSE(added.contains("queued")) << c.error;
        ASSERT_EQ(added["refused"].size(), 1u) << added.dump();
        EXPECT_EQ(added["refused"][0]["error"], c.error);
        const json classified = f.post("/source/classify-drop", {{"paths", {c.path}}});
        EXPECT_EQ(classified["files"], json::array()) << c.error;
        ASSERT_EQ(classified["refused"].size(), 1u) << classified.dump();
        EXPECT_EQ(classified["refused"][0]["error"], c.error);
    }
    {
        // Checked once after the loop: none of the refused adds may have left an item behind.
        std::lock_guard lock(f.app().work.queue_mutex);
        EXPECT_TRUE(f.app().work.queue.empty());
    }
    // The good path of a mixed drop goes on, as an absolute path.
    const json mixed = f.post("/source/independent/add", {{"paths", {"/dev/zero", photo}}});
    EXPECT_EQ(mixed["ok"], true);
    // The count covers accepted paths only; /dev/zero shows up in "refused" instead.
    EXPECT_EQ(mixed["count"], 1);
    EXPECT_EQ(mixed["refused"].size(), 1u);
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM images"), 1);
}

TEST(IndependentDrop, AddRefusesEmptyListsAndReportsKnownFilesInOrder) {
    LoopbackSources f;
    EXPECT_EQ(f.post("/source/independent/add", {{"paths", json::array()}}),
              (json{{"error", "no paths"}, {"ok", false}}));
    // U+3000, the ideographic space, is trimmed like an ASCII space, so this list ends up as empty
    // as the one above.
    EXPECT_EQ(f.post("/source/independent/add", {{"paths", {" ", "\u3000"}}}),
              (json{{"error", "no paths"}, {"ok", false}}));
    // A missing "paths" key is a malformed request with status 422, unlike a list that is present
    // but empty.
    EXPECT_EQ(f.send("POST", "/source/independent/add", "{}").status, 422);
    {
        std::lock_guard lock(f.app().work.queue_mutex);
        EXPECT_TRUE(f.app().work.queue.empty());
    }

    std::vector<std::string> photos;
    for (int i = 0; i < 12; ++i) {
        photos.push_back((f.dir() / ("p" + std::to_string(100 + i) + ".jpg")).string());
        LoopbackSources::jpeg(photos.back());
    }
    // Called directly instead of through the route, so the twelve photos are stored when it
    // returns and no settle() is needed before counting.
    server::run_independent_ingest(f.state(), photos);
    ASSERT_EQ(f.count("SELECT COUNT(*) FROM images"), 12);
    auto id_of = [&](const std::string& path) {
        return f.sql("SELECT lr_id FROM images WHERE lr_path = ?", {path}).get_text(0, 0).value_or("");
    };

    const json one = f.post("/source/independent/add", {{"paths", {" " + photos[3] + " "}}});
    EXPECT_EQ(one["ok"], true);
    // A file already stored still counts as accepted; "alreadyKnown" tells how many of the count
    // were stored before.
    EXPECT_EQ(one["count"], 1);
    EXPECT_EQ(one["alreadyKnown"], 1);
    EXPECT_EQ(one["alreadyKnownIds"], json({id_of(photos[3])}));
    ASSERT_TRUE(f.settle());

    // The photos go in backwards, p111 to p100, with the folder put in sixth place, after p107.
    // The folder raises the count to 13 but is no known photo, so 12 stay known.
    std::vector<std::string> posted(photos.rbegin(), photos.rend());
    posted.insert(posted.begin() + 5, f.dir().string());
    const json twelve = f.post("/source/independent/add", {{"paths", posted}});
    EXPECT_EQ(twelve["count"], 13) << "the folder counts too";
    EXPECT_EQ(twelve["alreadyKnown"], 12);
    // Only the first eight known ids are listed, in the order posted: photos[11] down to
    // photos[4]. The last four are counted in "alreadyKnown" but not named.
    json first_eight = json::array();
    for (int i = 11; i >= 4; --i)
        first_eight.push_back(id_of(photos[std::size_t(i)]));
    EXPECT_EQ(twelve["alreadyKnownIds"], first_eight);
    EXPECT_TRUE(twelve["queued"].is_boolean());
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM images"), 12) << "nothing new was stored";

    // While another batch runs, the list waits in the queue.
    {
        std::lock_guard lock(f.app().work.batch_mutex);
        // No batch really runs; the status alone makes the route queue the list, which keeps the
        // item in place for the checks below.
        f.app().work.batch.status = server::BatchStatus::running;
    }
    const std::vector<std::string> pair = {photos[0], photos[1]};
    EXPECT_EQ(f.post("/source/independent/add", {{"paths", pair}})["queued"], true);
    EXPECT_EQ(f.post("/source/independent/add", {{"paths", pair}})["queued"], true);
    {
        std::lock_guard lock(f.app().work.queue_mutex);
        EXPECT_FALSE(f.app().work.queue.empty());
        EXPECT_EQ(std::get<server::Independent>(f.app().work.queue.front().work).paths, pair);
        // Emptied before the status goes back to done, so that the lists posted here are not left
        // waiting for a later batch.
        f.app().work.queue.clear();
    }
    {
        std::lock_guard lock(f.app().work.batch_mutex);
        f.app().work.batch.status = server::BatchStatus::done;
    }

    server::set_import_on(f.state(), source::SourceKind::independent, false);
    // With this kind of import switched off, even a known file gets the forbidden answer. The
    // switch is turned on again right after.
    EXPECT_EQ(f.post("/source/independent/add", {{"paths", {photos[0]}}}),
              server::forbidden_source(source::SourceKind::independent));
    server::set_import_on(f.state(), source::SourceKind::independent, true);
}

TEST(IndependentDrop, LastDropSummarisesTheNewestDropSession) {
    LoopbackSources f;
    // Before any drop the session is null, and "identified" and "insectHeld" are absent rather
    // than 0.
    EXPECT_EQ(f.get("/source/independent/last-drop"),
              (json{{"count", 0}, {"lrIds", json::array()}, {"ok", true}, {"sessionId", nullptr}}));

    // Session 2 must win: it is newer than 1, while 3 has another source and 4 another catalog, so
    // a higher id alone is not enough.
    f.sql("INSERT INTO sessions (id, catalog, source) VALUES (1, '__independent_files__', "
          "'independent_drop'), (2, '__independent_files__', 'independent_drop'), "
          "(3, '__independent_files__', 'folder_scan'), (4, 'Other', 'independent_drop')");
    f.sql("INSERT INTO images (id, lr_id, catalog, session_id) VALUES (1, 'if:old', "
          "'__independent_files__', 1)");
    // Twenty photos whose lowest ids belong to p19 .. p12.
    f.sql("INSERT INTO images (id, lr_id, catalog, session_id) SELECT 119 - i, 'if:p' || "
          "lpad(CAST(i AS TEXT), 2, '0'), '__independent_files__', 2 FROM range(20) t(i)");
    struct Box {
        const char* lr_id;
        // An empty value is stored as NULL and does not count as below the threshold: if:p02 is
        // identified without a confidence.
        std::optional<double> confidence;
        const char* candidates;
        const char* state;
        bool insect;
    };
    // Expected totals: p00 counts because it is validated, even without candidates, and p02 by its
    // candidate, which gives 2 identified. Being rejected rules out p04 despite its candidate. Of
    // the two insect boxes only p05 is confident enough, which gives 1 held.
    const Box boxes[] = {
        {"if:p00", 0.9, nullptr, "validated", false},    // identified
        {"if:p01", 0.3, "[{\"s\":1}]", nullptr, false},  // below the threshold
        {"if:p02", std::nullopt, "[{\"s\":1}]", nullptr, false}, // identified
        {"if:p03", 0.9, "[]", nullptr, false},           // no candidate
        {"if:p04", 0.9, "[{\"s\":1}]", "rejected", false},
        {"if:p05", 0.8, nullptr, nullptr, true},          // held for the insect index
        {"if:p06", 0.2, nullptr, nullptr, true},          // held, but below the threshold
    };
    for (const Box& box : boxes)
        f.sql("INSERT INTO detections (image_id, rtdetr_confidence, candidates, state, "
              "insect_gated) SELECT id, ?, ?, ?, ? FROM images WHERE lr_id = ?",
              {box.confidence, box.candidates ? db::Param(box.candidates) : db::Param(nullptr),
               box.state ? db::Param(box.state) : db::Param(nullptr), box.insect, box.lr_id});

    // The ids come lowest image id first and stop at eight: p19 has id 100 and p12 has 107. The
    // count still covers all 20 photos, and if:old from session 1 is in neither.
    const json drop = f.get("/source/independent/last-drop");
    EXPECT_EQ(drop, (json{{"ok", true},
                          {"sessionId", 2},
                          {"count", 20},
                          {"identified", 2},
                          {"insectHeld", 1},
                          {"lrIds",
                           {"if:p19", "if:p18", "if:p17", "if:p16", "if:p15", "if:p14", "if:p13",
                            "if:p12"}}}));
}

TEST(IndependentDrop, RemovesOnePhotoWithItsBoxesJournalAndThumbnails) {
    LoopbackSources f;
    EXPECT_EQ(f.post("/source/independent/remove-photo", {{"lr_id", " \t "}}),
              (json{{"ok", false}, {"error", "missing lr_id"}}));
    EXPECT_EQ(f.send("POST", "/source/independent/remove-photo", R"({"lr_id":7})").status, 422);
    // An unknown id is no error: the answer is ok with zero counts.
    EXPECT_EQ(f.post("/source/independent/remove-photo", {{"lr_id", "if:nobody"}}),
              (json{{"ok", true}, {"images", 0}, {"detections", 0}}));

    f.sql("INSERT INTO images (lr_id, catalog) VALUES ('if:a/b c', '__independent_files__'), "
          "('if:keep', '__independent_files__')");
    // The cross join with range(2) gives each photo two boxes, four in all, so two must remain
    // after one photo is removed.
    f.sql("INSERT INTO detections (image_id) SELECT id FROM images, range(2)");
    const auto [small, display] = f.thumbs("if:a/b c");
    const auto kept = f.thumbs("if:keep");

    // Only the outer whitespace is trimmed; the slash and the space inside the id belong to it and
    // must still match the row and its thumbnails.
    EXPECT_EQ(f.post("/source/independent/remove-photo", {{"lr_id", " if:a/b c\n"}}),
              (json{{"ok", true}, {"images", 1}, {"detections", 2}}));
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE lr_id = 'if:a/b c'"), 0);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM detections"), 2);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM changes WHERE kind = 'photo_removed' AND lr_id = "
                      "'if:a/b c'"),
              1);
    EXPECT_FALSE(fs::exists(small));
    EXPECT_FALSE(fs::exists(display));
    EXPECT_TRUE(fs::exists(kept.first));
    EXPECT_TRUE(fs::exists(kept.second));
}

TEST(IndependentDrop, MovedPhotoForgetsItsGeographicVerdicts) {
    LoopbackSources f;
    struct Case {
        const char* name;
        bool with_point; // the photo has a stored position and place
        const char* change;
        // Whether the photo's point is read before the change; without it the reset has nothing to
        // compare with.
        bool snapshot;
        bool cleared;
    };
    const Case cases[] = {
        {"moved by the smallest step", true, "UPDATE images SET lat = ? WHERE lr_id = 'p'", true,
         true},
        {"country text alone", true, "UPDATE images SET country = 'Italia' WHERE lr_id = 'p'",
         true, true},
        {"identical write", true,
         "UPDATE images SET lat = 45.5, lon = 6.25, country = 'France', country_code = 'FR', "
         "location = 'Annecy' WHERE lr_id = 'p'",
         true, false},
        {"no position before or after", false, "UPDATE images SET lat = NULL WHERE lr_id = 'p'",
         true, false},
        {"position added", false, "UPDATE images SET lat = 1, lon = 2 WHERE lr_id = 'p'", true,
         true},
        {"no snapshot", true, "UPDATE images SET country = 'Italia' WHERE lr_id = 'p'", false,
         false},
    };
    // The next float above 45.5 is 45.5 + 2^-18, about 45.5000038. A comparison with a wider
    // tolerance would miss this move and keep the old verdicts.
    const double nudged = double(std::nextafter(45.5f, 46.0f));
    for (const Case& c : cases) {
        f.sql("DELETE FROM detections");
        f.sql("DELETE FROM images");
        if (c.with_point)
            f.sql("INSERT INTO images (lr_id, lat, lon, country, country_code, location) VALUES "
                  "('p', 45.5, 6.25, 'France', 'FR', 'Annecy')");
        else
            f.sql("INSERT INTO images (lr_id) VALUES ('p')");
        // Both boxes start with a verdict, so a NULL found later can only come from the reset.
        f.sql("INSERT INTO detections (image_id, candidates_geo) SELECT id, '[1]' FROM images, "
              "range(2)");
        // Taken after the f.sql calls and released at the end of each round; until then the
        // statements go through this locked writer.
        auto writer = f.app().db.writer.lock();
        // The snapshot has to be read before the update, or it would already hold the new values
        // and no move would be seen.
        const std::optional<server::PhotoPoint> before =
            c.snapshot ? server::photo_point(*writer, "p") : std::nullopt;
        // Only the nudged case has a placeholder to fill; the other statements get an empty list.
        const std::vector<db::Param> params =
            std::string_view(c.change).find('?') != std::string_view::npos
                ? std::vector<db::Param>{nudged}
                : std::vector<db::Param>{};
        ASSERT_TRUE(writer->execute(c.change, params)) << c.name;
        server::forget_geo_verdicts_if_moved(*writer, "p", before);
        auto left = writer->query("SELECT COUNT(*) FROM detections WHERE candidates_geo IS NULL");
        ASSERT_TRUE(left);
        // The reset is all or nothing for a photo: both boxes lose their verdict or neither does.
        // In the "no snapshot" case the country does change, yet both verdicts stay.
        EXPECT_EQ(left->get_int64(0, 0), c.cleared ? 2 : 0) << c.name;
    }
}

} // namespace independent_drop_test
