// GET and POST "/settings" through the route table over a migrated database.
#include "desktop/settings/settings_object.hpp"
#include "desktop/settings/settings_update.hpp"

#include "core/database/database_migrations.hpp"
#include "desktop/batch/scan_workers.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/routes.hpp"
#include "desktop/server/server_settings.hpp"
#include "desktop/server/usage_stats.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace settings_test {

using json = nlohmann::json;

/// A server state over a migrated database holding `stored` settings, and its route table.
class SettingsServer {
public:
    // The order of the steps is fixed: the rows go into the database, the state is created over
    // it, and the route table is built from that state. With no arguments the settings table stays
    // empty and every default applies. The `env` map is moved into create(), so a test can start
    // the state under variables of its own.
    explicit SettingsServer(const std::map<std::string, std::string>& stored = {},
                            std::map<std::string, std::string> env = {}) {
        server_tests::test_home();
        // Start-up works on what the table holds at that moment, so these rows have to be in place
        // before create() runs below.
        for (const auto& [key, value] : stored)
            db_.set(key, value);
        server::ServerOptions options;
        options.app_support_dir = server_tests::test_home() / "app-support";
        created_.emplace(db_.create(std::move(env), options));
        router_.emplace(server::build_router(created_->state));
    }
    // The scan worker override is one variable for the whole process and outlives this object.
    // Storing 0, which means no override, keeps a value posted or set by one test from reaching
    // the next.
    ~SettingsServer() { server::SCAN_WORKERS_SETTING.store(0); }

    // Requests that are meant to be refused go through here, as get() and post() both expect
    // status 200. Leaving out the token changes the header and the Auth argument together.
    server::Response send(const std::string& method, const std::string& body = {},
                          bool with_token = true) {
        server::Headers headers;
        if (with_token) headers.emplace_back("authorization", server_tests::bearer());
        if (method == "POST") headers.emplace_back("content-type", "application/json");
        return server_tests::call(*router_, method, "/settings", std::move(headers), body,
                                  with_token ? server_tests::Auth::token : server_tests::Auth::none);
    }

    // The parse is told not to throw, so a malformed body gives a discarded value and failed
    // expectations instead of an exception that ends the test.
    json get() {
        auto answer = send("GET");
        EXPECT_EQ(answer.status, 200) << answer.body;
        return json::parse(answer.body, nullptr, false);
    }

    // Returns the raw text and not parsed JSON, since parsing would lose the order of the keys.
    std::string post(const json& body) {
        auto answer = send("POST", body.dump());
        EXPECT_EQ(answer.status, 200) << answer.body;
        return answer.body;
    }

    // Reads the table itself, not the copy the running state holds. The fallback "<unset>" tells a
    // missing row from a row that holds an empty text. The writer lock is held for this call only,
    // so no test keeps it across a request.
    std::string stored(std::string_view key) {
        auto guard = app().db.writer.lock();
        return database_migrations::get_setting(guard.conn(), key, "<unset>");
    }

    // A failed ASSERT returns from this helper only; the test is marked as failed but goes on with
    // its next statement.
    void exec(std::string_view sql) {
        auto guard = app().db.writer.lock();
        ASSERT_TRUE(guard.conn().exec(sql));
    }

    // Gives -1 when the query fails or yields no integer, a value that no real count can equal.
    std::int64_t count(std::string_view sql) {
        auto guard = app().db.writer.lock();
        auto rows = guard.conn().query(sql);
        EXPECT_TRUE(rows) << rows.error().message;
        return rows ? rows->get_int64(0, 0).value_or(-1) : -1;
    }

    server::AppState& app() { return *created_->state.app(); }
    const server::ServerState& state() { return created_->state; }
    std::filesystem::path data_dir() { return db_.dir.path(); }

private:
    // Members are destroyed in reverse order, so the route table goes first, then the state, and
    // the database they work on last. The other two are optional because they can only be built in
    // the constructor's body, after the stored rows are written.
    server_tests::MigratedDb db_;
    std::optional<server::CreatedState> created_;
    std::optional<server::Router> router_;
};

