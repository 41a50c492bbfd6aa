// The page's command bridge over a real server: the token, the access rule of built-in
// operations per window, the page's own commands and foreign origins.
#include "desktop/tests/page/page_server.hpp"

#include "desktop/server/app_state.hpp"
#include "desktop/server/run_events.hpp"
#include "desktop/page/main_window_events.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

using page_tests::PageServer;

// Parsing runs with exceptions off: a body that is not JSON becomes a discarded value, which
// equals no expected object, so a comparison fails instead of the parser throwing.
nlohmann::json body_of(const test_http::Answer& answer) {
    return nlohmann::json::parse(answer.body, nullptr, false);
}

TEST(Bridge, TokenAndCommands) {
    PageServer server;
    auto no_token = server.fetch("POST", "/shell/invoke", {},
                                 R"({"cmd":"local_api_token","args":{},"window":"main"})");
    EXPECT_EQ(no_token.status, 401);

    auto token = server.invoke("local_api_token", "main");
    EXPECT_EQ(token.status, 200);
    EXPECT_EQ(body_of(token), (nlohmann::json{{"ok", true}, {"value", server_tests::test_token()}}));

    // Names are matched with their case, and the error repeats the name exactly as it was sent.
    auto wrong_case = server.invoke("Local_api_token", "main");
    EXPECT_EQ(body_of(wrong_case),
              (nlohmann::json{{"ok", false}, {"error", "Command Local_api_token not found"}}));

    // The same authorised call that succeeds from "main" fails from "reference", so the window
    // named in the request decides as well as the token.
    auto from_reference = body_of(server.invoke("local_api_token", "reference"));
    EXPECT_EQ(from_reference["ok"], false);

    // The request carries a valid token but no "cmd", so it gets past the 401 and fails as a
    // malformed call with 400.
    auto malformed = server.fetch("POST", "/shell/invoke", {{"Authorization", server_tests::bearer()}},
                                  R"({"args":{}})");
    EXPECT_EQ(malformed.status, 400);
}

TEST(Bridge, BuiltInOperationsFollowTheGrant) {
    PageServer server;
    struct Case {
        std::string cmd;
        std::string window;
        nlohmann::json answer; ///< the value, or null for a refusal
        bool ok;
    };
    // A null answer has two readings here: with ok true the operation succeeds and returns null,
    // with ok false the field is not looked at. The start_dragging rows show that a grant belongs
    // to a window: two windows have it and "reference" does not.
    const Case cases[] = {
        {"plugin:window|start_dragging", "main", nullptr, true},
        {"plugin:window|start_dragging", "whats-new", nullptr, true},
        {"plugin:window|start_dragging", "reference", nullptr, false},
        {"plugin:event|listen", "whats-new", nullptr, true},
        {"plugin:window|set_size", "main", nullptr, false},
        {"plugin:window|show", "main", nullptr, false},
        {"plugin:dialog|open", "main", nullptr, false},
        {"plugin:store|get", "main", nullptr, false},
        {"plugin:updater|check", "main", nullptr, false},
        {"plugin:deep-link|get_current", "main", nullptr, false},
        {"plugin:app|name", "main", "Wrenlo", true},
        {"plugin:app|version", "main", "1.1.0", true},
        {"plugin:app|identifier", "whats-new", "io.vuda.Wrenlo", true},
    };
    for (const Case& c : cases) {
        auto answer = server.invoke(c.cmd, c.window);
        // A refused operation still answers HTTP 200. Whether it was allowed is told only by "ok"
        // in the body.
        EXPECT_EQ(answer.status, 200) << c.cmd;
        auto body = body_of(answer);
        EXPECT_EQ(body["ok"], c.ok) << c.cmd << " from " << c.window;
        // Granted rows compare the exact value, while refusals need only some error text, so its
        // wording may change without touching the table.
        if (c.ok) EXPECT_EQ(body["value"], c.answer) << c.cmd;
        else EXPECT_TRUE(body["error"].is_string()) << c.cmd;
    }
}

