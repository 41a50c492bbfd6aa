// Usage statistics and the rating signal: the outbound gate, the consent switch, the batch
// sender and the routes, with a local HTTPS stand-in for the statistics service.
#include "desktop/settings/outbound_gate.hpp"
#include "desktop/settings/rating_signal.hpp"
#include "desktop/settings/usage_sender.hpp"
#include "desktop/settings/usage_stats_routes.hpp"

#include "core/database/database_migrations.hpp"
#include "core/tests/support/resource_server.hpp"
#include "core/tests/support/wait.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/routes.hpp"
#include "desktop/server/update_channel.hpp"
#include "desktop/server/usage_stats.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

namespace usage_stats_test {

using json = nlohmann::json;

/// Recording off when the test ends, however it ends (the switch is process-wide).
struct OffAfter {
    // Declaring the deleted copy constructor suppresses the implicit default one, so it is asked
    // for here. Copying is forbidden because the destructor of a second object would switch
    // recording off while the test still runs.
    OffAfter() = default;
    OffAfter(const OffAfter&) = delete;
    OffAfter& operator=(const OffAfter&) = delete;
    ~OffAfter() { (void)server::init_usage_stats("0", ""); }
};

/// Recording on with an empty queue for the test; off again afterwards.
struct Recording : OffAfter {
    // The queue belongs to the process, so events left by an earlier test would otherwise be
    // counted in this one.
    Recording() {
        (void)server::init_usage_stats("1", "");
        // One call hands out only a batch, not necessarily the whole queue, so it is repeated
        // until nothing comes back.
        while (!server::take_batch().empty()) {
        }
    }
};

/// The statistics stand-in, the client trusting its CA, and the gate reading `channel` on the
/// default port. The address comes from WRENLO_STATS_URL unless `with_address` is false.
class StatsService {
public:
    explicit StatsService(std::string channel = "prod", bool with_address = true) {
        server_tests::test_home();
        // Both paths answer 204 by default. Tests that need a failure replace the routes after
        // construction.
        service.set_routes({{"/growth/e", {{"status", 204}}}, {"/growth/p", {{"status", 204}}}});
        env_.set("WRENLO_CA_FILE", service.ca().string());
        if (with_address)
            env_.set("WRENLO_STATS_URL", service.root());
        else
            env_.unset("WRENLO_STATS_URL");
        // The hooks outlive this constructor, so `channel` is captured by value.
        server::set_instance(
            {[] { return std::uint16_t{3947}; }, [channel] { return channel; }, {}});
    }
    // Empty hooks replace the ones set above, so the next test does not inherit this channel and
    // port. Two of these objects must not overlap, since the first to die clears the hooks of the
    // other.
    ~StatsService() { server::set_instance({}); }

    /// The requests to `path` once `count` of them have arrived (or after 20 s).
    std::vector<json> wait_for(const std::string& path, std::size_t count) {
        // The caller has to check the size: after the timeout this holds whatever arrived, and it
        // may also hold more than `count`.
        std::vector<json> found;
        testing_support::wait_until(
            [&] {
                // `requests()` returns everything received so far, so without clearing, each poll
                // would add the same requests again.
                found.clear();
                for (auto& request : service.requests())
                    if (request["path"] == path) found.push_back(request);
                return found.size() >= count;
            },
            std::chrono::seconds(20));
        return found;
    }

