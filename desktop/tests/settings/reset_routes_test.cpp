// The admin reset (analysis tables and in-memory photo state emptied in one go) and the factory
// reset (the program's files removed, a first-run marker left, the process ended).
#include "desktop/settings/reset_routes.hpp"

#include "core/config/data_folder_entries.hpp"

#include "core/config/config.hpp"
#include "core/data_dir_guard/data_dir_guard.hpp"
#include "core/tests/support/test_support.hpp"
#include "desktop/tests/settings/route_server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <future>

namespace reset_routes_test {

using json = nlohmann::json;
using settings_routes_test::RouteServer;
namespace fs = std::filesystem;

// The tables an admin reset must empty. The tests loop over this list, and fill puts exactly one
// row in each, so 0 means emptied and 1 means untouched.
constexpr const char* TABLES[] = {
    "detections",         "images",
    "sessions",           "taxonomy_counts",
    "pending_keywords",   "keyword_live_marks",
    "detection_refusals", "parked_detections",
    "parked_images",
};

/// One row in each of the nine tables, and photo state in memory.
void fill(RouteServer& server) {
    // Rows go in from parent to child: session 7, photo 70 in that session, then detection 700 on
    // that photo. The blocked resets below refer to ids 7 and 70.
    server.exec("INSERT INTO sessions (id, catalog, source) VALUES (7, 'cat', 'lr_plugin')");
    server.exec("INSERT INTO images (id, lr_id, session_id, catalog) VALUES (70, 'p1', 7, 'cat')");
    server.exec("INSERT INTO detections (id, image_id, session_id) VALUES (700, 70, 7)");
    server.exec("INSERT INTO taxonomy_counts (kingdom, phylum, class_name, order_name, family, "
                "genus, species_name) VALUES ('A', 'C', 'Aves', 'P', 'Paridae', 'Parus', 'major')");
    server.exec("INSERT INTO pending_keywords (lr_id, catalog, op, keywords) "
                "VALUES ('p1', 'cat', 'add', '[]')");
    server.exec("INSERT INTO keyword_live_marks (seq, lr_id, catalog, op, keywords) "
                "VALUES (1, 'p1', 'cat', 'add', '[]')");
    server.exec("INSERT INTO detection_refusals (lr_id, bbox_x, bbox_y, bbox_w, bbox_h) "
                "VALUES ('p1', 0, 0, 1, 1)");
    // The parked pair has ids of its own, photo 71 and detection 701, under another lr_id than the
    // photo above.
    server.exec("INSERT INTO parked_images (id, lr_id) VALUES (71, 'p2')");
    server.exec("INSERT INTO parked_detections (id, image_id) VALUES (701, 71)");
    // Not part of the analysis data: this row has to survive each reset, finished or not.
    server.exec("INSERT INTO settings (key, value) VALUES ('kept_setting', 'yes')");

    server::AppState& app = server.app();
    // From here on each piece of memory gets a value that differs from its empty state, so the
    // checks after a reset cannot pass by default.
    app.hires_store.with([](auto& store) { store.insert("p1", {1, 2, 3}); });
    app.reported_keywords.with([](auto& map) { map["p1"] = {"Birds"}; });
    app.reported_fields.with([](auto& map) { map["p1"] = json{{"title", "t"}}; });
    app.reported_lr_selection.with([](auto& sel) { sel = std::vector<std::string>{"p1"}; });
    app.identify_session.with([](auto& session) {
        session.catalog = "cat";
        session.id = 7;
    });
    app.lr_new_session.with([](bool& flag) { flag = true; });
}

// A table name cannot be bound as a query parameter, so it is joined into the text; callers pass
// names from TABLES. A failed query gives -1, which matches neither 0 nor 1.
std::int64_t rows_in(RouteServer& server, std::string_view table) {
    return server.count("SELECT count(*) FROM " + std::string(table));
}

TEST(AdminReset, EmptiesTheAnalysisTablesAndPhotoMemory) {
    RouteServer server;
    fill(server);
    const auto answer = server.send("POST", "/admin/reset");
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body, R"({"message":"Database cleared","ok":true})");
    for (const char* table : TABLES)
        EXPECT_EQ(rows_in(server, table), 0) << table;
    EXPECT_EQ(server.count("SELECT count(*) FROM settings WHERE key = 'kept_setting'"), 1);
    // The inner query takes the newest journal row and the outer one tests it, so the count is 1
    // only when the reset was the last thing journaled and names no photo. Filtering first would
    // also accept an older reset row.
    EXPECT_EQ(server.count("SELECT count(*) FROM (SELECT kind, lr_id FROM changes ORDER BY seq "
                           "DESC LIMIT 1) WHERE kind = 'reset' AND lr_id IS NULL"),
              1);

