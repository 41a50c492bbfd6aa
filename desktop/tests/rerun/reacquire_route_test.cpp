// POST "/reacquire": request refusals, the planning of every catalog kind, the answer's counts
// and the chain of queued jobs.
#include "desktop/rerun/reacquire_route.hpp"
#include "desktop/ingest/hang_breaker.hpp"
#include "desktop/rerun/reacquire_plan.hpp"

#include "desktop/tests/rerun/rerun_fixture.hpp"

#include <gtest/gtest.h>

namespace reacquire_route_test {

using namespace server;
using server::ReacquirePlan;
using Groups = ReacquirePlan::Groups;

/// Catalogs of every kind with photos in each; photo ids name their place.
void fill_every_kind(rerun_fixture::Rerun& f) {
    // "Odd" has the kind "Folder" with a capital letter, which must not pass for "folder".
    const std::vector<std::pair<std::string, std::string>> catalogs{
        {"FolderA", "folder"}, {"FolderB", "folder"}, {"Loose", "independent"},
        {"Apple", "apple"},    {"Google", "google"},  {"Cloud", "lrcloud"},
        {"Havrel", "havrel"},  {"Cat", "lightroom"},  {"Other", "lightroom"},
        {"Odd", "Folder"}};
    for (const auto& [name, kind] : catalogs)
        f.sql("INSERT INTO catalogs (name, path, kind) VALUES (?, ?, ?)", {name, "/x/" + name, kind});
    // "n1" has an empty catalog name and "r1" names a catalog that has no row; together with "k1"
    // they cover photos whose kind cannot be looked up.
    const std::vector<std::pair<std::string, std::string>> photos{
        {"a1", "FolderA"}, {"a2", "FolderA"}, {"b1", "FolderB"}, {"i1", "Loose"},
        {"p1", "Apple"},   {"g1", "Google"},  {"c1", "Cloud"},   {"h1", "Havrel"},
        {"l1", "Cat"},     {"l2", "Cat"},     {"o1", "Other"},   {"n1", ""},
        {"r1", "NoRow"},   {"k1", "Odd"}};
    for (const auto& [id, catalog] : photos)
        f.photo(id, catalog, false);
}

// Sets both the catalog the plugin has open and the time it was last seen, here the present
// second, so that it counts as connected.
void connect_plugin(rerun_fixture::Rerun& f, std::string open_catalog) {
    f.app().lr_open_catalog.set(std::move(open_catalog));
    f.app().lr_last_seen.set(static_cast<std::int64_t>(unix_seconds_now()));
}

// Loads both models the route asks for. Without the detector it answers model_not_ready, and
// without the engine species_id_off.
void ready(rerun_fixture::Rerun& f) {
    f.load_detector();
    f.load_engine();
}

// Copies the queue under its mutex, so the jobs can be examined without holding it.
std::vector<QueueEntry> queued(rerun_fixture::Rerun& f) {
    std::lock_guard lock(f.app().work.queue_mutex);
    return {f.app().work.queue.begin(), f.app().work.queue.end()};
}

TEST(ReacquireRoute, RequestsWithoutPhotos) {
    rerun_fixture::Rerun f;
    ready(f);
    // Entries that are not strings or are blank are dropped, and a list that is missing, empty or
    // of the wrong type counts as no photos. All of these answer 200 with an error code in the
    // body.
    for (const char* body : {"{}", R"({"lr_ids":[]})", R"({"lr_ids":["", 5]})",
                             R"({"lr_ids":"a1"})", R"({"lr_ids":["  ", null]})", "[1]"}) {
        auto answer = f.post("/reacquire", body);
        EXPECT_EQ(answer.status, 200) << body;
        EXPECT_EQ(f.body_of(answer), (nlohmann::json{{"error", "no_photos"}, {"ok", false}}))
            << body;
    }
    // Text that is not JSON at all is refused by status instead, with some 4xx code.
    const auto broken = f.post("/reacquire", "{not json");
    EXPECT_GE(broken.status, 400);
    EXPECT_LT(broken.status, 500);
    EXPECT_TRUE(queued(f).empty());
}

TEST(ReacquireRoute, NoDetectorLeavesTheBreakerOpen) {
    rerun_fixture::Rerun f;
    // The breaker is a global that outlasts the test, so each test that depends on it sets it
    // first.
    CLASSIFY_BREAKER_OPEN = true;
    // The detector check comes before the re-arming, so a request refused there leaves the breaker
    // as it was.
    EXPECT_EQ(f.body_of(f.post("/reacquire", R"({"lr_ids":["a1"]})")),
              (nlohmann::json{{"error", "model_not_ready"}, {"ok", false}}));
    EXPECT_TRUE(CLASSIFY_BREAKER_OPEN.load());

    f.load_detector();
    // With the detector loaded but no engine, the request gets one step further: the breaker is
    // closed first and the species check then refuses.
    EXPECT_EQ(f.body_of(f.post("/reacquire", R"({"lr_ids":["a1"]})")),
              (nlohmann::json{{"error", "species_id_off"}, {"ok", false}}));
    EXPECT_FALSE(CLASSIFY_BREAKER_OPEN.load()) << "re-armed by the request";
    EXPECT_NE(server_tests::log_text().find("species identification re-armed on user request"),
              std::string::npos);
}

TEST(ReacquireRoute, OpenBreakerIsReArmedBeforeTheSpeciesCheck) {
    rerun_fixture::Rerun f;
    ready(f);
    CLASSIFY_BREAKER_OPEN = true;
    // With the breaker left open the species check would refuse the request.
    auto answer = f.body_of(f.post("/reacquire", R"({"lr_ids":["missing"]})"));
    // An unknown photo is reported during planning, so this answer proves that the request got
    // past both model checks.
    EXPECT_EQ(answer["error"], "unknown_photo");
    EXPECT_FALSE(CLASSIFY_BREAKER_OPEN.load());
}

TEST(ReacquirePlanning, EveryKindGetsItsPlace) {
    rerun_fixture::Rerun f;
    fill_every_kind(f);
    // "a2" and "l2" come last on purpose: they must join the groups begun by "a1" and "l1", which
    // keep the order of the request.
    const std::vector<std::string> ids{"a1", "b1", "i1", "p1", "g1", "c1", "h1", "l1",
                                       "o1", "n1", "r1", "k1", "zz", "a2", "l2"};
    auto reader = f.app().db.read_pool.lock();

    const ReacquirePlan open = server::plan_reacquire(reader.conn(), ids, "Cat");
    EXPECT_EQ(open.files, (Groups{{"FolderA", {"a1", "a2"}}, {"FolderB", {"b1"}}, {"Loose", {"i1"}}}));
    EXPECT_TRUE(open.apple.empty());
    EXPECT_EQ(open.lightroom, (Groups{{"Cat", {"l1", "l2"}}}));
    // "n1", "r1" and "k1" are treated as Lightroom photos outside the open catalog, since their
    // catalog gives no known kind. "zz" has no photo row at all and is therefore unknown.
    EXPECT_EQ(open.refused, (Groups{{"apple_only_macos", {"p1"}},
                                    {"google_read_only", {"g1"}},
                                    {"havrel_owned", {"h1"}},
                                    {"lr_other_catalog", {"o1", "n1", "r1", "k1"}},
                                    {"lrcloud_read_only", {"c1"}},
                                    {"unknown_photo", {"zz"}}}));
    // Four file photos (a1, a2, b1, i1) and two from Lightroom (l1, l2); refused ones do not
    // count.
    EXPECT_EQ(open.queued(), 6u);

    // No catalog open in Lightroom: every Lightroom photo, with or without a catalog, is closed.
    const ReacquirePlan closed = server::plan_reacquire(reader.conn(), ids, std::nullopt);
    EXPECT_TRUE(closed.lightroom.empty());
    EXPECT_EQ(closed.refused.at("lr_closed"),
              (std::vector<std::string>{"l1", "o1", "n1", "r1", "k1", "l2"}));
    // The file photos do not depend on Lightroom, so those four remain.
    EXPECT_EQ(closed.queued(), 4u);
}

TEST(ReacquirePlanning, ErrorOfAnAllRefusedRequest) {
    struct Case {
        std::vector<std::string> codes;
        std::string error;
    };
    // When several codes apply, a fixed ranking picks the one to answer, not their alphabetical
    // order: "havrel_owned" sorts before "lr_other_catalog", yet the latter wins. unknown_photo
    // gives way to the codes it is paired with here.
    const Case cases[] = {
        {{"google_read_only", "lr_closed"}, "lr_closed"},
        {{"havrel_owned", "unknown_photo"}, "havrel_owned"},
        {{"havrel_owned", "lr_other_catalog"}, "lr_other_catalog"},
        {{"apple_only_macos", "google_read_only"}, "apple_only_macos"},
        {{"lrcloud_read_only", "unknown_photo"}, "lrcloud_read_only"},
        {{"unknown_photo"}, "unknown_photo"},
    };
    for (const Case& c : cases) {
        ReacquirePlan plan;
        // The choice depends on which codes are present, so one placeholder photo for each is
        // enough.
        for (const std::string& code : c.codes)
            plan.refused[code].push_back("x");
        EXPECT_EQ(server::reacquire_refusal(plan), c.error) << c.codes.front();
    }
}

TEST(ReacquireRoute, AllRefusedAnswersTheCodeAndCounts) {
    rerun_fixture::Rerun f;
    ready(f);
    fill_every_kind(f);
    // Connected, but Lightroom names no catalog: Lightroom photos are closed, not "other".
    connect_plugin(f, "");
    auto answer = f.body_of(
        f.post("/reacquire", R"({"lr_ids":[" g1 ","l1","l2","n1","g1","zz","c1"]})"));
    // Ids are trimmed and repeats dropped before counting: " g1 " and "g1" make one Google photo.
    // The three closed ones are l1, l2 and n1, so seven ids give a sum of six.
    EXPECT_EQ(answer, (nlohmann::json{{"ok", false},
                                      {"error", "lr_closed"},
                                      {"skipped",
                                       {{"google_read_only", 1},
                                        {"lr_closed", 3},
                                        {"lrcloud_read_only", 1},
                                        {"unknown_photo", 1}}}}));
    EXPECT_TRUE(queued(f).empty());
}

TEST(ReacquireRoute, QueuesOneChainFilesFirstThenLightroom) {
    rerun_fixture::Rerun f;
    ready(f);
    fill_every_kind(f);
    connect_plugin(f, "Cat");
    // Another batch runs, so the jobs wait in the queue.
    f.batch([](BatchState& b) {
        b.status = BatchStatus::running;
        b.kind = "folder";
    });
    // The ids are mixed on purpose: b1 comes before a1 and l1 comes first, yet the jobs below have
    // to come out sorted by catalog with Lightroom at the end.
    const std::string body = R"({"lr_ids":["l1","b1","a1","a2","l2","g1","o1"]})";
    // files counts photos, not jobs: a1, a2 and b1 make 3, spread over two catalogs.
    const nlohmann::json expected{
        {"ok", true},
        {"queued", {{"files", 3}, {"apple", 0}, {"lightroom", 2}}},
        {"skipped", {{"google_read_only", 1}, {"lr_other_catalog", 1}}}};
    EXPECT_EQ(f.body_of(f.post("/reacquire", body)), expected);

    const auto jobs = queued(f);
    // Fatal, since the checks below index the three jobs directly.
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(jobs[0].kind, "reacquire");
    EXPECT_EQ(jobs[0].source, "FolderA");
    const auto* first = std::get_if<server::ReacquireFiles>(&jobs[0].work);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->ids, (std::vector<std::string>{"a1", "a2"}));
    EXPECT_EQ(jobs[1].source, "FolderB");
    EXPECT_EQ(jobs[2].kind, "lr");
    EXPECT_EQ(jobs[2].source, "Cat");
    const auto* last = std::get_if<server::ReacquireLightroom>(&jobs[2].work);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->ids, (std::vector<std::string>{"l1", "l2"}));
    // Steps count from 1 and the jobs share one chain id, which is what ties them together as 1 of
    // 3, 2 of 3 and 3 of 3.
    for (std::uint32_t k = 0; k < 3; ++k) {
        ASSERT_TRUE(jobs[k].chain.has_value());
        EXPECT_EQ(jobs[k].chain->step, k + 1);
        EXPECT_EQ(jobs[k].chain->of, 3u);
        EXPECT_EQ(jobs[k].chain->id, jobs[0].chain->id);
        EXPECT_TRUE(jobs[k].chain->valid());
    }
    // Only the prefix can be checked, as the rest of the id is made anew for each request.
    EXPECT_EQ(jobs[0].chain->id.rfind("reacq-", 0), 0u);

    // The same request again queues nothing and answers the same counts.
    EXPECT_EQ(f.body_of(f.post("/reacquire", body)), expected);
    EXPECT_EQ(queued(f).size(), 3u);
}

