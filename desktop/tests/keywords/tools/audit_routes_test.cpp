// The keyword audit over the real loopback server with the fake plug-in: start, the plug-in's
// batches, the report; the start's clock-dependent answers on a test clock.
#include "desktop/keywords/audit_routes.hpp"

#include "desktop/server/app_state.hpp"
#include "desktop/server/serve.hpp"
#include "desktop/tests/metadata/metadata_fixture.hpp"
#include "desktop/tests/server/fake_plugin.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/server/served_store.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace audit_routes_test {

using json = nlohmann::json;

/// The metadata test state with the keyword taxonomy, served on a free port.
class AuditServer {
public:
    // The state is complete before the server starts on it. A failed start is recorded as a test
    // failure and leaves server_ null, which the destructor allows for.
    AuditServer() : fixture_(true) {
        auto started = served_store::start_on_free_port(fixture_.state());
        EXPECT_TRUE(started) << started.error().message;
        if (started) server_ = std::move(*started);
    }
    ~AuditServer() {
        if (server_) server_->stop();
    }

    server::ServerState& state() { return fixture_.state(); }
    server::AppState& app() { return *fixture_.state().app(); }
    // A new plug-in client for each call. What lasts between calls, such as the open catalog and
    // the queued actions, is held by the server's state.
    fake_plugin::FakePlugin plugin() const { return fake_plugin::FakePlugin(server_->port()); }

    /// A photo of `catalog` with one detection validated as `species`, its keywords written or not.
    void add_validated(const std::string& lr_id, const std::string& species, bool written = true,
                       const std::string& catalog = "Main") {
        // A known photo is reused, so a second call with the same id adds a detection to it;
        // `catalog` then has no effect. A new photo is created in `catalog`.
        auto rows = fixture_.sql("SELECT id FROM images WHERE lr_id = ?", {lr_id});
        const std::int64_t image = rows.row_count() ? rows.get_int64(0, 0).value_or(0)
                                                    : fixture_.add_photo(lr_id, catalog);
        fixture_.sql("INSERT INTO detections (image_id, validated_species, keywords_written) "
                     "VALUES (?, ?, ?)",
                     {image, species, written});
    }
    void add_photo(const std::string& lr_id, const std::string& catalog = "Main") {
        fixture_.add_photo(lr_id, catalog);
    }
    db::QueryResult sql(std::string_view text) { return fixture_.sql(text); }

    /// POST of a JSON body with the plug-in's token; the status and parsed body.
    std::pair<int, json> post(const std::string& target, const json& body) const {
        // An answer that is not JSON becomes a discarded value instead of an exception, so the
        // caller can still check the status.
        auto answer = plugin().post(target, "application/json", body.dump());
        return {answer.status, json::parse(answer.body, nullptr, false)};
    }
    json start(const json& body = json::object(), int status = 200) const {
        auto [got, answer] = post("/audit/counts/start", body);
        EXPECT_EQ(got, status) << answer.dump();
        return answer;
    }
    // Expects 200 even for a batch that is turned down: a stale audit id is told by "ok" false in
    // the body.
    json report(const json& batch) const {
        auto [status, answer] = post("/lr-audit/report", batch);
        EXPECT_EQ(status, 200) << answer.dump();
        return answer;
    }
    json counts() const {
        auto answer = plugin().get("/audit/counts");
        EXPECT_EQ(answer.status, 200);
        return json::parse(answer.body, nullptr, false);
    }
    /// The actions the plug-in collects now.
    json actions() const {
        // Collecting empties the queue, so a later call sees only what was queued since. Tests
        // rely on this when they read the first action after a new start.
        auto answer = plugin().poll(false);
        EXPECT_EQ(answer.status, 200);
        return json::parse(answer.body, nullptr, false).value("actions", json::array());
    }

private:
    // Declared before the server so that it is destroyed after it; the server uses this state
    // until it is gone.
    metadata_tests::MetadataState fixture_;
    std::unique_ptr<server::HttpServer> server_;
};

/// A JSON array of texts (braces alone would read a pair of texts as an object).
json texts(std::initializer_list<const char*> items) {
    json out = json::array();
    for (const char* item : items)
        out.push_back(item);
    return out;
}