    server::AppState& app = server.app();
    EXPECT_EQ(app.hires_store.with([](auto& store) { return store.size(); }), 0u);
    EXPECT_TRUE(app.reported_keywords.with([](auto& map) { return map.empty(); }));
    EXPECT_TRUE(app.reported_fields.with([](auto& map) { return map.empty(); }));
    // No selection at all, which differs from a selection of zero photos.
    EXPECT_FALSE(app.reported_lr_selection.with([](auto& sel) { return sel.has_value(); }));
    EXPECT_FALSE(app.identify_session.with([](auto& s) { return s.catalog.has_value(); }));
    EXPECT_FALSE(app.lr_new_session.with([](bool& flag) { return flag; }));
}

TEST(AdminReset, FailedDeleteEmptiesNoTable) {
    RouteServer server;
    fill(server);
    // The fifth delete of the batch fails.
    server.exec("ALTER TABLE pending_keywords RENAME TO pending_keywords_aside");
    // Counted after fill and before the reset, so a difference at the end could come only from the
    // failed reset.
    const std::int64_t journal_rows = server.count("SELECT count(*) FROM changes");
    testing::internal::CaptureStderr();
    const auto answer = server.send("POST", "/admin/reset");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer.status, 500);
    // The table the database names goes to the log; the answer says what happened.
    EXPECT_EQ(answer.body, R"({"error":"the reset is incomplete, nothing was emptied"})");
    // Shows that the failure was the renamed table and not some other error.
    EXPECT_NE(log.find("pending_keywords"), std::string::npos) << log;
    // The renamed table cannot be queried under its old name. The other eight still hold their
    // row, including those deleted before the failing step, because the whole transaction was
    // rolled back.
    for (const char* table : TABLES)
        if (std::string_view(table) != "pending_keywords") {
            EXPECT_EQ(rows_in(server, table), 1) << table;
        }
    // A reset that emptied nothing must not be journaled, or a reader of the journal would take
    // the data for gone.
    EXPECT_EQ(server.count("SELECT count(*) FROM changes"), journal_rows);
}

