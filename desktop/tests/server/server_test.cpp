// The server over real loopback sockets: start order, health, guards, limits, compression,
// keep-alive and the port conflict.
#include "desktop/server/serve.hpp"

#include "desktop/server/request_journal.hpp"
#include "desktop/server/routes.hpp"
#include "desktop/tests/server/http_client.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/server/stderr_file.hpp"
#include "desktop/tests/server/served_store.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <thread>

namespace {

using server_tests::bearer;
using test_http::fetch;

// Collects the events a server sends to the page, for comparison after the fact. The sink keeps a
// pointer to this object, so it must stay in place and outlive the server it was given to.
struct PageEvents {
    // Events can arrive on the server's own threads, so adding to the list is guarded.
    std::mutex lock;
    std::vector<std::pair<std::string, std::string>> events; // name, JSON text

    server::PageEventSink sink() {
        return [this](std::string_view name, const nlohmann::json& payload) {
            std::lock_guard guard(lock);
            // Stored as text, which copies the payload and lets tests compare it whole. The JSON
            // library writes object keys in sorted order, so the text does not depend on the order
            // in which they were set.
            events.emplace_back(std::string(name), payload.dump());
        };
    }
};

/// The application's server on a free port, without background work.
class AppServer : public testing::Test {
protected:
    void SetUp() override { start(server::ServeThreads{2, 4}); }
    /// Serves on a new free port with `threads` (and its head timeout).
    void start(server::ServeThreads threads) {
        // SetUp has already started a server by the time a test calls this for other threads or
        // timeouts; that one is stopped before it is replaced.
        if (server_) server_->stop();
        auto started = served_store::start_on_free_port(server_tests::test_state(events_.sink()),
                                                        threads, &stdout_);
        // Leaves only this function. When the call comes from SetUp, the recorded fatal failure
        // still keeps the test body from running.
        ASSERT_TRUE(started) << started.error().message;
        server_ = std::move(*started);
        port_ = server_->port();
    }
    void TearDown() override {
        // The pointer is null when the start failed, and TearDown runs even then.
        if (server_) server_->stop();
    }

    // Declared before the server, and therefore destroyed after it, because the server's sink
    // points here.
    PageEvents events_;
    std::unique_ptr<server::HttpServer> server_;
    std::uint16_t port_ = 0;
    std::string stdout_;
};

TEST_F(AppServer, AnnouncesItselfAndWritesTheToken) {
    // The configured port was 0, yet the line names the port really bound. The comparison is
    // exact, so any further start-up output fails it.
    EXPECT_EQ(stdout_, "[wrenlo] HTTP server → http://127.0.0.1:" + std::to_string(port_) + "\n");
    auto file = server_tests::test_home() / "app-support" / "local-api-token";
    EXPECT_EQ(testing_support::read_file(file), server_tests::test_token());
}

TEST_F(AppServer, HealthAndHead) {
    auto get = fetch(port_, "GET", "/health");
    ASSERT_TRUE(get.ok);
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(get.header("content-type"), "application/json");
    // Parses without exceptions: invalid text gives a discarded value, which the is_object check
    // then refuses.
    auto json = nlohmann::json::parse(get.body, nullptr, false);
    ASSERT_TRUE(json.is_object());
    EXPECT_EQ(json["status"], "ok");
    // An exact count, so a field added to or dropped from the health answer has to be matched
    // here.
    EXPECT_EQ(json.size(), 31u);
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it)
        keys.push_back(it.key());
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    // The parsed object lists its keys sorted whatever order they were sent in, so the order on
    // the wire is checked on the raw text, by its first key.
    EXPECT_EQ(get.body.find("{\"appPath\":"), 0u); // written in ascending key order