    testing_support::ResourceServer service;

private:
    // Declared after `service` and therefore destroyed first, while the server that the variables
    // point to still exists.
    testing_support::ScopedEnv env_;
};

/// A migrated database, its state and route table.
class Routes {
public:
    Routes() {
        server_tests::test_home();
        // The state has to exist before the router, which is built from it.
        created_.emplace(db_.create());
        router_.emplace(server::build_router(created_->state));
    }
    server::Response post(const std::string& path, const std::string& body) {
        server::Headers headers{{"content-type", "application/json"}};
        return server_tests::call(*router_, "POST", path, std::move(headers), body);
    }
    server::Response get(const std::string& path) {
        return server_tests::call(*router_, "GET", path);
    }
    // Reads the row directly from the database instead of through a route. A key without a row
    // gives "<unset>".
    std::string stored(std::string_view key) {
        // The guard must live until the setting has been read, because the connection is borrowed
        // from it.
        auto guard = created_->state.app()->db.writer.lock();
        return database_migrations::get_setting(guard.conn(), key, "<unset>");
    }

private:
    server_tests::MigratedDb db_;
    // Optional, so that both can be built in the constructor body after the home directory is set.
    // Members die in reverse order: the router first, then the state, then the database.
    std::optional<server::CreatedState> created_;
    std::optional<server::Router> router_;
};

// Counts over the whole log, which other tests and earlier steps also write to. Callers therefore
// take a count beforehand and compare the difference.
std::size_t log_count(const std::string& line) {
    return server_tests::count_of(server_tests::log_text(), line);
}

TEST(OutboundGate, SendsOnlyFromTheDefaultPortOnProdOrBeta) {
    struct Case {
        std::string_view feed;
        std::uint16_t port;
        bool release;
        const char* skip; // nullptr: sent
    };
    // The first feed mentions beta.json only in its query, and the file in the path must decide.
    // The last two rows take a feed that passes and change just the port or the release flag, so
    // each shows one reason on its own.
    static const Case cases[] = {
        {"https://u.example/staging.json?beta.json", 3947, true, "staging channel"},
        {"https://u.example/beta.json", 3947, true, nullptr},
        {"https://u.example/latest.json", 3947, true, nullptr},
        {"https://u.example/private.json", 3947, true, "private channel"},
        {"https://u.example/latest.json", 4000, true, "isolated instance on port 4000"},
        {"https://u.example/latest.json", 3947, false, "debug build"},
    };
    for (const Case& c : cases) {
        const auto skip = server::gate(c.release, c.port, server::channel_of_endpoint(c.feed));
        if (c.skip) {
            // Must be an ASSERT, because the next line dereferences `skip`.
            ASSERT_TRUE(skip) << c.feed;
            EXPECT_EQ(skip->text(), c.skip);
        } else {
            // The streamed text is evaluated only when the expectation fails, which is when `skip`
            // holds a value.
            EXPECT_FALSE(skip) << c.feed << ": " << skip->text();
        }
    }
    EXPECT_EQ(server::user_agent(), "Wrenlo/1.1.0 (linux)");
}

TEST(OutboundGate, LanguageCodes) {
    struct Case {
        std::optional<std::string_view> tag;
        const char* code;
    };
    // Case, surrounding blanks and the region are ignored, so "FR-ca" gives "fr" and " de " gives
    // "de". A well-formed tag outside the supported set, such as "pt" or "nl", falls back to "en",
    // as do absent and malformed ones.
    static const Case cases[] = {{"FR-ca", "fr"}, {"pt", "en"},   {std::nullopt, "en"},
                                 {"ja-JP", "ja"}, {" de ", "de"}, {"nl", "en"},
                                 {"x", "en"},     {"", "en"},     {"é", "en"}};
    for (const Case& c : cases)
        EXPECT_EQ(server::language_code(c.tag), c.code) << c.tag.value_or("<absent>");
}

TEST(RatingSignal, OnlyTheKnownAnswersMakeASignal) {
    // Blanks around the answer are trimmed before it is matched, and the trimmed form is what gets
    // sent.
    const auto four = server::payload(" 4 ", "ja-JP");
    ASSERT_TRUE(four);
    EXPECT_EQ(four->rating, "4");
    // Compared as text, so the order of the keys is part of the expectation.
    EXPECT_EQ(four->body,
              R"({"ev":"app_rating","rating":"4","ver":"1.1.0","os":"linux","lang":"ja"})");
    for (std::string_view answer : {"1", "5", "later", "never"})
        EXPECT_TRUE(server::payload(answer, std::nullopt)) << answer;
    // The match is on the whole answer and is case-sensitive: "44" and "never!" begin with a known
    // answer, and "Later" differs from one only in its capital.
    for (std::string_view answer : {"6", "0", "Later", "", "44", "never!"})
        EXPECT_FALSE(server::payload(answer, std::nullopt)) << answer;
}

TEST(UsageStats, SwitchKeepsTheDeviceWhileOnAndForgetsItWhenOff) {
    Routes routes;
    // Gives an empty queue. Recording is then switched off again, so that the first POST is a real
    // change from off to on.
    Recording recording;
    (void)server::init_usage_stats("0", "");
    StatsService stats("staging"); // consent not sent: only the switch is looked at here
    // Taken before the first POST, so that the check further down counts only the signals of this
    // test.
    const auto skipped = log_count("[usage-stats] consent signal not sent: staging channel");
    auto on = routes.post("/usage-stats", R"({"enabled":true})");
    ASSERT_EQ(on.status, 200) << on.body;
    EXPECT_EQ(on.body, R"({"enabled":true})");
    const std::string first = routes.stored("usage_stats_device");
    // The shape of a version 4 UUID: 36 characters in groups of 8-4-4-4-12, which puts the version
    // digit at index 14, just after the second hyphen.
    EXPECT_EQ(first.size(), 36u);
    EXPECT_EQ(first[14], '4');
    EXPECT_EQ(routes.stored("usage_stats_enabled"), "1");
    // Switching on while already on keeps the device id. It also records no second event, which
    // the single entry in the batch below confirms.
    ASSERT_EQ(routes.post("/usage-stats", R"({"enabled":true})").status, 200);
    EXPECT_EQ(routes.stored("usage_stats_device"), first);
    const auto events = server::take_batch();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["ev"], "stats_enabled");
    EXPECT_EQ(events[0]["device"], first);
    EXPECT_EQ(events[0]["props"], json({{"channel", "direct"}}));
    EXPECT_EQ(routes.get("/usage-stats").body, R"({"enabled":true})");

