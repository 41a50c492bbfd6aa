// The sync banner's routes over parked keyword ops, the keyword debug routes and the keyword
// import route, called through the route table over a full state.
#include "desktop/lightroom/reported_facts.hpp"
#include "desktop/keywords/lr_keyword_import_routes.hpp"
#include "desktop/keywords/pending_keywords.hpp"

#include "desktop/server/app_state.hpp"
#include "desktop/keywords/flush_planners.hpp"
#include "desktop/server/routes.hpp"
#include "desktop/tests/keywords/routing/queued_actions.hpp"
#include "desktop/tests/metadata/metadata_fixture.hpp"
#include "desktop/tests/server/server_test_support.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <stdexcept>

namespace pending_keywords_test {

using json = nlohmann::json;
using server::LiveMark;
using server::ParkedFate;

struct Banner : metadata_tests::MetadataState {
    server::Router router = server::build_router(state());

    server::Response post(const std::string& path, const std::string& body) {
        return server_tests::call(router, "POST", path,
                                  {{"authorization", server_tests::bearer()},
                                   {"content-type", "application/json"}},
                                  body);
    }
    server::Response get(const std::string& path) {
        return server_tests::call(router, "GET", path, {{"authorization", server_tests::bearer()}});
    }
    std::int64_t park(const std::string& lr_id, const std::string& catalog, const std::string& op,
                      const json& keywords) {
        auto row = sql("INSERT INTO pending_keywords (lr_id, catalog, op, keywords) VALUES (?, ?, ?, ?) "
                       "RETURNING id",
                       {lr_id, catalog, op, keywords.dump()});
        return row.get_int64(0, 0).value_or(0);
    }
    void mark(const std::string& lr_id, const std::string& catalog, const std::string& op,
              const json& keywords) {
        sql("INSERT INTO keyword_live_marks (seq, lr_id, catalog, op, keywords) VALUES "
            "(nextval('pending_keywords_id_seq'), ?, ?, ?, ?)",
            {lr_id, catalog, op, keywords.dump()});
    }
    std::vector<json> queued() { return keyword_routing_tests::queued_actions(state()); }
    std::int64_t count(const std::string& query) { return sql(query).get_int64(0, 0).value_or(-1); }
};

json body_of(const server::Response& response) {
    return json::parse(response.body, nullptr, false);
}

TEST(ParkedFate, LaterLiveMarksDecideWhatIsReplayed) {
    struct Case {
        const char* name;
        std::string op;
        std::vector<std::string> keywords;
        std::vector<LiveMark> marks;
        std::size_t verdict; ///< index: Replay, Trim, Replan, Skip
        std::vector<std::string> trimmed;
    };
    const Case cases[] = {
        {"no marks", "remove", {"A", "B"}, {}, 0, {}},
        {"only earlier or equal marks", "remove", {"A", "B"}, {{5, "write", {"A", "B"}}, {10, "rewrite", {}}}, 0, {}},
        {"later write takes B", "remove", {"A", "B"}, {{11, "write", {"R", "B"}}}, 1, {"A"}},
        {"later ops take both", "remove", {"A", "B"}, {{11, "write", {"A"}}, {12, "write", {"B"}}}, 3, {}},
        {"later ops take none", "remove", {"A", "B"}, {{11, "write", {"C"}}}, 0, {}},
        {"later rewrite skips a write", "write", {"R", "A"}, {{11, "rewrite", {}}}, 3, {}},
        {"write whose leaf was sent later", "write", {"R", "Aves", "Heron"}, {{12, "remove", {"R", "Aves", "Heron"}}}, 3, {}},
        {"write sharing only higher ranks", "write", {"R", "Aves", "Heron"}, {{12, "write", {"R", "Aves", "Egret"}}}, 0, {}},
        {"rewrite after a later write is planned afresh", "rewrite", {}, {{12, "write", {"X"}}}, 2, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ParkedFate fate = server::parked_fate(10, c.op, c.keywords, c.marks);
        EXPECT_EQ(fate.verdict.index(), c.verdict);
        if (const auto* trim = std::get_if<ParkedFate::Trim>(&fate.verdict)) {
            EXPECT_EQ(trim->keywords, c.trimmed);
        }
    }
}

TEST(UnparkRoot, MarkerSplitOff) {
    using Split = std::pair<std::optional<std::string>, std::vector<std::string>>;
    EXPECT_EQ(server::unpark_root({"\x1froot:Old", "A"}), (Split{"Old", {"A"}}));
    EXPECT_EQ(server::unpark_root({"\x1froot:", "A"}), (Split{"", {"A"}}));
    EXPECT_EQ(server::unpark_root({"root:Old", "A"}), (Split{std::nullopt, {"root:Old", "A"}}));
    EXPECT_EQ(server::unpark_root({}), (Split{std::nullopt, {}}));
}

TEST(PendingKeywordsFlush, ReplaysTrimsAndSkipsByLiveMarks) {
    Banner banner;
    server::install_lr_fields_planner({}); // the served routes install one; this case has none
    EXPECT_EQ(banner.get("/pending-keywords/flush-status").body, "null");

    banner.park("p1", "A", "remove", {"\x1froot:Old", "A", "B"});
    banner.mark("p1", "A", "write", {"R", "B"});
    const auto p2_first = banner.park("p2", "A", "write", {"R", "X"});
    banner.park("p2", "A", "remove", {"R", "Y"});
    banner.mark("p2", "A", "rewrite", json::array());
    banner.park("p3", "A", "write", {"R", "Z"});
    banner.park("p3", "A", "remove", json{"R", "W"});
    banner.park("p4", "A", "write", json::array()); // nothing to write: removed, not counted
    banner.park("p5", "A", "fields", json::array()); // no planner: stays
    banner.park("p6", "a", "write", {"R", "Q"});      // another catalog (case differs)
    ASSERT_GT(p2_first, 0);

    auto answer = banner.post("/pending-keywords/flush", R"({"catalog":"A"})");
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(body_of(answer), (json{{"ok", true}, {"ops", 3}, {"photos", 2}, {"superseded", 2}}));
    EXPECT_EQ(banner.queued(),
              (std::vector<json>{
                  {{"type", "remove_keywords"}, {"lr_id", "p1"}, {"keywords", {"A"}}, {"root", "Old"}},
                  {{"type", "write_keywords"}, {"lr_id", "p3"}, {"keywords", {"R", "Z"}}},
                  {{"type", "remove_keywords"},
                   {"lr_id", "p3"},
                   {"keywords", {"R", "W"}},
                   {"root", "Wrenlo Tree Of Life"}}}));
    EXPECT_EQ(banner.count("SELECT COUNT(*) FROM pending_keywords"), 2);
    EXPECT_EQ(banner.count("SELECT COUNT(*) FROM pending_keywords WHERE op = 'fields'"), 1);
    EXPECT_EQ(banner.count("SELECT COUNT(*) FROM keyword_live_marks"), 0);

    auto status = body_of(banner.get("/pending-keywords/flush-status"));
    EXPECT_EQ(status, (json{{"catalog", "A"}, {"confirmed", 0}, {"missing", 0}, {"parked", 0},
                            {"replayed", 3}, {"settled", false}}));
    auto outstanding = banner.state().app()->keyword_deliveries.with(
        [](const server::KeywordDeliveries& d) { return d.flush->outstanding; });
    EXPECT_EQ(outstanding, (std::map<std::string, std::uint64_t>{{"p1", 1}, {"p3", 2}}));

    // The plug-in collects the replayed actions and confirms them: the tally settles.
    auto poll = banner.get("/pending-actions?ack=1&wait=0");
    ASSERT_EQ(poll.status, 200) << poll.body;
    const json polled = body_of(poll);
    json ids = json::array();
    for (const auto& action : polled["actions"]) ids.push_back(action["ack_id"]);
    ASSERT_EQ(ids.size(), 3u) << poll.body;
    auto ack = banner.post("/pending-actions/ack", json{{"ids", ids}, {"catalog", "A"}}.dump());
    ASSERT_EQ(ack.status, 200) << ack.body;
    status = body_of(banner.get("/pending-keywords/flush-status"));
    EXPECT_EQ(status["confirmed"], 3);
    EXPECT_EQ(status["settled"], true);

    // A flush of a catalog without rows answers zeros and leaves a settled tally.
    EXPECT_EQ(body_of(banner.post("/pending-keywords/flush", R"({"catalog":"None"})")),
              (json{{"ok", true}, {"ops", 0}, {"photos", 0}, {"superseded", 0}}));
    EXPECT_EQ(body_of(banner.get("/pending-keywords/flush-status"))["settled"], true);
}

TEST(PendingKeywordsFlush, InstalledPlannerReplaysFieldRows) {
    Banner banner;
    banner.park("p1", "A", "fields", json::array());
    banner.park("p2", "A", "fields", json::array());
    server::install_lr_fields_planner(
        [](const server::ServerState&, std::string_view lr_id) -> std::optional<server::PendingAction> {
            if (lr_id == "p2") return std::nullopt;
            server::PendingAction::WriteFields fields;
            fields.lr_id = std::string(lr_id);
            fields.title = "Heron";
            return server::PendingAction(fields);
        });
    auto answer = body_of(banner.post("/pending-keywords/flush", R"({"catalog":"A"})"));
    server::install_lr_fields_planner({});
    EXPECT_EQ(answer, (json{{"ok", true}, {"ops", 1}, {"photos", 1}, {"superseded", 1}}));
    ASSERT_EQ(banner.queued().size(), 1u);
    EXPECT_EQ(banner.queued()[0]["type"], "write_fields");
    EXPECT_EQ(banner.count("SELECT COUNT(*) FROM pending_keywords"), 0);
}

TEST(PendingKeywordsFlush, BodiesThatDoNotReadAreRefused) {
    Banner banner;
    EXPECT_EQ(banner.post("/pending-keywords/flush", "{}").status, 422);
    EXPECT_EQ(banner.post("/pending-keywords/flush", R"({"catalog": 3})").status, 422);
    EXPECT_EQ(banner.post("/pending-keywords/flush", "{").status, 400);
}

TEST(PendingKeywordsListing, CatalogsAscendingWithPathAndReachability) {
    Banner banner;
    EXPECT_EQ(body_of(banner.get("/pending-keywords")),
              (json{{"catalogs", json::array()}, {"totalOps", 0}, {"totalPhotos", 0}}));
    const auto present = banner.dir() / "B.lrcat";
    testing_support::write_file(present, "x");
    banner.sql("INSERT INTO catalogs (name, kind, path) VALUES ('B', 'lightroom', ?), ('A', 'lightroom', NULL)",
               {present.string()});
    banner.park("p1", "B", "write", {"R", "X"});
    banner.park("p1", "B", "remove", {"R", "Y"});
    banner.park("p2", "B", "write", {"R", "X"});
    banner.park("p1", "A", "write", {"R", "X"});
    banner.park("p9", "Gone", "write", {"R", "X"});
    auto listing = body_of(banner.get("/pending-keywords"));
    EXPECT_EQ(listing,
              (json{{"catalogs",
                     {{{"name", "A"}, {"ops", 1}, {"path", nullptr}, {"photos", 1}, {"reachable", false}},
                      {{"name", "B"}, {"ops", 3}, {"path", present.string()}, {"photos", 2}, {"reachable", true}},
                      {{"name", "Gone"}, {"ops", 1}, {"path", nullptr}, {"photos", 1}, {"reachable", false}}}},
                    {"totalOps", 5},
                    {"totalPhotos", 4}}));
}

TEST(PendingKeywordsClear, OneCatalogOrAll) {
    Banner banner;
    banner.park("p1", "O'Hara", "write", {"R", "X"});
    banner.park("p2", "O'Hara", "write", {"R", "X"});
    banner.park("p1", "B", "write", {"R", "X"});
    banner.mark("p1", "O'Hara", "write", {"R", "Y"});
    banner.mark("p1", "B", "write", {"R", "Y"});

    auto one = banner.post("/pending-keywords/clear", R"({"catalog":"O'Hara"})");
    ASSERT_EQ(one.status, 200) << one.body;
    EXPECT_EQ(body_of(one), (json{{"deleted", 2}, {"ok", true}}));
    EXPECT_EQ(banner.count("SELECT COUNT(*) FROM pending_keywords WHERE catalog = 'B'"), 1);
    EXPECT_EQ(banner.count("SELECT COUNT(*) FROM pending_keywords"), 1);
    EXPECT_EQ(banner.count("SELECT COUNT(*) FROM keyword_live_marks WHERE catalog = 'B'"), 1);
    EXPECT_EQ(banner.count("SELECT COUNT(*) FROM keyword_live_marks"), 1);

    EXPECT_EQ(body_of(banner.post("/pending-keywords/clear", R"({"catalog":"None"})")),
              (json{{"deleted", 0}, {"ok", true}}));
    banner.park("p3", "C", "write", {"R", "X"});
    EXPECT_EQ(body_of(banner.post("/pending-keywords/clear", "{}")), (json{{"deleted", 2}, {"ok", true}}));
    EXPECT_EQ(banner.count("SELECT COUNT(*) FROM pending_keywords"), 0);
    EXPECT_EQ(banner.count("SELECT COUNT(*) FROM keyword_live_marks"), 0);
    EXPECT_EQ(banner.post("/pending-keywords/clear", R"({"catalog": 1})").status, 422);
}

TEST(KeywordDebug, DumpQueuesAndReadAnswersTheReport) {
    Banner banner;
    auto never = body_of(banner.get("/debug/lr-keywords/L"));
    EXPECT_EQ(never, (json{{"fields", nullptr}, {"keywords", nullptr}, {"lr_id", "L"}, {"reported", false}}));

    auto* app = banner.state().app();
    const json old_fields = {{"title", "t"}};
    server::store_reported(*app, "L", {"old"}, &old_fields);
    auto dump = banner.post("/debug/dump-keywords", R"({"lr_id":"L"})");
    ASSERT_EQ(dump.status, 200) << dump.body;
    EXPECT_EQ(body_of(dump), (json{{"lr_id", "L"}, {"ok", true}}));
    EXPECT_EQ(banner.queued(), (std::vector<json>{{{"type", "dump_keywords"}, {"lr_id", "L"}}}));
    EXPECT_EQ(body_of(banner.get("/debug/lr-keywords/L"))["reported"], false) << "the old report is forgotten";

    // The plug-in's report, as its route stores it.
    server::store_reported(*app, "L", {"b", "a"}, nullptr);
    EXPECT_EQ(body_of(banner.get("/debug/lr-keywords/L")),
              (json{{"fields", nullptr}, {"keywords", {"b", "a"}}, {"lr_id", "L"}, {"reported", true}}));
    EXPECT_EQ(body_of(banner.get("/debug/lr-keywords/L"))["reported"], false)
        << "a report is read once";

    EXPECT_EQ(banner.post("/debug/dump-keywords", "{}").status, 422);
    EXPECT_EQ(banner.post("/debug/dump-keywords", R"({"lr_id":""})").status, 200);
}

TEST(LrKeywordImport, AnswersOfTheInstalledImport) {

    Banner banner;
    server::install_import_from_keywords({});
    EXPECT_EQ(body_of(banner.post("/lr-keywords/import", R"({"catalog":"X"})")),
              (json{{"error", "not_available_in_this_build"}, {"ok", false}}));

    std::vector<std::pair<std::string, bool>> calls;
    server::install_import_from_keywords(
        [&calls](const server::ServerState&, const std::string& catalog,
                 bool apply) -> std::expected<json, std::string> {
            calls.emplace_back(catalog, apply);
            if (catalog == "X") return std::unexpected("unknown_catalog");
            if (catalog == "Boom") throw std::runtime_error("catalog file vanished");
            return json{{"ok", true}, {"matched", 3}, {"examples", json::array()}};
        });
    EXPECT_EQ(body_of(banner.post("/lr-keywords/import", R"({"catalog":"L","apply":true})")),
              (json{{"examples", json::array()}, {"matched", 3}, {"ok", true}}));
    EXPECT_EQ(body_of(banner.post("/lr-keywords/import", R"({"catalog":"X"})")),
              (json{{"error", "unknown_catalog"}, {"ok", false}}));
    // A thrown task answers the route's sentence; its own text is in the log only.
    testing::internal::CaptureStderr();
    const auto thrown = body_of(banner.post("/lr-keywords/import", R"({"catalog":"Boom"})"));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(thrown, (json{{"error", "the keyword import failed"}, {"ok", false}}));
    EXPECT_NE(log.find("[wrenlo] the keyword import failed: catalog file vanished"),
              std::string::npos)
        << log;
    EXPECT_EQ(banner.post("/lr-keywords/import", R"({"catalog":"X","apply":"yes"})").status, 422);
    EXPECT_EQ(banner.post("/lr-keywords/import", R"({"apply":true})").status, 422);
    server::install_import_from_keywords({});
    EXPECT_EQ(calls, (std::vector<std::pair<std::string, bool>>{{"L", true}, {"X", false}, {"Boom", false}}));
}

} // namespace pending_keywords_test
