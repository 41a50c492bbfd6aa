// The full server state: settings read at start with their repairs, pools, permits, the plug-in
// action queue and the database hooks.
#include "desktop/server/server_state.hpp"
#include "desktop/server/usage_stats.hpp"

#include "core/platform/processors.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/server_settings.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using server_tests::MigratedDb;

// Stands for an environment with no variable set, so that what a test sees comes from the stored
// settings and the channel alone.
std::optional<std::string> no_env(std::string_view) {
    return std::nullopt;
}

TEST(ServerStateCreate, FreshDatabasePoolsPermitsAndDefaults) {
    MigratedDb db;
    auto created = db.create();
    server::AppState* app = created.state.app();
    ASSERT_NE(app, nullptr);
    const std::size_t cores = platform::usable_processors().value_or(4);
    // The read pool follows the processor count within 4 to 8: 2 cores give 4, 6 give 6 and 16
    // give 8. An unknown count is taken as 4. The interactive pool below has 4 whatever the
    // machine.
    EXPECT_EQ(app->db.read_pool.size(), std::clamp<std::size_t>(cores, 4, 8));
    EXPECT_EQ(app->db.interactive_pool.size(), 4u);
    EXPECT_EQ(app->species_permits.available(), 3u);
    EXPECT_EQ(app->persist_permits.available(), 4u);
    EXPECT_EQ(app->ingest_permits.available(), 16u);
    EXPECT_EQ(app->run_seq.load(), 1u);
    const server::ServerSettings s = app->settings.get();
    EXPECT_FLOAT_EQ(s.bioclip_min_confidence, 0.05f);
    EXPECT_FLOAT_EQ(s.rtdetr_min_confidence, 0.5f);
    EXPECT_EQ(s.thumbnail_size, 1600u);
    EXPECT_EQ(s.keyword_root_node, "Wrenlo Tree Of Life");
    EXPECT_TRUE(s.name_strict);
    EXPECT_FALSE(s.apple_import_enabled);
    // The installation id is made at the first start and kept.
    auto guard = app->db.writer.lock();
    const std::string id = database_migrations::get_setting(guard.conn(), "install_id", "");
    // 36 characters with a dash at index 8 fit the textual form of a UUID, grouped 8-4-4-4-12.
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id[8], '-');
}

TEST(ServerStateCreate, IngestPermitsFromEnvironment) {
    struct Case {
        const char* value;
        std::size_t permits;
    };
    // A leading plus is accepted, while zero, text and an empty value all give the default of 16
    // instead of an error.
    static const Case cases[] = {{"64", 64}, {"+64", 64}, {"0", 16}, {"many", 16}, {"", 16}};
    for (const Case& c : cases) {
        // Answers to the one name only, so a lookup under any other name would give 16 and fail
        // the two rows that expect 64.
        auto env = [&](std::string_view name) -> std::optional<std::string> {
            if (name == "WRENLO_INGEST_INFLIGHT") return std::string(c.value);
            return std::nullopt;
        };
        EXPECT_EQ(server::ingest_permits(env), c.permits) << c.value;
    }
    // Unset is a different input from the empty string in the last row: nullopt here, a present
    // but empty value there. Both end at 16.
    EXPECT_EQ(server::ingest_permits(no_env), 16u);
    MigratedDb db;
    // Goes through the whole creation this time, which shows that the parsed count reaches the
    // permits the state hands out.
    auto created = db.create({{"WRENLO_INGEST_INFLIGHT", "64"}});
    EXPECT_EQ(created.state.app()->ingest_permits.available(), 64u);
}