    // Going through off discards the id, so the next switch-on has to create a new one.
    ASSERT_EQ(routes.post("/usage-stats", R"({"enabled":false})").status, 200);
    ASSERT_EQ(routes.post("/usage-stats", R"({"enabled":true})").status, 200);
    const std::string second = routes.stored("usage_stats_device");
    EXPECT_EQ(second.size(), 36u);
    EXPECT_NE(second, first);
    // Four accepted POSTs so far (on, on, off, on) give four skipped signals. The repeated "on"
    // counts too, although it changed nothing.
    EXPECT_EQ(log_count("[usage-stats] consent signal not sent: staging channel"), skipped + 4);

    // A body without `enabled`, or with one that is not a boolean, is refused with 422.
    EXPECT_EQ(routes.post("/usage-stats", R"({"lang":"en"})").status, 422);
    EXPECT_EQ(routes.post("/usage-stats", R"({"enabled":"yes"})").status, 422);
}

TEST(UsageStats, SwitchingOffEmptiesTheQueueAndSendsTheChoice) {
    Routes routes;
    Recording recording;
    StatsService stats;
    ASSERT_EQ(routes.post("/usage-stats", R"({"enabled":true,"lang":"FR-ca"})").status, 200);
    for (int i = 0; i < 5; ++i)
        server::track_usage("launch", json::object());
    auto off = routes.post("/usage-stats", R"({"enabled":false})");
    EXPECT_EQ(off.body, R"({"enabled":false})");
    // The five launch events were still waiting. They are discarded on switching off, not sent.
    EXPECT_EQ(server::queued(), 0u);
    EXPECT_EQ(routes.stored("usage_stats_device"), "");
    EXPECT_EQ(routes.stored("usage_stats_enabled"), "0");
    // While recording is off, tracking does nothing, so the queue stays empty.
    server::track_usage("launch", json::object());
    EXPECT_EQ(server::queued(), 0u);

    // The signals may arrive after the routes have answered, hence the wait.
    const auto sent = stats.wait_for("/growth/e", 2);
    ASSERT_EQ(sent.size(), 2u);
    // A set, because the order in which the two signals arrive is not part of the expectation.
    std::set<std::string> bodies;
    for (const auto& request : sent) {
        bodies.insert(request["body"].get<std::string>());
        EXPECT_EQ(request["method"], "POST");
        EXPECT_EQ(request["headers"]["user-agent"], "Wrenlo/1.1.0 (linux)");
        EXPECT_EQ(request["headers"]["content-type"], "application/json");
    }
    // The first POST carried "FR-ca", which is reduced to "fr". The second named no language and
    // so reports "en".
    EXPECT_EQ(
        bodies,
        (std::set<std::string>{
            R"({"choice":"no","ev":"app_usage_consent","lang":"en","os":"linux","ver":"1.1.0"})",
            R"({"choice":"yes","ev":"app_usage_consent","lang":"fr","os":"linux","ver":"1.1.0"})"}));
}

