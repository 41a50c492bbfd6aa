// Import switches from settings, environment and channel; the refusal answer; the catalog
// lookup; the stall reason of a batch whose source stopped answering.
#include "desktop/server/app_state.hpp"
#include "desktop/server/server_settings.hpp"
#include "desktop/sources/source_kinds.hpp"
#include "desktop/sources/source_stall.hpp"
#include "desktop/batch/work_queue.hpp"
#include "desktop/tests/server/state_fixture.hpp"
#include "core/tests/support/wait.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>

namespace source_switches_test {

using source::SourceKind;

/// The switches as a start on `channel` sets them from the settings of `db` and `env`.
std::unique_ptr<server::ImportSwitches> loaded_switches(server_tests::MigratedDb& db,
                                                        std::string_view channel,
                                                        std::map<std::string, std::string> env) {
    // The lookup reads from the map, not the real process environment, so the result doesn't
    // depend on the machine running the tests. It holds env by reference, which is valid here
    // because the parameter lives until this function returns.
    const auto settings = server::load_server_settings(
        *db.conn, channel, [&env](std::string_view name) -> std::optional<std::string> {
            auto it = env.find(std::string(name));
            // An absent name gives nullopt, while a name present with an empty value gives an
            // empty string. The first row of the case table below relies on that difference.
            if (it == env.end()) return std::nullopt;
            return it->second;
        });
    auto switches = std::make_unique<server::ImportSwitches>();
    server::set_import_switches(*switches, settings);
    return switches;
}

} // namespace source_switches_test

using namespace source_switches_test;

TEST(ImportSwitches, SettingsEnvironmentAndChannel) {
    server_tests::MigratedDb db;
    // These three checks need a database without import rows, so they must stay ahead of the loop
    // that writes one. The returned pointer lives to the end of the full expression, which keeps
    // the chained read valid.
    EXPECT_TRUE(loaded_switches(db, "prod", {})->folder.get()); // no row: on
    // With no row the channel decides this switch: off on prod, on on beta.
    EXPECT_FALSE(loaded_switches(db, "prod", {})->lrcloud.get());
    EXPECT_TRUE(loaded_switches(db, "beta", {})->lrcloud.get());

    struct Case {
        const char* name;
        const char* setting;
        std::map<std::string, std::string> env;
        bool on;
    };
    // The first and third rows both store "0" and differ only in the variable being present, which
    // turns the result from off to on.
    const Case cases[] = {
        {"0 with an empty variable", "0", {{"WRENLO_ENABLE_FOLDER_IMPORT", ""}}, true},
        {"true is not 1", "true", {}, false},
        {"0", "0", {}, false},
        {"1", "1", {}, true},
    };
    for (const auto& c : cases) {
        // The same key is rewritten on every pass, and the switches are loaded afresh afterwards,
        // so no case sees the previous value.
        db.set("folder_import_enabled", c.setting);
        EXPECT_EQ(loaded_switches(db, "prod", c.env)->folder.get(), c.on) << c.name;
    }
}

TEST(ImportSwitches, AppleStartsOffAndSwitchesChangeAtOnce) {
    server_tests::MigratedDb db;
    // Both rows are written before create() so that they are in place when the state starts.
    db.set("apple_import_enabled", "1");
    db.set("google_import_enabled", "0");
    auto created = db.create();
    const auto& state = created.state;
    // Apple stays off although its row holds "1", whereas the "0" row for Google does take effect.
    EXPECT_FALSE(server::import_on(state, SourceKind::apple));
    EXPECT_TRUE(server::import_on(state, SourceKind::lightroom));
    EXPECT_TRUE(server::import_on(state, SourceKind::havrel));
    EXPECT_TRUE(server::import_on(state, SourceKind::independent));
    EXPECT_FALSE(server::import_on(state, SourceKind::google));

    server::set_import_on(state, SourceKind::independent, false);
    EXPECT_FALSE(server::import_on(state, SourceKind::independent));
    // Unlike independent just above, havrel ignores the request and still reads as on.
    server::set_import_on(state, SourceKind::havrel, false);
    EXPECT_TRUE(server::import_on(state, SourceKind::havrel));

    // The whole object is compared, so an extra or missing field fails too.
    EXPECT_EQ(server::forbidden_source(SourceKind::folder),
              nlohmann::json::parse(R"({"error":"folder_import_disabled","ok":false})"));
    EXPECT_EQ(server::forbidden_source(SourceKind::lrcloud)["error"], "lrcloud_import_disabled");
}

