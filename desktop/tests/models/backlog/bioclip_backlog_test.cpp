// The classifier backlog: which photos wait for species candidates, the re-classification job
// (boxes the user decided on among them) and the skip-pending route.
#include "desktop/models/bioclip_backlog.hpp"

#include "core/tests/support/wait.hpp"
#include "desktop/models/bioclip_skip_pending.hpp"
#include "desktop/models/bioclip_watchdog.hpp"
#include "desktop/server/routes.hpp"
#include "desktop/tests/ingest/species_engine_fixture.hpp"
#include "desktop/tests/models/backlog/backlog_fixture.hpp"
#include "desktop/tests/server/server_test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

namespace bioclip_backlog_test {

using testing_support::Columns;

TEST(BioclipBacklog, ListsAndCountsPhotosWithAPendingBox) {
    ingest_fixture::Store store;
    const std::string named = testing_support::sample_candidates(0);
    struct Case {
        const char* name;
        Columns box;
        bool pending;
    };
    // A box waits when its candidates are NULL, empty text or an empty list, it has fewer than
    // three attempts, it is neither manual nor gated, and its detector confidence is missing or at
    // least the floor. With a floor of 0.5, a confidence of 0.5 waits and 0.3 does not.
    const Case cases[] = {
        {"empty list", {{"candidates", "[]"}}, true},
        {"no candidates", {{"candidates", std::nullopt}}, true},
        {"empty text", {{"candidates", ""}}, true},
        {"two attempts", {{"candidates", "[]"}, {"bioclip_attempts", 2}}, true},
        {"at the floor", {{"candidates", "[]"}, {"rtdetr_confidence", 0.5}}, true},
        {"no confidence", {{"candidates", "[]"}, {"rtdetr_confidence", std::nullopt}}, true},
        {"three attempts", {{"candidates", "[]"}, {"bioclip_attempts", 3}}, false},
        {"manual", {{"candidates", "[]"}, {"manual", true}}, false},
        {"insect gate", {{"candidates", "[]"}, {"insect_gated", true}}, false},
        {"blur gate", {{"candidates", "[]"}, {"blur_gated", true}}, false},
        {"quality gate", {{"candidates", "[]"}, {"low_quality_gated", true}}, false},
        {"below the floor", {{"candidates", "[]"}, {"rtdetr_confidence", 0.3}}, false},
        {"named", {{"candidates", named}}, false},
    };
    // Being a set, it makes the comparison independent of the order in which the query returns
    // photos.
    std::set<std::string> expected;
    for (const auto& c : cases) {
        // The case name doubles as the photo's id, so a mismatch in the sets names the case that
        // caused it.
        const auto image = backlog_fixture::photo(store, c.name);
        backlog_fixture::box(store, image, c.box);
        if (c.pending) expected.insert(c.name);
    }
    // Without a stored thumbnail a photo never waits, whatever its boxes.
    const auto bare = store.sql("INSERT INTO images (lr_id) VALUES ('bare') RETURNING id");
    backlog_fixture::box(store, *bare.get_int64(0, 0), {{"candidates", "[]"}});
    // Two pending boxes on one photo list it once.
    const auto twice = backlog_fixture::photo(store, "twice");
    backlog_fixture::box(store, twice, {{"candidates", "[]"}});
    backlog_fixture::box(store, twice, {{"candidates", "[]"}});
    expected.insert("twice");

    // Taken only after the last insert: photo() and box() lock the writer themselves and would
    // wait on this guard.
    auto guard = store.app().db.writer.lock();
    auto listed = server::bioclip_backlog(guard.conn(), 0.5f);
    ASSERT_TRUE(listed) << listed.error().message;
    std::set<std::string> got;
    for (const auto& p : *listed) {
        got.insert(p.lr_id);
        EXPECT_EQ(p.thumbnail_path, "/nowhere/" + p.lr_id + ".jpg");
    }
    EXPECT_EQ(got, expected);
    // The set above would hide a photo listed twice; comparing the raw row count does not.
    EXPECT_EQ(listed->size(), expected.size()) << "one row per photo";
    // Six waiting cases and "twice" make 7. The count must follow the same rule as the list,
    // because the watchdog judges by the count while the job works from the list.
    EXPECT_EQ(server::count_unclassified_images(guard.conn(), 0.5f), expected.size());
}

TEST(BioclipBacklog, FailingQueryIsAnErrorForTheListAndZeroForTheCount) {
    ingest_fixture::Store store;
    backlog_fixture::box(store, backlog_fixture::photo(store, "a"), {{"candidates", "[]"}});
    // Dropping the table makes both queries fail.
    store.sql("DROP TABLE detections");
    auto guard = store.app().db.writer.lock();
    EXPECT_FALSE(server::bioclip_backlog(guard.conn(), 0.5f));
    // The count swallows the error, so a 0 from it can also mean that the query failed; only the
    // list tells the two apart.
    EXPECT_EQ(server::count_unclassified_images(guard.conn(), 0.5f), 0u);
}

TEST(BioclipSkipPending, GivesUpOnEveryPendingBoxOnly) {
    ingest_fixture::Store store;
    const auto one = backlog_fixture::photo(store, "one");
    const auto two = backlog_fixture::photo(store, "two");
    // Five boxes wait: three on the first photo without a preset attempt count and two on the
    // second with one attempt already spent.
    std::vector<std::int64_t> pending;
    for (int i = 0; i < 3; ++i)
        pending.push_back(backlog_fixture::box(store, one, {{"candidates", "[]"}}));
    for (int i = 0; i < 2; ++i)
        pending.push_back(
            backlog_fixture::box(store, two, {{"candidates", std::nullopt}, {"bioclip_attempts", 1}}));
    // Each of these has an empty list too, but is kept out of the backlog by something else: low
    // confidence, a manual box, or the insect gate.
    const std::vector<std::int64_t> untouched = {
        backlog_fixture::box(store, one, {{"candidates", "[]"}, {"rtdetr_confidence", 0.2}}),
        backlog_fixture::box(store, one, {{"candidates", "[]"}, {"manual", true}}),
        backlog_fixture::box(store, two, {{"candidates", "[]"}, {"insect_gated", true}}),
    };

    server::Router router = server::build_router(store.state());
    server::Headers headers{{"authorization", server_tests::bearer()}};
    auto response = server_tests::call(router, "POST", "/bioclip/skip-pending", headers, "");
    ASSERT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(response.body, R"({"bioclipPending":0,"ok":true,"skipped":5})");
    // Giving up is stored as the attempt limit itself. A box that had 1 attempt ends at 3 like the
    // others, so the value is set and not added to.
    for (auto id : pending)
        EXPECT_EQ(store.count("SELECT bioclip_attempts FROM detections WHERE id = ?", {id}), 3);
    // COALESCE reads a NULL attempt count as 0, so the check holds whichever of the two the row
    // carries.
    for (auto id : untouched)
        EXPECT_EQ(store.count("SELECT COALESCE(bioclip_attempts, 0) FROM detections WHERE id = ?",
                              {id}),
                  0);
}

TEST(BioclipBacklogJob, NothingToDoWithoutAnEngineAndTheFlagIsCleared) {
    ingest_fixture::Store store;
    backlog_fixture::box(store, backlog_fixture::photo(store, "a"), {{"candidates", "[]"}});
    // True means that this call got to run, not that anything was classified; a start that finds
    // another job running gets false.
    EXPECT_TRUE(server::run_bioclip_backlog(store.state()));
    EXPECT_FALSE(store.app().encoder_backlog_running.load());
    // A run without an engine must not cost an attempt, or three such starts would use up the
    // budget of boxes that no classifier ever saw.
    EXPECT_EQ(store.count("SELECT COALESCE(bioclip_attempts, 0) FROM detections"), 0);
}

TEST(BioclipBacklogJob, OneJobAtATime) {
    ingest_fixture::Store store;
    // Setting the flag by hand stands in for a job that is under way.
    store.app().encoder_backlog_running.store(true);
    EXPECT_FALSE(server::run_bioclip_backlog(store.state())) << "a second start is dropped";
    // A refused start must leave the flag alone. Clearing it would let a third start run beside
    // the first job.
    EXPECT_TRUE(store.app().encoder_backlog_running.load()) << "the running job keeps its flag";
    store.app().encoder_backlog_running.store(false);
}

TEST(BioclipBacklogJob, MissingThumbnailGivesUpAfterThreeRuns) {
    testing_support::TempDir dir;
    ingest_fixture::Store store;
    // An engine is needed here, since without one a run leaves the attempts untouched.
    backlog_fixture::install_engine(store, dir.path(), false);
    // The fixture stores the path /nowhere/gone.jpg and writes no file, so every run fails at
    // reading the picture.
    const auto image = backlog_fixture::photo(store, "gone");
    const auto a = backlog_fixture::box(store, image, {{"candidates", "[]"}});
    const auto b = backlog_fixture::box(store, image, {{"candidates", std::nullopt}});

    testing::internal::CaptureStderr();
    // Each run adds one attempt to both boxes, 1, 2, 3, and at 3 they leave the backlog.
    for (int run = 0; run < 3; ++run)
        ASSERT_TRUE(server::run_bioclip_backlog(store.state()));
    // The fourth run finds nothing left and says nothing.
    ASSERT_TRUE(server::run_bioclip_backlog(store.state()));
    const std::string err = testing::internal::GetCapturedStderr();

    for (auto id : {a, b})
        EXPECT_EQ(store.count("SELECT bioclip_attempts FROM detections WHERE id = ?", {id}), 3);
    {
        auto guard = store.app().db.writer.lock();
        EXPECT_EQ(server::count_unclassified_images(guard.conn(), 0.5f), 0u);
    }
    // Counts a phrase in the captured log. The search resumes one character after each hit, and
    // npos ends it.
    auto occurrences = [&](std::string_view needle) {
        std::size_t n = 0;
        for (auto at = err.find(needle); at != std::string::npos; at = err.find(needle, at + 1))
            ++n;
        return n;
    };
    // Three and not four, as the last run is silent. The message counts photos, so the two boxes
    // on "gone" show as 1.
    EXPECT_EQ(occurrences("[wrenlo] bioclip resume: reclassifying 1 image(s) with unclassified "
                          "detections\n"),
              3u)
        << err;
    // The closing line is also written for a run whose only photo could not be read.
    EXPECT_EQ(occurrences("[wrenlo] bioclip resume complete (1 image(s))\n"), 3u) << err;
    EXPECT_EQ(occurrences("[wrenlo] bioclip resume read gone"), 3u) << err;
    EXPECT_FALSE(store.app().encoder_backlog_running.load());
}

TEST(BioclipBacklogJob, TwoStartsAtOnceRunOneJob) {
    testing_support::TempDir dir;
    ingest_fixture::Store store;
    backlog_fixture::install_engine(store, dir.path(), false);
    const auto image = backlog_fixture::photo(store, "gone");
    const auto id = backlog_fixture::box(store, image, {{"candidates", "[]"}});
    // Hold the writer so that both starts are made while the first job waits for its list.
    std::optional<db::WriterGuard> held(store.app().db.writer.lock());
    std::atomic<int> ran{0};
    // The first start runs on its own thread, because it will block on the writer held above.
    std::thread first([&] { ran += server::run_bioclip_backlog(store.state()) ? 1 : 0; });
    // The job raises its flag before it needs the writer, so the flag can be seen here while the
    // job is still stuck waiting.
    ASSERT_TRUE(testing_support::wait_until(
        [&] { return store.app().encoder_backlog_running.load(); }, std::chrono::seconds(20)));
    // This call is made on the thread that holds the writer, so it must be refused by the flag
    // before touching the database; otherwise the test would hang.
    EXPECT_FALSE(server::run_bioclip_backlog(store.state()));
    // Released before the join, as the first job cannot finish without the writer.
    held.reset();
    first.join();
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(store.count("SELECT bioclip_attempts FROM detections WHERE id = ?", {id}), 1)
        << "one run, one attempt";
}

/// The columns a user's decision sets, read back as one line.
std::string decided_columns(const ingest_fixture::Store& store, std::int64_t id) {
    // Builds one COALESCE(CAST(column AS VARCHAR), '-') per column. concat_ws skips NULLs, so
    // without the dash an unset column would vanish and shift the cells after it.
    std::string cells;
    for (const char* column : {"state", "validated_species", "validated_form", "keywords_written",
                               "validation_source", "validation_device", "breed", "breed_manual"})
        cells += std::string(cells.empty() ? "" : ", ") + "COALESCE(CAST(" + column +
                 " AS VARCHAR), '-')";
    auto rows = store.sql("SELECT concat_ws('|', " + cells + ") FROM detections WHERE id = ?", {id});
    // "gone" tells a deleted box apart from one whose columns changed.
    return rows.row_count() == 1 ? rows.get_text(0, 0).value_or("?") : "gone";
}

// Locks the writer for the length of the call, so callers must hold no guard of their own.
std::uint64_t pending_count(const ingest_fixture::Store& store) {
    auto guard = store.app().db.writer.lock();
    return server::count_unclassified_images(guard.conn(), 0.5f);
}

TEST(BioclipBacklogJob, ADecidedBoxGetsCandidatesAndKeepsEverythingTheUserSet) {
    testing_support::TempDir dir;
    ingest_fixture::Store store;
    struct Case {
        const char* lr_id;
        Columns decided;
        const char* kept;
    };
    // The `kept` texts follow the column order of decided_columns: state, species, form, keywords,
    // source, device, breed, breed set by hand. In the first case that is juvenile, true, three
    // dashes for the unset cells, and false, the last being a stored value and not a missing one.
    const Case cases[] = {
        {"validated",
         {{"state", "validated"}, {"validated_species", "Strix aluco"},
          {"validated_form", "juvenile"}, {"keywords_written", true}},
         "validated|Strix aluco|juvenile|true|-|-|-|false"},
        {"overridden by the phone",
         {{"state", "overridden"}, {"validated_species", "Vulpes vulpes"},
          {"validation_source", "phone"}, {"validation_device", "pixel-7"}},
         "overridden|Vulpes vulpes|-|-|phone|pixel-7|-|false"},
        {"rejected with a breed",
         {{"state", "rejected"}, {"breed", "Beagle"}, {"breed_manual", true}},
         "rejected|-|-|-|-|-|Beagle|true"},
    };
    std::vector<std::int64_t> ids;
    for (const auto& c : cases) {
        Columns columns = c.decided;
        columns.emplace_back("candidates", std::nullopt);
        // The job must really reach the encoder, so the photo gets a readable JPEG and the box
        // real coordinates with a confidence of 0.9, above the floor.
        ids.push_back(backlog_fixture::detector_box(
            store, backlog_fixture::thumbnailed_photo(store, dir.path(), c.lr_id), columns));
    }
    // A user's decision does not take a box out of the backlog; only candidates or a spent budget
    // do.
    ASSERT_EQ(pending_count(store), 3u) << "decided boxes without candidates wait";
    species_engine_fixture::install_engine(store, dir.path(), {0.9f, 0.8f, 0.7f});

    testing::internal::CaptureStderr();
    ASSERT_TRUE(server::run_bioclip_backlog(store.state()));
    (void)testing::internal::GetCapturedStderr();

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto candidates =
            store.sql("SELECT candidates FROM detections WHERE id = ?", {ids[i]}).get_text(0, 0);
        ASSERT_TRUE(candidates) << cases[i].lr_id;
        // The classifier's name differs from the species the user chose (Strix aluco, Vulpes
        // vulpes), so writing it over the decision would show in the next check.
        EXPECT_NE(candidates->find("Parus major"), std::string::npos) << cases[i].lr_id;
        EXPECT_EQ(decided_columns(store, ids[i]), cases[i].kept) << cases[i].lr_id;
    }
    EXPECT_EQ(pending_count(store), 0u);
}

