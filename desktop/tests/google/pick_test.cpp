// Google Photos as a source against the local stand-in: the add that opens a Picker session and
// queues the pick, the pick job's waiting, listing, downloads and endings, and the reveal link.
#include "core/applog/scan_log.hpp"
#include "desktop/batch/batch_start.hpp"
#include "desktop/google/google_oauth.hpp"
#include "desktop/google/google_picker.hpp"
#include "desktop/google/google_source.hpp"
#include "desktop/tests/google/google_fixture.hpp"
#include "desktop/tests/ingest/ingest_fixture.hpp"
#include "desktop/tests/sources/sources_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

namespace google_pick_test {

using namespace google_tests;
using json = nlohmann::json;

// Used in two ways: requests_to counts this exact path, so polls of a single session are not
// counted, while first() takes it as a prefix and also finds the paths of single sessions.
const std::string SESSIONS = "/v1/sessions";
// The query is part of the route key, so the listing is answered here only when it asks for
// session s1 with these parameters in this order.
const std::string LISTING = "/v1/mediaItems?sessionId=s1&pageSize=100";

/// A connected account, the stand-in as Google and a server state with its database.
class Pick {
public:
    // The body runs after the members are built, so the in-memory credentials already exist when
    // the token is stored. The account "default" is also the one a new catalog row names in
    // provider_ref.
    Pick() { EXPECT_TRUE(server::store_google_refresh_token("default", "rt-1")); }

    /// Routes for the token endpoint plus `routes`.
    void serve(json routes, json tokens = json::array({{{"body",
                                                          R"({"access_token":"at-1"})"}}})) {
        // This replaces whatever the caller put under "/token". The default answer names no
        // expires_in; tests about renewal pass their own list, answered in order.
        routes["/token"] = {{"answers", std::move(tokens)}};
        google.server.set_routes(routes);
    }
    /// A picked photo whose rendition is a JPEG of `width` px (none: the address answers 403).
    json photo(const std::string& id, std::optional<std::uint32_t> width = 900) {
        // The key must equal the path of the download address: base address plus the size suffix
        // for 800 px. With id "a" that is /media/a=w800-h800.
        const std::string path = "/media/" + id + "=w800-h800";
        if (width) {
            testing_support::write_file(google.server.file(id + ".jpg"),
                                        ingest_fixture::jpeg_of(*width, 600));
            media_[path] = {{"file", id + ".jpg"}};
        } else {
            media_[path] = {{"status", 403}, {"body", "no"}};
        }
        // baseUrl carries no size suffix, since the client appends it. The file name matters as
        // well: it becomes the label of the skip record when a download fails.
        return {{"id", id},
                {"type", "PHOTO"},
                {"mediaFile", {{"baseUrl", google.server.root() + "media/" + id},
                               {"filename", id + ".jpg"}}}};
    }
    /// The session "s1" answered `polls` (mediaItemsSet each) and listing `items`.
    json picking(const json& polling, const std::vector<bool>& polls, const json& items) {
        // One answer per entry, served in order. Some cases give a single entry and still expect
        // more than one poll, so the list need not be as long as the waiting.
        json answers = json::array();
        for (bool set : polls)
            answers.push_back({{"body", json({{"id", "s1"}, {"mediaItemsSet", set}}).dump()}});
        // A copy of the media routes gathered so far: call photo() for each item before this, or
        // its address has no route. Passing photo() as an argument is early enough, as arguments
        // are evaluated before the body runs.
        json routes = media_;
        // The method is part of these keys because reading and deleting a session share one path
        // and need different answers.
        routes["POST " + SESSIONS] = {
            {"body", json({{"id", "s1"}, {"pickerUri", "https://pick/s1"},
                           {"pollingConfig", polling}})
                         .dump()}};
        routes["GET " + SESSIONS + "/s1"] = {{"answers", answers}};
        routes["DELETE " + SESSIONS + "/s1"] = {{"body", "{}"}};
        routes[LISTING] = {{"body", json({{"mediaItems", items}}).dump()}};
        return routes;
    }
    std::vector<json> requests() const { return google.server.requests(); }
    /// The position of the first request whose path starts with `prefix`; -1 for none.
    long first(const std::string& method, const std::string& prefix) const {
        // One snapshot serves the whole search, so requests arriving meanwhile cannot shift the
        // positions.
        const auto all = requests();
        for (std::size_t i = 0; i < all.size(); ++i)
            if (all[i]["method"] == method &&
                all[i]["path"].get<std::string>().starts_with(prefix))
                return long(i);
        // -1 is lower than any real position, so a test that compares two positions must also show
        // that the earlier request took place.
        return -1;
    }
    server::PickerSession session(const json& polling) {
        // The result is dereferenced unchecked, so `polling` has to parse. No pickerUri is needed:
        // the parser takes a session without one, and the job is handed the session after the user
        // has been sent to pick.
        return *server::parse_session(json({{"id", "s1"}, {"pollingConfig", polling}}).dump());
    }
    /// Runs a pick job on its own thread; `during` runs meanwhile, then the job is awaited.
    void run_pick(const json& polling, const std::function<void()>& during = {}) {
        // As the add leaves it: a pick works for a Google source of the library.
        f.sql("INSERT OR IGNORE INTO catalogs (name, path, kind) VALUES ('Google Photos', '', "
              "'google')");
        // The init-capture parses the session on the calling thread and gives the job its own
        // copy. The rest is captured by reference, which holds because the thread is joined before
        // this method returns.
        std::thread job([&, session = session(polling)] {
            server::run_google_pick_ingest(f.state(), "Google Photos", session);
        });
        // A failed ASSERT inside `during` returns from that callback alone, so the join below is
        // still reached.
        if (during) during();
        job.join();
    }
    bool requested(const std::string& path) const {
        return testing_support::wait_until([&] { return google.server.requests_to(path) > 0; });
    }
    // The job's thread shares this record, hence the lock. Tests set the control after seeing a
    // request of the pick, so that it reaches a pick already under way.
    void set_control(server::BatchControl control) {
        std::lock_guard lock(f.app().work.batch_mutex);
        f.app().work.batch.control = control;
    }

