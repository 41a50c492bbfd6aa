// The diagnostics snapshot: busy locks and late steps become nulls and "partial" names, the
// database facts, the Lightroom link and the in-flight list as the support desk reads them.
#include "desktop/diagnostics/diagnostics_snapshot.hpp"
#include "desktop/tests/diagnostics/diagnostics_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>

namespace {

using diagnostics_fixture::DiagRig;
using diagnostics_fixture::Gate;
using diagnostics_fixture::LockHolders;
using std::chrono::milliseconds;

/// How long after the start each step's wait was set to end, as the collection reports it.
class WaitLog {
public:
    // The returned function keeps a plain pointer to this log, so the log has to outlive its last
    // call. A step reported twice keeps its later value.
    std::function<void(const char*, milliseconds)> hook() {
        return [this](const char* step, milliseconds after) {
            std::lock_guard lock(mutex_);
            until_[step] = after;
        };
    }
    /// The step's bound; -1 ms when the collection never set one.
    milliseconds at(const std::string& step) const {
        std::lock_guard lock(mutex_);
        const auto found = until_.find(step);
        return found == until_.end() ? milliseconds(-1) : found->second;
    }

private:
    // Mutable so that the const `at` can lock it too.
    mutable std::mutex mutex_;
    std::map<std::string, milliseconds> until_;
};

/// The last "[diagnostics]" line of the application log.
std::string last_diagnostics_line() {
    // Searches from the end because the log also holds lines of earlier collections. When no
    // newline follows, the length overshoots and substr stops at the end of the text.
    const std::string log = server_tests::log_text();
    const auto at = log.rfind("[diagnostics] db reads");
    if (at == std::string::npos) return {};
    return log.substr(at, log.find('\n', at) - at);
}

// Makes everything the collection waits for unavailable at once, then checks that it still answers
// within its bounds and names each value it had to leave out.
TEST(DiagnosticsSnapshot, EveryLockBusyAndBothStepsLate) {
    DiagRig rig;
    server::AppState& app = rig.app();
    // A fresh heartbeat and a shipped version with no running one would normally read as connected
    // and outdated. Both come out false below, which shows that a busy lock, not an absent value,
    // decided it.
    app.lr_last_seen.set(std::int64_t(server::unix_seconds_now()));
    app.lr_plugin_version.set(std::string("2.0"));
    LockHolders holders;
    // Each call returns once its own thread reports the lock as taken, so the collection cannot
    // slip in before a holder has started.
    holders.hold(app.settings);
    holders.hold(app.lr_last_seen);
    holders.hold(app.lr_open_catalog);
    holders.hold(app.lr_catalog_path);
    holders.hold(app.lr_reported_plugin_version);
    holders.hold(app.lr_plugin_version);
    holders.hold(app.processing_progress);
    // A bare mutex, not an rt::Locked value, so this picks the other overload of `hold`.
    holders.hold(app.work.batch_mutex);
    holders.hold(app.ingest_tracker);
    holders.hold(app.lr_recovery_counters);
    holders.hold(app.detector);
    holders.hold(app.encoder);
    holders.hold(app.detector_model);
    holders.hold(app.encoder_model);
    // Taken exclusively on this thread, the gate keeps the database step from finishing until it
    // is unlocked below.
    std::unique_lock gate(app.read_semaphore);
    // Shared with the step's lambda because the collection gives up on that step while it still
    // waits here; the copy keeps the gate alive for as long as the step needs it.
    auto stalled = std::make_shared<Gate>();

    server::DiagnosticsLimits limits;
    // The two bounds differ so that the checks can tell which one ended each wait.
    limits.overall = milliseconds(900);
    limits.step = milliseconds(600);
    limits.system_step = [stalled] {
        stalled->wait();
        return server::SystemFacts{};
    };
    const auto waits = std::make_shared<WaitLog>();
    limits.waits_until = waits->hook();
    const auto begun = std::chrono::steady_clock::now();
    const auto [snapshot, partial] = rig.collect(limits);
    const auto took = std::chrono::steady_clock::now() - begun;
    // All three releases must come before the rig is destroyed: its destructor waits for both
    // steps to end, and a step still blocked would hang the test.
    holders.release();
    gate.unlock();
    stalled->release();

    // The database wait ends at its own bound, the system wait at the overall one; the run
    // returned although the system step never did, and the bounds are read, not timed.
    EXPECT_GE(took, milliseconds(900));
    EXPECT_EQ(waits->at("system"), milliseconds(900));
    // At least 600 ms rather than exactly that, because the value counts from the start of the
    // collection while the step's own bound may begin a little later.
    EXPECT_GE(waits->at("database"), milliseconds(600));
    EXPECT_LT(waits->at("database"), waits->at("system"));
    // The names are compared in order and repeats are not merged: settings.rtdetrMinConfidence
    // stands at the head and again further down among the other settings.
    const std::vector<std::string> expected = {"settings.rtdetrMinConfidence",
                                               "lightroom.heartbeat",
                                               "lightroom.catalog",
                                               "lightroom.catalogPath",
                                               "lightroom.pluginVersion",
                                               "lightroom.bundledPluginVersion",
                                               "processing",
                                               "batch",
                                               "ingestInflight",
                                               "lightroom.crashRecovery",
                                               "models.modelReady",
                                               "models.bioclipReady",
                                               "models.detector",
                                               "models.speciesId",
                                               "settings.rtdetrMinConfidence",
                                               "settings.bioclipMinConfidence",
                                               "settings.thumbnailSize",
                                               "settings.autoWriteKeywords",
                                               "settings.bioclipEnabled",
                                               "settings.coremlEnabled",
                                               "settings.diagDump",
                                               "database",
                                               "files"};
    EXPECT_EQ(partial, expected);
    EXPECT_EQ(snapshot["partial"], nlohmann::json(expected));
    // bioclipPending has no name of its own in the partial list; it is null because the database
    // step was late.
    for (const char* key : {"processing", "batch", "ingestInflight", "bioclipPending"})
        EXPECT_TRUE(snapshot[key].is_null()) << key;
    for (const auto& [key, value] : snapshot["settings"].items())
        EXPECT_TRUE(value.is_null()) << key;
    for (const char* key : {"modelReady", "bioclipReady", "detector", "speciesId"})
        EXPECT_TRUE(snapshot["models"][key].is_null()) << key;
    const auto& lightroom = snapshot["lightroom"];
    // These two flags fall back to false, whereas the heartbeat age and the crash recovery
    // counters become null.
    EXPECT_EQ(lightroom["connected"], false);
    EXPECT_EQ(lightroom["pluginOutdated"], false);
    EXPECT_TRUE(lightroom["heartbeatAgeSecs"].is_null());
    EXPECT_TRUE(lightroom["crashRecovery"].is_null());
    EXPECT_EQ(snapshot["dbTimedOut"], true);
    EXPECT_TRUE(snapshot["app"]["sources"].is_null());
    EXPECT_TRUE(snapshot["app"]["osVersion"].is_null());
    EXPECT_TRUE(snapshot["app"]["gpuNames"].is_null());
    // Lists that could not be gathered are empty arrays, not null, so a reader can loop over them
    // without a check.
    EXPECT_EQ(snapshot["app"]["recentPanics"], nlohmann::json::array());
    EXPECT_EQ(lightroom["crashReports"], nlohmann::json::array());

    const std::string line = last_diagnostics_line();
    std::string names;
    for (const auto& name : expected)
        names += (names.empty() ? "" : ", ") + name;
    // Compares the end of the line, because the milliseconds before it differ from run to run.
    EXPECT_TRUE(line.ends_with(" ms \u2014 TIMED OUT, sent without them \u00b7 partial (busy or "
                               "slow): " +
                               names))
        << line;
}

TEST(DiagnosticsSnapshot, ReadGateHeldExclusivelyLeavesOutTheDatabaseOnly) {
    DiagRig rig;
    // The one obstacle in this test. No system step is set, so the rig's `collect` puts in the
    // quick one with fixed facts.
    std::unique_lock gate(rig.app().read_semaphore);
    server::DiagnosticsLimits limits;
    // Far above the 300 ms step bound, so a database wait that ends below 4000 ms was ended by the
    // step's bound.
    limits.overall = milliseconds(4000);
    limits.step = milliseconds(300);
    const auto waits = std::make_shared<WaitLog>();
    limits.waits_until = waits->hook();
    const auto begun = std::chrono::steady_clock::now();
    const auto [snapshot, partial] = rig.collect(limits);
    const auto took = std::chrono::steady_clock::now() - begun;
    // Lets the abandoned database step finish; the rig's destructor waits for it.
    gate.unlock();

    // The database wait ends at the step's bound, well before the overall one.
    EXPECT_GE(took, milliseconds(300));
    EXPECT_GE(waits->at("database"), milliseconds(300));
    EXPECT_LT(waits->at("database"), milliseconds(4000));
    EXPECT_EQ(partial, std::vector<std::string>{"database"});
    EXPECT_EQ(snapshot["dbTimedOut"], true);
    EXPECT_TRUE(snapshot["app"]["sources"].is_null());
    EXPECT_TRUE(snapshot["bioclipPending"].is_null());
    EXPECT_EQ(snapshot["app"]["osVersion"], "Test OS");
    EXPECT_EQ(snapshot["app"]["recentPanics"], nlohmann::json::array({"PANIC at here"}));
    EXPECT_TRUE(last_diagnostics_line().ends_with(
        " \u2014 TIMED OUT, sent without them \u00b7 partial (busy or slow): database"));
}

TEST(DiagnosticsSnapshot, CatalogSummary) {
    {
        DiagRig rig;
        const auto [snapshot, partial] = rig.collect();
        EXPECT_TRUE(partial.empty());
        EXPECT_EQ(snapshot["dbTimedOut"], false);
        // With the database readable, nothing pending is the number 0; null is kept for a count
        // that could not be read.
        EXPECT_EQ(snapshot["bioclipPending"], 0);
        EXPECT_EQ(snapshot["app"]["sources"],
                  nlohmann::json::parse(R"({"emptyOnes":[],"list":[],"total":0,"withImages":0})"));
    }
    // One source of each sort: "b-empty" has no images, and "a-full" has two and a NULL kind,
    // which the summary reports as "lightroom".
    DiagRig rig({"INSERT INTO catalogs (name, kind) VALUES ('b-empty', 'folder'), ('a-full', NULL)",
                 "INSERT INTO images (lr_id, catalog) VALUES ('x1', 'a-full'), ('x2', 'a-full')"});
    const auto [snapshot, partial] = rig.collect();
    // An empty source appears twice, in the full list with 0 images and again under emptyOnes, so
    // total is 2 while withImages is 1.
    EXPECT_EQ(snapshot["app"]["sources"],
              nlohmann::json::parse(R"({"emptyOnes":[{"kind":"folder","name":"b-empty"}],
                  "list":[{"images":2,"kind":"lightroom","name":"a-full"},
                          {"images":0,"kind":"folder","name":"b-empty"}],
                  "total":2,"withImages":1})"));
}

TEST(DiagnosticsSnapshot, LightroomLink) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> age; ///< heartbeat age; negative: in the future
        std::optional<std::string> shipped;
        std::optional<std::string> running;
        bool connected;
        nlohmann::json age_secs;
        bool outdated;
    };
    // The link counts as connected up to 29 s and no longer at 30 s. A heartbeat 100 s ahead is
    // clamped to age 0 and still connects. A running version that is absent or different is
    // outdated while connected, and the comparison is exact: "2.0 " with a trailing space differs
    // from "2.0". With no shipped version or no connection the flag stays false.
    static const Case cases[] = {
        {"29 s old", 29, "2.0", "2.0", true, 29, false},
        {"30 s old", 30, "2.0", std::nullopt, false, 30, false},
        {"in the future", -100, std::nullopt, "1.0", true, 0, false},
        {"no heartbeat", std::nullopt, "2.0", std::nullopt, false, nullptr, false},
        {"no running version", 5, "2.0", std::nullopt, true, 5, true},
        {"other version", 5, "2.0", "2.0 ", true, 5, true},
    };
    // One rig serves all the cases, so each attempt sets all three values, and an empty optional
    // clears what the case before left.
    DiagRig rig;
    for (const Case& c : cases) {
        nlohmann::json lightroom;
        // A new second may begin between setting the heartbeat and reading it: read again then.
        for (int attempt = 0; attempt < 3; ++attempt) {
            const auto now = std::int64_t(server::unix_seconds_now());
            rig.app().lr_last_seen.set(c.age ? std::optional(now - *c.age) : std::nullopt);
            rig.app().lr_plugin_version.set(c.shipped);
            rig.app().lr_reported_plugin_version.set(c.running);
            lightroom = rig.collect().first["lightroom"];
            // A mismatch may just be the clock moving on to the next second. After the third
            // attempt the last answer goes to the checks below, which report a real difference.
            if (lightroom["heartbeatAgeSecs"] == c.age_secs) break;
        }
        EXPECT_EQ(lightroom["heartbeatAgeSecs"], c.age_secs) << c.name;
        EXPECT_EQ(lightroom["connected"], c.connected) << c.name;
        EXPECT_EQ(lightroom["pluginOutdated"], c.outdated) << c.name;
        EXPECT_EQ(lightroom["pluginVersion"],
                  c.running ? nlohmann::json(*c.running) : nlohmann::json())
            << c.name;
    }
}

