// Session removal over the loopback server: the session's photos, boxes and parked rows go,
// other photos stay, the identify session is forgotten, progress is published.
#include "desktop/sources/session_orphans.hpp"

#include "core/db/transaction.hpp"
#include "desktop/ingest/identify_session.hpp"
#include "desktop/sources/session_removal.hpp"
#include "desktop/tests/sources/loopback_sources.hpp"

#include <ctime>

namespace session_removal_test {

using loopback_sources::json;
using loopback_sources::LoopbackSources;
namespace fs = std::filesystem;

TEST(SessionRemoval, RemovesItsPhotosBoxesAndParkedRowsOnly) {
    LoopbackSources f;
    // No ids are given for the photos, so later inserts find them by session_id or lr_id.
    // range(34) yields 0 to 33, which gives lr:s0 to lr:s33, the same names the thumbnail loop
    // below builds.
    f.sql("INSERT INTO sessions (id, catalog, source) VALUES (5, 'L', 'lr_plugin'), (6, 'L', "
          "'lr_plugin')");
    f.sql("INSERT INTO images (lr_id, catalog, session_id) SELECT 'lr:s' || i, 'L', 5 FROM "
          "range(34) t(i)");
    f.sql("INSERT INTO images (lr_id, catalog, session_id) VALUES ('lr:other', 'L', 6)");
    f.sql("INSERT INTO detections (image_id, session_id) SELECT id, 5 FROM images WHERE "
          "session_id = 5");
    // Drawn by hand on a photo of session 6 while session 5 was the identify session.
    f.sql("INSERT INTO detections (image_id, session_id) SELECT id, s FROM images, (VALUES (5), "
          "(6)) v(s) WHERE lr_id = 'lr:other'");
    // One parked photo with one parked box for each session, so a count of 1 in both tables
    // afterwards means a single pair went.
    f.sql("INSERT INTO parked_images (id, lr_id, catalog, session_id) VALUES (900, 'lr:p5', 'L', "
          "5), (901, 'lr:p6', 'L', 6)");
    f.sql("INSERT INTO parked_detections (id, image_id) VALUES (9000, 900), (9001, 901)");
    std::vector<fs::path> files;
    for (int i = 0; i < 34; ++i) {
        auto [small, display] = f.thumbs("lr:s" + std::to_string(i));
        files.push_back(small);
        files.push_back(display);
    }
    // The same instant is reused at the end as now + 1, so the identify session is one second old
    // there whatever time the removal took.
    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    f.app().lr_open_catalog.set("L");
    f.app().identify_session.set({"L", 5, now});

    std::vector<json> seen;
    // Each snapshot triggers a GET while the POST is still running, so the progress route has to
    // answer before the removal ends. The callback holds references to seen and f, and is replaced
    // with an empty one while both are alive.
    f.app().removal_progress.observe([&](const server::RemovalSnapshot&) {
        seen.push_back(f.get("/catalog/remove-progress"));
    });
    const json answer = f.post("/session/remove", {{"id", 5}});
    f.app().removal_progress.observe({});
    // 35 boxes carried session 5, but the one drawn on lr:other stays with its photo and is not
    // part of the 34.
    EXPECT_EQ(answer, (json{{"ok", true}, {"id", 5}, {"images", 34}, {"detections", 34}}));
    auto step = [](const char* phase, int done, int total) {
        return json{{"active", true},
                    {"target", "session 5"},
                    {"phase", phase},
                    {"done", done},
                    {"total", total}};
    };
    // The database phase has no total yet, hence 0 of 0. With 34 photos the thumbnail phase gets
    // past its report at 32, so the last active step seen has two photos left. The return to
    // inactive is checked separately below.
    EXPECT_EQ(seen, (std::vector<json>{step("database", 0, 0), step("thumbnails", 0, 34),
                                       step("thumbnails", 0, 34), step("thumbnails", 32, 34)}));
    EXPECT_EQ(f.get("/catalog/remove-progress")["active"], false);

    EXPECT_EQ(f.count("SELECT COUNT(*) FROM images"), 1);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM sessions WHERE id = 5"), 0);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM detections d JOIN images i ON i.id = d.image_id WHERE "
                      "i.lr_id = 'lr:other'"),
              2);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM detections WHERE session_id = 5"), 0);
    // This is the box drawn on lr:other under session 5: it outlives the session, so its reference
    // is cleared while the box of session 6 keeps its own.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM detections WHERE session_id IS NULL"), 1);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM parked_images"), 1);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM parked_detections"), 1);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM changes WHERE kind = 'photo_removed'"), 34);
    for (const fs::path& file : files)
        EXPECT_FALSE(fs::exists(file)) << file;

    // The next identified photo opens a new session, within the reuse window.
    EXPECT_FALSE(f.app().identify_session.get().catalog.has_value());
    auto writer = f.app().db.writer.lock();
    // One second after the stored time the old session would still be young enough to reuse, so a
    // different id shows that the removal cleared it. The call also stores its choice as the new
    // identify session.
    auto choice = server::resolve_session_for_identify_at(*writer, f.state(), "lr:new",
                                                          std::nullopt, now + 1);
    ASSERT_TRUE(choice) << choice.error().message;
    EXPECT_NE(choice->session_id, 5);
    EXPECT_EQ(f.app().identify_session.get().id, choice->session_id);
}