/// The "hits" of a batch: [photo, keyword] pairs.
json hits(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    json out = json::array();
    for (const auto& [photo, keyword] : pairs)
        out.push_back(json::array({photo, keyword}));
    return out;
}

/// An audit start as the route hands it over, on `now`.
server::Response start_at(server::ServerState& state, std::uint64_t now,
                          const std::string& body = "{}") {
    // The handler is called directly and not over HTTP, because only then can the test pass its
    // own clock. The request is therefore filled in by hand, with the JSON content type.
    server::Request request;
    request.method = "POST";
    request.path = request.target = "/audit/counts/start";
    request.headers = {{"content-type", "application/json"}};
    request.body = body;
    auto answer = server::handle_audit_start_at(state, request, [now] { return now; });
    EXPECT_TRUE(answer.has_value());
    // An empty answer has already been recorded as a failure; the default response keeps it from
    // being dereferenced.
    return answer ? std::move(*answer) : server::Response{};
}

TEST(KeywordAudit, NothingWithoutThePlugin) {
    AuditServer server;
    EXPECT_EQ(server.counts(), json::parse(R"({"done":false,"never_run":true})"));
    // There is something to audit, so the refusal below can only come from the missing plug-in.
    server.add_validated("P1", "Parus major");

    EXPECT_EQ(server.start(json::object(), 409),
              json::parse(R"({"ok":false,"error":"lr_not_connected"})"));
    EXPECT_EQ(server.actions(), json::array());
    // The refused start left no audit behind.
    EXPECT_EQ(server.counts().value("never_run", false), true);
    EXPECT_EQ(server.report({{"audit_id", "audit-1"}, {"done", true}}),
              json::parse(R"({"ok":false,"error":"stale_or_unknown_audit"})"));

    // Bodies of the wrong shape are refused before anything is read.
    EXPECT_EQ(server.post("/audit/counts/start", {{"species", 3}}).first, 422);
    // In order: a report without its audit id, a hit that is one text instead of a photo and
    // keyword pair, and a negative count.
    EXPECT_EQ(server.post("/lr-audit/report", {{"uuids", json::array()}}).first, 422);
    EXPECT_EQ(
        server.post("/lr-audit/report", {{"audit_id", "a"}, {"hits", json::array({texts({"P1"})})}})
            .first,
        422);
    EXPECT_EQ(server.post("/lr-audit/report", {{"audit_id", "a"}, {"scanned", -1}}).first, 422);
}