TEST(SettingsObject, EmptyTableGivesEveryDefault) {
    SettingsServer server;
    const auto answer = server.send("GET");
    ASSERT_EQ(answer.status, 200);
    const json object = json::parse(answer.body);
    // Pins the number of keys, so a setting added to or dropped from the answer has to be
    // reflected here.
    EXPECT_EQ(object.size(), 50u);
    // Keys in byte order, 32-bit floats widened as they are.
    EXPECT_TRUE(answer.body.starts_with(R"({"apple_import_enabled":false,"apple_write_albums":)"));
    // The float nearest to 0.05, widened to double, prints as 0.05000000074505806. The search is
    // in the raw text because the printed digits are what is being checked.
    EXPECT_NE(answer.body.find(R"("bioclip_min_confidence":0.05000000074505806,)"),
              std::string::npos);
    // 0.5 is exact in binary, so widening leaves it unchanged and a plain comparison is enough.
    EXPECT_EQ(object["rtdetr_min_confidence"], 0.5);
    // Null stands for families that were never stored; a stored empty text answers an empty array
    // instead, as the next test shows.
    EXPECT_TRUE(object["interest_families"].is_null());
    // Due here because neither stacks_enabled nor stacks_intro_seen has a row; a row for either
    // one ends it, even stacks_enabled stored as "0".
    EXPECT_EQ(object["stacks_intro_due"], true);
    EXPECT_EQ(object["keyword_root_node"], "Wrenlo Tree Of Life");
    EXPECT_EQ(object["keyword_root_default"], "Wrenlo Tree Of Life");
    EXPECT_EQ(object["geo_context_enabled"], true);
    EXPECT_EQ(object["geo_prior_enabled"], true);
    EXPECT_EQ(object["photo_vote_enabled"], false);
    EXPECT_EQ(object["auto_analyze_imports"], true);
    EXPECT_EQ(object["folder_pair_raw_jpeg"], true);
    EXPECT_EQ(object["name_languages"], "");
    EXPECT_EQ(object["lrcloud_import_enabled"], false); // the "prod" channel
    EXPECT_EQ(object["stack_gap_ms"], 500);
    EXPECT_EQ(object["thumbnail_size"], 1600);
    EXPECT_EQ(object["keyword_detail"], "extended");
    EXPECT_EQ(object["write_notice_dismissed_jpeg"], false);
    EXPECT_EQ(object["write_notice_dismissed_psd"], false);
}

TEST(SettingsObject, StoredValuesAsReadAtStart) {
    // Each round is one database and one start; a key appears at most once per round.
    struct Case {
        // Keys with several stored texts to try, such as stack_gap_ms with "20", "99999" and "x",
        // need a database for each, hence three rounds.
        int round;
        const char* key;
        const char* stored;
        // Differs from `key` where one setting decides another answer: a stored stacks_enabled is
        // checked through stacks_intro_due.
        const char* answer_key;
        json expected;
    };
    // A gap that parses is held between 50 and 5000, so "20" reads as 50 and "99999" as 5000,
    // while "x" falls back to 500. A stored thumbnail size of 100 is answered as it is, although a
    // POST of 100 stores 256. Switches do not share one reading of text: "yes" turns name_strict
    // on, "true" leaves auto_write_keywords off, and "no" leaves auto_analyze_imports on. Unknown
    // families are dropped and the rest sorted.
    const Case cases[] = {
        {0, "stack_gap_ms", "20", "stack_gap_ms", 50},
        {1, "stack_gap_ms", "99999", "stack_gap_ms", 5000},
        {2, "stack_gap_ms", "x", "stack_gap_ms", 500},
        {0, "thumbnail_size", "abc", "thumbnail_size", 1600},
        {1, "thumbnail_size", "-5", "thumbnail_size", 1600},
        {2, "thumbnail_size", "100", "thumbnail_size", 100},
        {0, "name_strict", "yes", "name_strict", true},
        {0, "auto_write_keywords", "true", "auto_write_keywords", false},
        {0, "rtdetr_min_confidence", "0.05", "rtdetr_min_confidence", 0.5},
        {0, "stacks_enabled", "1", "stacks_intro_due", false},
        {1, "stacks_intro_seen", "1", "stacks_intro_due", false},
        {2, "stacks_enabled", "0", "stacks_intro_due", false},
        {0, "interest_families", "insect,bird,plants", "interest_families",
         json::array({"bird", "insect"})},
        {1, "interest_families", "", "interest_families", json::array()},
        {0, "name_languages", " de,fr ", "name_languages", " de,fr "},
        {0, "geo_context_enabled", "0", "geo_context_enabled", false},
        {0, "auto_analyze_imports", "no", "auto_analyze_imports", true},
        {1, "auto_analyze_imports", "0", "auto_analyze_imports", false},
        {0, "write_notice_dismissed_jpeg", "1", "write_notice_dismissed_jpeg", true},
        {0, "write_notice_dismissed_psd", "true", "write_notice_dismissed_psd", false},
    };
    for (int round = 0; round < 3; ++round) {
        std::map<std::string, std::string> stored;
        for (const Case& c : cases)
            if (c.round == round) stored[c.key] = c.stored;
        SettingsServer server(stored);
        const json object = server.get();
        for (const Case& c : cases)
            if (c.round == round) {
                EXPECT_EQ(object[c.answer_key], c.expected) << c.key << " = " << c.stored;
            }
        if (round == 0) {
            // Start-up changes the row as well as the answer: the 0.05 put in before the start has
            // become 0.5 in the table.
            EXPECT_EQ(server.stored("rtdetr_min_confidence"), "0.5");
        }
    }
}

