// A store that fails under the removal, forget, relink and drop routes: each answers 200
// {"ok":false} with a sentence of its own, the database's text goes to the log once.
#include "core/tests/support/lrcat_fixture.hpp"
#include "desktop/tests/sources/sources_fixture.hpp"

#include <fmt/format.h>

#include <array>
#include <functional>
#include <span>

namespace removal_store_failure_test {

using json = nlohmann::json;
namespace fs = std::filesystem;

// What a request answers while `broken` holds, and the start of the route's log line that
// carries the database's text.
struct Case {
    std::string name;
    // Runs after the seed rows are in and just before the request, on a state made for this case
    // alone, so a fault need not be undone for the next case.
    std::function<void(sources_fixture::Sources&)> broken;
    std::string target, body;
    json answer;
    // Has to occur exactly once in what the request writes to stderr, and the rest of that same
    // line must hold the word "Error", which shows the database's text was appended to it.
    std::string logged;
    // For an answer that says nothing changed: a count that must still be 1 (none when empty).
    std::string kept = {};
};

// Words of the database's own failure texts.
constexpr std::array<const char*, 7> LIBRARY_WORDS = {
    "Error:", "Catalog Error", "Binder", "LINE", "duckdb", "main.", "table unreadable"};

// The search resumes one character after each hit, so overlapping matches count too: "aa" in "aaa"
// gives 2. An empty `part` matches at each position and gives the text's length plus one, so pass
// a real prefix.
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// A view of the writer's own session in place of `table` that fails every read.
void unreadable(sources_fixture::Sources& f, const char* table) {
    // The typed columns let a query that names them get past binding, so it fails while running,
    // with the text 'table unreadable'. That text is one of LIBRARY_WORDS, so a leak into the
    // answer is caught. The views made by `hidden_on_readers` fail earlier, at binding.
    f.sql(fmt::format("CREATE TEMP VIEW {} AS SELECT error('table unreadable')::VARCHAR AS "
                      "catalog, NULL::VARCHAR AS name, NULL::VARCHAR AS path, NULL::VARCHAR AS "
                      "kind, NULL::TIMESTAMP AS last_seen",
                      table));
}

// Every reader hides `table` behind a view without its columns (all held at once, so each is a
// different connection): reads on the readers fail, the writer still sees the table.
void hidden_on_readers(sources_fixture::Sources& f, const char* table) {
    // The guards go back to the pool when this function returns, which the request needs in order
    // to read at all. The views stay, because a temporary view belongs to its connection and not
    // to the guard.
    std::vector<db::ReadGuard> readers;
    for (std::size_t i = 0; i < f.app().db.read_pool.size(); ++i) {
        readers.push_back(f.app().db.read_pool.lock());
        // A failed ASSERT leaves this helper but not the test that called it: the caller still
        // sends its request, with some readers left seeing the real table.
        ASSERT_TRUE(
            readers.back()->exec(fmt::format("CREATE TEMP VIEW {} AS SELECT 1 AS gone", table)));
    }
}

// Each case on a fresh state filled by `fill`.
void expect_sentences(const std::function<void(sources_fixture::Sources&)>& fill,
                      std::span<const Case> cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sources_fixture::Sources f;
        fill(f);
        c.broken(f);
        // Capture starts after the seeding and the fault, so whatever those two print cannot add
        // to the count of log lines below.
        testing::internal::CaptureStderr();
        auto res = f.post(c.target, c.body);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(res.status, 200);
        // Parsing with exceptions off turns a body that is not JSON into a discarded value, which
        // equals no expected answer: the case fails and prints the body instead of throwing.
        EXPECT_EQ(json::parse(res.body, nullptr, false), c.answer) << res.body;
        // The comparison above already fixes the whole body. This loop names the word that leaked,
        // and also fails if an expected sentence in a case itself contains one of the words.
        for (const char* word : LIBRARY_WORDS)
            EXPECT_EQ(res.body.find(word), std::string::npos) << word << " in " << res.body;
        EXPECT_EQ(occurrences(log, c.logged), 1u) << log;
        const std::size_t line = log.find(c.logged);
        // Without this guard a missing prefix would make `substr` throw on npos; the count above
        // has already recorded that failure. When the log has no final newline, the huge length is
        // simply cut at the end of the text.
        if (line != std::string::npos) {
            EXPECT_NE(log.substr(line, log.find('\n', line) - line).find("Error"),
                      std::string::npos)
                << log;
        }
        // Usually the counted row was seeded and must have survived. In the "photos cannot be
        // parked" case it is the reverse: no exclusion is seeded, so a count of 1 proves the
        // request saved it before failing. Cases whose removal may stop halfway leave this empty.
        if (!c.kept.empty()) {
            EXPECT_EQ(f.count(c.kept), 1) << c.kept;
        }
    }
}

