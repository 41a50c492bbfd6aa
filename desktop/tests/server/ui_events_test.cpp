// UI events: payloads, the forwarder to the shell, and lag.
#include "desktop/server/ui_events.hpp"

#include "desktop/shell/headless_shell.hpp"
#include "desktop/shell/launch_mode.hpp"
#include "desktop/tests/server/server_test_support.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace server;

// Payloads are compared as dumped text, so key order and spacing count: a row has to spell its
// keys in sorted order, as in catalog, found, missing.
TEST(UiEvents, PagePayloads) {
    struct Case {
        UIEvent event;
        const char* name;
        const char* payload;
    };
    // Two event types may share one page event name, as HiresReady and ThumbnailUpdated do. An
    // event without a photo still carries an lrId of null, and the JSON text inside MobilePresence
    // must arrive as a nested array, not as a quoted string.
    const Case cases[] = {
        {server::OpenIn{{"a", "b"}, "b", std::nullopt}, "wrenlo://open-in-wrenlo",
         R"({"focus":"b","lrIds":["a","b"],"origin":null})"},
        {server::DataChanged{}, "wrenlo://data-changed", R"({"lrId":null})"},
        {server::HiresReady{"p"}, "wrenlo://image-updated", R"({"lrId":"p"})"},
        {server::ThumbnailUpdated{"p"}, "wrenlo://image-updated", R"({"lrId":"p"})"},
        {server::LrOpenResult{3, {}, "Main"}, "wrenlo://lr-open-result",
         R"({"catalog":"Main","found":3,"missing":[]})"},
        {server::BringToFront{}, "wrenlo://bring-to-front", R"({"lrId":null})"},
        {server::OpenHome{"havrel"}, "wrenlo://open-home", R"({"origin":"havrel"})"},
        {server::GeoVerdicts{{"x"}}, "wrenlo://geo-verdicts", R"({"lrIds":["x"]})"},
        {server::MobilePresence{R"([{"id":1}])"}, "wrenlo://mobile-presence",
         R"({"devices":[{"id":1}]})"},
        {server::FilesWritten{"f"}, "wrenlo://files-written", R"({"lrId":"f"})"},
    };
    for (const Case& c : cases) {
        auto [name, payload] = page_event(c.event);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(payload.dump(), c.payload) << c.name;
    }
}

TEST(UiEvents, ForwarderShowsWindowForOpenIn) {
    server_tests::test_home();
    launch_mode::reset_for_tests();
    shell::HeadlessShell shell({.windows = {"main"}});
    auto [tx, rx] = rt::broadcast<UIEvent>(ui_event_capacity);
    tx.send(server::OpenIn{{"a", "b"}, "b", std::nullopt});
    tx.send(server::DataChanged{});
    // The receiver moves into the thread, while the shell is borrowed by reference and so has to
    // outlive the join below.
    std::thread forwarder(
        [&shell, rx = std::move(rx)]() mutable { forward_ui_events(shell, std::move(rx)); });
    { auto drop = std::move(tx); }
    // Returns because the block above destroyed the sender: the forwarder drains the two waiting
    // events, finds the channel closed and ends. With the sender still alive this join could hang.
    forwarder.join();
    auto emitted = shell.emitted();
    ASSERT_EQ(emitted.size(), 2u);
    EXPECT_EQ(emitted[0].event, "wrenlo://open-in-wrenlo");
    EXPECT_EQ(emitted[0].payload, R"({"focus":"b","lrIds":["a","b"],"origin":null})");
    EXPECT_EQ(emitted[1].event, "wrenlo://data-changed");
    // The exact list also shows that the data-changed event, forwarded second, touches no window.
    const std::vector<std::string> forward = {"unminimize", "show", "set_focus"};
    EXPECT_EQ(shell.headless_window("main")->operations(), forward);
    launch_mode::reset_for_tests();
}

TEST(UiEvents, LaggingForwarderDeliversNewestInOrderAndOneRefresh) {
    shell::HeadlessShell shell({});
    auto [tx, rx] = rt::broadcast<UIEvent>(ui_event_capacity);
    // Everything is sent before the forwarder starts, so the overflow doesn't depend on thread
    // timing.
    for (int i = 0; i < 300; ++i)
        tx.send(server::DetectionsChanged{std::to_string(i)});
    std::thread forwarder(
        [&shell, rx = std::move(rx)]() mutable { forward_ui_events(shell, std::move(rx)); });
    { auto drop = std::move(tx); }
    forwarder.join();
    auto emitted = shell.emitted();
    // The channel keeps the newest 256 of 300 events; the 44 lost ones are replaced by a single
    // refresh, emitted first, which makes 257.
    ASSERT_EQ(emitted.size(), 257u);
    EXPECT_EQ(emitted[0].event, "wrenlo://data-changed");
    // Events 0 to 43 were lost, so i = 0 expects "44" and i = 255 expects "299".
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(emitted[i + 1].payload,
                  nlohmann::json({{"lrId", std::to_string(44 + i)}}).dump());
    }
}

TEST(Broadcast, NoReceiverDropsAndClosedAfterDrain) {
    auto [tx, rx] = rt::broadcast<int>(2);
    // The result of send is the number of receivers reached: 1 here, 0 once the receiver is
    // destroyed below.
    EXPECT_EQ(tx.send(1), 1u);
    auto got = rx.recv_for(std::chrono::milliseconds(0));
    ASSERT_EQ(got.kind, rt::Received<int>::Kind::value);
    EXPECT_EQ(*got.value, 1);
    // The sender is still alive, so this closed comes from the wait running out; timed_out() tells
    // the two apart.
    EXPECT_EQ(rx.recv_for(std::chrono::milliseconds(1)).kind, rt::Received<int>::Kind::closed);
    EXPECT_TRUE(rx.timed_out());
    { auto moved = std::move(rx); }
    EXPECT_EQ(tx.send(2), 0u);
}

} // namespace
