// Excluded folders: parking photos verbatim, restoring them, and the exclusion route.
#include "desktop/sources/source_exclusions_park.hpp"

#include "core/applog/scan_log.hpp"
#include "desktop/tests/sources/sources_fixture.hpp"

#include <fstream>
#include <sstream>

namespace source_exclusions_test {

using sources_fixture::Sources;

// Tests the setting aside and bringing back of a folder's photos, first through the server
// functions on the writer connection, then through the HTTP route. In the direct test set_excluded
// changes the choice and a following reconcile moves the rows and reports how many, so the two are
// called in that order under one lock. Photos and detections wait in the parked tables and must
// return with their old ids. The route does both steps in one request and also queues a scan when
// a folder is included again.
std::string scan_log_text() {
    auto path = applog::scan_log_path();
    if (!path) return {};
    std::ifstream in(*path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/// `n` photos of `catalog` in `dir`, each with one validated detection, in session `session`.
void add_photos(Sources& f, const std::string& catalog, const std::string& dir, int n,
                std::int64_t session, const std::string& prefix) {
    // The prefix plus the running number makes the identifiers: "fp:ab-" with n = 501 gives
    // fp:ab-0 to fp:ab-500.
    f.sql("INSERT INTO images (lr_id, catalog, rel_dir, session_id) SELECT ? || i, ?, ?, ? "
          "FROM range(?) t(i)",
          {prefix, catalog, dir, session, n});
    // Detections are attached by identifier prefix, so no prefix may begin another one. The dash
    // in "fp:a-" matters: a bare "fp:a" would also match the "fp:ab-" photos and give each of them
    // a second detection.
    f.sql("INSERT INTO detections (image_id, session_id, state, validated_species) SELECT id, "
          "?, 'validated', 'Panthera leo' FROM images WHERE starts_with(lr_id, ?)",
          {session, prefix});
}

TEST(SourceExclusions, ParksInRunsAndRestoresEveryRowAsItWas) {
    Sources f;
    const std::string name = "Ann's photos";
    f.sql("INSERT INTO catalogs (name, path, kind) VALUES (?, '', 'folder')", {name});
    // Session 7 holds the photos that get parked and is deleted while they are away; session 8
    // holds those that stay.
    f.sql("INSERT INTO sessions (id, catalog, source) VALUES (7, ?, 'folder_scan'), "
          "(8, ?, 'folder_scan')",
          {name, name});
    // Parked and restored in runs of 500: a full run and a last run of one photo.
    constexpr int PARKED = 501;
    add_photos(f, name, "a/b", PARKED, 7, "fp:ab-");
    // These four photos must stay live when "a/b" is excluded: two in its parent, one in "ab",
    // which merely starts with the same letter, and one in the root.
    add_photos(f, name, "a", 2, 8, "fp:a-");
    add_photos(f, name, "ab", 1, 8, "fp:other");
    add_photos(f, name, "", 1, 8, "fp:root");
    // The pattern 'a/%' picks the photos of "a/b" alone, as neither "a" nor "ab" has a slash after
    // the a. Ordering by id lets the rows be compared one by one after the restore.
    const auto before = f.sql("SELECT i.id, i.lr_id, d.id, d.state, d.validated_species, "
                              "i.session_id FROM images i JOIN detections d ON d.image_id = i.id "
                              "WHERE i.rel_dir LIKE 'a/%' ORDER BY i.id");

    {
        auto guard = f.app().db.writer.lock();
        ASSERT_EQ(server::set_excluded(guard.conn(), name, "a/b", true), true);
        auto parked = server::reconcile(guard.conn(), name);
        ASSERT_TRUE(parked) << parked.error().message;
        EXPECT_EQ(parked->parked, std::size_t{PARKED});
        EXPECT_EQ(parked->restored, 0u);
    }
    EXPECT_NE(scan_log_text().find("source exclusions \"Ann's photos\": " + std::to_string(PARKED) +
                                   " photo(s) set aside, 0 restored"),
              std::string::npos);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE catalog = ?", {name}), 4);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM parked_images"), PARKED);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM parked_detections"), PARKED);
    // Each parked photo is announced as removed, so a reader of the change list sees parking as a
    // removal.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM changes WHERE kind = 'photo_removed'"), PARKED);
    {
        auto guard = f.app().db.writer.lock();
        // Counts include subfolders: "a" reports 501 because "a/b" lies below it, though the two
        // photos directly in "a" are not parked. "ab" reports 0, so folders are matched by whole
        // path parts and not by leading text.
        EXPECT_EQ(server::parked_counts(guard.conn(), name, {"a", "a/b", "ab"}),
                  (std::vector<std::pair<std::string, std::uint64_t>>{
                      {"a", PARKED}, {"a/b", PARKED}, {"ab", 0}}));
    }

    f.sql("DELETE FROM sessions WHERE id = 7");
    {
        auto guard = f.app().db.writer.lock();
        ASSERT_EQ(server::set_excluded(guard.conn(), name, "a/b", false), true);
        auto restored = server::reconcile(guard.conn(), name);
        ASSERT_TRUE(restored) << restored.error().message;
        EXPECT_EQ(restored->restored, std::size_t{PARKED});
    }
    const auto after = f.sql("SELECT i.id, i.lr_id, d.id, d.state, d.validated_species, "
                             "i.session_id FROM images i JOIN detections d ON d.image_id = i.id "
                             "WHERE i.rel_dir LIKE 'a/%' ORDER BY i.id");
    // Fatal on a mismatch, since the loop uses one row number for both results.
    ASSERT_EQ(after.row_count(), before.row_count());
    for (std::size_t r = 0; r < after.row_count(); ++r) {
        // Columns 0 to 4 are the ids, the state and the species; equal ids show that the old rows
        // came back instead of new ones being made. Column 5, the session, is checked apart.
        for (std::size_t c = 0; c < 5; ++c) ASSERT_EQ(after.at(r, c), before.at(r, c)) << r;
        EXPECT_TRUE(after.is_null(r, 5)) << "its session was deleted while it was parked";
    }
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM parked_images"), 0);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM changes WHERE kind = 'analysis_done'"), PARKED);

    {
        auto guard = f.app().db.writer.lock();
        // Excluding "a" parks its own two photos and the 501 of "a/b", so forget_source has an
        // exclusion and parked rows to clear. Without this step the tables would already be empty
        // and the check below would prove nothing.
        ASSERT_TRUE(server::set_excluded(guard.conn(), name, "a", true));
        ASSERT_TRUE(server::reconcile(guard.conn(), name));
        ASSERT_TRUE(server::forget_source(guard.conn(), name));
    }
    for (const char* table : {"source_exclusions", "parked_images", "parked_detections"})
        EXPECT_EQ(f.count(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
}

TEST(SourceExclusions, RouteNormalisesRefusesAndQueuesTheIncludedFolder) {
    Sources f;
    f.sql("INSERT INTO catalogs (name, path, kind) VALUES ('S', ?, 'folder'), "
          "('L', '/x.lrcat', 'lightroom')",
          {f.dir().string()});
    f.sql("INSERT INTO sessions (id, catalog, source) VALUES (1, 'S', 'folder_scan')");
    // The photos lie one level below the folder excluded later, so the parked count of 3 also
    // shows that subfolders are covered.
    add_photos(f, "S", "a/b/c/d", 3, 1, "fp:s");
    // Another batch runs, so the re-scan stays queued.
    {
        std::lock_guard lock(f.app().work.batch_mutex);
        f.app().work.batch.status = server::BatchStatus::running;
    }

    struct Case {
        nlohmann::json body;
        const char* error;
    };
    // One row for each refusal: a name with no source, a source of another kind, a path that
    // climbs out, and two spellings that leave no folder below the root.
    const Case refusals[] = {
        {{{"name", "nobody"}, {"dir", "a"}, {"excluded", true}}, "unknown_source"},
        {{{"name", "L"}, {"dir", "a"}, {"excluded", true}}, "not_a_folder_source"},
        {{{"name", "S"}, {"dir", "../x"}, {"excluded", true}}, "invalid_dir"},
        {{{"name", "S"}, {"dir", "./"}, {"excluded", true}}, "invalid_dir"},
        {{{"name", "S"}, {"dir", "/"}, {"excluded", true}}, "invalid_dir"},
    };
    for (const Case& c : refusals) {
        auto answer = f.post_json("/source/exclusion", c.body);
        EXPECT_EQ(answer["ok"], false) << c.body;
        EXPECT_EQ(answer["error"], c.error) << c.body;
    }
    // A body without "excluded" is turned down by status, unlike the refusals above, which answer
    // with "ok": false and an error code.
    EXPECT_EQ(f.post("/source/exclusion", R"({"name":"S","dir":"a"})").status, 422);

    // The name is trimmed, the backslash becomes a slash, and the "." part and the last slash go,
    // which leaves "a/b/c". Nothing is queued, as excluding needs no scan.
    auto excluded = f.post_json("/source/exclusion",
                                {{"name", " S "}, {"dir", "a\\b/./c/"}, {"excluded", true}});
    EXPECT_EQ(excluded, (nlohmann::json{{"ok", true}, {"name", "S"}, {"dir", "a/b/c"},
                                        {"excluded", {"a/b/c"}}, {"parked", 3}, {"restored", 0},
                                        {"queued", nullptr}}));
    // Excluding the same folder again succeeds and finds nothing left to park.
    auto again = f.post_json("/source/exclusion",
                             {{"name", "S"}, {"dir", "a/b/c"}, {"excluded", true}});
    EXPECT_EQ(again["queued"], nullptr);
    EXPECT_EQ(again["parked"], 0);

    auto included = f.post_json("/source/exclusion",
                                {{"name", "S"}, {"dir", "a/b/c"}, {"excluded", false}});
    EXPECT_EQ(included["restored"], 3);
    EXPECT_EQ(included["excluded"], nlohmann::json::array());
    EXPECT_EQ(included["queued"], true);
    // Held to the end of the test, because `job` refers into the queue.
    std::lock_guard lock(f.app().work.queue_mutex);
    ASSERT_EQ(f.app().work.queue.size(), 1u);
    const auto& job = std::get<server::Folder>(f.app().work.queue.front().work);
    EXPECT_EQ(job.catalog, "S");
    EXPECT_EQ(job.root, f.dir().string());
    // The queued scan is limited to the folder just included and what lies below it, and is not a
    // full one.
    EXPECT_EQ(job.scope, (std::vector<std::string>{"d:a/b/c"}));
    EXPECT_FALSE(job.full);
}

} // namespace source_exclusions_test