TEST(KeywordAudit, StartAsksEachSpeciesKeyAndLeaf) {
    AuditServer server;
    // P1 and P2 become one species, since the brackets and outer spaces are removed. P3 to P6 each
    // miss one condition: written keywords, the open catalog, a species name, or a detection at
    // all.
    server.add_validated("P1", "Parus major (Great Tit)");
    server.add_validated("P2", " Parus major ");
    server.add_validated("P3", "Canis lupus", false);         // keywords not written
    server.add_validated("P4", "Canis lupus", true, "Other"); // another catalog
    server.add_validated("P5", "");
    server.add_photo("P6");
    // Tells the server both that the plug-in is alive and that "Main" is the open catalog, which
    // limits the audit to that catalog.
    ASSERT_EQ(server.plugin().heartbeat("Main").status, 200);

    const json started = server.start();
    EXPECT_EQ(started.value("ok", false), true) << started.dump();
    EXPECT_EQ(started.value("species", -1), 1);
    EXPECT_EQ(started.value("catalog", ""), "Main");
    const std::string id = started.value("id", "");
    ASSERT_TRUE(id.starts_with("audit-")) << id;
    // The digits after the six characters of "audit-" are the start time in Unix seconds, so they
    // must be a present-day value.
    EXPECT_GT(std::stoull(id.substr(6)), 1'700'000'000u);

    const json actions = server.actions();
    ASSERT_EQ(actions.size(), 1u) << actions.dump();
    // One species asks for two keywords, its scientific key first and then its common name,
    // because a photo may carry either.
    EXPECT_EQ(actions[0], (json{{"type", "audit_keywords"},
                                {"audit_id", id},
                                {"keywords", texts({"Parus major", "Great Tit"})}}));

    const json report = server.counts();
    // All photos of the catalog count here, audited or not. P4 is left out because it belongs to
    // "Other".
    EXPECT_EQ(report["photos"]["knownToWrenlo"], 5) << "P1, P2, P3, P5 and P6 of Main";
    EXPECT_EQ(report["counts"], json::parse(R"([{"species":"Parus major","wrenlo":2,"lr":0}])"));
    // Until the plug-in reports, every expected photo reads as missing from Lightroom.
    EXPECT_EQ(report["divergent"][0]["only_wrenlo"], json::parse(R"(["P1","P2"])"));
    // Null and not an empty list: before a batch has come in, nothing is known about Lightroom's
    // photos.
    EXPECT_TRUE(report["photos"]["unknownToWrenlo"].is_null());

    // One species named: only its key; a species that matches nothing still starts an audit.
    server.app().lr_open_catalog.set(std::nullopt);
    // P4 makes the count 1, now that no catalog limits the search; P3 has the same species, but
    // its keywords were not written.
    const json wolves = server.start({{"species", "Canis lupus"}});
    EXPECT_EQ(wolves.value("species", -1), 1);
    EXPECT_EQ(wolves.value("catalog", "?"), "") << "no open catalog: every catalog";
    // The stored label is only "Canis lupus", so the second keyword does not come from the label.
    EXPECT_EQ(server.actions()[0]["keywords"], json::parse(R"(["Canis lupus","Gray Wolf"])"));
    EXPECT_EQ(server.counts()["photos"]["knownToWrenlo"], 6);
    // The name must match the whole key: "Parus" does not select "Parus major". The audit still
    // starts and queues an action with no keywords, so the photo lists can be compared.
    const json none = server.start({{"species", "Parus"}});
    EXPECT_EQ(none.value("species", -1), 0);
    EXPECT_EQ(server.actions()[0]["keywords"], json::array());
}

TEST(KeywordAudit, BatchesFoldIntoTheReport) {
    AuditServer server;
    // The expected side is P1 and P2 for the tit and P3 for the wolf. X9 in the batches is a photo
    // that the store does not have.
    server.add_validated("P1", "Parus major (Great Tit)");
    server.add_validated("P2", "Parus major");
    server.add_validated("P3", "Canis lupus");
    ASSERT_EQ(server.plugin().heartbeat("Main").status, 200);
    const std::string id = server.start().value("id", "");

    struct Batch {
        json body;
        json answer;
    };
    // The order matters, because each batch adds to the same audit. The scanned count goes 100,
    // stays 100 when 40 arrives, then 5000. The hit for "Not asked" belongs to no requested
    // keyword and is left out. A null "failed" is not a failure.
    const Batch batches[] = {
        {{{"audit_id", id},
          {"uuids", texts({"P1", "X9"})},
          {"hits", hits({{"P1", "Parus major"}, {"X9", "Great Tit"}, {"P1", "Not asked"}})},
          {"scanned", 100},
          {"total", 5000}},
         {{"ok", true}, {"scanned", 100}, {"total", 5000}, {"done", false}}},
        // A smaller count and a total of 0 keep what is stored; the same photo through the
        // species' other keyword counts once.
        {{{"audit_id", id},
          {"uuids", texts({"P2", "P3"})},
          {"hits", hits({{"P2", "Great Tit"}, {"P1", "Great Tit"}, {"P3", "Canis lupus"}})},
          {"scanned", 40},
          {"total", 0},
          {"failed", nullptr}},
         {{"ok", true}, {"scanned", 100}, {"total", 5000}, {"done", false}}},
        {{{"audit_id", id}, {"scanned", 5000}, {"done", true}},
         {{"ok", true}, {"scanned", 5000}, {"total", 5000}, {"done", true}}},
        // A batch after the end is still folded in; nothing sets done back.
        {{{"audit_id", id}, {"uuids", texts({"P2"})}, {"done", false}},
         {{"ok", true}, {"scanned", 5000}, {"total", 5000}, {"done", true}}},
    };
    for (const Batch& batch : batches)
        EXPECT_EQ(server.report(batch.body), batch.answer) << batch.body.dump();

    const json report = server.counts();
    EXPECT_EQ(report["id"], id);
    EXPECT_EQ(report["done"], true);
    EXPECT_TRUE(report["failed"].is_null());
    EXPECT_EQ(report["speciesChecked"], 2);
    EXPECT_EQ(report["speciesDivergent"], 1);
    // The tit has three photos in Lightroom: P1, P2 and X9. P1 was hit through both keywords and
    // counts once; adding up the hits would give four.
    EXPECT_EQ(report["counts"], json::parse(R"([{"species":"Canis lupus","wrenlo":1,"lr":1},
                              {"species":"Parus major","wrenlo":2,"lr":3}])"));
    // The wolf agrees on both sides and is not listed. X9 stands in both Lightroom lists because
    // it lacks the detection and is also unknown to the store.
    EXPECT_EQ(report["divergent"],
              json::parse(R"([{"species":"Parus major","wrenlo":2,"lr":3,"only_wrenlo":[],
                               "only_lr":["X9"],"only_lr_unknown_to_wrenlo":["X9"]}])"));
    // P1, X9, P2 and P3 make four, although P2 was sent twice. The number comes from the ids
    // received, not from the total of 5000 that the plug-in reported.
    EXPECT_EQ(report["photos"],
              json::parse(R"({"inLightroom":4,"knownToWrenlo":3,"unknownToWrenloCount":1,
                              "unknownToWrenlo":["X9"],"missingFromLightroomCount":0,
                              "missingFromLightroom":[]})"));
}