// The reset runs as several transactions, so it can stop halfway. A failure in the first undoes
// everything and leaves no marker; a later one leaves the admin_reset_pending setting, from which
// the next reset or start carries on.
TEST(AdminReset, AResetStoppedAfterAnyStepIsFinishedByTheNextPostOrStart) {
    // Each blocker makes one step fail: a renamed table fails the first transaction, a row of a
    // table outside the nine that references a photo or a session fails the second or third.
    struct Case {
        const char* name;
        const char* block;
        const char* unblock;
        bool restart; // else a second POST
        bool pending; // the marker stands after the failure
    };
    // The holder table blocks by foreign key: while its row points at photo 70 the photos cannot
    // be deleted, and while it points at session 7 the sessions cannot. Failures past the first
    // step are tried both ways, by a second post and by a start.
    const Case cases[] = {
        {"first step, then a POST", "ALTER TABLE pending_keywords RENAME TO pending_keywords_aside",
         "ALTER TABLE pending_keywords_aside RENAME TO pending_keywords", false, false},
        {"photos, then a POST",
         "CREATE TABLE holder (image_id BIGINT REFERENCES images (id)); "
         "INSERT INTO holder VALUES (70)",
         "DROP TABLE holder", false, true},
        {"photos, then a start",
         "CREATE TABLE holder (image_id BIGINT REFERENCES images (id)); "
         "INSERT INTO holder VALUES (70)",
         "DROP TABLE holder", true, true},
        {"sessions, then a POST",
         "CREATE TABLE holder (session_id BIGINT REFERENCES sessions (id)); "
         "INSERT INTO holder VALUES (7)",
         "DROP TABLE holder", false, true},
        {"sessions, then a start",
         "CREATE TABLE holder (session_id BIGINT REFERENCES sessions (id)); "
         "INSERT INTO holder VALUES (7)",
         "DROP TABLE holder", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own database, so neither a marker nor a holder table reaches the next
        // one.
        RouteServer server;
        fill(server);
        // Comes after fill because the holder row needs photo 70 or session 7 to exist already.
        server.exec(c.block);
        const auto failed = server.send("POST", "/admin/reset");
        EXPECT_EQ(failed.status, 500);
        EXPECT_NE(failed.body.find("the reset is incomplete"), std::string::npos) << failed.body;
        // The database's text (a constraint naming the holder) stays in the log.
        EXPECT_EQ(
            failed.body,
            c.pending
                ? R"({"error":"the reset is incomplete; the next reset or start finishes it"})"
                : R"({"error":"the reset is incomplete, nothing was emptied"})");
        // The marker must agree with the answer: it stands exactly when the answer promises that
        // the next reset or start finishes the work.
        EXPECT_EQ(server.count("SELECT count(*) FROM settings WHERE key = 'admin_reset_pending'"),
                  c.pending ? 1 : 0);
        // The obstacle goes first, as the retry would otherwise stop at the same step.
        server.exec(c.unblock);
        if (c.restart) {
            // No request follows: building the new state on the same database has to finish the
            // reset by itself.
            server.restart();
        } else {
            const auto again = server.send("POST", "/admin/reset");
            EXPECT_EQ(again.status, 200) << again.body;
        }
        for (const char* table : TABLES)
            EXPECT_EQ(rows_in(server, table), 0) << table;
        // A finished reset clears its marker; if it stayed, the next start would empty the tables
        // again.
        EXPECT_EQ(server.count("SELECT count(*) FROM settings WHERE key = 'admin_reset_pending'"),
                  0);
        EXPECT_EQ(server.count("SELECT count(*) FROM settings WHERE key = 'kept_setting'"), 1);
        // The finishing run ends the journal with a reset row too, even when a start did the work.
        EXPECT_EQ(server.count("SELECT count(*) FROM (SELECT kind FROM changes ORDER BY seq DESC "
                               "LIMIT 1) WHERE kind = 'reset'"),
                  1);
    }
}

/// HOME, XDG folders and a data folder of temporary folders, filled with what a factory reset
/// meets; the exit replaced by a promise.
class FactoryResetBed {
public:
    // Writes the configuration file, so build it after a RouteServer, whose constructor removes
    // that file.
    FactoryResetBed() {
        server_tests::test_home();
        config::WrenloConfig record;
        // Points the program at this bed's own folder, so the reset deletes there and not in a
        // default place.
        record.data_dir = data.path().string();
        EXPECT_TRUE(config::write(record));
        for (const char* file : {"wrenlo.duckdb", "wrenlo.duckdb.wal", "detector-ep.json"})
            testing_support::write_file(data.path() / file, "x");
        fs::create_directories(data.path() / "thumbnails" / "ab");
        testing_support::write_file(data.path() / "thumbnails" / "ab" / "t.jpg", "x");
        // A user's file among the program's own: the reset must leave it alone.
        testing_support::write_file(data.path() / "IMG_0001.CR3", "the user's own photo");
        fs::create_directories(config::models_cache_dir());
        testing_support::write_file(config::models_cache_dir() / "m.onnx", "x");
        fs::create_directories(config::app_support_dir());
        // The note of the last known data folder lies outside that folder and has to be removed
        // separately.
        testing_support::write_file(data_dir_guard::last_known_path(config::app_support_dir()),
                                    data.path().string());
        // Ending the process would end the test run, so the exit only fulfils the promise. A
        // promise can be set once, so one bed serves one successful reset.
        server::factory_reset_exit() = [this] { exited.set_value(); };
    }
    ~FactoryResetBed() {
        // The replaced function holds a pointer to this bed and must not outlive it. From here on
        // an exit is real again.
        server::factory_reset_exit() = [] { std::_Exit(0); };
        // The first-run marker is in the shared test home; left there, it would break the next
        // test that expects none. Removing an absent file does nothing.
        fs::remove(config::first_run_sentinel());
    }

    testing_support::TempDir data;
    std::promise<void> exited;
};

TEST(FactoryReset, ConfirmationMustBeExactlyReset) {
    struct Case {
        const char* body;
        int status;
    };
    // The word is compared as it stands, with no trimming and no change of case. A wrong word
    // gives 400, a missing field 422, and keepModels changes neither.
    static const Case cases[] = {
        {R"({"confirm":"reset"})", 400},
        {R"({"confirm":"RESET "})", 400},
        {R"({"confirm":" RESET","keepModels":true})", 400},
        {R"({"keepModels":true})", 422},
    };
    RouteServer server;
    // After the server on purpose: the other order would lose the configuration file that is
    // checked below.
    FactoryResetBed bed;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const auto answer = server.send("POST", "/debug/factory-reset", c.body);
        EXPECT_EQ(answer.status, c.status);
        if (c.status == 400) {
            EXPECT_EQ(answer.body, R"({"error":"confirm_required"})");
        }
    }
    // Refused requests deleted nothing and set no first-run marker.
    EXPECT_TRUE(fs::exists(bed.data.path() / "wrenlo.duckdb"));
    EXPECT_TRUE(fs::exists(config::config_path()));
    EXPECT_TRUE(fs::exists(config::models_cache_dir()));
    EXPECT_FALSE(fs::exists(config::first_run_sentinel()));
}