TEST(SourceKindPath, KnownUnknownAndNullKind) {
    server_tests::MigratedDb db;
    // The padded, capitalised ' Folder ' must still be read as the folder kind.
    ASSERT_TRUE(db.conn->exec("INSERT INTO catalogs (name, path, kind, import_scope) VALUES "
                              "('Birds', '/photos/birds', ' Folder ', 'd:2024'), "
                              "('Old', NULL, NULL, NULL)"));
    auto created = db.create();
    {
        // Rows written before the kind existed read as Lightroom catalogs.
        auto guard = created.state.app()->db.writer.lock();
        // Setting NULL again after create() guarantees that the lookup meets a NULL kind, whatever
        // creation did to the row. The enclosing block releases the writer lock before the lookups
        // start.
        ASSERT_TRUE(guard->exec("UPDATE catalogs SET kind = NULL WHERE name = 'Old'"));
    }
    const auto birds = server::source_kind_path(created.state, "Birds");
    ASSERT_TRUE(birds);
    EXPECT_EQ(birds->kind, SourceKind::folder);
    EXPECT_EQ(birds->path, "/photos/birds");
    EXPECT_EQ(birds->import_scope, "d:2024");

    // A NULL path leaves only the path member empty; the catalog itself is still found.
    const auto old = server::source_kind_path(created.state, "Old");
    ASSERT_TRUE(old);
    EXPECT_EQ(old->kind, SourceKind::lightroom);
    EXPECT_FALSE(old->path);

    // Names match by exact case, and an unknown name gives an empty result.
    EXPECT_FALSE(server::source_kind_path(created.state, "birds"));
}

TEST(SourceStall, OnlyLongIdleActiveBatchesProbe) {
    server_tests::MigratedDb db;
    auto created = db.create();
    auto* app = created.state.app();
    // The probe shares ownership of the counter, so the counter lives as long as any copy of the
    // callback.
    auto calls = std::make_shared<std::atomic<int>>(0);
    app->reachability = source_health::Reachability::with_probe(
        [calls](const std::filesystem::path&) {
            ++*calls;
            return false;
        },
        std::chrono::seconds(10), std::chrono::seconds(1));

    // This batch meets every condition for a probe; each copy below changes one field, so a quiet
    // result has a single cause.
    server::BatchState running;
    running.status = server::BatchStatus::running;
    running.source_path = "/media/card";

    auto halted = running;
    halted.halted = "source_not_found: gone";
    auto done = running;
    done.status = server::BatchStatus::done;
    auto no_path = running;
    no_path.source_path.clear();
    auto icloud = running;
    icloud.icloud_waiting = 3;

    struct Case {
        const char* name;
        const server::BatchState* batch;
        std::uint64_t idle;
    };
    // 29 sits just under the limit of 30 seconds, while the others idle for 600 so that idle time
    // can't be what keeps them quiet.
    const Case quiet[] = {{"29 s idle", &running, 29}, {"halted", &halted, 600},
                          {"done", &done, 600},        {"no source path", &no_path, 600},
                          {"iCloud downloads", &icloud, 600}};
    for (const auto& c : quiet)
        EXPECT_FALSE(server::stall_waiting_on_source(created.state, *c.batch, c.idle)) << c.name;
    EXPECT_EQ(calls->load(), 0);

    (void)server::stall_waiting_on_source(created.state, running, 30); // starts the probe
    // The result arrives asynchronously, so the test polls until the path reads as unreachable
    // before asking for the reason.
    EXPECT_TRUE(testing_support::wait_until(
        [&] { return !app->reachability->reachable("/media/card"); }));
    EXPECT_EQ(server::stall_waiting_on_source(created.state, running, 31), "source");
    // One probe run served the first call, the polling and the final query, so its answer is
    // reused.
    EXPECT_EQ(calls->load(), 1);
}