// The environment text and the processor count are passed to settings_object() directly, so the
// expected numbers hold on any machine.
TEST(SettingsObject, ScanWorkersFollowTheVariableTheOverrideAndTheProcessors) {
    SettingsServer server;
    struct Case {
        std::optional<std::string> env;
        std::uint32_t override_setting;
        unsigned processors;
        int workers, fallback;
        bool overridden;
    };
    // "+6" is accepted and wins, while "40" is ignored and leaves the choice to the override or
    // the fallback. The fallbacks fit half the processors held between 3 and 8: 12 gives 6, 4
    // gives 3, 64 gives 8, and an unknown count of 0 gives 3.
    const Case cases[] = {
        {"+6", 0, 12, 6, 6, true},         {"40", 0, 12, 6, 6, false},
        {"40", 7, 4, 7, 3, false},         {std::nullopt, 0, 64, 8, 8, false},
        {std::nullopt, 0, 0, 3, 3, false},
    };
    for (const Case& c : cases) {
        server::SCAN_WORKERS_SETTING.store(c.override_setting);
        const json object = server::settings_object(server.state(), c.env, c.processors);
        EXPECT_EQ(object["scan_workers"], c.workers) << c.env.value_or("-");
        EXPECT_EQ(object["scan_workers_default"], c.fallback);
        // The flag speaks of the environment variable only. With an override of 7 the worker count
        // is 7, yet the flag stays false.
        EXPECT_EQ(object["scan_workers_overridden"], c.overridden);
    }
}

