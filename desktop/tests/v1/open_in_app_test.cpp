// Partners opening photos in this program, and the reveal link back into Havrel.
#include "desktop/v1/open_in_app.hpp"

#include "desktop/server/ui_events.hpp"
#include "desktop/tests/v1/partner_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace open_in_app_test {

using partner_tests::Partner;

TEST(PartnerOpen, QueuesTheIdsForThePage) {
    Partner partner;
    // Empty ids are dropped before counting, so two of them give a count of 0. That is still a
    // 200, and a focus on its own queues nothing.
    auto empty = partner.send("POST", "/v1/open", R"({"photoIds":["",""],"focus":"a"})");
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.body, R"({"count":0,"ok":true})");
    // No event may arrive within 100 ms. This also shows the queue is empty, so the event received
    // further down belongs to the second request.
    EXPECT_FALSE(partner.created->events.recv_for(std::chrono::milliseconds(100)).value);

    auto opened = partner.send("POST", "/v1/open", R"({"photoIds":["a","b"],"focus":"b"})");
    EXPECT_EQ(opened.body, R"({"count":2,"ok":true})");
    // The wait ends as soon as an event arrives; 2000 ms is the upper limit. The assertion has to
    // stop the test on a timeout, since the event is dereferenced next.
    auto event = partner.created->events.recv_for(std::chrono::milliseconds(2000)).value;
    ASSERT_TRUE(event);
    auto [name, payload] = server::page_event(*event);
    EXPECT_EQ(name, "wrenlo://open-in-wrenlo");
    EXPECT_EQ(payload.dump(), R"({"focus":"b","lrIds":["a","b"],"origin":"havrel"})");

    // A missing list, a plain string and a number inside the list are each refused.
    for (const char* body : {R"({})", R"({"photoIds":"a"})", R"({"photoIds":[1]})"})
        EXPECT_EQ(partner.send("POST", "/v1/open", body).status, 422) << body;
}

TEST(PartnerOpen, RevealLinkOfAPhoto) {
    Partner partner;
    // One catalog is linked to havrel, one to another application, and the folder has no links at
    // all.
    partner.sql("INSERT INTO catalogs (name, path, kind, links) VALUES "
                R"(('Main', '/cats/a.lrcat', 'lightroom', '[{"app":"havrel","label":"","sourceUuid":"u"}]'),)"
                R"(('Other', '/cats/b.lrcat', 'lightroom', '[{"app":"other"}]'),)"
                "('Birds', '/photos/birds', 'folder', NULL)");
    partner.sql("INSERT INTO images (lr_id, catalog) VALUES ('LR-1', 'Main'), ('LR-2', 'Other'), "
                "('f:1', 'Birds'), ('f:2', 'Birds')");
    partner.sql("INSERT INTO external_refs (lr_id, app, ref) VALUES ('LR-1', 'havrel', 'H1'), "
                "('f:1', 'havrel', 'a b'), ('f:2', 'other', 'X')");
    struct Case {
        const char* lr_id;
        std::optional<std::string> url;
    };
    // LR-1 is addressed by its own id through its catalog's link, although it also has the stored
    // reference H1. The folder photo f:1 uses its reference, with "a b" escaped to a%20b. A link
    // or reference of another application yields no URL, and neither does an unknown id.
    static const Case cases[] = {
        {"LR-1", "havrel://reveal?caller=L2NhdHMvYS5scmNhdA%3D%3D&uuid=LR-1"},
        {"LR-2", std::nullopt},
        {"f:1", "havrel://revealRepresentation?uuid=a%20b"},
        {"f:2", std::nullopt},
        {"nope", std::nullopt},
    };
    auto reader = partner.app().db.read_pool.lock();
    for (const Case& c : cases)
        EXPECT_EQ(server::havrel_url_of(*reader, c.lr_id), c.url) << c.lr_id;
}

} // namespace open_in_app_test
