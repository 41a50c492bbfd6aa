// The test-bench routes: switched off outside development mode, the sources with the state of
// their reference files, and the reference folder setting.
#include "desktop/diagnostics/testbench_routes.hpp"

#include "core/testbench/testbench.hpp"
#include "desktop/server/routes.hpp"
#include "desktop/tests/diagnostics/diagnostics_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using server_tests::call;

const server::Headers BENCH_JSON{{"content-type", "application/json"}};

// Holds the database and the state created from it, in that order, so that the state is destroyed
// first. The tests build their router after the rig, and it is therefore gone before the state it
// was built from.
struct BenchRig {
    server_tests::MigratedDb db;
    std::optional<server::CreatedState> created;

    explicit BenchRig(bool dev_mode) {
        server_tests::test_home();
        db.conn->execute("INSERT INTO catalogs (name, path, kind) VALUES "
                         "('Birds 2024', '/photos/birds', 'folder'), ('Main', '/c.lrcat', "
                         "'lightroom')");
        // Only the folder source gets photos, and these two rows are the count of 2 that the
        // source list reports for it.
        db.conn->execute("INSERT INTO images (lr_id, catalog) VALUES ('a', 'Birds 2024'), "
                         "('b', 'Birds 2024')");
        server::ServerOptions options;
        options.dev_mode = dev_mode;
        created.emplace(db.create({}, options));
    }
    server::ServerState& state() { return created->state; }
};

TEST(TestbenchRoutes, OffOutsideDevelopmentMode) {
    BenchRig rig(false);
    const auto router = server::build_router(rig.state());
    // One body serves both POST routes, with a path for the folder setting and a source for the
    // run. The 403 can then not come from a missing value.
    for (const auto& [method, path] :
         {std::pair("GET", "/testbench/sources"), std::pair("POST", "/testbench/ref-dir"),
          std::pair("POST", "/testbench/run")}) {
        const auto answer =
            call(router, method, path, BENCH_JSON, R"({"path":"/tmp","source":"Main"})");
        EXPECT_EQ(answer.status, 403) << path;
        EXPECT_EQ(answer.body, R"({"error":"testbench_off"})") << path;
    }
}

TEST(TestbenchRoutes, SourcesAndReferenceFolder) {
    BenchRig rig(true);
    const auto router = server::build_router(rig.state());
    // Asked before any folder is set, so this is the default, to which the last check of the test
    // must return.
    const fs::path default_dir = server::testbench_ref_dir(rig.state());
    EXPECT_EQ(default_dir.filename(), "testbench");

    // A reference for the folder source, a broken one for the catalog.
    testbench::Reference reference("Birds 2024", "folder");
    // Two values on a single photo: "confirmed" counts values, not photos. It equals the photo
    // count of 2 below only by coincidence, since that one comes from the image rows.
    reference.photos["a.jpg"].photo["camera"] = "X-T5";
    reference.photos["a.jpg"].photo["iso"] = "400";
    ASSERT_TRUE(testbench::save(default_dir, reference).has_value());
    // A file that cannot be parsed still counts as a reference. The catalog must list hasReference
    // as true with a text in refError, and it must not make the whole request fail.
    testing_support::write_file(testbench::reference_path(default_dir, "Main"), "{not json");

    auto answer = call(router, "GET", "/testbench/sources");
    ASSERT_EQ(answer.status, 200) << answer.body;
    auto body = nlohmann::json::parse(answer.body);
    EXPECT_EQ(body["refDir"], default_dir.string());
    EXPECT_EQ(body["fields"].size(), testbench::FIELDS.size());
    EXPECT_EQ(body["fields"][0],
              (nlohmann::json{{"id", "camera"}, {"scope", "photo"}, {"tab", "metadata"}}));
    ASSERT_EQ(body["sources"].size(), 2u);
    // The whole object is compared, so a key added to or removed from a source entry fails here.
    // The sources are expected with Birds 2024 first and Main second.
    EXPECT_EQ(body["sources"][0], (nlohmann::json{{"confirmed", 2},
                                                  {"hasReference", true},
                                                  {"kind", "folder"},
                                                  {"name", "Birds 2024"},
                                                  {"photos", 2},
                                                  {"refError", nullptr}}));
    EXPECT_TRUE(body["sources"][1]["hasReference"].get<bool>());
    EXPECT_TRUE(body["sources"][1]["refError"].is_string());

    // The reference folder: only an existing absolute folder is taken.
    testing_support::TempDir other;
    struct Case {
        std::string body;
        int status;
    };
    // A path of the wrong type gives 422, and a text that is relative or names no existing folder
    // gives 400. The accepted folder comes last, because it changes the setting that the checks
    // after the loop read.
    const Case cases[] = {
        {R"({"path":"relative/dir"})", 400},
        {nlohmann::json{{"path", (other.path() / "missing").string()}}.dump(), 400},
        {R"({"path":7})", 422},
        {nlohmann::json{{"path", other.path().string()}}.dump(), 200},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call(router, "POST", "/testbench/ref-dir", BENCH_JSON, c.body).status, c.status)
            << c.body;
    EXPECT_EQ(server::testbench_ref_dir(rig.state()), other.path());
    body = nlohmann::json::parse(call(router, "GET", "/testbench/sources").body);
    EXPECT_EQ(body["refDir"], other.path().string());
    // References are looked up in the folder now set, so the one saved in the default folder no
    // longer counts.
    EXPECT_FALSE(body["sources"][0]["hasReference"].get<bool>());

    // A stored folder that disappeared: back to the default.
    fs::remove_all(other.path());
    // The stored folder is checked when it is asked for, not only when it is set, so no further
    // request is needed for the fallback.
    EXPECT_EQ(server::testbench_ref_dir(rig.state()), default_dir);
}

TEST(TestbenchRoutes, RunIsAnOrdinaryRerunOfTheSource) {
    BenchRig rig(true);
    const auto router = server::build_router(rig.state());
    // This source is in no catalog row, so the route answers for itself and does not reach the
    // checks of the re-run.
    auto answer = call(router, "POST", "/testbench/run", BENCH_JSON, R"({"source":"Nowhere"})");
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.body, R"({"error":"unknown_source"})");
    // A known source goes through the re-run route's checks: without models it is refused as
    // the re-run route refuses it.
    answer = call(router, "POST", "/testbench/run", BENCH_JSON, R"({"source":"Birds 2024"})");
    const auto rerun =
        call(router, "POST", "/rerun", BENCH_JSON, R"({"catalog":"Birds 2024","scope":"all"})");
    // The two answers are compared with each other, not with a fixed text, so the refusal may be
    // reworded without touching this test. The last check makes sure that both are refusals and
    // not two equal successes.
    EXPECT_EQ(answer.status, rerun.status);
    EXPECT_EQ(answer.body, rerun.body);
    EXPECT_EQ(nlohmann::json::parse(answer.body)["ok"], false);
}

} // namespace