// 10^5 brackets in a command's arguments are refused at the door; before, copying them on to
// the command overran the stack and ended the server without an answer.
TEST(Bridge, DeeplyNestedArgumentsAreRefused) {
    PageServer server;
    // The brackets balance, so this is well-formed JSON nested 100,000 arrays deep, and the 400
    // cannot be put down to a syntax error.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    for (const char* cmd : {"install_lr_plugin", "pick_lrcat", "restart_lr"}) {
        // The body is joined as plain text, so the test itself never builds or copies the deep
        // JSON value.
        auto answer = server.fetch(
            "POST", "/shell/invoke", {{"Authorization", server_tests::bearer()}},
            std::string(R"({"cmd":")") + cmd + R"(","window":"main","args":)" + deep + "}");
        EXPECT_EQ(answer.status, 400) << cmd;
    }
    EXPECT_EQ(server.invoke("local_api_token", "main").status, 200) << "the server still answers";
}

TEST(Bridge, ForeignOriginsAreRefused) {
    PageServer server;
    // The token is valid in both calls; only the Origin header differs, which pins the 403 on the
    // origin.
    auto foreign = server.invoke("local_api_token", "main", {}, {{"Origin", "http://example.com"}});
    EXPECT_EQ(foreign.status, 403);
    auto own = server.invoke("local_api_token", "main", {}, {{"Origin", server.origin()}});
    EXPECT_EQ(own.status, 200);
    EXPECT_EQ(own.header("access-control-allow-origin"), server.origin());
}

TEST(Bridge, CloseAsksWhileABatchRunsAndQuitsOtherwise) {
    server_tests::MigratedDb db;
    // The state is kept outside the factory lambda because the test later reaches into its batch
    // data. It is declared before the server, so it is destroyed after it.
    std::optional<server::CreatedState> created;
    PageServer server(page_tests::table_of(page_tests::fixture_files()),
                      [&](server::ServerOptions options) {
                          created.emplace(db.create({}, std::move(options)));
                          return created->state;
                      });
    auto main = server.shell().window("main");
    main->on_event(server::main_window_event_handler(server.state(), main, server.shell()));
    {
        // The status is changed under its mutex, and the inner block frees the lock before the
        // close request, so server code that needs the same mutex is not held up.
        std::lock_guard lock(created->state.app()->work.batch_mutex);
        created->state.app()->work.batch.status = server::BatchStatus::running;
    }
    std::promise<int> ended;
    // run() blocks until the shell ends, so it gets its own thread, and the promise carries its
    // exit code back to the test.
    std::thread loop([&] {
        ended.set_value(server.shell().run([&](shell::Shell& app, shell::RunEvent& event) {
            if (event.kind() == shell::RunEventKind::exit_requested)
                server::on_exit_requested(server.state(), app, event);
        }));
    });
    test_http::Connection stream(server.port());
    ASSERT_TRUE(stream.send_all("GET /shell/events?window=main HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Authorization: " + server_tests::bearer() + "\r\n\r\n"));
    // Waiting for the stream's first "retry:" shows that the event stream is being served before
    // the close is asked for. Without this wait the close event could be sent before the page
    // listens.
    ASSERT_NE(stream.read_until("retry:").find("retry:"), std::string::npos);

    // The close operation itself succeeds even though the window stays open: the answer says that
    // the request was taken, not that the app is ending.
    EXPECT_EQ(body_of(server.invoke("plugin:window|close", "main"))["ok"], true);
    EXPECT_NE(stream.read_until("close-requested-during-analysis").find(
                  "event: close-requested-during-analysis\ndata: null"),
              std::string::npos);
    auto future = ended.get_future();
    // A timeout is the wanted result: the loop is still running 200 ms after the close, so the
    // page was only asked.
    EXPECT_EQ(future.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);

    // The batch is still marked running here, so it is the confirmation that lets the loop end,
    // with code 0.
    EXPECT_EQ(body_of(server.invoke("confirm_quit", "main"))["ok"], true);
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(future.get(), 0);
    loop.join();
}

// No batch is marked running, so the same close handler ends the loop without a confirm_quit. The
// run callback does nothing, which leaves the exit request to go through.
TEST(Bridge, CloseWithoutABatchQuits) {
    PageServer server;
    auto main = server.shell().window("main");
    main->on_event(server::main_window_event_handler(server.state(), main, server.shell()));
    std::promise<int> ended;
    std::thread loop([&] {
        ended.set_value(server.shell().run([](shell::Shell&, shell::RunEvent&) {}));
    });
    EXPECT_EQ(body_of(server.invoke("plugin:window|close", "main"))["ok"], true);
    auto future = ended.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(future.get(), 0);
    loop.join();
}

} // namespace