TEST(ReacquireChain, StepsOfTheQueuedJobs) {
    struct Case {
        std::size_t sources;
        std::size_t chained; ///< jobs carrying a chain, the first ones
        std::uint32_t of;
    };
    // A chain covers at most 8 jobs: with 10 sources the first 8 read "of 8" and the last two are
    // queued without a chain. A single job needs none.
    for (const Case c : {Case{10, 8, 8}, Case{1, 0, 0}, Case{2, 2, 2}}) {
        rerun_fixture::Rerun f;
        // A paused batch still holds the place of the running one, so the jobs stay in the queue
        // to be examined.
        f.batch([](BatchState& b) { b.status = BatchStatus::paused; });
        ReacquirePlan plan;
        // Sources are queued in the order of their names, and S0 to S9 sort as they are numbered.
        // An eleventh, S10, would sort before S2 and break the comparison by index.
        for (std::size_t s = 0; s < c.sources; ++s)
            plan.files["S" + std::to_string(s)] = {"p" + std::to_string(s)};
        // The number passed here returns in hexadecimal, without its 0x, as the end of the chain
        // id.
        server::queue_reacquire_jobs(f.state(), plan, 0x18c2a4b3f10);
        const auto jobs = queued(f);
        ASSERT_EQ(jobs.size(), c.sources);
        for (std::size_t k = 0; k < jobs.size(); ++k) {
            EXPECT_EQ(jobs[k].source, "S" + std::to_string(k));
            if (k < c.chained) {
                ASSERT_TRUE(jobs[k].chain) << c.sources << " sources, job " << k;
                EXPECT_EQ(*jobs[k].chain, (BatchChain{"reacq-18c2a4b3f10",
                                                      static_cast<std::uint32_t>(k + 1), c.of}));
            } else {
                EXPECT_FALSE(jobs[k].chain) << c.sources << " sources, job " << k;
            }
        }
    }
}

