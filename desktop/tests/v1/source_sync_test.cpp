// POST /v1/sources/{id}/sync and DELETE /v1/photos/{id}.
#include "desktop/v1/source_sync.hpp"

#include "desktop/batch/batch_state.hpp"
#include "desktop/batch/dispatcher.hpp"
#include "desktop/tests/v1/partner_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>

namespace source_sync_test {

using partner_tests::Partner;

// Parses without exceptions, so a body that is not JSON gives a discarded value instead of a parse
// error.
nlohmann::json json_of(const server::Response& answer) {
    return nlohmann::json::parse(answer.body, nullptr, false);
}

// A partner whose database already holds four sources of different kinds. Main has a NULL kind and
// is still handled as a Lightroom catalog, as the tests below show.
struct Desk : Partner {
    Desk() {
        sql("INSERT INTO catalogs (name, path, kind) VALUES ('Main', '/lr/Main.lrcat', NULL), "
            "('Birds', '/x/Birds', 'folder'), ('Hv', NULL, 'havrel'), ('Photos', NULL, 'apple')");
    }
    // The queue is shared with the app, so its size is read while holding the queue's own mutex.
    std::size_t queued() {
        std::lock_guard lock(app().work.queue_mutex);
        return app().work.queue.size();
    }
};

TEST(SourceSync, SourcesThatCannotBeSyncedSayWhy) {
    Desk desk;
    // One sync request and the error it must give. details stays null unless a case sets it, which
    // is what the 404 and 400 answers carry.
    struct Case {
        std::string id;
        std::string body;
        int status;
        std::string code;
        nlohmann::json details = nullptr;
    };
    // A body of white space alone counts as empty. For Main a malformed body gives 400 and not
    // 409, so the body is checked before the question whether Lightroom is open.
    const Case cases[] = {
        {"Birds", "", 409, "cannot_sync", {{"reason", "folder_needs_user_activation"}}},
        {"Birds", " \r\n\t", 409, "cannot_sync", {{"reason", "folder_needs_user_activation"}}},
        {"Birds",
         R"({"photo_ids":["a"]})",
         409,
         "cannot_sync",
         {{"reason", "folder_needs_user_activation"}}},
        {"Hv", "{}", 409, "cannot_sync", {{"reason", "havrel_owned"}}},
        {"Photos", "", 409, "cannot_sync", {{"reason", "not_a_lightroom_catalog"}}},
        // Lightroom never runs here, and no plug-in reported this catalog open.
        {"Main", "", 409, "cannot_sync", {{"reason", "lightroom_closed"}}},
        {"Nowhere", "", 404, "source_not_found"},
        {"Main", "photo_ids", 400, "bad_json"},
        {"Main", R"({"photo_ids":"a"})", 400, "bad_json"},
    };
    for (const Case& c : cases) {
        auto answer = desk.send("POST", "/v1/sources/" + c.id + "/sync", c.body);
        EXPECT_EQ(answer.status, c.status) << c.id << " " << c.body << ": " << answer.body;
        auto error = json_of(answer)["error"];
        EXPECT_EQ(error["code"], c.code) << c.id;
        EXPECT_EQ(error["details"], c.details) << c.id;
    }
    // A refused request must leave nothing behind in the queue.
    EXPECT_EQ(desk.queued(), 0u);
}

TEST(SourceSync, ACatalogOpenInTheConnectedPluginIsQueued) {
    Desk desk;
    // The mutex guards started, because the starter may be called on a thread other than the
    // test's.
    std::mutex mutex;
    std::vector<server::LightroomScope> started;
    // The starter only records the job, so nothing is sent to Lightroom. It refers to the local
    // mutex and list and must not outlive them.
    server::set_lr_step_starter(
        [&](const server::ServerState&, const server::LightroomScope& job, std::uint64_t) {
            std::lock_guard lock(mutex);
            started.push_back(job);
        });
    // A contact just now and Main as the open catalog together make the plug-in count as
    // connected; without them the same request is refused with lightroom_closed.
    desk.app().lr_last_seen.set(static_cast<std::int64_t>(server::unix_seconds_now()));
    desk.app().lr_open_catalog.set(std::string("Main"));
    auto answer = desk.send("POST", "/v1/sources/Main/sync", "");
    // The starter is removed before the first ASSERT, which can leave the test early and destroy
    // the locals it refers to.
    server::set_lr_step_starter({});
    ASSERT_EQ(answer.status, 202) << answer.body;
    auto body = json_of(answer);
    // The key order is taken from the raw text, since parsing into nlohmann::json sorts the keys.
    EXPECT_EQ(partner_tests::key_order(answer.body),
              (std::vector<std::string>{"id", "queueId", "scope", "via"}));
    EXPECT_EQ(body["id"], "Main");
    EXPECT_EQ(body["scope"], "new");
    EXPECT_EQ(body["via"], "lightroom_plugin");
    EXPECT_GE(body["queueId"].get<std::int64_t>(), 1);
    std::lock_guard lock(mutex);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].catalog, "Main");
    EXPECT_EQ(started[0].scope, "new");
    // An empty request body means scope "new" with no chosen photos.
    EXPECT_TRUE(started[0].selection.is_empty());
}