// Stored values and what the in-memory settings (and the stored value afterwards) become.
TEST(ServerSettingsLoad, StoredValuesNormalised) {
    using Settings = server::ServerSettings;
    struct Case {
        const char* key;
        const char* stored;
        // A predicate instead of an expected value, since the rows look at fields of different
        // types.
        std::function<bool(const Settings&)> check;
        const char* stored_after; ///< nullptr: unchanged
    };
    // Numbers that do not parse or do not fit give the default: 4294967296 is 2^32, one more than
    // 32 bits hold, and yields 1600, not a wrapped 0. The flags differ in how they treat odd text:
    // name_strict stays on for an empty value and for "yes" and goes off for "0", while
    // bioclip_enabled is off for "true" and on for "1".
    static const Case cases[] = {
        {"rtdetr_min_confidence", "0.05",
         [](const Settings& s) { return s.rtdetr_min_confidence == 0.5f; }, "0.5"},
        {"rtdetr_min_confidence", "0.06",
         [](const Settings& s) { return std::abs(s.rtdetr_min_confidence - 0.06f) < 1e-6f; },
         nullptr},
        {"rtdetr_min_confidence", "abc",
         [](const Settings& s) { return s.rtdetr_min_confidence == 0.5f; }, nullptr},
        {"bioclip_min_confidence", "x",
         [](const Settings& s) { return s.bioclip_min_confidence == 0.05f; }, nullptr},
        {"thumbnail_size", "+800", [](const Settings& s) { return s.thumbnail_size == 800; },
         nullptr},
        {"thumbnail_size", "-800", [](const Settings& s) { return s.thumbnail_size == 1600; },
         nullptr},
        {"thumbnail_size", "80a", [](const Settings& s) { return s.thumbnail_size == 1600; },
         nullptr},
        {"thumbnail_size", "4294967296", [](const Settings& s) { return s.thumbnail_size == 1600; },
         nullptr},
        {"thumbnail_size", "", [](const Settings& s) { return s.thumbnail_size == 1600; }, nullptr},
        {"name_languages", " fr , de,, abcdefghijklm ,it ",
         [](const Settings& s) {
             // The blanks around fr, de and it are trimmed, the empty entry between the two commas
             // is dropped, and so is the entry of 13 letters; the order is kept.
             return s.name_languages == std::vector<std::string>{"fr", "de", "it"};
         },
         nullptr},
        // No-break and ideographic spaces are trimmed like ASCII blanks.
        {"name_languages", "\u00a0fr\u3000,\u2003de",
         [](const Settings& s) {
             // The em space before de is trimmed too. In UTF-8 these blanks take two or three
             // bytes each, so a trim that tests single bytes for ASCII blanks would leave them in
             // the names.
             return s.name_languages == std::vector<std::string>{"fr", "de"};
         },
         nullptr},
        {"name_languages", "a,b,c,d,e,f,g",
         [](const Settings& s) {
             // Of seven entries the first five are kept, in stored order; f and g are cut without
             // an error.
             return s.name_languages == std::vector<std::string>{"a", "b", "c", "d", "e"};
         },
         nullptr},
        {"name_strict", "", [](const Settings& s) { return s.name_strict; }, nullptr},
        {"name_strict", "yes", [](const Settings& s) { return s.name_strict; }, nullptr},
        {"name_strict", "0", [](const Settings& s) { return !s.name_strict; }, nullptr},
        {"bioclip_enabled", "true", [](const Settings& s) { return !s.bioclip_enabled; }, nullptr},
        {"bioclip_enabled", "1", [](const Settings& s) { return s.bioclip_enabled; }, nullptr},
        {"skip_rejected", "0", [](const Settings& s) { return !s.skip_rejected; }, nullptr},
        {"diag_dump", "1", [](const Settings& s) { return s.diag_dump; }, nullptr},
    };
    MigratedDb db; // one database; each case stores its own value first
    for (const Case& c : cases) {
        // Values of earlier rows stay in the database, for instance thumbnail_size while the
        // name_languages rows run. That does no harm as long as each check reads only the field of
        // its own key.
        db.set(c.key, c.stored);
        const Settings s = server::load_server_settings(*db.conn, "prod", no_env);
        EXPECT_TRUE(c.check(s)) << c.key << "=" << c.stored;
        // Read after the load, because loading can write a repair back. Only the first row expects
        // that: 0.05 becomes 0.5 in the table as well. Unusable text such as "abc" is replaced in
        // memory while the stored value stays as it was.
        EXPECT_EQ(db.get(c.key), c.stored_after ? c.stored_after : c.stored) << c.key;
    }
}

TEST(ServerSettingsLoad, CloudImportFollowsChannelAndEnvironment) {
    MigratedDb db;
    EXPECT_FALSE(server::load_server_settings(*db.conn, "prod", no_env).lrcloud_import_enabled);
    EXPECT_TRUE(server::load_server_settings(*db.conn, "staging", no_env).lrcloud_import_enabled);
    // The variable is present but empty. That already switches the import on for the prod channel,
    // so presence counts and not the content.
    auto env = [](std::string_view name) -> std::optional<std::string> {
        if (name == "WRENLO_ENABLE_LRCLOUD_IMPORT") return std::string();
        return std::nullopt;
    };
    EXPECT_TRUE(server::load_server_settings(*db.conn, "prod", env).lrcloud_import_enabled);
}

TEST(ServerSettingsLoad, ScanWorkersOnlyInRange) {
    struct Case {
        const char* stored;
        std::uint32_t expected;
    };
    // 32 is the highest count taken and 33 the first refused; 0 and trailing letters are refused
    // too, and a leading plus is allowed.
    static const Case cases[] = {{"0", 3}, {"33", 3}, {"8x", 3}, {"+8", 8}, {"32", 32}};
    MigratedDb db;
    for (const Case& c : cases) {
        // The setting is a global that the load writes directly, not a field of the returned
        // settings. Starting each row at 3 makes a refusal visible: a bad value leaves the 3 in
        // place, and without the reset the 8 of one row could pass for the result of the next.
        server::SCAN_WORKERS_SETTING.store(3);
        db.set("scan_workers", c.stored);
        (void)server::load_server_settings(*db.conn, "prod", no_env);
        EXPECT_EQ(server::SCAN_WORKERS_SETTING.load(), c.expected) << c.stored;
    }
    // The global outlives this test, and the last row left 32 in it, which later tests in the same
    // process would otherwise see.
    server::SCAN_WORKERS_SETTING.store(0);
}