// "ar:c" was imported into Incoming's session 5, then moved to Archive with its boxes.
TEST(SessionRemoval, APhotoAnotherSourceHoldsNowStaysWithItsBoxesAndLeavesTheSession) {
    LoopbackSources f;
    f.sql("INSERT INTO sessions (id, catalog, source) VALUES (5, 'Incoming', 'folder_scan'), "
          "(6, 'Archive', 'folder_scan')");
    f.sql("INSERT INTO images (lr_id, catalog, session_id, location) VALUES ('in:a', "
          "'Incoming', 5, NULL), ('ar:c', 'Archive', 5, 'Camargue'), ('ar:x', 'Archive', 6, "
          "NULL)");
    // Each box takes its photo's lr_id as species, a label that shows in the final listing which
    // box is which.
    f.sql("INSERT INTO detections (image_id, session_id, validated_species) SELECT id, "
          "session_id, lr_id FROM images");
    f.sql("INSERT INTO detections (image_id, session_id, validated_species) SELECT id, 5, "
          "'second' FROM images WHERE lr_id = 'ar:c'");
    const auto kept_thumbs = f.thumbs("ar:c");

    // Session 5 belongs to Incoming, so in:a goes with its one box. The photo ar:c carries session
    // 5 too, but its catalog is Archive, so neither it nor its two boxes are counted.
    EXPECT_EQ(f.post("/session/remove", {{"id", 5}}),
              (json{{"ok", true}, {"id", 5}, {"images", 1}, {"detections", 1}}));
    // The COALESCE around d.session_id matters: joining text with NULL gives NULL, and string_agg
    // would silently skip a box without a session. The ORDER BY inside the aggregate keeps the
    // text stable.
    const db::QueryResult rows =
        f.sql("SELECT i.lr_id, COALESCE(CAST(i.session_id AS VARCHAR), '-'), "
              "COALESCE(i.location, '-'), string_agg(d.validated_species || ':' || "
              "COALESCE(CAST(d.session_id AS VARCHAR), '-'), ' ' ORDER BY d.validated_species) "
              "FROM images i LEFT JOIN detections d ON d.image_id = i.id GROUP BY ALL ORDER BY 1");
    std::vector<std::string> left;
    for (std::size_t r = 0; r < rows.row_count(); ++r)
        left.push_back(rows.get_text(r, 0).value_or("?") + " " + rows.get_text(r, 1).value_or("?") +
                       " " + rows.get_text(r, 2).value_or("?") + " " +
                       rows.get_text(r, 3).value_or("?"));
    // For ar:c the photo and both boxes lose the session but keep location and species, while ar:x
    // still points to session 6 throughout.
    EXPECT_EQ(left,
              (std::vector<std::string>{"ar:c - Camargue ar:c:- second:-", "ar:x 6 - ar:x:6"}));
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM sessions"), 1);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM changes WHERE kind = 'photo_removed'"), 1);
    EXPECT_TRUE(fs::exists(kept_thumbs.first));
}

TEST(SessionRemoval, UnknownSessionAndMalformedBodies) {
    LoopbackSources f;
    f.sql("INSERT INTO sessions (id, catalog, source) VALUES (1, 'L', 'lr_plugin')");
    f.sql("INSERT INTO images (lr_id, catalog, session_id) VALUES ('lr:a', 'L', 1)");
    // An id without a session is a success with zero counts, not an error.
    EXPECT_EQ(f.post("/session/remove", {{"id", 77}}),
              (json{{"detections", 0}, {"id", 77}, {"images", 0}, {"ok", true}}));
    // A string, a fraction and a missing id are each refused. Session 1 exists, so reading "1" or
    // 1.5 as 1 would delete lr:a and fail the photo count below.
    for (const char* body : {R"({"id": "1"})", R"({"id": 1.5})", "{}"})
        EXPECT_EQ(f.send("POST", "/session/remove", body).status, 422) << body;
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM images"), 1);
    EXPECT_EQ(f.get("/catalog/remove-progress")["active"], false);
}

} // namespace session_removal_test