TEST(UsageStatsSender, SendsTheQueueInBatchesOfFifty) {
    Recording recording;
    StatsService stats;
    // The launch event takes position 0 and the loop adds 1 to 119, so each later event carries
    // its own position in the queue, 120 in all.
    server::track_usage("launch", json{{"first", true}});
    for (int i = 1; i < 120; ++i)
        server::track_usage("probe_event", json{{"i", i}});
    // A single tick empties the queue, in as many requests as it takes: 50 + 50 + 20.
    const server::Tick tick = server::flush_tick();
    EXPECT_EQ(tick.sent, 120u);
    EXPECT_TRUE(tick.launch_sent);
    const auto batches = stats.service.requests();
    ASSERT_EQ(batches.size(), 3u);
    // Runs on across the batches, so the checks below prove that no event is lost, repeated or
    // reordered at a batch boundary.
    int next = 0;
    for (std::size_t b = 0; b < batches.size(); ++b) {
        EXPECT_EQ(batches[b]["path"], "/growth/p");
        EXPECT_EQ(batches[b]["headers"]["user-agent"], "Wrenlo/1.1.0 (linux)");
        const json body = json::parse(batches[b]["body"].get<std::string>());
        ASSERT_EQ(body.size(), 1u);
        const auto& events = body["events"];
        ASSERT_EQ(events.size(), b < 2 ? 50u : 20u);
        for (const auto& event : events) {
            if (next == 0)
                EXPECT_EQ(event["ev"], "launch");
            else
                EXPECT_EQ(event["props"]["i"], next);
            ++next;
        }
    }
    EXPECT_EQ(server::flush_tick().sent, 0u); // an empty queue sends nothing
    EXPECT_EQ(stats.service.requests().size(), 3u);
}

TEST(UsageStatsSender, FailedBatchIsLostAndTheRestWaits) {
    Recording recording;
    StatsService stats;
    // Replaces the 204 answers set by the constructor.
    stats.service.set_routes({{"/growth/p", {{"status", 500}}}});
    for (int i = 0; i < 120; ++i)
        server::track_usage("probe_event", json::object());
    const auto before = log_count("[usage-stats] batch failed: status 500");
    const server::Tick tick = server::flush_tick();
    EXPECT_EQ(tick.sent, 0u);
    EXPECT_FALSE(tick.launch_sent);
    // The tick stops at the first failure. The two further batches that 120 events would need are
    // not tried.
    EXPECT_EQ(stats.service.requests().size(), 1u);
    // The failed batch of 50 was already taken from the queue and is not put back: 120 - 50 = 70.
    EXPECT_EQ(server::queued(), 70u);
    EXPECT_EQ(log_count("[usage-stats] batch failed: status 500"), before + 1);

    // A connection cut without an answer is a failure too.
    stats.service.set_routes({{"/growth/p", {{"mode", "drop"}}}});
    (void)server::flush_tick();
    // Again one batch is lost and the tick ends: 70 - 50 = 20.
    EXPECT_EQ(server::queued(), 20u);
}