TEST(ServerSettingsLoad, LeafFormatConversion) {
    struct Case {
        const char* tpl; ///< nullptr: unset
        const char* tpl_after;
    };
    // A template of just the common name is trimmed and gets the second placeholder appended, an
    // unset one becomes that same text, and "{genus}" is kept as it is.
    static const Case cases[] = {{"  {common-name} ", "{common-name} {{specie}}"},
                                 {nullptr, "{common-name} {{specie}}"},
                                 {"{genus}", "{genus}"}};
    MigratedDb db;
    for (const Case& c : cases) {
        // Stored anew for each row, because the load uses the old format up: it reads back empty
        // further down, and a second load would find nothing to convert.
        db.set("keyword_leaf_format", "common_latin");
        // Removes the template the row before left behind. Without this the unset row would meet a
        // stored value and test something else.
        ASSERT_TRUE(
            db.conn->execute("DELETE FROM settings WHERE key = ?", {"sync.keywords.template"}));
        if (c.tpl) db.set("sync.keywords.template", c.tpl);
        const auto s = server::load_server_settings(*db.conn, "prod", no_env);
        // Set in all three rows, also for "{genus}", where the template itself does not change.
        EXPECT_TRUE(s.keyword_leaf_format_used);
        EXPECT_EQ(db.get("sync.keywords.template"), c.tpl_after);
        EXPECT_EQ(db.get("keyword_leaf_format"), "");
        EXPECT_EQ(db.get("keyword_leaf_format_used"), "1");
    }
}

TEST(ServerStateCreate, DiagDumpClearsAnalysisDiagFolder) {
    MigratedDb db;
    // Has to be stored before the state is created, since the folder is cleared during creation.
    db.set("diag_dump", "1");
    // The inner folder makes analysis_diag non-empty, so that only a recursive removal gets rid of
    // it.
    std::filesystem::create_directories(db.dir.path() / "analysis_diag" / "x");
    auto created = db.create();
    EXPECT_FALSE(std::filesystem::exists(db.dir.path() / "analysis_diag"));
}

TEST(ServerStateCreate, ClonesShareStateAndActionsWaitInQueue) {
    MigratedDb db;
    auto created = db.create();
    // Copying the state does not copy the application state behind it: the 900 written through the
    // copy is read back through the original.
    server::ServerState clone = created.state;
    clone.app()->settings.with([](server::ServerSettings& s) { s.thumbnail_size = 900; });
    EXPECT_EQ(created.state.app()->settings.get().thumbnail_size, 900u);
    // An action pushed with nobody waiting stays queued for a later waiter.
    created.state.push_action(server::PendingAction::SyncMetadata{});
    server::AppState* app = clone.app();
    // The queue is shared between threads and is read under its mutex. The action went in through
    // the original and is looked for through the copy.
    std::lock_guard lock(app->pending_mutex);
    ASSERT_EQ(app->pending_actions.size(), 1u);
    EXPECT_EQ(app->pending_actions.front().type(), "sync_metadata");
}

TEST(ServerStateCreate, HooksWorkOverTheWriter) {
    MigratedDb db;
    auto created = db.create();
    const server::DatabaseHooks& hooks = created.state.hooks();
    // Each hook is a callable that can be empty, so all are checked before the first call; the
    // assertion ends the test instead of calling an empty one.
    ASSERT_TRUE(hooks.get_setting && hooks.set_setting && hooks.read_db_threads &&
                hooks.set_db_threads && hooks.analysis_running);
    // With nothing stored the given default comes back; after the write below, the same call
    // returns the stored 1 instead.
    EXPECT_EQ(*hooks.get_setting("some_mark", "0"), "0");
    ASSERT_TRUE(hooks.set_setting("some_mark", "1"));
    EXPECT_EQ(*hooks.get_setting("some_mark", "0"), "1");
    ASSERT_TRUE(hooks.set_db_threads(2));
    EXPECT_EQ(*hooks.read_db_threads(), 2);
    // Zero threads is refused, whereas 2 was accepted and read back above.
    EXPECT_FALSE(hooks.set_db_threads(0));
    EXPECT_FALSE(hooks.analysis_running());
    {
        // The inner block releases the mutex before the hook is asked again; a hook that locks it
        // on this same thread would otherwise block.
        std::lock_guard lock(created.state.app()->work.batch_mutex);
        // A paused batch counts as a running analysis, although nothing is being worked on at that
        // moment.
        created.state.app()->work.batch.status = server::BatchStatus::paused;
    }
    EXPECT_TRUE(hooks.analysis_running());
}