TEST(DiagnosticsSnapshot, InflightListKeepsTheLongestStages) {
    DiagRig rig;
    const std::uint64_t now = server::unix_seconds_now();
    rig.app().ingest_tracker.with([&](auto& tasks) {
        // Stage ages run from 100 s for lr0 to 129 s for lr29, while the task age is the same 1000
        // s for all, so the order checked below can only come from the stage.
        for (std::uint64_t i = 0; i < 30; ++i)
            tasks[i] = server::IngestInflight{
                "lr" + std::to_string(i), server::stage_persist, now - 100 - i, now - 1000};
        return 0;
    });
    // `auto` copies the list; a reference would dangle, since the snapshot is a temporary that
    // ends with this statement.
    const auto list = rig.collect().first["ingestInflight"];
    // Of the 30 tasks the 24 longest in their stage are kept, longest first: lr29 down to lr6,
    // with lr0 to lr5 dropped.
    ASSERT_EQ(list.size(), 24u);
    EXPECT_EQ(list[0]["lrId"], "lr29");
    EXPECT_EQ(list[23]["lrId"], "lr6");
    EXPECT_EQ(list[0]["stage"], "persist");
    EXPECT_GE(list[0]["taskAgeSecs"].get<std::uint64_t>(), 1000u);
}

TEST(DiagnosticsSnapshot, StateValuesAndFixedFacts) {
    DiagRig rig;
    // The four values are, in order, the last detection time, detected, resumed and gave up. The
    // recycled count is not among them and reads 0.
    rig.app().lr_recovery_counters.set({std::uint64_t(1700000000), 3, 2, 1});
    const auto snapshot = rig.collect().first;
    EXPECT_EQ(snapshot["lightroom"]["crashRecovery"],
              nlohmann::json::parse(R"({"detected":3,"gaveUp":1,"lastDetectedAt":1700000000,
                                        "recycled":0,"resumed":2})"));
    EXPECT_EQ(snapshot["settings"]["rtdetrMinConfidence"], double(0.5f));
    // Widened from float on purpose: double(0.05f) is about 0.0500000007 and does not equal the
    // double 0.05.
    EXPECT_EQ(snapshot["settings"]["bioclipMinConfidence"], double(0.05f));
    EXPECT_EQ(snapshot["models"]["modelReady"], false);
    EXPECT_TRUE(snapshot["batch"].contains("chain"));
    EXPECT_EQ(snapshot["coremlPolicy"], "not macOS \u2014 ONNX/ORT on CPU");
    EXPECT_EQ(snapshot["app"]["os"], "linux");
    EXPECT_EQ(snapshot["app"]["webviewCrashes"]["count"], 0);
    EXPECT_EQ(snapshot["processing"]["active"], false);
    EXPECT_TRUE(snapshot["processing"]["lastAtAgoSecs"].is_null());
    // Fixes the number of top-level keys, so adding or dropping one in the snapshot has to be
    // matched here.
    EXPECT_EQ(snapshot.size(), 19u);
}