    auto head = fetch(port_, "HEAD", "/health");
    ASSERT_TRUE(head.ok);
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.empty());
    // HEAD announces the length the GET body had, though it sends none. The two are separate
    // requests, so the health text must keep its length from one to the next.
    EXPECT_EQ(head.header("content-length"), get.header("content-length"));
    EXPECT_EQ(head.header("content-type"), get.header("content-type"));
}

TEST_F(AppServer, FirstJournalListingIsOneLine) {
    // Requests of earlier tests in this process could otherwise be listed. The expected 0 also
    // shows that the listing does not count its own request.
    server::clear_for_tests();
    auto res = fetch(port_, "GET", "/debug/recent-requests", {{"Authorization", bearer()}});
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, "Last 0 requests (UTC, oldest first):\n");
}

TEST_F(AppServer, GuardsAndErrors) {
    const std::string token_header = bearer();
    struct Case {
        const char* method;
        const char* target;
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
        const char* body; // null: not checked
    };
    // The guards come in layers. A foreign Origin or Host gets 403 even on /health, which needs no
    // token. A preflight from an allowed origin passes without one. The other routes answer 401
    // until the token is given, and "bearer" in small letters with two blanks is accepted as well.
    // With a token, a known path asked with the wrong method is 405 and an unknown path 404.
    const Case cases[] = {
        {"GET", "/health", {{"Origin", "http://evil.test"}}, 403, "forbidden"},
        {"GET", "/health", {{"Host", "192.168.1.5:3947"}}, 403, "forbidden"},
        {"OPTIONS",
         "/settings",
         {{"Origin", "http://localhost:1420"}, {"Access-Control-Request-Method", "POST"}},
         200,
         ""},
        {"POST",
         "/admin/reset",
         {},
         401,
         R"({"error":"unauthorized","message":"this route requires the local API token"})"},
        {"POST", "/settings", {}, 401, nullptr},
        {"POST",
         "/admin/reset",
         {{"Authorization", "bearer  " + server_tests::test_token()}},
         503, // the handler is reached: this state has no database
         R"({"error":"unavailable","message":"no database"})"},
        {"GET", "/trips/12", {{"Authorization", token_header}}, 405, ""},
        {"GET", "/nothing-here", {{"Authorization", token_header}}, 404, ""},
    };
    for (const Case& c : cases) {
        auto res = fetch(port_, c.method, c.target, c.headers);
        ASSERT_TRUE(res.ok) << c.method << " " << c.target;
        EXPECT_EQ(res.status, c.status) << c.method << " " << c.target;
        if (c.body) {
            EXPECT_EQ(res.body, c.body) << c.method << " " << c.target;
        }
    }
    // The table compares status and body only, so three of its requests are made again for their
    // headers: the methods a preflight allows, the scheme a 401 asks for, and the methods the path
    // of a 405 does have.
    auto preflight =
        fetch(port_, "OPTIONS", "/settings",
              {{"Origin", "http://localhost:1420"}, {"Access-Control-Request-Method", "POST"}});
    EXPECT_EQ(preflight.header("access-control-allow-methods"), "GET,POST,PUT,DELETE,OPTIONS");
    auto refused = fetch(port_, "POST", "/admin/reset");
    EXPECT_EQ(refused.header("www-authenticate"), "Bearer");
    auto wrong_method = fetch(port_, "GET", "/trips/12", {{"Authorization", token_header}});
    EXPECT_EQ(wrong_method.header("allow"), "PUT,DELETE");
}