// Shared by both forget cases: failing to count the photos and failing to delete the row must read
// the same to the user.
constexpr const char* NOT_FORGOTTEN =
    "The catalog could not be forgotten: Wrenlo's library could not be read or written. Nothing "
    "was changed; try again.";

TEST(CatalogStoreFailure, RemoveForgetAndRelinkAnswerASentence) {
    // A file really exists at the new path, so the relink case is about storing the path and not
    // about a missing file.
    const fs::path moved = server_tests::test_home() / "Moved.lrcat";
    testing_support::write_file(moved, "x");
    auto fill = [](sources_fixture::Sources& f) {
        f.sql("INSERT INTO catalogs (name, path, kind) VALUES ('F', '/f', 'folder'), ('Main', "
              "'/old.lrcat', 'lightroom')");
        // The photo belongs to 'F', so removing that source has an image row to delete and meets
        // the frozen table. 'Main' has no photos.
        f.sql("INSERT INTO images (lr_id, catalog) VALUES ('fp:1', 'F')");
    };
    // Forget is broken at two points, the read of the photos and the delete of the row, and 'Main'
    // must survive both. The relink check also compares the path, since a row with the new path
    // would still count as 1 by name. Its body goes through `dump()` because a path can hold
    // characters that JSON must escape.
    const Case cases[] = {
        {"remove: a step fails",
         [](auto& f) { f.freeze("images"); },
         "/catalog/remove",
         R"({"name":"F"})",
         {{"ok", false},
          {"catalog", "F"},
          {"error", "The catalog could not be removed completely: Wrenlo's library refused a "
                    "change. What was removed before the failure stays removed; try again to "
                    "remove the rest."}},
         "[wrenlo] catalog remove \"F\" FAILED: "},
        {"forget: the photos cannot be counted",
         [](auto& f) { unreadable(f, "images"); },
         "/catalog/forget",
         R"({"name":"Main"})",
         {{"ok", false}, {"error", NOT_FORGOTTEN}},
         "[wrenlo] catalog forget failed: ",
         "SELECT COUNT(*) FROM catalogs WHERE name = 'Main'"},
        {"forget: the row cannot be deleted",
         [](auto& f) { f.freeze("catalogs"); },
         "/catalog/forget",
         R"({"name":"Main"})",
         {{"ok", false}, {"error", NOT_FORGOTTEN}},
         "[wrenlo] catalog forget failed: ",
         "SELECT COUNT(*) FROM catalogs WHERE name = 'Main'"},
        {"relink: the path cannot be stored",
         [](auto& f) { f.freeze("catalogs"); },
         "/catalog/relink",
         json{{"name", "Main"}, {"path", moved.string()}}.dump(),
         {{"ok", false},
          {"error", "The new catalog path could not be saved in Wrenlo's library. Nothing was "
                    "changed: the catalog keeps its old path; try again."}},
         "[wrenlo] catalog relink failed: ",
         "SELECT COUNT(*) FROM catalogs WHERE name = 'Main' AND path = '/old.lrcat'"},
    };
    expect_sentences(fill, cases);
}