TEST(FactoryReset, RemovesTheProgramsFilesAndEnds) {
    for (const bool keep_models : {false, true}) {
        SCOPED_TRACE(keep_models ? "keepModels" : "models removed");
        RouteServer server;
        FactoryResetBed bed;
        const fs::path data = bed.data.path();
        const fs::path models = config::models_cache_dir();
        // Taken before the request, so the test is ready to wait however soon the exit follows the
        // answer.
        std::future<void> exited = bed.exited.get_future();
        // Started before the request, so the time measured at the end runs from sending it to the
        // exit.
        const auto started = std::chrono::steady_clock::now();
        const auto answer =
            server.send("POST", "/debug/factory-reset",
                        json({{"confirm", "RESET"}, {"keepModels", keep_models}}).dump());
        ASSERT_EQ(answer.status, 200) << answer.body;
        const json body = json::parse(answer.body);
        EXPECT_EQ(body["ok"], true);
        EXPECT_EQ(body["failed"], json::array());
        EXPECT_EQ(body["keptModels"], keep_models);
        EXPECT_EQ(body["relaunching"], false);

        std::vector<std::string> removed = body["removed"];
        // The marker is reported in the removed list although it is a file that was written; the
        // text behind the path sets it apart.
        const std::string marker =
            config::first_run_sentinel().string() + " (temoin premier lancement pose)";
        // The marker is set, and reported last, only when the models go too. Taking it off leaves
        // just the deleted paths.
        if (!keep_models) {
            ASSERT_FALSE(removed.empty());
            EXPECT_EQ(removed.back(), marker);
            removed.pop_back();
        }
        // The data folder's entries come in listing order; the rest in a fixed order.
        const std::vector<std::string> tail = {
            config::config_path().string(),
            data_dir_guard::last_known_path(config::app_support_dir()).string()};
        std::vector<std::string> expected_tail = tail;
        // The models folder leads the fixed part. With keepModels that part has two entries, the
        // configuration file and the last-known file; without it, three.
        if (!keep_models) expected_tail.insert(expected_tail.begin(), models.string());
        // Guards the iterator arithmetic below, which would step before the start of a shorter
        // list.
        ASSERT_GE(removed.size(), expected_tail.size());
        EXPECT_EQ(std::vector<std::string>(removed.end() - expected_tail.size(), removed.end()),
                  expected_tail);
        std::vector<std::string> data_entries(removed.begin(),
                                              removed.end() - expected_tail.size());
        // The order in which a folder is read is not specified, so the entries are sorted before
        // comparing.
        std::sort(data_entries.begin(), data_entries.end());
        // The thumbnails folder is reported once, not file by file, and the user's photo is not
        // among the entries.
        EXPECT_EQ(data_entries, (std::vector<std::string>{(data / "detector-ep.json").string(),
                                                          (data / "thumbnails").string(),
                                                          (data / "wrenlo.duckdb").string(),
                                                          (data / "wrenlo.duckdb.wal").string()}));
        EXPECT_TRUE(fs::exists(data / "IMG_0001.CR3"));
        EXPECT_EQ(fs::exists(models), keep_models);
        EXPECT_FALSE(fs::exists(config::config_path()));
        // Keeping the models means no first-run marker, and removing them means one.
        EXPECT_EQ(fs::exists(config::first_run_sentinel()), !keep_models);
        if (!keep_models) {
            EXPECT_EQ(testing_support::read_file(config::first_run_sentinel()), "1");
        }

        // The exit comes later, outside the request. Waiting for it also keeps the bed alive until
        // then, since its destructor puts the real exit back and a late call would end the test
        // run.
        ASSERT_EQ(exited.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        // The process must not end at once: at least 400 ms pass, which gives the answer time to
        // reach the client.
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(400));
    }
}