// Unlike a failed request, which costs one batch, a closed gate discards the whole queue in one
// tick.
TEST(UsageStatsSender, ClosedGateDropsTheQueueWithOneLine) {
    struct Case {
        const char* channel;
        bool with_address;
        const char* line;
    };
    static const Case cases[] = {
        {"staging", true, "[usage-stats] 120 event(s) not sent: staging channel"},
        {"prod", false, "[usage-stats] 120 event(s) not sent: no statistics address"},
    };
    for (const Case& c : cases) {
        // Created anew for each case, so that both start with recording on and an empty queue.
        Recording recording;
        StatsService stats(c.channel, c.with_address);
        for (int i = 0; i < 120; ++i)
            server::track_usage("probe_event", json::object());
        const auto before = log_count(c.line);
        EXPECT_EQ(server::flush_tick().dropped, 120u);
        EXPECT_EQ(server::queued(), 0u);
        // One line covers all 120 events. A line per batch would raise the count by three.
        EXPECT_EQ(log_count(c.line), before + 1) << c.line;
        EXPECT_TRUE(stats.service.requests().empty());
    }
}

TEST(UsageStatsRoutes, PageRecordsOnlyTheInterestEvent) {
    Routes routes;
    Recording recording;
    const std::string z = R"({"ev":"interest_chosen","once":true,"props":{"where":"z"}})";
    (void)server::init_usage_stats("0", "");
    EXPECT_EQ(routes.post("/usage-stats/event", z).status, 204); // off: the key is not kept
    (void)server::init_usage_stats("1", "");
    // The same body as before. Had the refused attempt used up its `once` key, nothing would be
    // queued now.
    EXPECT_EQ(routes.post("/usage-stats/event", z).status, 204);
    // Taking the batch also empties the queue, so the counts below start from zero.
    ASSERT_EQ(server::take_batch().size(), 1u);
    // The page may report only `interest_chosen`. An event that the application records itself is
    // refused with 400 and queues nothing.
    auto launch = routes.post("/usage-stats/event", R"({"ev":"launch"})");
    EXPECT_EQ(launch.status, 400);
    EXPECT_EQ(launch.body, "");
    EXPECT_EQ(server::queued(), 0u);
    const std::string x = R"({"ev":"interest_chosen","once":true,"props":{"where":"x"}})";
    const std::string y = R"({"ev":"interest_chosen","once":true,"props":{"where":"y"}})";
    EXPECT_EQ(routes.post("/usage-stats/event", x).status, 204);
    // The repeat gets the same 204 as the first, but the queue does not grow.
    EXPECT_EQ(routes.post("/usage-stats/event", x).status, 204);
    EXPECT_EQ(server::queued(), 1u);
    // Same event name but other props, so `once` treats it as a different event and it is queued.
    EXPECT_EQ(routes.post("/usage-stats/event", y).status, 204);
    EXPECT_EQ(server::queued(), 2u);
    EXPECT_EQ(routes.post("/usage-stats/event", R"({"ev":"interest_chosen"})").status, 204);
    EXPECT_EQ(server::queued(), 3u);
    // A missing `ev` is a malformed body (422), while a name that is not allowed gives 400.
    EXPECT_EQ(routes.post("/usage-stats/event", R"({"props":{}})").status, 422);
}