TEST_F(AppServer, BodyLimits) {
    const std::vector<std::pair<std::string, std::string>> auth = {{"Authorization", bearer()}};
    // The limit depends on the route: 3 MiB is too much for /settings, while /report-bug below
    // takes far more.
    auto big = fetch(port_, "POST", "/settings",
                     {{"Authorization", bearer()}, {"Content-Type", "application/json"}},
                     std::string(3 * 1024 * 1024, ' '));
    ASSERT_TRUE(big.ok);
    EXPECT_EQ(big.status, 413);

    // 116,042,408 bytes is the most this route takes. The 415 shows that the size was accepted;
    // one byte more gives 413.
    auto at_limit = fetch(port_, "POST", "/report-bug", auth, std::string(116'042'408, 'x'));
    ASSERT_TRUE(at_limit.ok);
    EXPECT_EQ(at_limit.status, 415); // read in full; the handler refuses a body that is not JSON
    // Like curl, announce the body and wait: the answer comes before any byte is sent.
    test_http::Connection connection(port_);
    connection.send_all("POST /report-bug HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " +
                        bearer() + "\r\nContent-Length: 116042409\r\nExpect: 100-continue\r\n\r\n");
    // No body byte has been sent, so the refusal rests on the announced length alone, and it comes
    // in place of the interim 100 answer.
    auto past_limit = connection.read_answer();
    ASSERT_TRUE(past_limit.ok);
    EXPECT_EQ(past_limit.status, 413);
}

TEST_F(AppServer, ChunkedBodiesAreCutAtTheLimit) {
    // No length in advance: the frame counts while it reads and stops at the limit.
    auto send_chunked = [&](std::size_t total) {
        // A new connection for each call, so that unread bytes of a refused body cannot be taken
        // for the next request.
        test_http::Connection connection(port_);
        std::string head =
            "POST /mobile/settings HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + bearer() +
            "\r\nTransfer-Encoding: chunked\r\n\r\n";
        connection.send_all(head);
        // 256 KiB is 262,144 bytes, so the limit of 2,097,152 is exactly eight chunks, and one
        // byte past it adds a ninth chunk of a single byte.
        const std::size_t piece = 256 * 1024;
        for (std::size_t sent = 0; sent < total; sent += piece) {
            std::size_t n = std::min(piece, total - sent);
            char size_line[32];
            // Chunk sizes are written in hexadecimal: a full piece is announced as 40000.
            std::snprintf(size_line, sizeof size_line, "%zx\r\n", n);
            std::string chunk = size_line;
            chunk.append(n, 'y');
            chunk += "\r\n";
            // The server may close its side once the limit is passed. A failed send therefore ends
            // the loop but not the test, and the answer is still read.
            if (!connection.send_all(chunk)) break;
        }
        connection.send_all("0\r\n\r\n");
        return connection.read_answer();
    };
    // Within the limit of 2 MiB the handler answers (503: this state has no phone link).
    EXPECT_EQ(send_chunked(2'097'152).status, 503);
    // Only the payload counts towards the limit: the call before sent size lines and line ends on
    // top of its 2,097,152 bytes and was still accepted.
    EXPECT_EQ(send_chunked(2'097'153).status, 413);
}

TEST_F(AppServer, KeepAliveServesSeveralRequests) {
    // All three requests share this connection; had the server closed it after the first answer,
    // the second would fail.
    test_http::Connection connection(port_);
    for (int i = 0; i < 3; ++i) {
        auto res = connection.request("GET", "/health");
        ASSERT_TRUE(res.ok) << i;
        EXPECT_EQ(res.status, 200);
    }
}

TEST_F(AppServer, InlineAnswersAreLoggedWithoutWaitingForAnotherRequest) {
    // Set up before the request, so that both log lines land in it.
    server_tests::StderrFile err;
    test_http::Connection connection(port_);
    auto res = connection.request("GET", "/health");
    ASSERT_TRUE(res.ok);
    // The connection stays open and idle: the I/O thread writes the lines by itself.
    const std::string in = "[wrenlo] → GET /health\n";
    const std::string out = "[wrenlo] ← GET /health 200 OK ";
    // The client can have its answer before the second line is written, so the text is polled
    // instead of read once.
    ASSERT_TRUE(testing_support::wait_until([&] {
        return err.text().find(out) != std::string::npos;
    })) << err.text();
    const std::string text = err.text();
    ASSERT_NE(text.find(in), std::string::npos) << text;
    EXPECT_LT(text.find(in), text.find(out));
    // The outgoing line must end in " ms": the three characters just before its line end, after a
    // duration that varies and is not checked.
    EXPECT_EQ(text.find(" ms\n", text.find(out)), text.find('\n', text.find(out)) - 3);
}

