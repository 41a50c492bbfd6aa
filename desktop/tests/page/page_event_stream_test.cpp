// Page events as server-sent events: live records, replay after a reconnect, the resync record
// for an id the ring no longer covers, the token and the stream limit.
#include "desktop/tests/page/page_server.hpp"

#include "core/tests/support/wait.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <regex>

namespace {

using page_tests::PageServer;

// The request is written by hand because an event stream has no end that an ordinary fetch could
// wait for. The function returns only after the "retry" preamble has arrived, so the response is
// known to have begun. The stream lasts as long as the returned connection, and callers end it
// with reset().
std::unique_ptr<test_http::Connection> open_stream(PageServer& server, const std::string& window,
                                                   const std::string& last_id = {}) {
    auto stream = std::make_unique<test_http::Connection>(server.port());
    std::string request =
        "GET /shell/events?window=" + window +
        " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + server_tests::bearer() + "\r\n";
    // An empty last_id sends no header at all, which makes this a first connection and not a
    // reconnect.
    if (!last_id.empty()) request += "Last-Event-ID: " + last_id + "\r\n";
    EXPECT_TRUE(stream->send_all(request + "\r\n"));
    EXPECT_NE(stream->read_until("retry: 1000\n\n").find("retry: 1000"), std::string::npos);
    return stream;
}

/// Waits until the shell counts `count` streams of `window`.
void wait_for_streams(PageServer& server, const std::string& window, std::size_t count) {
    // The server opens and closes streams on its own threads, so the count lags behind the client.
    // The check after the wait reports the actual count when the wait runs out. Its ASSERT leaves
    // only this helper, not the calling test.
    testing_support::wait_until(
        [&] { return server.shell().events().open_streams(window) == count; });
    ASSERT_EQ(server.shell().events().open_streams(window), count);
}

/// The ids of the records in `text`, in order.
std::vector<std::string> ids_in(const std::string& text) {
    std::vector<std::string> ids;
    // The pattern is compiled once and shared by later calls. It captures what stands between "id:
    // " and the end of the line.
    static const std::regex id_line("id: ([^\n]+)\n");
    for (std::sregex_iterator it(text.begin(), text.end(), id_line), end; it != end; ++it)
        ids.push_back((*it)[1]);
    return ids;
}

TEST(PageEventStream, LiveRecordsAndTheMainWindow) {
    PageServer server;
    // The window object is taken before any page connects. Its visibility follows the stream
    // count: false at 0 streams, true at 1, and false again once the stream is gone.
    auto main = server.shell().browser_window("main");
    EXPECT_FALSE(main->visible());
    auto stream = open_stream(server, "main");
    wait_for_streams(server, "main", 1);
    EXPECT_TRUE(main->visible());

    server.shell().emit("wrenlo://detections-changed", {{"lrId", "A"}});
    // Reading up to the blank line that ends the record matters, since a record may arrive in
    // pieces.
    const auto text = stream->read_until("\"lrId\":\"A\"}\n\n");
    EXPECT_NE(text.find("event: wrenlo://detections-changed\ndata: {\"lrId\":\"A\"}\n\n"),
              std::string::npos)
        << text;
    // The status line came in while open_stream was reading, so this relies on read_until
    // returning everything received so far, not just the new part.
    EXPECT_NE(text.find("HTTP/1.1 200"), std::string::npos);
    EXPECT_NE(text.find("content-type: text/event-stream"), std::string::npos);
    EXPECT_NE(text.find("cache-control: no-store"), std::string::npos);
    EXPECT_EQ(text.find("content-encoding"), std::string::npos);

    // Showing the window with a page open only brings that page forward.
    ASSERT_TRUE(main->show());
    ASSERT_TRUE(main->set_focus());
    EXPECT_NE(stream->read_until("shell://focus").find("event: shell://focus"), std::string::npos);
    EXPECT_TRUE(server.opened().empty());

    // Dropping the connection is how a page closes. The server notices a little later, hence the
    // wait before visibility is checked.
    stream.reset();
    wait_for_streams(server, "main", 0);
    EXPECT_FALSE(main->visible());
}

TEST(PageEventStream, ReconnectReplaysWhatFollowed) {
    PageServer server;
    auto first = open_stream(server, "main");
    wait_for_streams(server, "main", 1);
    // One event is delivered live to obtain a real id, which later marks the point to resume from.
    server.shell().emit("wrenlo://data-changed", {{"lrId", nullptr}});
    const auto ids = ids_in(first->read_until("}\n\n"));
    ASSERT_EQ(ids.size(), 1u);
    first.reset();
    // The first stream must be gone before B, C and D are emitted, so that they can reach a page
    // only through the replay.
    wait_for_streams(server, "main", 0);

    for (const char* id : {"B", "C", "D"})
        server.shell().emit("wrenlo://detections-changed", {{"lrId", id}});
    auto again = open_stream(server, "main", ids[0]);
    const auto text = again->read_until("\"D\"}\n\n");
    // Three ids and not four: the replay starts after the given id and does not repeat that
    // record. The missing "data-changed" below confirms it.
    EXPECT_EQ(ids_in(text).size(), 3u) << text;
    EXPECT_LT(text.find("\"B\""), text.find("\"C\""));
    EXPECT_LT(text.find("\"C\""), text.find("\"D\""));
    EXPECT_EQ(text.find("data-changed"), std::string::npos);
}

TEST(PageEventStream, TooOldOrForeignIdsGetTheResyncFirst) {
    PageServer server;
    auto first = open_stream(server, "main");
    wait_for_streams(server, "main", 1);
    server.shell().emit("wrenlo://thumbnail", {{"n", 0}});
    const auto old_id = ids_in(first->read_until("}\n\n"))[0];
    first.reset();
    wait_for_streams(server, "main", 0);
    // Event 0 was sent above, so this brings the total to 300, enough to push old_id out of the
    // ring.
    for (int i = 1; i < 300; ++i)
        server.shell().emit("wrenlo://thumbnail", {{"n", i}});

    // The three ids are one that was real but has dropped out, one foreign to this server, and one
    // that is no id at all. All of them get the same treatment: a resync and no replay.
    for (const std::string& last : {old_id, std::string("ffffffff.3"), std::string("garbage")}) {
        auto stream = open_stream(server, "main", last);
        wait_for_streams(server, "main", 1);
        // The live event doubles as an end marker. Once it has been read, whatever was sent before
        // it is in the text too, so the absence of thumbnails is conclusive.
        server.shell().emit("wrenlo://detections-changed", {{"lrId", "live"}});
        const auto text = stream->read_until("\"live\"}\n\n");
        const auto resync = text.find("event: wrenlo://data-changed\ndata: {\"lrId\":null}");
        ASSERT_NE(resync, std::string::npos) << last;
        EXPECT_LT(resync, text.find("\"live\"")) << last;
        EXPECT_EQ(text.find("wrenlo://thumbnail"), std::string::npos) << last;
        // The stream is closed and its count back at 0 before the next pass, otherwise the wait
        // for 1 could be met by the old stream.
        stream.reset();
        wait_for_streams(server, "main", 0);
    }
}

TEST(PageEventStream, TokenWindowAndLimit) {
    PageServer server;
    EXPECT_EQ(server.fetch("GET", "/shell/events?window=main").status, 401);
    // With a valid token the request gets as far as its query, and the absent window is then
    // answered with 400 instead of 401.
    EXPECT_EQ(
        server.fetch("GET", "/shell/events", {{"Authorization", server_tests::bearer()}}).status,
        400);
    // A window named twice is refused like every other repeated query key.
    const auto twice = server.fetch("GET", "/shell/events?window=main&window=whats-new",
                                    {{"Authorization", server_tests::bearer()}});
    EXPECT_EQ(twice.status, 400);
    EXPECT_TRUE(twice.body.starts_with("Failed to deserialize query string")) << twice.body;
    std::vector<std::unique_ptr<test_http::Connection>> streams;
    // All places are taken by "whats-new", yet it is "main" that gets refused below. The limit
    // therefore counts the streams of all windows together.
    for (std::size_t i = 0; i < shell::PageEvents::max_streams; ++i)
        streams.push_back(open_stream(server, "whats-new"));
    auto refused = server.fetch("GET", "/shell/events?window=main",
                                {{"Authorization", server_tests::bearer()}});
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.body, R"({"error":"too_many_streams"})");
    streams.pop_back();
    // The freed place counts only once the server has seen the connection close. Without this wait
    // the next stream could still meet the 503.
    wait_for_streams(server, "whats-new", shell::PageEvents::max_streams - 1);
    streams.push_back(open_stream(server, "main"));
    wait_for_streams(server, "main", 1);
}

TEST(PageEventStream, WithoutStreamsEventsGoToTheSink) {
    std::vector<std::string> lines;
    shell::BrowserShell::Options options;
    // The sink gets the payload as serialized JSON text, so a null stays "null" in the recorded
    // line. It holds lines by reference, which works because lines is declared before the shell
    // and outlives it.
    options.page_event_sink = [&](std::string_view event, const std::string& payload) {
        lines.push_back(std::string(event) + " " + payload);
    };
    shell::BrowserShell shell(std::move(options));
    shell.emit("wrenlo://data-changed", {{"lrId", nullptr}});
    EXPECT_EQ(lines, std::vector<std::string>{"wrenlo://data-changed {\"lrId\":null}"});
}

} // namespace