TEST(PartnerPhotoRemoval, OnlyHavrelPhotosGoAndLeaveNoPartnerRows) {
    Desk desk;
    desk.sql("INSERT INTO images (lr_id, catalog) VALUES ('hv:a', 'Hv'), ('ap:a', 'Photos')");
    // The image got its id from the database, so the detection looks it up by lr_id.
    desk.sql("INSERT INTO detections (image_id, state) SELECT id, 'to_review' FROM images WHERE "
             "lr_id = 'hv:a'");
    desk.sql(
        "INSERT INTO image_render_sigs (lr_id, kind, sig) VALUES ('hv:a', 'havrel_thumb', 's')");
    desk.sql("INSERT INTO external_refs (lr_id, app, ref) VALUES ('hv:a', 'havrel', 'u')");

    // "HV:a" shows that the case of the prefix matters. No photo has that id, yet the answer is
    // 403 and not 404: ownership is judged from the id before the photo is looked up.
    for (const char* foreign : {"HV:a", "ap:a"}) {
        auto refused = desk.send("DELETE", std::string("/v1/photos/") + foreign, "");
        EXPECT_EQ(refused.status, 403) << foreign;
        EXPECT_EQ(json_of(refused)["error"]["code"], "not_owner");
    }
    auto removed = desk.send("DELETE", "/v1/photos/hv:a", "");
    ASSERT_EQ(removed.status, 200) << removed.body;
    EXPECT_EQ(removed.body, R"({"detections":1,"photoId":"hv:a","removed":1})");
    // The id still belongs to the partner after the removal, so a repeat gives 404 and not 403.
    auto again = desk.send("DELETE", "/v1/photos/hv:a", "");
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(json_of(again)["error"]["code"], "photo_not_found");
    // Counts cannot be negative, so a sum of 0 proves that each of the four is 0. The images are
    // counted for hv:a alone because ap:a has to stay.
    EXPECT_EQ(desk.rows("SELECT (SELECT COUNT(*) FROM images WHERE lr_id = 'hv:a') + (SELECT "
                        "COUNT(*) FROM detections) + (SELECT COUNT(*) FROM image_render_sigs) + "
                        "(SELECT COUNT(*) FROM external_refs)"),
              (std::vector<std::string>{"[0]"}));
    auto feed = desk.get_json("/v1/changes?since=0");
    bool heard = false;
    // The feed may hold other changes as well. value() gives "" for a missing field, so entries of
    // another shape are passed over.
    for (const auto& change : feed["changes"])
        heard |=
            change.value("kind", "") == "photo_removed" && change.value("photoId", "") == "hv:a";
    EXPECT_TRUE(heard) << feed.dump();
}

} // namespace source_sync_test