TEST_F(AppServer, AHeadAwaitedTooLongEndsTheConnectionWhileRequestsKeepIt) {
    using namespace std::chrono;
    // Replaces the server from SetUp and with it port_, so the connection may only be opened
    // afterwards.
    start(server::ServeThreads{.io = 2, .blocking = 4, .head_timeout = milliseconds(300)});
    test_http::Connection connection(port_);
    // Requests less than the head timeout apart keep the connection past it: the pauses
    // between them are the behaviour under test (idle time that must not close the connection).
    const auto first = steady_clock::now();
    for (int i = 0; i < 4; ++i) {
        // Three pauses of 120 ms add up to 360 ms, past the timeout of 300 ms, while each one
        // alone stays well below it.
        if (i > 0) std::this_thread::sleep_for(milliseconds(120));
        auto res = connection.request("GET", "/health");
        ASSERT_TRUE(res.ok) << i;
        EXPECT_EQ(res.status, 200);
    }
    // Confirms that the connection really was older than the timeout; otherwise the loop would
    // have shown nothing.
    ASSERT_GE(steady_clock::now() - first, milliseconds(300));
    // A head that never ends is cut off: the server closes without answering.
    ASSERT_TRUE(connection.send_all("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    const auto sent = steady_clock::now();
    EXPECT_EQ(connection.read_until("HTTP/1.1"), "");
    EXPECT_LT(steady_clock::now() - sent, seconds(20)); // closed, not the client's own timeout
}

TEST_F(AppServer, PortTakenByAnotherProgram) {
    server::ServeConfig config;
    // The fixture's own server is listening on this port, so the second start cannot bind it.
    config.port = port_;
    config.background_work = false;
    // Supplies a fixed holder, so that the expected message and payload do not depend on the
    // machine or on the process id of the test.
    config.port_holder = [](std::uint16_t) {
        return std::optional<std::pair<std::string, std::uint32_t>>({"other-app", 4242});
    };
    // A recorder of its own keeps the events of the running server out of the count below.
    PageEvents events;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    auto second = server::start_server(server_tests::test_state(events.sink()), config);
    // Both captures end before the first assertion that can leave the test, so none stays open for
    // the tests that follow.
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, Errc::busy);
    EXPECT_EQ(err, "[wrenlo] port " + std::to_string(port_) + " in use by other-app (pid 4242)\n");
    EXPECT_TRUE(out.empty()); // nothing announced
    // One failed start reports exactly one event. Its text lists pid, port and process in sorted
    // key order.
    ASSERT_EQ(events.events.size(), 1u);
    EXPECT_EQ(events.events[0].first, "port-conflict");
    EXPECT_EQ(events.events[0].second,
              R"({"pid":4242,"port":)" + std::to_string(port_) + R"(,"process":"other-app"})");
}

TEST(PortConflict, PayloadWithoutHolder) {
    // With no known holder the keys stay in the payload and turn null, so the reader always finds
    // the same three.
    EXPECT_EQ(server::port_conflict_payload_text(3947, std::nullopt),
              R"({"pid":null,"port":3947,"process":null})");
}

// Answers with exactly as many bytes as the path asks for: zeros between two brackets, so 5 gives
// [000]. Such a repetitive body shrinks well under gzip.
Result<server::Response> sized_answer(server::ServerState&, const server::Request& request) {
    std::size_t size = std::stoul(std::string(request.param("n").value_or("0")));
    std::string body(size, '0');
    body.front() = '[';
    body.back() = ']';
    return server::Response::json(200, body);
}

TEST(ServerCompression, FromFourThousandNinetySixBytes) {
    server::Router router = server::build_router(server_tests::test_state());
    // Added before the start below, which takes the router as shared and const.
    router.add("GET", "/sized/{n}", &sized_answer);
    auto bound = server::HttpServer::bind(0);
    ASSERT_TRUE(bound);
    auto& http = *bound;
    http->start(std::make_shared<const server::Router>(std::move(router)), {1, 2});
    auto big = fetch(http->port(), "GET", "/sized/5000",
                     {{"Accept-Encoding", "gzip"}, {"Authorization", bearer()}});
    EXPECT_EQ(big.status, 200);
    EXPECT_EQ(big.header("content-encoding"), "gzip");
    // The client hands the body over as received, still compressed, so its size can be compared
    // with the 5000 bytes asked for.
    EXPECT_LT(big.body.size(), 5000u);
    // One byte below the threshold and with the same Accept-Encoding, so the size alone decides
    // that this one goes out plain.
    auto small = fetch(http->port(), "GET", "/sized/4095",
                       {{"Accept-Encoding", "gzip"}, {"Authorization", bearer()}});
    EXPECT_FALSE(small.header("content-encoding"));
    EXPECT_EQ(small.body.size(), 4095u);
    // There is no fixture here to stop the server in a TearDown.
    http->stop();
}

} // namespace