TEST(ServerStateCreate, LaunchMarkWaitsForTheEventToBeSent) {
    MigratedDb db;
    // Stored before creation, so that the state already starts with the statistics switched on.
    db.set("usage_stats_enabled", "1");
    auto created = db.create();
    const server::DatabaseHooks& hooks = created.state.hooks();
    ASSERT_TRUE(hooks.record_launch);
    hooks.record_launch();
    // Until the sender has delivered the event, the mark stays unset and the event queued.
    EXPECT_EQ(*hooks.get_setting("usage_stats_launched", "<unset>"), "<unset>");
    // Takes the event from a queue reached through a free function, not through the state, which
    // is why the test resets the statistics at its end.
    const auto batch = server::take_batch();
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(batch[0]["ev"], "launch");
    EXPECT_EQ(batch[0]["props"]["first"], true);
    (void)server::init_usage_stats("0", "");
}

TEST(ServerStateCreate, SetTaxonomyAbsentEmptiesHandle) {
    MigratedDb db;
    auto created = db.create();
    // Locks for the length of one look only, so the mutex is free again whenever set_taxonomy is
    // called.
    const auto has_taxonomy = [&] {
        std::lock_guard lock(created.state.app()->taxonomy_mutex);
        return created.state.app()->taxonomy.has_value();
    };
    auto taxonomy = server_tests::open_fixture_taxonomy(db.dir / "taxonomy");
    ASSERT_TRUE(taxonomy);
    created.state.set_taxonomy(std::move(taxonomy));
    // Checked first so that the empty handle at the end can only come from passing nullopt, not
    // from a taxonomy that was never held.
    ASSERT_TRUE(has_taxonomy()) << "a loaded taxonomy is held";
    created.state.set_taxonomy(std::nullopt);
    EXPECT_FALSE(has_taxonomy());
}

TEST(ServerStateCreate, InstalledTaxonomyHasItsDecisionIndexLoaded) {
    // The index loads as the taxonomy is installed, at the start or later, so that no decision
    // or background tick pays for it: a handle not installed loads it with statements, an
    // installed one runs none.
    enum class Install { none, at_create, set_later };
    for (const Install install : {Install::none, Install::at_create, Install::set_later}) {
        SCOPED_TRACE(install == Install::none        ? "not installed"
                     : install == Install::at_create ? "installed at create"
                                                     : "installed later");
        MigratedDb db;
        auto taxonomy = server_tests::open_fixture_taxonomy(db.dir / "taxonomy");
        ASSERT_TRUE(taxonomy);
        // The control round: it shows that loading the index does raise the statement counter.
        // Without it, an unchanged counter in the other two rounds would prove nothing.
        if (install == Install::none) {
            const std::size_t before = taxonomy->statements_run();
            ASSERT_TRUE(taxonomy->load_decision_index_now());
            EXPECT_GT(taxonomy->statements_run(), before);
            continue;
        }
        // The taxonomy is moved exactly once per round. When it is installed later, the plain
        // create leaves it untouched, so it is still there to be handed over in the next
        // statement.
        auto created = install == Install::at_create ? db.create({}, {}, std::move(taxonomy))
                                                     : db.create();
        if (install == Install::set_later) created.state.set_taxonomy(std::move(taxonomy));
        // Taken only after the taxonomy is installed and held to the end of the round, so the
        // handle cannot be swapped between the two readings of the counter.
        std::lock_guard lock(created.state.app()->taxonomy_mutex);
        const std::optional<taxonomy::TaxonomyDb>& held = created.state.app()->taxonomy;
        ASSERT_TRUE(held);
        // Read after the installation, so the statements that loaded the index are already in this
        // number and a repeated load must add none.
        const std::size_t before = held->statements_run();
        ASSERT_TRUE(held->load_decision_index_now());
        EXPECT_EQ(held->statements_run(), before);
    }
}

TEST(ServerStateFrameOnly, ApplicationCallsAreHarmless) {
    // Built without an application state, so app() is null. The calls below must return quietly
    // instead of reaching through that pointer; queueing a batch then answers 0.
    server::ServerState state;
    EXPECT_EQ(state.app(), nullptr);
    state.push_action(server::PendingAction::SyncMetadata{});
    state.send_ui(server::DataChanged{});
    EXPECT_EQ(state.enqueue_batch("folder", "s", server::Independent{}), 0u);
    EXPECT_FALSE(state.is_queued(1));
}

} // namespace