TEST(RatingRoute, AnswersAtOnceAndSendsInTheBackground) {
    Routes routes;
    {
        StatsService stats;
        auto answer = routes.post("/review/rating", R"({"rating":" 4 ","lang":"ja-JP"})");
        EXPECT_EQ(answer.status, 204);
        EXPECT_EQ(answer.body, "");
        // The 204 says nothing about delivery, since the signal is sent in the background.
        const auto sent = stats.wait_for("/growth/e", 1);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0]["body"],
                  R"({"ev":"app_rating","rating":"4","ver":"1.1.0","os":"linux","lang":"ja"})");
        EXPECT_EQ(sent[0]["headers"]["user-agent"], "Wrenlo/1.1.0 (linux)");
        for (const char* body :
             {R"({"rating":"6"})", R"({"rating":"0"})", R"({"rating":"Later"})"}) {
            auto refused = routes.post("/review/rating", body);
            EXPECT_EQ(refused.status, 400) << body;
            EXPECT_EQ(refused.body, "") << body;
        }
        // A number instead of a string fails on the type, hence 422 and not the 400 of an unknown
        // answer.
        EXPECT_EQ(routes.post("/review/rating", R"({"rating":5})").status, 422);
    }
    {
        StatsService failing;
        failing.service.set_routes({{"/growth/e", {{"status", 500}}}});
        const std::string line = "[rating-signal] never failed: status 500";
        const auto before = log_count(line);
        // The page still gets 204 when the service answers 500. The failure shows only in the log.
        EXPECT_EQ(routes.post("/review/rating", R"({"rating":"never"})").status, 204);
        // The line is written by the background send, so it may appear some time after the answer.
        testing_support::wait_until([&] { return log_count(line) != before; },
                                    std::chrono::seconds(20));
        EXPECT_EQ(log_count(line), before + 1);
    }
    StatsService staging("staging");
    const auto before = log_count("[rating-signal] 4 not sent: staging channel");
    EXPECT_EQ(routes.post("/review/rating", R"({"rating":"4"})").status, 204);
    // No wait is needed here: the gate is checked and the line logged before the route answers.
    EXPECT_EQ(log_count("[rating-signal] 4 not sent: staging channel"), before + 1);
    EXPECT_TRUE(staging.service.requests().empty());
}

TEST(UsageStatsSender, LaunchMarkIsWrittenOnceTheLaunchEventIsSent) {
    // Recording is switched on through the stored setting here, so only the switching off is
    // needed. Declared first, it runs last, after the state and the database are gone.
    const OffAfter off;
    server_tests::test_home();
    server_tests::MigratedDb db;
    // Stored before `create()`, so that the state finds it when it is built.
    db.set("usage_stats_enabled", "1");
    StatsService stats("prod", false); // the address comes from the stored "stats_url"
    db.set("stats_url", stats.service.root());
    auto created = db.create();
    // A reference into `created.state`, which therefore has to stay alive as long as the hooks are
    // used.
    const server::DatabaseHooks& hooks = created.state.hooks();
    hooks.record_launch();
    // Recording the launch only queues the event. The mark must wait until the event has really
    // been sent.
    EXPECT_EQ(*hooks.get_setting("usage_stats_launched", "<unset>"), "<unset>");
    server::spawn_flusher(created.state); // its first tick runs at once
    const auto sent = stats.wait_for("/growth/p", 1);
    ASSERT_EQ(sent.size(), 1u);
    const json events = json::parse(sent[0]["body"].get<std::string>())["events"];
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["ev"], "launch");
    // `first` is true because this fresh database holds no launch mark yet.
    EXPECT_EQ(events[0]["props"]["first"], true);
    // The mark is written after the service has answered, so seeing the request arrive is not
    // enough and the setting is polled.
    testing_support::wait_until(
        [&] { return *hooks.get_setting("usage_stats_launched", "0") == "1"; },
        std::chrono::seconds(20));
    EXPECT_EQ(*hooks.get_setting("usage_stats_launched", "0"), "1");
}

} // namespace usage_stats_test