TEST(KeywordAudit, FailedScanEndsTheAudit) {
    AuditServer server;
    server.add_validated("P1", "Parus major");
    ASSERT_EQ(server.plugin().heartbeat("Main").status, 200);
    const std::string id = server.start().value("id", "");
    // The batch does not send "done": a failure text alone ends the audit.
    EXPECT_EQ(server.report({{"audit_id", id}, {"failed", "catalog locked"}}).value("done", false),
              true);
    const json report = server.counts();
    EXPECT_EQ(report["failed"], "catalog locked");
    // No photo ids arrived before the failure, so P1 is listed as missing. The list has to be read
    // together with "failed".
    EXPECT_EQ(report["photos"]["missingFromLightroom"], json::parse(R"(["P1"])"));
}

TEST(KeywordAudit, UnknownPhotosAreCountedAndListedUpTo200) {
    AuditServer server;
    // A photo without a detection: the audit has no species to ask for and still compares the
    // photos.
    server.add_photo("K1");
    ASSERT_EQ(server.plugin().heartbeat("Main").status, 200);
    const std::string id = server.start().value("id", "");
    json uuids = json::array();
    // Sent from U249 down to U000. The expected list starts at U000, so it must be sorted before
    // it is cut to 200. Three digits make text order and number order the same.
    for (int i = 249; i >= 0; --i)
        uuids.push_back(fmt::format("U{:03}", i));
    server.report({{"audit_id", id}, {"uuids", uuids}, {"done", true}});

    const json photos = server.counts()["photos"];
    EXPECT_EQ(photos["inLightroom"], 250);
    // The count is taken before the cut and stays at 250.
    EXPECT_EQ(photos["unknownToWrenloCount"], 250);
    ASSERT_EQ(photos["unknownToWrenlo"].size(), 200u);
    EXPECT_EQ(photos["unknownToWrenlo"][0], "U000");
    EXPECT_EQ(photos["unknownToWrenlo"][199], "U199");
    EXPECT_EQ(photos["missingFromLightroomCount"], 1);
    EXPECT_EQ(photos["missingFromLightroom"], json::parse(R"(["K1"])"));
}