TEST(FactoryReset, OnlyTheProgramsDataEntries) {
    struct Case {
        const char* name;
        bool program;
    };
    // Decides what a factory reset may delete in a data folder that can also hold the user's
    // files. The database name matches alone or followed by a dot and more, so wrenlo.duckdb.wal
    // counts and wrenlo.duckdbx does not; case matters, and a database of another name is the
    // user's.
    static const Case cases[] = {
        {"wrenlo.duckdb", true},
        {"wrenlo.duckdb.wal", true},
        {"wrenlo.duckdb.pre-restore", true},
        {"wrenlo.duckdb.wal.aside-20260101", true},
        {"taxonomy.duckdb", true},
        {"thumbnails", true},
        {"backups", true},
        {"analysis_diag", true},
        {"detector-ep.json", true},
        {".wrenlo-write-test-42", true},
        {"wrenlo.duckdbx", false},
        {"Thumbnails", false},
        {"my.duckdb", false},
        {"IMG_0001.CR3", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(config::program_data_entry(c.name), c.program) << c.name;
}

TEST(FactoryReset, NothingLeftToDeleteReportsOnlyTheMarker) {
    server_tests::test_home();
    testing_support::TempDir empty;
    // The places are passed in directly, so this needs no server and no configuration file. None
    // of them exists, not even the support folder that the marker goes into.
    const server::FactoryResetPlaces places{
        .data_dir = empty.path() / "data",
        .models_dir = empty.path() / "models",
        .config_file = empty.path() / ".wrenlo-config.json",
        .last_known_file = empty.path() / "support" / "last-data-dir.txt",
        .first_run_marker = empty.path() / "support" / ".factory-reset",
    };
    const json answer = server::factory_reset(places, false);
    // A path that was already absent is neither removed nor failed, so repeating a reset is not an
    // error. The marker is still set, as the models are not kept.
    EXPECT_EQ(answer, json({{"ok", true},
                            {"removed",
                             {(empty.path() / "support" / ".factory-reset").string() +
                              " (temoin premier lancement pose)"}},
                            {"failed", json::array()},
                            {"keptModels", false},
                            {"relaunching", false}}));
}

TEST(FactoryResetDeathTest, ProcessEndsWithZeroAfterTheAnswer) {
    // In this style the child is forked here and runs the statement at once, without starting the
    // test program anew.
    GTEST_FLAG_SET(death_test_style, "fast");
    server_tests::test_home();
    // No FactoryResetBed here: the exit has to be the real one for the child to end.
    server::ServerState state = server_tests::test_state();
    server::Request request;
    request.method = "POST";
    request.path = request.target = "/debug/factory-reset";
    request.headers.emplace_back("content-type", "application/json");
    // With keepModels the reset sets no first-run marker, so none is left in the test home for
    // other tests.
    request.body = R"({"confirm":"RESET","keepModels":true})";
    const auto started = std::chrono::steady_clock::now();
    // The ways to fail stay distinct: code 3 when the answer is absent or not 200, a signal when
    // the exit never comes. Only an exit with 0 passes.
    EXPECT_EXIT(
        {
            auto answer = server::handle_factory_reset(state, request);
            if (!answer || answer->status != 200) std::_Exit(3);
            ::alarm(10); // a missing exit ends the child by signal instead
            for (;;)
                ::pause(); // until the exit task ends the process
        },
        ::testing::ExitedWithCode(0), "");
    // The parent waits for the child to end, so this time includes the delay between the answer
    // and the exit.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(400));
}

} // namespace reset_routes_test