// All rows run in order against one server, so each starts from the values its predecessors left
// behind.
TEST(SettingsUpdate, NormalisesAndStoresEachKey) {
    SettingsServer server;
    struct Case {
        json body;
        const char* key;
        const char* stored; // null: the stored value must not change
        // True for scan_workers and for an accepted coreml_enabled. The refused text "1" for
        // coreml_enabled changes nothing and so asks for no restart.
        bool restart;
    };
    // Numbers out of range go to a limit: a gap of -10 becomes 50, 99 workers become 32, a
    // confidence of 2 becomes 1. Switches take JSON booleans only, so "1" and 0 are ignored, and
    // stacks_intro_seen can be set but not cleared. keyword_detail is lowered but not trimmed,
    // which is why " simple" ends as "extended"; keyword_language is both. In name_languages
    // blanks, empty items and the 20-letter item go, and the first five that remain are kept, so
    // "pt" falls out. An array as body is answered like an empty object.
    const Case cases[] = {
        {{{"thumbnail_size", 100}}, "thumbnail_size", "256", false},
        {{{"write_notice_dismissed_jpeg", true}}, "write_notice_dismissed_jpeg", "1", false},
        {{{"write_notice_dismissed_psd", "1"}}, "write_notice_dismissed_psd", nullptr, false},
        {{{"thumbnail_size", 5000}}, "thumbnail_size", "1600", false},
        {{{"thumbnail_size", -1}}, "thumbnail_size", "1600", false},
        {{{"thumbnail_size", 800.5}}, "thumbnail_size", "1600", false},
        {{{"stack_gap_ms", -10}}, "stack_gap_ms", "50", false},
        {{{"stack_gap_ms", 12.5}}, "stack_gap_ms", "50", false},
        {{{"scan_workers", 0}}, "scan_workers", "1", true},
        {{{"scan_workers", 99}}, "scan_workers", "32", true},
        {{{"bioclip_min_confidence", 2}}, "bioclip_min_confidence", "1", false},
        {{{"bioclip_min_confidence", -0.5}}, "bioclip_min_confidence", "0", false},
        {{{"bioclip_min_confidence", 0.05}}, "bioclip_min_confidence", "0.05", false},
        {{{"keyword_detail", "SIMPLE"}}, "keyword_detail", "simple", false},
        {{{"keyword_detail", " simple"}}, "keyword_detail", "extended", false},
        {{{"name_language", "   "}}, "name_language", nullptr, false},
        {{{"name_language", "FR"}}, "name_language", "fr", false},
        {{{"keyword_language", " DE "}}, "keyword_language", "de", false},
        {{{"coreml_enabled", "1"}}, "coreml_enabled", nullptr, false},
        {{{"coreml_enabled", false}}, "coreml_enabled", "0", true},
        {{{"stacks_intro_seen", false}}, "stacks_intro_seen", nullptr, false},
        {{{"stacks_intro_seen", true}}, "stacks_intro_seen", "1", false},
        {json::array({{{"thumbnail_size", 300}}}), "thumbnail_size", "1600", false},
        {{{"name_languages", " de, fr ,,abcdefghijklmnopqrst,it,es,nl,pt"}},
         "name_languages",
         "de,fr,it,es,nl",
         false},
        {{{"keyword_root_node", "  A|B  "}}, "keyword_root_node", "A B", false},
        {{{"skip_rejected", 0}}, "skip_rejected", nullptr, false},
        {{{"skip_rejected", false}}, "skip_rejected", "0", false},
    };
    for (const Case& c : cases) {
        // Taken before the request, because a row with a null `stored` expects whatever the
        // earlier rows left there.
        const std::string before = server.stored(c.key);
        const json answer = json::parse(server.post(c.body));
        // Parsing and dumping both sides sorts the keys, so this compares content only; the order
        // is checked on the raw text at the end of the test.
        EXPECT_EQ(answer.dump(), json::parse(c.restart ? R"({"ok":true,"restart_required":true})"
                                                       : R"({"ok":true,"restart_required":false})")
                                     .dump())
            << c.body.dump();
        EXPECT_EQ(server.stored(c.key), c.stored ? c.stored : before) << c.body.dump();
    }
    // The copies follow the stored values.
    const json object = server.get();
    EXPECT_EQ(object["thumbnail_size"], 1600);
    EXPECT_EQ(object["stack_gap_ms"], 50);
    // The table holds "0.05" but the running copy is a 32-bit float, so the answer equals the
    // widened float and not the double 0.05.
    EXPECT_EQ(object["bioclip_min_confidence"], static_cast<double>(0.05f));
    EXPECT_EQ(object["name_language"], "fr");
    EXPECT_EQ(object["coreml_enabled"], true); // takes effect at the next start
    EXPECT_EQ(object["skip_rejected"], false);
    // The table keeps the languages as one text with commas, while the running copy holds them
    // split, in the posted order.
    EXPECT_EQ(server.app().settings.get().name_languages,
              (std::vector<std::string>{"de", "fr", "it", "es", "nl"}));
    // The answer's keys keep their order.
    EXPECT_EQ(server.send("POST", "{}").body, R"({"ok":true,"restart_required":false})");
}

TEST(SettingsUpdate, RefusesRequestsWithoutTokenOrJson) {
    SettingsServer server;
    // The body is valid and would store 300, so the missing token is the sole reason for the
    // refusal.
    auto refused = server.send("POST", R"({"thumbnail_size":300})", false);
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.body,
              R"({"error":"unauthorized","message":"this route requires the local API token"})");
    auto not_json = server.send("POST", "{thumbnail_size");
    EXPECT_EQ(not_json.status, 400);
    // Checked after both requests, so it shows that neither the one without token nor the broken
    // one wrote a row.
    EXPECT_EQ(server.stored("thumbnail_size"), "<unset>");
}

TEST(SettingsUpdate, DetectorThresholdJournalsTheCrossingPhotos) {
    SettingsServer server;
    server.exec("INSERT INTO images (lr_id) VALUES ('low'), ('mid'), ('high')");
    // The image ids 1 to 3 rely on the empty images table numbering its rows from 1 in insertion
    // order.
    server.exec("INSERT INTO detections (image_id, state, rtdetr_confidence, candidates) VALUES "
                "(1, 'to_review', 0.3, '[{\"s\":1}]'), (2, 'to_review', 0.55, '[{\"s\":1}]'), "
                "(3, 'to_review', 0.9, '[{\"s\":1}]')");
    // Counts over the whole journal, so the numbers below add up over the requests. The payload is
    // compared as exact text.
    const auto journaled = [&] {
        return server.count("SELECT count(*) FROM changes WHERE kind = 'detections_changed' AND "
                            "payload = '{\"reason\":\"threshold\"}'");
    };
    // The default threshold is already 0.5 on an empty table, so nothing changes sides and nothing
    // may be journaled.
    server.post({{"rtdetr_min_confidence", 0.5}}); // the current value
    EXPECT_EQ(journaled(), 0);
    server.post({{"rtdetr_min_confidence", 0.6}});
    EXPECT_EQ(journaled(), 1); // only "mid" lies between
    EXPECT_EQ(server.stored("rtdetr_min_confidence"), "0.6");
    EXPECT_EQ(server.get()["rtdetr_min_confidence"], static_cast<double>(0.6f));
}