TEST(KeywordAudit, IdsAndLivenessFollowTheClock) {
    AuditServer server;
    server.add_validated("P1", "Parus major");
    // A fixed time in seconds, set directly as the plug-in's last sign of life, so the limits
    // below can be tested to the second.
    constexpr std::uint64_t heard = 2'000'000'000;
    server.app().lr_last_seen.set(static_cast<std::int64_t>(heard));
    server.app().lr_open_catalog.set("Main");

    // 29 seconds of silence are still accepted and 30 are not.
    server::Response first = start_at(server.state(), heard + 29);
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(json::parse(first.body)["id"], "audit-2000000029");
    // The id and the start time come from the same clock value.
    EXPECT_EQ(server.counts()["startedAt"], heard + 29);

    // Thirty seconds of silence: refused, the previous audit stays.
    server::Response silent = start_at(server.state(), heard + 30);
    EXPECT_EQ(silent.status, 409);
    EXPECT_EQ(json::parse(silent.body), json::parse(R"({"ok":false,"error":"lr_not_connected"})"));
    EXPECT_EQ(server.counts()["id"], "audit-2000000029");

    // A new start discards the first audit: its batches are stale and change nothing.
    ASSERT_EQ(start_at(server.state(), heard + 5).status, 200);
    // The replacement began at +5, earlier on the clock than the discarded audit's +29. What
    // counts is the order of the starts, not their times.
    EXPECT_EQ(
        server.report({{"audit_id", "audit-2000000029"}, {"uuids", texts({"P1"})}, {"done", true}}),
        json::parse(R"({"ok":false,"error":"stale_or_unknown_audit"})"));
    const json report = server.counts();
    EXPECT_EQ(report["id"], "audit-2000000005");
    EXPECT_EQ(report["done"], false);
    // P1 from the stale batch was not added to the new audit.
    EXPECT_EQ(report["photos"]["inLightroom"], 0);
    EXPECT_EQ(server.actions().size(), 2u) << "one action per successful start";

    // Two more starts in that same second: each its own id, the replaced one's batches stale.
    ASSERT_EQ(start_at(server.state(), heard + 5).status, 200);
    // The second within one id is already used, so a number is appended. The next start counts on
    // to "-2" and does not lengthen "-1".
    EXPECT_EQ(server.counts()["id"], "audit-2000000005-1");
    EXPECT_EQ(server.report({{"audit_id", "audit-2000000005"}, {"uuids", texts({"P1"})}}),
              json::parse(R"({"ok":false,"error":"stale_or_unknown_audit"})"));
    ASSERT_EQ(start_at(server.state(), heard + 5).status, 200);
    EXPECT_EQ(server.counts()["id"], "audit-2000000005-2");
}

TEST(KeywordAudit, UnreadableDetectionsAnswer500) {
    AuditServer server;
    server.add_validated("P1", "Parus major");
    server.app().lr_last_seen.set(static_cast<std::int64_t>(server::unix_seconds_now()));
    // Read after the last sign of life was set, so the plug-in counts as just heard. One audit is
    // then stored and its action collected, which gives the failing starts a known state to leave
    // unchanged.
    const std::uint64_t now = server::unix_seconds_now();
    ASSERT_EQ(start_at(server.state(), now).status, 200);
    (void)server.actions();

    struct Case {
        const char* what;
        const char* view;
        const char* message_part;
    };
    // A temporary view shadows the table on the writer's connection only.
    server.sql("CREATE TEMP TABLE detections_kept AS SELECT * FROM detections");
    // The first view lacks the columns the query names, so the statement cannot be prepared. The
    // second has them and fails only while rows are read, because error() stands behind a
    // condition on id; P1's detection supplies the row. It reads from the copied table, since the
    // view itself takes the name "detections".
    static const Case cases[] = {
        {"not preparable", "CREATE TEMP VIEW detections AS SELECT 1 AS x", "Binder Error"},
        {"failing to run",
         "CREATE TEMP VIEW detections AS SELECT id, image_id, candidates, keywords_written, "
         "CASE WHEN id IS NOT NULL THEN error('detections unreadable') ELSE validated_species "
         "END AS validated_species FROM detections_kept",
         "detections unreadable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.sql(c.view);
        testing::internal::CaptureStderr();
        // One second later than the stored audit, so a wrongly stored one would show up with a
        // different id.
        server::Response answer = start_at(server.state(), now + 1);
        const std::string log = testing::internal::GetCapturedStderr();
        // Dropped before the checks, so the real table is visible again and the next case can
        // create a view of the same name.
        server.sql("DROP VIEW temp.detections");
        EXPECT_EQ(answer.status, 500);
        // The database's text is in the log only; the page gets the route's sentence.
        EXPECT_EQ(answer.body, R"({"error":"the keyword audit could not be read","ok":false})");
        EXPECT_NE(log.find("[wrenlo] the keyword audit could not be read: "), std::string::npos)
            << log;
        EXPECT_NE(log.find(c.message_part), std::string::npos) << log;
        EXPECT_EQ(server.counts()["id"], "audit-" + std::to_string(now)) << "nothing stored";
        // The queue was emptied before the loop, so an action found here could only come from the
        // failed start.
        EXPECT_EQ(server.actions(), json::array()) << "nothing queued";
    }
}

} // namespace audit_routes_test