TEST(BioclipBacklogJob, ADecidedBoxTheClassifierFindsNothingInSpendsTheBudgetAndTheWatchdogEnds) {
    testing_support::TempDir dir;
    ingest_fixture::Store store;
    const auto id = backlog_fixture::detector_box(
        store, backlog_fixture::thumbnailed_photo(store, dir.path(), "owl"),
        {{"state", "validated"}, {"validated_species", "Strix aluco"}, {"candidates", "[]"}});
    // Every catalogue row is far from the crop: the encoder answers with no candidate.
    species_engine_fixture::install_engine(store, dir.path(), {0.1f, 0.1f, 0.1f});
    auto attempts = [&] {
        return store.count("SELECT COALESCE(bioclip_attempts, 0) FROM detections WHERE id = ?",
                           {id});
    };

    // The engine's load starts one pass, then the watchdog restarts it while the count stands.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(server::run_bioclip_backlog(store.state()));
    (void)testing::internal::GetCapturedStderr();
    // The classifier ran but found nothing. That costs an attempt and leaves the list empty, so
    // the box still waits.
    EXPECT_EQ(attempts(), 1);
    EXPECT_EQ(pending_count(store), 1u);

    // The watch remembers the last count and the retries, so one object has to serve all the
    // checks below.
    server::BioclipWatch watch;
    server::BioclipWatchdogTiming timing;
    timing.now = [] { return std::uint64_t{1'000'000}; };
    int resumed = 0;
    // The restart runs the whole job in place, so its attempt is already stored when the check
    // returns.
    timing.resume = [&](const server::ServerState& state) {
        ++resumed;
        ASSERT_TRUE(server::run_bioclip_backlog(state));
    };
    std::vector<std::string> lines;
    // The first check sees 1 waiting and brings the attempts to 2, the second brings them to 3.
    // The third and fourth see 0 and neither log nor restart.
    for (int check = 0; check < 4; ++check) {
        testing::internal::CaptureStderr();
        server::bioclip_watchdog_check(store.state(), watch, timing);
        lines.push_back(testing::internal::GetCapturedStderr());
    }
    // The watchdog allows three retries for one count, but the first pass already used one of the
    // box's three attempts, so the box runs out first.
    EXPECT_EQ(resumed, 2) << "two restarts spend the budget";
    EXPECT_EQ(attempts(), 3);
    EXPECT_EQ(pending_count(store), 0u) << "nothing waits: the status line ends";
    EXPECT_EQ(lines[2], "") << lines[2];
    EXPECT_EQ(lines[3], "") << lines[3];
    EXPECT_EQ(decided_columns(store, id), "validated|Strix aluco|-|-|-|-|-|false")
        << "the box and the user's decision stay";
}

} // namespace bioclip_backlog_test