TEST(SessionStoreFailure, SessionAndOrphanRemovalAnswerASentence) {
    const fs::path lrcat = server_tests::test_home() / "orphans.lrcat";
    // A file left by an earlier run would already hold Adobe_images, and the CREATE TABLE below
    // would fail.
    fs::remove(lrcat);
    {
        // The inner block destroys the fixture's database object before any route is asked to read
        // this catalog.
        testing_support::FixtureDb db(lrcat);
        db.exec("CREATE TABLE Adobe_images (id_local INTEGER PRIMARY KEY, id_global TEXT)");
        db.exec("INSERT INTO Adobe_images (id_global) VALUES ('AAA-1')");
    }
    auto fill = [&lrcat](sources_fixture::Sources& f) {
        f.sql("INSERT INTO catalogs (name, path, kind) VALUES ('LR', ?, 'lightroom')",
              {lrcat.string()});
        f.sql("INSERT INTO sessions (id, catalog, source) VALUES (10, 'LR', 'lightroom')");
        // The catalog file holds 'AAA-1' but not 'gone-2', so 'gone-2' is the one orphan, and the
        // row whose survival is checked. Both photos are in session 10, the id in the removal's
        // body, answer and log line.
        f.sql("INSERT INTO images (lr_id, catalog, session_id) VALUES ('AAA-1', 'LR', 10), "
              "('gone-2', 'LR', 10)");
    };
    const Case cases[] = {
        {"session remove",
         [](auto& f) { f.freeze("images"); },
         "/session/remove",
         R"({"id":10})",
         {{"ok", false},
          {"id", 10},
          {"error", "The session could not be removed completely: Wrenlo's library refused a "
                    "change. What was removed before the failure stays removed; try again to "
                    "remove the rest."}},
         "[wrenlo] session remove 10 FAILED: "},
        {"orphans remove",
         [](auto& f) { f.freeze("images"); },
         "/orphans/remove",
         R"({"catalog":"LR"})",
         {{"ok", false},
          {"catalog", "LR"},
          {"error", "The orphan photos could not be removed: Wrenlo's library refused the "
                    "change. Nothing was removed; try again."}},
         "[wrenlo] orphan remove failed: ",
         "SELECT COUNT(*) FROM images WHERE lr_id = 'gone-2'"},
        // The stored photos cannot be read: which are orphans is unknown, not "none".
        {"orphans remove, photos unreadable",
         [](auto& f) { f.sql("CREATE TEMP VIEW images AS SELECT 1 AS gone"); },
         "/orphans/remove",
         R"({"catalog":"LR"})",
         {{"ok", false},
          {"catalog", "LR"},
          {"error", "The orphan photos could not be removed: Wrenlo's library refused the "
                    "change. Nothing was removed; try again."}},
         "[wrenlo] orphan remove failed: "},
    };
    expect_sentences(fill, cases);

    // The list is read on the readers.
    sources_fixture::Sources f;
    // Done outside `expect_sentences` because this route is a GET that answers 500 with no "ok"
    // field.
    fill(f);
    hidden_on_readers(f, "images");
    testing::internal::CaptureStderr();
    auto res = f.get("/orphans?catalog=LR");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(json::parse(res.body, nullptr, false),
              (json{{"error", "The orphan photos could not be listed: Wrenlo's library could "
                              "not be read. Try again."}}))
        << res.body;
    EXPECT_EQ(res.body.find("Error"), std::string::npos) << res.body;
    // The hiding view has a single column, `gone`, so a query naming a real column fails at
    // binding; that text belongs in the log once and not in the body.
    EXPECT_EQ(occurrences(log, "Binder Error"), 1u) << log;
}

