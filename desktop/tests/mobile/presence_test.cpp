// The presence table: expiry, ordering, the phone's reports against the desktop's estimates,
// the page event sent once per change, and the refresher's last round.
#include "desktop/batch/batch_state.hpp"
#include "desktop/mobile/mobile_presence.hpp"
#include "desktop/tests/mobile/phone_fixture.hpp"

namespace presence_test {

// Each test feeds a presence table a series of dated calls and then checks what a snapshot shows
// at a chosen second. The table tests pass every time in by hand, so expiry and staleness are
// tested at exact seconds without sleeping. The fixture test goes through the whole phone setup
// instead: it marks a device as seen, publishes, drains the event channel and runs refresher
// rounds at later times. This helper returns "absent" when there is no such device, which keeps
// that apart from a listed device whose progress is null.
nlohmann::json sync_of(server::Presence& table, std::uint64_t now, std::size_t index = 0) {
    auto snap = table.snapshot(now);
    if (snap["devices"].size() <= index) return "absent";
    return snap["devices"][index]["sync"];
}

TEST(Presence, DevicesExpireAndSortBySecondThenId) {
    server::Presence table;
    table.seen("dev_b", "B", 100);
    // Added after dev_b with the same second, so insertion order cannot pass for the order by id.
    table.seen("dev_a", "A", 100);
    table.seen("dev_c", "C", 90);
    // 59 s after dev_c was seen, the last second it is still listed. The latest seen comes first,
    // so dev_c is at the end.
    auto snap = table.snapshot(149);
    ASSERT_EQ(snap["devices"].size(), 3u);
    EXPECT_EQ(snap["devices"][0]["id"], "dev_a");
    EXPECT_EQ(snap["devices"][1]["id"], "dev_b");
    EXPECT_EQ(snap["devices"][2]["id"], "dev_c");
    EXPECT_EQ(table.snapshot(150)["devices"].size(), 2u); // dev_c seen 60 s ago
    EXPECT_EQ(table.snapshot(159)["devices"].size(), 2u);
    EXPECT_EQ(table.snapshot(160)["devices"].size(), 0u);
}

TEST(Presence, ReportsAndEstimatesFollowTheirPrecedence) {
    struct Case {
        const char* name;
        std::function<void(server::Presence&)> feed;
        // Serves both as the second the device was seen and as the second of the snapshot, so the
        // device itself never expires in a case.
        std::uint64_t at;
        // A nullptr here becomes JSON null: the device is listed but has no progress to show.
        nlohmann::json sync;
    };
    const auto progress = [](const char* phase, int done, int total, const char* source) {
        return nlohmann::json{
            {"phase", phase}, {"done", done}, {"total", total}, {"source", source}};
    };
    const Case cases[] = {
        {"done capped at a total", [](auto& t) { t.report("d", "photos", 120, 100, 1000); }, 1000,
         progress("photos", 100, 100, "phone")},
        {"no total keeps done", [](auto& t) { t.report("d", "photos", 120, 0, 1000); }, 1000,
         progress("photos", 120, 0, "phone")},
        {"done clears",
         [](auto& t) {
             t.report("d", "photos", 5, 10, 1000);
             // One second after the first report, which would still be fresh at 1001, so it is
             // this call that clears the progress.
             t.report("d", "done", 10, 10, 1001);
         },
         1001, nullptr},
        {"stale after 20 s", [](auto& t) { t.report("d", "templates", 1, 2, 1000); }, 1020,
         nullptr},
        {"estimates wait 30 s after a report",
         [](auto& t) {
             t.report("d", "corrections", 1, 4, 1000);
             // Only 10 s after the phone's own report, so neither this page nor the thumbnail
             // after it may replace corrections 1 of 4.
             t.estimate_page("d", true, true, 50, 10, false, 1010);
             t.estimate_thumb("d", 1011);
         },
         1012, progress("corrections", 1, 4, "phone")},
        {"pages add up, the last turns to thumbnails",
         [](auto& t) {
             t.estimate_page("d", true, true, 1000, 100, false, 1000);
             // A later page passes 0 as its total; the 1000 from the first page is kept while done
             // grows from 100 to 200.
             t.estimate_page("d", false, false, 0, 100, false, 1010);
         },
         1010, progress("photos", 200, 1000, "estimate")},
        {"last page",
         [](auto& t) {
             t.estimate_page("d", true, true, 1000, 100, false, 1000);
             // The same two pages, but with the last flag set: the phase moves on, done returns to
             // 0 and the total of 1000 stays.
             t.estimate_page("d", false, false, 0, 100, true, 1010);
         },
         1010, progress("thumbnails", 0, 1000, "estimate")},
        {"thumbnails count within 20 s",
         [](auto& t) {
             t.estimate_thumb("d", 1000);
             t.estimate_thumb("d", 1010);
             t.estimate_thumb("d", 1019);
         },
         1019, progress("thumbnails", 3, 0, "estimate")},
        {"a late thumbnail starts again",
         [](auto& t) {
             t.estimate_thumb("d", 1000);
             // 25 s after the first one, past the 20 s window, so the count is 1 again and not 2.
             t.estimate_thumb("d", 1025);
         },
         1025, progress("thumbnails", 1, 0, "estimate")},
    };
    for (const Case& c : cases) {
        server::Presence table;
        table.seen("d", "Pixel", c.at);
        c.feed(table);
        table.report("unknown", "photos", 1, 1, c.at); // ignored
        EXPECT_EQ(sync_of(table, c.at), c.sync) << c.name;
        EXPECT_EQ(table.snapshot(c.at)["devices"].size(), 1u) << c.name;
    }
}

class PresenceEvents : public phone_tests::Phone {
protected:
    /// The presence events received so far, as their devices arrays.
    std::vector<nlohmann::json> events() {
        std::vector<nlohmann::json> out;
        for (;;) {
            // A zero wait takes only what is already queued, so an event must have been sent
            // before this call to be seen. Reading also empties the channel: each call returns
            // just the events since the one before.
            auto got = created_->events.recv_for(std::chrono::milliseconds(0));
            if (!got.value) break;
            // Events of other kinds are taken off the channel here and dropped.
            if (auto* p = std::get_if<server::MobilePresence>(&*got.value))
                out.push_back(nlohmann::json::parse(p->devices_json));
        }
        return out;
    }
};

TEST_F(PresenceEvents, IdenticalSnapshotsSendOneEventAndTheRefresherEndsEmpty) {
    // Read once, so that the rounds at 59 and 60 s below count from the very second the device was
    // seen.
    const auto now = server::unix_seconds_now();
    link().presence.seen("dev_1", "Pixel", now);
    server::publish(state());
    server::publish(state());
    auto sent = events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0][0]["id"], "dev_1");
    EXPECT_TRUE(link().refresher_running.load());
    // At 59 s the device is still listed: the round asks to go on and, as nothing changed, sends
    // no event.
    EXPECT_TRUE(server::refresh_round(app(), now + 59));
    EXPECT_TRUE(events().empty());
    // At 60 s the device expires. This round sends the empty list, so that the page drops the
    // device, and returns false to end the refresher.
    EXPECT_FALSE(server::refresh_round(app(), now + 60));
    sent = events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], nlohmann::json::array());
    EXPECT_FALSE(link().refresher_running.load());
    auto read = call("GET", "/mobile/presence");
    EXPECT_EQ(read.status, 200);
    EXPECT_EQ(read.body, R"({"devices":[]})");
}

} // namespace presence_test