namespace {

// The token is initialised once per process, so this runs in a fresh child process.
TEST(TokenFile, UnwritableFolderIsLoud) {
    // In this style the child runs the test binary anew instead of continuing a fork of this
    // process, so nothing initialised by earlier tests carries over.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [] {
        testing_support::TempDir dir;
        // A plain file stands where a parent folder is needed, so creating "support" below it
        // fails whatever rights the user has, which a permission bit would not guarantee.
        std::ofstream(dir / "not-a-folder") << "x";
        server::ServerOptions options;
        options.app_support_dir = dir / "not-a-folder" / "support";
        PageEvents events;
        server::ServeConfig config;
        config.port = 0;
        config.background_work = false;
        server_tests::test_home();
        auto started =
            server::start_server(server::ServerState(std::move(options), events.sink()), config);
        // An unwritable token file must not keep the server from starting: health still answers,
        // while the page event and the log line report the failure.
        bool served =
            started && test_http::fetch((*started)->port(), "GET", "/health").status == 200;
        bool noticed =
            events.events.size() == 1 && events.events[0].first == "local-api-token-unavailable";
        bool logged =
            server_tests::log_text().find(
                "[security] local API token file could not be written (") != std::string::npos;
        return served && noticed && logged;
    };
    // The child's exit code carries the result back: 0 only if all three conditions held. The
    // server and the recorder are local to the function, so they are gone before exit is called.
    EXPECT_EXIT(std::exit(run() ? 0 : 1), testing::ExitedWithCode(0), "");
}

} // namespace

namespace {

TEST_F(AppServer, MalformedRequestHeads) {
    struct Case {
        std::string head;
        int status;
    };
    // Three ways to spoil a head: a header of 70,000 bytes is too large and gets 431, while a
    // header line without a colon and a control byte in the path are both 400. The escape \x01
    // ends before the l, which is not a hexadecimal digit.
    const Case cases[] = {
        {"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(70'000, 'a') +
             "\r\n\r\n",
         431},
        {"GET /health HTTP/1.1\r\nBad Header Line\r\n\r\n", 400},
        {"GET /he\x01lth HTTP/1.1\r\n\r\n", 400},
    };
    for (const Case& c : cases) {
        // Each head is sent as raw bytes on a connection of its own, so nothing left over from one
        // spoils the next.
        test_http::Connection connection(port_);
        connection.send_all(c.head);
        auto res = connection.read_answer();
        // The server must still answer a broken head, not merely drop the connection.
        ASSERT_TRUE(res.ok) << c.status;
        EXPECT_EQ(res.status, c.status);
    }
}

} // namespace