TEST(DiagnosticsSnapshot, IngestPermitsCap) {
    struct Case {
        std::optional<std::string> value;
        std::uint64_t cap;
    };
    // Plain digits with an optional plus sign are taken, 0 included. A minus sign, a leading
    // space, trailing letters, a lone plus or an empty text falls back to 16, as does an unset
    // value. Twenty nines exceed 64 bits and fall back as well instead of wrapping.
    static const Case cases[] = {
        {"+8", 8},          {"8", 8},   {"0", 0},
        {"-1", 16},         {"8x", 16}, {"", 16},
        {" 8", 16},         {"+", 16},  {"99999999999999999999", 16},
        {std::nullopt, 16},
    };
    for (const Case& c : cases)
        EXPECT_EQ(server::ingest_permits_cap(c.value), c.cap) << c.value.value_or("<unset>");
}

TEST(DiagnosticsRoute, AnswersTheSnapshotObject) {
    // The request does not pass through the rig's `collect`, so the fixed system facts are not
    // used and just the shape of the answer is checked.
    DiagRig rig;
    const server::Router router = server::build_router(rig.state());
    const auto res = server_tests::call(router, "GET", "/debug/diagnostics");
    EXPECT_EQ(res.status, 200);
    // Parsing without exceptions turns malformed text into a discarded value, which then fails the
    // is_object check instead of throwing.
    const auto body = nlohmann::json::parse(res.body, nullptr, false);
    ASSERT_TRUE(body.is_object());
    EXPECT_TRUE(body["partial"].is_array());
    EXPECT_EQ(
        server_tests::call(router, "GET", "/debug/diagnostics", {}, {}, server_tests::Auth::none)
            .status,
        401);
}

} // namespace