TEST(ReacquireRoute, OpenCatalogPhotosStartALightroomBatch) {
    rerun_fixture::Rerun f;
    ready(f);
    fill_every_kind(f);
    connect_plugin(f, "Cat");
    auto answer = f.body_of(f.post("/reacquire", R"({"lr_ids":["l1","l2"]})"));
    EXPECT_EQ(answer["queued"]["lightroom"], 2);
    // With nothing skipped the answer still has the key, holding an empty object.
    EXPECT_EQ(answer["skipped"], nlohmann::json::object());
    // Nothing else ran: the job was dispatched at once.
    EXPECT_TRUE(queued(f).empty());
    // The batch is already running with its total of 2, although the photos themselves are still
    // to come from the plugin.
    f.batch([](BatchState& b) {
        EXPECT_EQ(b.kind, "lr");
        EXPECT_EQ(b.scope, "reacquire");
        EXPECT_EQ(b.total, 2u);
        EXPECT_EQ(b.status, BatchStatus::running);
    });
    // The work is handed over in two halves: a scope armed in the app and an action waiting for
    // the plugin.
    const auto armed = f.app().armed_lr_scope.get();
    ASSERT_TRUE(armed);
    std::lock_guard lock(f.app().pending_mutex);
    // Fatal, because the first action is read by index next.
    ASSERT_EQ(f.app().pending_actions.size(), 1u);
    const auto* analyze =
        std::get_if<PendingAction::AnalyzeCatalog>(&f.app().pending_actions[0].kind);
    ASSERT_NE(analyze, nullptr);
    EXPECT_EQ(analyze->scope, "reacquire");
    // The token must be the same in both halves, as it links the plugin's action to the armed
    // selection; a mismatch would leave the two unrelated.
    EXPECT_EQ(analyze->selection_token, armed->first);
    EXPECT_EQ(analyze->selection_count, 2u);
}

} // namespace reacquire_route_test