TEST(SettingsUpdate, SideEffectsOfRootContextVotesDumpAndImports) {
    SettingsServer server;
    server.exec("INSERT INTO images (lr_id) VALUES ('a')");
    // Three detections of the same image, each with one kind of geo data: a context, a range and a
    // photo vote. Switching a feature off must clear its own kind and leave the others, which the
    // growing count of NULL rows shows.
    server.exec("INSERT INTO detections (image_id, state, candidates_geo) VALUES "
                "(1, 'to_review', '{\"context\":{\"x\":1}}'), (1, 'to_review', '{\"range\":1}'), "
                "(1, 'to_review', '{\"photoVote\":{\"from\":\"x\"}}')");
    // Put there so that the reset can be seen: afterwards the row holds an empty text, whereas a
    // row that never existed would read "<unset>".
    server.exec("INSERT INTO settings (key, value) VALUES ('geo_context_algo_version', '1')");

    server.post({{"keyword_root_node", "X"}});
    // The second name replaces "X", which moves into the history, and its bar is stored as a
    // space. Only the start of the history is compared, so what follows "X" stays open.
    server.post({{"keyword_root_node", "Y|Z"}});
    EXPECT_EQ(server.stored("keyword_root_node"), "Y Z");
    EXPECT_EQ(server.get()["keyword_root_node"], "Y Z");
    EXPECT_TRUE(server.stored("keyword_root_history").starts_with("[\"X\""))
        << server.stored("keyword_root_history");

    server.post({{"geo_context_enabled", false}});
    EXPECT_EQ(server.stored("geo_context_enabled"), "0");
    EXPECT_EQ(server.stored("geo_context_algo_version"), "");
    // One row is cleared, the one with the context. The photo vote row follows with the next
    // switch, which makes two, and the range row keeps its data throughout.
    EXPECT_EQ(server.count("SELECT count(*) FROM detections WHERE candidates_geo IS NULL"), 1);

    server.post({{"photo_vote_enabled", false}});
    EXPECT_EQ(server.stored("photo_vote_enabled"), "0");
    EXPECT_EQ(server.count("SELECT count(*) FROM detections WHERE candidates_geo IS NULL"), 2);

    // A dump folder left from earlier. Turning the dump on removes the whole analysis_diag folder,
    // hence the check on the parent of "old".
    const auto dump = server.data_dir() / "analysis_diag" / "old";
    std::filesystem::create_directories(dump);
    server.post({{"diag_dump", true}});
    EXPECT_FALSE(std::filesystem::exists(dump.parent_path()));
    EXPECT_TRUE(server.app().settings.get().diag_dump);

    server.post({{"folder_import_enabled", false}});
    // The switch the importer side holds in memory has to follow the request at once, in addition
    // to the answer of GET.
    EXPECT_FALSE(server.app().import_switches.folder.get());
    EXPECT_EQ(server.get()["folder_import_enabled"], false);

    // Two keys in one body are both applied. 700 lies between the limits of 50 and 5000 and is
    // kept as posted.
    server.post({{"stacks_enabled", false}, {"stack_gap_ms", 700}});
    EXPECT_FALSE(server.app().stack_settings.enabled());
    EXPECT_EQ(server.app().stack_settings.gap_ms(), 700);
}

TEST(SettingsUpdate, InterestFamiliesAreStoredAndCounted) {
    SettingsServer server;
    (void)server::init_usage_stats("1", "");
    (void)server::take_batch();
    // The events are collected for the whole process, so the batch is taken once before this
    // request; the single event expected below then comes from it alone.
    server.post({{"interest_families", {"Insect", "bird", "bird", "plants"}}});
    // For the table "Insect" is lowered, the second "bird" is dropped, the unknown "plants" is
    // left out and the rest is sorted.
    EXPECT_EQ(server.stored("interest_families"), "bird,insect");
    EXPECT_EQ(server.get()["interest_families"], json::array({"bird", "insect"}));
    const auto events = server::take_batch();
    (void)server::init_usage_stats("0", "");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["ev"], "interest_chosen");
    // The event maps the posted items exactly: "Insect" is not "insect".
    EXPECT_EQ(events[0]["props"],
              json::parse(R"({"families":"birds-birds","insects":false,"n":2})"));
}

} // namespace settings_test