    GoogleService google;
    MemoryCredentials credentials;
    sources_fixture::Sources f;

private:
    // Filled by photo() and copied into the routes by picking().
    json media_ = json::object();
};

// It has no timeoutIn, so tests using it end by a pick, a cancel, a take-over or an error and not
// by a short time-out.
const json EVERY_SECOND = {{"pollInterval", "1s"}};

TEST(GoogleSource, AddOpensASessionAndQueuesOnePickPerAdd) {
    Pick p;
    // A folder catalog already holds the default name, which forces the add to choose "Google
    // Photos (2)".
    p.f.sql("INSERT INTO catalogs (name, path, kind) VALUES ('Google Photos', '/photos', 'folder')");
    json routes = p.picking(EVERY_SECOND, {false}, json::array());
    // Overrides the single answer from picking(), so that each of the two adds gets a session of
    // its own. The second session has no pollingConfig, which the add must accept.
    routes["POST " + SESSIONS] = {
        {"answers",
         {{{"body", R"({"id":"s1","pickerUri":"https://pick/s1","pollingConfig":{"pollInterval":"1s"}})"}},
          {{"body", R"({"id":"s2","pickerUri":"https://pick/s2"})"}}}}};
    // The answer leaves out mediaItemsSet, and the pick goes on waiting as if it were false.
    routes["GET " + SESSIONS + "/s2"] = {{"body", R"({"id":"s2"})"}};
    p.serve(routes);

    EXPECT_EQ(p.f.post_json("/source/add", {{"kind", "google"}}),
              json({{"name", "Google Photos (2)"}, {"ok", true}, {"pickerUri", "https://pick/s1"},
                    {"queued", false}, {"sessionId", "s1"}}));
    // The first pick is waiting: the second add reuses the catalog and waits in the queue.
    EXPECT_EQ(p.f.post_json("/source/add", {{"kind", "google"}}),
              json({{"name", "Google Photos (2)"}, {"ok", true}, {"pickerUri", "https://pick/s2"},
                    {"queued", true}, {"sessionId", "s2"}}));
    // Exactly one row after two adds: the second add found the Google catalog by its account and
    // did not create a "(3)". The path is empty because the source has no folder.
    EXPECT_EQ(p.f.count("SELECT COUNT(*) FROM catalogs WHERE kind = 'google' AND name = "
                        "'Google Photos (2)' AND path = '' AND provider_ref = 'default'"),
              1);
    const auto queued = server::batch_queue_json(p.f.state());
    // The running pick is not listed in the queue; the one entry is the second add.
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0]["kind"], "google");
    EXPECT_EQ(queued[0].dump().find("at-1"), std::string::npos) << "no token in the queue";

    // Cancelling while waiting ends each pick without deleting its session; the second one
    // starts once the first has ended.
    ASSERT_TRUE(p.requested("/v1/sessions/s1"));
    p.set_control(server::BatchControl::cancel);
    // Seeing a request for s2 proves that the first pick has ended. Without this wait the second
    // cancel could still hit the first pick, and the second would wait on.
    ASSERT_TRUE(p.requested("/v1/sessions/s2"));
    p.set_control(server::BatchControl::cancel);
    ASSERT_TRUE(p.f.settle());
    EXPECT_EQ(p.f.batch().status, server::BatchStatus::cancelled);
    // A cancelled wait leaves both sessions undeleted.
    EXPECT_EQ(p.first("DELETE", SESSIONS), -1);
    // The count is by exact path, so these two are the creating requests; polls go to the path of
    // their session.
    EXPECT_EQ(p.google.server.requests_to(SESSIONS), 2u);
}

TEST(GoogleSource, RefusedAddsWriteNothing) {
    struct Case {
        const char* name;
        json session;
        bool connected;
        std::string error;
    };
    // The first case has a session body that would do, so the missing account alone can cause its
    // refusal. The second body parses as a session, and it is the add that insists on a pickerUri.
    const Case cases[] = {
        {"no account", {{"body", R"({"id":"s1","pickerUri":"https://pick"})"}}, false,
         "google_reauth_required"},
        {"no picking page", {{"body", R"({"id":"s1"})"}}, true, "no pickerUri in session"},
        {"refused", {{"status", 500}, {"body", "down"}}, true,
         "picker create_session failed (500 Internal Server Error): down"},
    };
    for (const Case& c : cases) {
        Pick p;
        // Undoes what the constructor of Pick stored.
        if (!c.connected) server::clear_google_refresh_token("default");
        p.serve({{"POST " + SESSIONS, c.session}});
        EXPECT_EQ(p.f.post_json("/source/add", {{"kind", "google"}}),
                  json({{"error", c.error}, {"ok", false}}))
            << c.name;
        EXPECT_EQ(p.f.count("SELECT COUNT(*) FROM catalogs"), 0) << c.name;
        EXPECT_TRUE(server::batch_queue_json(p.f.state()).empty()) << c.name;
        // Without an account the add stops before it asks for a session. In the other cases it
        // asks once and does not try again.
        EXPECT_EQ(p.google.server.requests_to(SESSIONS), c.connected ? 1u : 0u) << c.name;
    }
}

TEST(GoogleSource, PickIngestsNewPhotosAndCountsEverySkip) {
    Pick p;
    // Stored images carry the Google id behind "gp:", so this row makes the item "known" one that
    // the library already has.
    p.f.sql("INSERT INTO images (lr_id, catalog) VALUES ('gp:known', 'Google Photos')");
    // photo() gives the video a working address, so the zero requests checked below come from its
    // type and not from a missing route.
    json video = p.photo("v");
    video["type"] = "VIDEO";
    json no_file = {{"id", "nofile"}, {"type", "PHOTO"}};
    const json items = {p.photo("a"), video, p.photo("known"), p.photo("bad", std::nullopt),
                        no_file, p.photo("b")};
    // Tokens that last 62 s: the third poll, two seconds on, needs a fresh one.
    p.serve(p.picking(EVERY_SECOND, {false, false, true}, items),
            {{{"body", R"({"access_token":"at-1","expires_in":62})"}},
             {{"body", R"({"access_token":"at-2","expires_in":3600})"}}});
    // The log may hold lines from earlier runs. Its length is kept, and the search below starts
    // there.
    const auto log_before = testing_support::read_file(applog::scan_log_path().value_or(""));

    ASSERT_EQ(p.f.post_json("/source/add", {{"kind", "google"}})["ok"], true);
    ASSERT_TRUE(p.f.settle());

    const server::BatchState batch = p.f.batch();
    EXPECT_EQ(batch.status, server::BatchStatus::done);
    EXPECT_EQ(batch.kind, "google");
    EXPECT_EQ(batch.total, 4u);
    // done includes the failed download: 4 of 4 with 1 skipped, though six items were picked. The
    // video and the known photo are never downloaded.
    EXPECT_EQ(batch.done, 4u);
    EXPECT_EQ(batch.skipped, 1u);
    EXPECT_EQ(batch.halted, "");

    // Two tokens cover the whole run: the first serves until 60 s before its end, which for 62 s
    // is two seconds, and the second lasts for the rest.
    EXPECT_EQ(p.google.server.requests_to("/token"), 2u);
    std::set<std::string> tokens;
    // The token endpoint is left out because it is asked for tokens and not with one. The set then
    // shows that both tokens were used and that no other value was sent.
    for (const auto& r : p.requests())
        if (r["path"] != "/token") tokens.insert(r["headers"]["authorization"].get<std::string>());
    EXPECT_EQ(tokens, (std::set<std::string>{"Bearer at-1", "Bearer at-2"}));
    EXPECT_EQ(p.google.server.requests_to("/v1/sessions/s1"), 4u) << "three polls, one delete";
    // The session is deleted once the items are listed, before the first download. A missing
    // DELETE would give -1 and satisfy this too; the count above is what covers that.
    EXPECT_LT(p.first("DELETE", SESSIONS), p.first("GET", "/media/"));
    EXPECT_EQ(p.google.server.requests_to("/media/v=w800-h800"), 0u);
    EXPECT_EQ(p.google.server.requests_to("/media/known=w800-h800"), 0u);
    // A refused download is tried once and then recorded as a skip, and the pick carries on to
    // "b".
    EXPECT_EQ(p.google.server.requests_to("/media/bad=w800-h800"), 1u);

    // The sessions table here is the library's own record of runs, not the Picker's sessions. Both
    // new photos must hang on a google_pick row, and the next check shows there is a single one.
    EXPECT_EQ(p.f.count("SELECT COUNT(*) FROM images i JOIN sessions s ON s.id = i.session_id "
                        "WHERE i.lr_id IN ('gp:a', 'gp:b') AND i.catalog = 'Google Photos' AND "
                        "s.source = 'google_pick'"),
              2);
    EXPECT_EQ(p.f.count("SELECT COUNT(*) FROM sessions WHERE source = 'google_pick'"), 1);
    EXPECT_EQ(p.f.count("SELECT COUNT(*) FROM analysis_skips WHERE lr_id = 'gp:bad' AND "
                        "reason = 'download_error' AND label = 'bad.jpg' AND catalog = 'Google Photos' AND "
                        "detail = 'picker download failed (403 Forbidden)'"),
              1);
    const std::string log = testing_support::read_file(applog::scan_log_path().value_or(""));
    EXPECT_NE(log.find("google pick \"Google Photos\" complete: 4/4 ingested, 1 skipped: download "
                       "error",
                       log_before.size()),
              std::string::npos)
        << log.substr(log_before.size());
}

TEST(GoogleSource, PickEndings) {
    struct Case {
        const char* name;
        json polling;
        std::vector<bool> polls;
        json listing; ///< null: the listing answers the items
        json tokens;  ///< null: one lasting token
        std::string halted;
        std::size_t deletes;
        std::size_t session_requests; ///< polls and deletes that went out
        std::size_t session_requests_most; ///< more may go out when the clock allows them
    };
    // The second answer refuses the renewal, so the pick loses its access while still waiting.
    const json refresh_dies = {{{"body", R"({"access_token":"at-1","expires_in":62})"}},
                               {{"status", 400}, {"body", R"({"error":"invalid_grant"})"}}};
    // In the time-out case "abc" is no duration and reads as 3 s, the same as the missing
    // interval: two polls and one delete make 3 requests. A failed listing follows one poll and
    // leaves the session undeleted, so 1. A dead grant ends the waiting after one or two polls,
    // also without a delete.
    const Case cases[] = {
        // No interval: polled every 3 s, so the time-out of 3 s comes after the second poll.
        {"time-out", {{"timeoutIn", "abc"}}, {false}, nullptr, nullptr, "", 1, 3, 3},
        {"listing fails", EVERY_SECOND, {true}, {{"status", 500}, {"body", "x"}}, nullptr,
         "google_list_failed: picker list_media_items failed (500 Internal Server Error): x", 0, 1,
         1},
        // The first token lasts two seconds: one poll, or two when the first went out at once.
        {"grant dies", EVERY_SECOND, {false}, nullptr, refresh_dies, "google_reauth_required", 0, 1,
         2},
    };
    for (const Case& c : cases) {
        Pick p;
        // The photo is offered in each case, so that the missing download checked below means the
        // pick ended early and not that there was nothing to fetch.
        json routes = p.picking(c.polling, c.polls, json::array({p.photo("a")}));
        if (!c.listing.is_null()) routes[LISTING] = c.listing;
        if (c.tokens.is_null())
            p.serve(routes);
        else
            p.serve(routes, c.tokens);
        // The job is started directly and not through the add, so no creating request is sent and
        // the job fetches the first token itself.
        p.run_pick(c.polling);
        const server::BatchState batch = p.f.batch();
        // A pick that fails still ends as done; the halted text carries the reason. It stays empty
        // for a time-out, which counts as an ordinary end with nothing picked.
        EXPECT_EQ(batch.status, server::BatchStatus::done) << c.name;
        EXPECT_EQ(batch.total, 0u) << c.name;
        EXPECT_EQ(batch.halted, c.halted) << c.name;
        EXPECT_EQ(p.google.server.requests_to("/media/a=w800-h800"), 0u) << c.name;
        std::size_t deletes = 0;
        for (const auto& r : p.requests())
            deletes += r["method"] == "DELETE";
        EXPECT_EQ(deletes, c.deletes) << c.name;
        EXPECT_GE(p.google.server.requests_to("/v1/sessions/s1"), c.session_requests) << c.name;
        EXPECT_LE(p.google.server.requests_to("/v1/sessions/s1"), c.session_requests_most)
            << c.name;
        // The progress must be released at each ending, including the failed ones.
        EXPECT_FALSE(p.f.app().processing_progress.get().server_run) << c.name;
        if (c.halted == "google_reauth_required") {
            // A refused grant also marks the account as disconnected in the settings, which a
            // failed listing is not checked for.
            EXPECT_EQ(p.f.state().hooks().get_setting("google_connected", "").value_or(""), "0");
        }
    }
}

TEST(GoogleSource, PickObeysCancelAndTakeOverBetweenItems) {
    for (const bool takeover : {false, true}) {
        Pick p;
        json slow = p.photo("a");
        json routes = p.picking(EVERY_SECOND, {true}, json::array({slow, p.photo("b")}));
        // The delay keeps the first download open, so the cancel or take-over arrives while item
        // "a" is in progress and before "b" is begun.
        routes["/media/a=w800-h800"]["delay"] = 1;
        p.serve(routes);
        std::uint64_t other = 0;
        p.run_pick(EVERY_SECOND, [&] {
            ASSERT_TRUE(p.requested("/media/a=w800-h800"));
            if (takeover)
                other = server::start_batch(p.f.app().work, "folder", "elsewhere");
            else
                p.set_control(server::BatchControl::cancel);
        });
        const server::BatchState batch = p.f.batch();
        EXPECT_EQ(p.google.server.requests_to("/media/b=w800-h800"), 0u) << takeover;
        // The item in progress is completed and stored in both cases; the stop takes effect before
        // the next one.
        EXPECT_EQ(p.f.count("SELECT COUNT(*) FROM images WHERE lr_id = 'gp:a'"), 1) << takeover;
        if (takeover) {
            EXPECT_EQ(batch.run_id, other);
            EXPECT_EQ(batch.status, server::BatchStatus::running) << "the other run's record";
            // The pick stored "a" but must not add it to a record that now belongs to the other
            // run.
            EXPECT_EQ(batch.done, 0u);
            EXPECT_TRUE(p.f.app().processing_progress.get().server_run) << "not finished";
        } else {
            EXPECT_EQ(batch.status, server::BatchStatus::cancelled);
            EXPECT_EQ(batch.done, 1u);
            EXPECT_EQ(batch.total, 2u);
            // The control is back to run, so a later batch does not inherit the cancel.
            EXPECT_EQ(batch.control, server::BatchControl::run);
        }
    }
}

TEST(GoogleSource, PauseDoesNotStopTheWaitingButHoldsTheItems) {
    Pick p;
    p.serve(p.picking(EVERY_SECOND, {false, true}, json::array({p.photo("a")})));
    p.run_pick(EVERY_SECOND, [&] {
        ASSERT_TRUE(p.requested("/v1/sessions/s1"));
        p.set_control(server::BatchControl::pause);
        // The delete comes after the second poll and a successful listing, so seeing it while
        // paused proves that the waiting went on. The cancel then has to get through to a pick
        // held at its first item.
        ASSERT_TRUE(testing_support::wait_until([&] { return p.first("DELETE", SESSIONS) >= 0; }));
        p.set_control(server::BatchControl::cancel);
    });
    EXPECT_EQ(p.f.batch().status, server::BatchStatus::cancelled);
    EXPECT_EQ(p.google.server.requests_to("/media/a=w800-h800"), 0u);
}

TEST(GoogleSource, RevealOpensOnlyGooglePhotoIds) {
    Pick p;
    // Takes the address the route opens, so the test can compare it with the one in the reply.
    RecordingOpener opener;
    EXPECT_EQ(p.f.post_json("/source/google/reveal", {{"lr_id", "gp:AbC_1-2"}}),
              json({{"ok", true}, {"url", "https://photos.google.com/lr/photo/AbC_1-2"}}));
    EXPECT_EQ(opener.opened_path(), "https://photos.google.com/lr/photo/AbC_1-2");
    // An empty id, an id with a slash and another source's prefix get the same answer. The slash
    // matters because the id becomes part of a web path.
    for (const char* id : {"gp:", "gp:a/b", "fp:1"})
        EXPECT_EQ(p.f.post_json("/source/google/reveal", {{"lr_id", id}}),
                  json({{"error", "not_google"}, {"ok", false}}))
            << id;
    EXPECT_NE(p.f.post("/source/google/reveal", "[]").status, 200);
}

} // namespace google_pick_test