TEST(SourceStoreFailure, ExclusionAndAddAnswerASentence) {
    // The folder's last path component is the name expected in the log line, `source add "Birds"`.
    const fs::path birds = server_tests::test_home() / "Birds";
    fs::create_directories(birds);
    auto fill = [](sources_fixture::Sources& f) {
        f.sql("INSERT INTO catalogs (name, path, kind) VALUES ('F', '/f', 'folder')");
        // `rel_dir` matches the "a" that the requests exclude, so there is one photo to move and
        // the parking step is really reached.
        f.sql("INSERT INTO images (lr_id, catalog, rel_dir) VALUES ('fp:1', 'F', 'a')");
    };
    // The two exclusion cases pin the order of the steps: the exclusion row is stored first, then
    // the photos are parked. Failing the first leaves 'fp:1' in images; failing the second leaves
    // the exclusion saved, as its sentence tells the user.
    const Case cases[] = {
        {"exclusion: the row cannot be stored",
         [](auto& f) { f.freeze("source_exclusions"); },
         "/source/exclusion",
         R"({"name":"F","dir":"a","excluded":true})",
         {{"ok", false},
          {"error", "The folder could not be excluded: Wrenlo's library refused the change. "
                    "Nothing was changed; try again."}},
         "[wrenlo] source exclusion failed: ",
         "SELECT COUNT(*) FROM images WHERE lr_id = 'fp:1'"},
        {"exclusion: the photos cannot be parked",
         [](auto& f) { f.freeze("parked_images"); },
         "/source/exclusion",
         R"({"name":"F","dir":"a","excluded":true})",
         {{"ok", false},
          {"error", "The folder's photos could not all be moved: Wrenlo's library refused a "
                    "change. The exclusion list is saved; the next scan of the source moves the "
                    "rest."}},
         "[wrenlo] source exclusion failed: ",
         "SELECT COUNT(*) FROM source_exclusions WHERE catalog = 'F' AND rel_dir = 'a'"},
        {"add: the catalog row cannot be stored",
         [](auto& f) { f.freeze("catalogs"); },
         "/source/add",
         json{{"path", birds.string()}}.dump(),
         {{"ok", false},
          {"error", "The folder could not be added: Wrenlo's library refused the change. "
                    "Nothing was added; try again."}},
         "[wrenlo] source add \"Birds\": catalog row not stored: "},
    };
    expect_sentences(fill, cases);
}

TEST(DropStoreFailure, RemovePhotoAndLastDropAnswerASentence) {
    auto fill = [](sources_fixture::Sources& f) {
        f.sql("INSERT INTO sessions (id, catalog, source) VALUES (5, '__independent_files__', "
              "'independent_drop')");
        // Session 5 and its photo must carry the same catalog name to form a drop. No detections
        // are seeded, so a true count would be 0 identified, and a swallowed read error would look
        // just like it.
        f.sql("INSERT INTO images (lr_id, catalog, session_id) VALUES ('fp:x', "
              "'__independent_files__', 5)");
    };
    const Case cases[] = {
        {"remove photo",
         [](auto& f) { f.freeze("images"); },
         "/source/independent/remove-photo",
         R"({"lr_id":"fp:x"})",
         {{"ok", false},
          {"error", "The photo could not be removed: Wrenlo's library refused the change. "
                    "Nothing was removed; try again."}},
         "[wrenlo] dropped photo not removed: ",
         "SELECT COUNT(*) FROM images WHERE lr_id = 'fp:x'"},
    };
    expect_sentences(fill, cases);

    // The last drop is read on the readers. Hiding the boxes alone fails only the counts, which
    // must not read as 0 identified.
    for (const char* table : {"images", "detections", "sessions"}) {
        SCOPED_TRACE(table);
        // A fresh state for each table, since the views stay on the reader connections and would
        // otherwise pile up from one round to the next.
        sources_fixture::Sources f;
        fill(f);
        hidden_on_readers(f, table);
        testing::internal::CaptureStderr();
        auto res = f.get("/source/independent/last-drop");
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(res.status, 200);
        EXPECT_EQ(json::parse(res.body, nullptr, false),
                  (json{{"ok", false},
                        {"error", "The last drop could not be read from Wrenlo's library. "
                                  "Nothing was changed; try again."}}))
            << res.body;
        EXPECT_EQ(res.body.find("Error"), std::string::npos) << res.body;
        // The prefix and "Binder Error" are matched as one string, so the route's own words and
        // the database's text must stand together on the same line.
        EXPECT_EQ(occurrences(log, "[wrenlo] last drop not read: Binder Error: "), 1u) << log;
    }
}

} // namespace removal_store_failure_test
