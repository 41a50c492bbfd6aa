// POST "/rerun" and GET "/rerun/preview": refusals, queueing, the worker rule and the preview.
#include "desktop/rerun/rerun_routes.hpp"
#include "desktop/ingest/hang_breaker.hpp"
#include "desktop/rerun/rerun.hpp"

#include "desktop/tests/rerun/rerun_fixture.hpp"

#include <gtest/gtest.h>

namespace rerun_route_test {

using namespace server;

// Checks what the re-run routes answer and what they put in the queue, plus the small rules for
// worker count, reason length and the timing line. Each route test builds its own fixture, sends
// requests through the router, and reads the JSON answer or the queue under its mutex. Refusals
// arrive with status 200 and are told by "ok" and "error" in the body. Tests that inspect a queued
// job first mark the batch as running, because an accepted re-run could otherwise leave the queue
// at once. The rule tests call plain functions and need no fixture.
TEST(RerunRoute, ResetNeedsPhotos) {
    rerun_fixture::Rerun f;
    // Blank ids count as no ids at all. Neither model is loaded here, so this answer also shows
    // that the reset check comes before the model checks.
    for (const char* body : {R"({"reset":true})", R"({"reset":true,"lr_ids":["  ",""]})"}) {
        auto answer = f.post("/rerun", body);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(f.body_of(answer), (nlohmann::json{{"ok", false}, {"error", "reset_needs_photos"}}))
            << body;
    }
    std::lock_guard lock(f.app().work.queue_mutex);
    EXPECT_TRUE(f.app().work.queue.empty());
}

TEST(RerunRoute, RefusesWithoutSpeciesIdentificationOrDetector) {
    rerun_fixture::Rerun f;
    // The refused request still clears this flag, so the refusal below comes from the missing
    // engine and not from an open breaker.
    CLASSIFY_BREAKER_OPEN = true;
    EXPECT_EQ(f.body_of(f.post("/rerun", "{}"))["error"], "species_id_off");
    EXPECT_FALSE(CLASSIFY_BREAKER_OPEN.load()) << "the request re-arms the breaker first";
    // With the engine present the next missing part is reported, which fixes the order: species
    // engine first, then detector.
    f.load_engine();
    EXPECT_EQ(f.body_of(f.post("/rerun", "{}"))["error"], "detector_off");
    std::lock_guard lock(f.app().work.queue_mutex);
    EXPECT_TRUE(f.app().work.queue.empty());
}

TEST(RerunRoute, QueuesOnceAndCutsTheReason) {
    rerun_fixture::Rerun f;
    f.load_engine();
    f.load_detector();
    // Another batch runs, so the re-run waits in the queue.
    f.batch([](BatchState& b) {
        b.status = BatchStatus::running;
        b.kind = "folder";
    });
    std::string reason;
    for (int i = 0; i < 70; ++i)
        reason += "é";
    const std::string body =
        nlohmann::json{{"scope", "unvalidated"}, {"reason", reason}, {"concurrency", 2}}.dump();
    auto first = f.body_of(f.post("/rerun", body));
    // The same request while the first still waits adds no second job and gets the same answer,
    // "queued" number included.
    auto again = f.body_of(f.post("/rerun", body));
    ASSERT_EQ(first["ok"], true);
    EXPECT_GT(first["queued"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(again, first);
    std::lock_guard lock(f.app().work.queue_mutex);
    ASSERT_EQ(f.app().work.queue.size(), 1u);
    const auto& job = std::get<server::Rerun>(f.app().work.queue.front().work);
    // "é" takes two bytes in UTF-8, so 70 of them are 140 bytes and the 64 kept are 128. A cut at
    // 64 bytes would leave 32 characters.
    EXPECT_EQ(job.reason.size(), 64u * 2);
    EXPECT_EQ(job.scope, "unvalidated");
    EXPECT_EQ(job.concurrency, std::optional<std::uint64_t>(2));
    EXPECT_EQ(job.label, "Re-analysis");
    EXPECT_FALSE(job.catalog.has_value());
    EXPECT_TRUE(job.queued_at.has_value());
    EXPECT_EQ(job.queued_models, std::optional<std::string>("-|-"));
}

TEST(RerunRoute, MembersOfTheWrongTypeCountAsAbsent) {
    rerun_fixture::Rerun f;
    f.load_engine();
    f.load_detector();
    f.batch([](BatchState& b) { b.status = BatchStatus::running; });
    // Each member falls back by itself: the numeric scope to "all", the negative concurrency and
    // empty catalog to none, the string "lr_ids" to an empty list. "yes" is not true, so the
    // request is no reset and is not refused for lacking photos.
    ASSERT_EQ(f.body_of(f.post("/rerun", R"({"scope":5,"concurrency":-2,"reset":"yes",
        "catalog":"","lr_ids":"p"})"))["ok"], true);
    std::lock_guard lock(f.app().work.queue_mutex);
    ASSERT_EQ(f.app().work.queue.size(), 1u);
    const auto& job = std::get<server::Rerun>(f.app().work.queue.front().work);
    EXPECT_EQ(job.scope, "all");
    EXPECT_FALSE(job.concurrency.has_value());
    EXPECT_FALSE(job.reset);
    EXPECT_FALSE(job.catalog.has_value());
    EXPECT_TRUE(job.lr_ids.empty());
}

TEST(RerunWorkers, CountRule) {
    struct Case {
        std::size_t photos;
        std::optional<std::uint64_t> concurrency;
        std::size_t workers;
    };
    // Without a wish the count is 3, and it is held between 1 and the number of photos: a wish of
    // 10 for 4 photos gives 4, a wish of 0 gives 1, and no photos still give 1.
    for (const Case& c : {Case{4, 0, 1}, Case{4, 10, 4}, Case{100, std::nullopt, 3},
                          Case{0, std::nullopt, 1}, Case{2, std::nullopt, 2}})
        EXPECT_EQ(rerun_worker_count(c.photos, c.concurrency), c.workers)
            << c.photos << " photos";
}

TEST(RerunReason, CutsCharactersNotBytes) {
    EXPECT_EQ(rerun_reason_cut("short"), "short");
    std::string long_text(70, 'a');
    EXPECT_EQ(rerun_reason_cut(long_text), std::string(64, 'a'));
    // The first "é" is character 64 and ends at byte 65; cutting at byte 64 would split it and
    // leave invalid UTF-8.
    EXPECT_EQ(rerun_reason_cut(std::string(63, 'a') + "éé"), std::string(63, 'a') + "é");
}

TEST(RerunPerfLine, OneDecimalAndPerBox) {
    // per_det_ms is classify_ms over the boxes, 10.0 / 2 = 5.0. 1.25 is exact in binary, so it is
    // a true tie and rounds to the even digit, 1.2.
    EXPECT_EQ(rerun_bioclip_perf_line("p1", 2, 10.0, 1.25, 2.0, 0.5),
              "stage=bioclip lr_id=p1 dets=2 decode_ms=0.0 classify_ms=10.0 preprocess_ms=1.2 "
              "encode_ms=2.0 search_ms=0.5 per_det_ms=5.0");
    // With no boxes the quotient is printed as 0.0 instead of dividing by zero.
    EXPECT_NE(rerun_bioclip_perf_line("p1", 0, 3.0, 0, 0, 0).find("per_det_ms=0.0"),
              std::string::npos);
}

TEST(RerunPreview, CountsPerCatalogLargestFirst) {
    rerun_fixture::Rerun f;
    const auto a = f.photo("a1", "Alpha");
    f.photo("a2", "Alpha");
    const auto b = f.photo("b1", "Beta");
    f.photo("n1", "");
    // Two boxes on each of two photos show that the preview counts photos, not boxes: each catalog
    // reports 1. The photos "a2" and "n1" have no box and are left out of this scope.
    for (auto image : {a, b}) {
        auto guard = f.app().db.writer.lock();
        testing_support::add_detection(guard.conn(), image, {{"state", "to_review"}});
        testing_support::add_detection(guard.conn(), image, {{"state", "to_review"}});
    }
    EXPECT_EQ(f.body_of(f.get("/rerun/preview")),
              (nlohmann::json{{"scope", "unvalidated"},
                              {"sources",
                               {{{"catalog", "Alpha"}, {"photos", 1}},
                                {{"catalog", "Beta"}, {"photos", 1}}}},
                              {"total", 2}}));
    // Scope "all" takes in photos without boxes and the one with an empty catalog, so 2 + 1 + 1 =
    // 4.
    auto all = f.body_of(f.get("/rerun/preview?scope=all"));
    EXPECT_EQ(all["total"], 4);
    EXPECT_EQ(all["sources"][0], (nlohmann::json{{"catalog", "Alpha"}, {"photos", 2}}));
}

} // namespace rerun_route_test
