// The server under hostile local load: refusals decided on the request head before any body
// is read (measured through the process's peak memory), idle connections beyond the open-file
// limit, and long polls beside the page and other routes.
#include "desktop/server/serve.hpp"

#include "core/tests/support/wait.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/tests/server/http_client.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/server/state_fixture.hpp"
#include "desktop/tests/server/served_store.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

/// The application's server on a free port, without background work.
class HostileLoad : public testing::Test {
protected:
    void SetUp() override {
        auto started = served_store::start_on_free_port(server_tests::test_state());
        ASSERT_TRUE(started) << started.error().message;
        server_ = std::move(*started);
        port_ = server_->port();
    }
    void TearDown() override {
        // GoogleTest runs TearDown even when SetUp failed, and then there is no server to stop.
        if (server_) server_->stop();
    }

    std::unique_ptr<server::HttpServer> server_;
    std::uint16_t port_ = 0;
};

/// A field of /proc/self/status in kB ("VmHWM", "VmRSS"); -1 when absent.
long status_kb(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    // The rest of the line after the colon is blanks, the number and its unit; stol skips the
    // blanks and stops at the unit.
    while (std::getline(in, line))
        if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
    return -1;
}

/// Resets the process's peak resident size to its current size.
bool reset_peak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    // The stream buffers the write, so a refusal by the kernel shows only after the flush. A file
    // that could not be opened gives false too.
    out.flush();
    return static_cast<bool>(out);
}

// 64 MiB, twice the growth the memory check allows, so a single body kept whole would already
// show.
constexpr std::size_t BODY = 64 * 1024 * 1024;

TEST_F(HostileLoad, RefusalsComeBeforeTheBodyAndCostNoMemory) {
    struct Case {
        const char* what;
        std::string extra_headers;
        int status;
    };
    // The foreign origin comes with a valid token, so its 403 cannot be due to a missing one. The
    // repeated host adds a second Host line and has no token, yet expects 403 and not 401: the
    // host is judged before the token.
    const Case cases[] = {
        {"foreign origin",
         "Origin: http://evil.test\r\nAuthorization: " + server_tests::bearer() + "\r\n", 403},
        {"repeated host", "Host: evil.test\r\n", 403},
        {"no token", "", 401},
    };
    // The peak is reset first, since memory used by earlier tests would otherwise count as growth.
    // Both readings are taken before any client starts.
    const bool peak_known = reset_peak() && status_kb("VmHWM") > 0;
    const long before_kb = status_kb("VmRSS");
    // Four parallel posts of each kind: the head alone is answered, then the client sends the
    // whole body anyway.
    std::vector<std::thread> clients;
    // Sized before the threads start, so each one writes its own element without a lock. Index / 4
    // picks the case: 0 to 3 the first, 4 to 7 the second, 8 to 11 the third.
    std::vector<int> statuses(std::size(cases) * 4, 0);
    for (std::size_t i = 0; i < statuses.size(); ++i)
        clients.emplace_back([&, i] {
            const Case& c = cases[i / 4];
            test_http::Connection connection(port_);
            connection.send_all("POST /shell/invoke HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                c.extra_headers + "Content-Type: application/json\r\n" +
                                "Content-Length: " + std::to_string(BODY) + "\r\n\r\n");
            // Read before any byte of the body is sent: a server that waited for the body would
            // leave the status at 0 once the receive timeout passed.
            statuses[i] = connection.read_answer().status;
            const std::string piece(1024 * 1024, ' ');
            // A failed send only ends the loop, because the server may close a connection it has
            // refused.
            for (std::size_t sent = 0; sent < BODY; sent += piece.size())
                if (!connection.send_all(piece)) break;
        });
    for (auto& client : clients)
        client.join();
    for (std::size_t i = 0; i < statuses.size(); ++i)
        EXPECT_EQ(statuses[i], cases[i / 4].status) << cases[i / 4].what;
    // Placed after the status checks, so those still count where the peak cannot be measured.
    if (!peak_known) GTEST_SKIP() << "no peak resident size in /proc on this system";
    const long grown_kb = status_kb("VmHWM") - before_kb;
    // The clients live in this same process and hold a 1 MiB piece each, about 12 MiB for twelve.
    // The bound of 32 MiB leaves room for them.
    EXPECT_LT(grown_kb, 32 * 1024) << "the server kept refused bodies";
}

TEST_F(HostileLoad, AdmittedBodyOverTheInvokeLimitIsRefusedUnread) {
    test_http::Connection connection(port_);
    // The token is valid and no body is ever sent, so the 413 can rest only on the announced
    // length.
    connection.send_all("POST /shell/invoke HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " +
                        server_tests::bearer() + "\r\nContent-Length: " + std::to_string(BODY) +
                        "\r\n\r\n");
    EXPECT_EQ(connection.read_answer().status, 413);
}

/// Seconds taken by one GET on a fresh connection; nothing when no answer came.
std::optional<double> timed_get(std::uint16_t port, const std::string& target,
                                server::Headers headers = {}) {
    const auto start = std::chrono::steady_clock::now();
    auto answer = test_http::fetch(port, "GET", target, std::move(headers));
    if (!answer.ok) return std::nullopt;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(LongPolls, PageAndRoutesAnswerBesideTwentyPolls) {
    server_tests::MigratedDb db;
    server::ServerOptions options;
    options.app_support_dir = server_tests::test_home() / "app-support";
    auto created = db.create({}, options);
    // Port 0 lets the system pick a free port, which port() then reports.
    auto bound = server::HttpServer::bind(0);
    ASSERT_TRUE(bound);
    auto http = std::move(*bound);
    http->start(std::make_shared<const server::Router>(server::build_router(created.state)));
    const std::uint16_t port = http->port();

    // Twenty plug-in polls at once, each willing to wait a minute for an action.
    std::mutex lock;
    std::condition_variable changed;
    int answered = 0;
    std::vector<std::thread> polls;
    for (int i = 0; i < 20; ++i)
        polls.emplace_back([&] {
            auto res = test_http::fetch(port, "GET", "/pending-actions?wait=60",
                                        {{"Authorization", server_tests::bearer()}});
            std::lock_guard guard(lock);
            answered += res.ok ? 1 : 0;
            changed.notify_all();
        });
    {
        // Only two may wait: the others answer at once.
        std::unique_lock guard(lock);
        // 18 is the twenty polls less the two that may wait. The 10 seconds are far below the 60
        // each poll asks for, so polls that merely ran out their time cannot satisfy this.
        EXPECT_TRUE(
            changed.wait_for(guard, std::chrono::seconds(10), [&] { return answered >= 18; }));
    }

    auto page = timed_get(port, "/app/");
    ASSERT_TRUE(page);
    EXPECT_LT(*page, 2.0);
    // Sent without a token: timed_get looks only for an answer and its time, not for the status.
    auto detections = timed_get(port, "/detections");
    ASSERT_TRUE(detections);
    EXPECT_LT(*detections, 2.0);

    // Wakes the polls still waiting, so that the joins need not last the rest of their minute.
    created.state.app()->pending_notify.notify_waiters();
    for (auto& poll : polls)
        poll.join();
    EXPECT_EQ(answered, 20);
    http->stop();
}

TEST(SlowRoutes, TwoBatchFormsAtOnceAndTheRestAnswers) {
    server_tests::MigratedDb db;
    server::ServerOptions options;
    options.app_support_dir = server_tests::test_home() / "app-support";
    auto created = db.create({}, options);
    // Each batch-form waits here, holding its handler thread, until the test lets it go.
    std::mutex lock;
    std::condition_variable changed;
    int entered = 0;
    bool released = false;
    // Set before the server starts, so no handler can run while it is being written. Once released
    // is true the predicate holds at once, and later forms pass straight through.
    created.state.app()->batch_form_started = [&] {
        std::unique_lock guard(lock);
        ++entered;
        changed.notify_all();
        changed.wait(guard, [&] { return released; });
    };
    auto bound = server::HttpServer::bind(0);
    ASSERT_TRUE(bound);
    auto http = std::move(*bound);
    http->start(std::make_shared<const server::Router>(server::build_router(created.state)));
    const std::uint16_t port = http->port();
    const server::Headers headers{{"Authorization", server_tests::bearer()},
                                  {"Content-Type", "application/json"}};
    const std::string body = R"({"detectionIds":[7,8,9],"form":null})";

    // Each thread keeps a reference to its element, so the vector must not grow after this.
    std::vector<test_http::Answer> held(2);
    std::vector<std::thread> forms;
    for (auto& answer : held)
        forms.emplace_back(
            [&] { answer = test_http::fetch(port, "POST", "/detections/batch-form", headers, body); });
    // Both forms must be inside before the third is sent; otherwise the third could take a place
    // and one of these would be refused.
    EXPECT_TRUE(testing_support::wait_until([&] {
        std::lock_guard guard(lock);
        return entered == 2;
    }));

    EXPECT_EQ(test_http::fetch(port, "GET", "/settings", headers).status, 200);
    // Nothing has been released yet, so a third form let in would block in the hook; a prompt 503
    // shows that it was turned away before that.
    const auto third = test_http::fetch(port, "POST", "/detections/batch-form", headers, body);
    EXPECT_EQ(third.status, 503);
    EXPECT_EQ(third.body, R"({"error":"busy","ok":false})");

    {
        // Changed under the lock, so a handler cannot test the flag, miss the notification and
        // then sleep on.
        std::lock_guard guard(lock);
        released = true;
    }
    changed.notify_all();
    for (auto& form : forms)
        form.join();
    for (const auto& answer : held) {
        EXPECT_EQ(answer.status, 200);
        // All three ids are counted as skipped and none as done, and the answer is still a
        // success.
        EXPECT_EQ(answer.body, R"({"done":0,"ok":true,"skipped":3})");
    }
    // The permits came back.
    EXPECT_EQ(test_http::fetch(port, "POST", "/detections/batch-form", headers, body).status, 200);
    // The hook uses locals of this test by reference, so no handler may run once they are gone.
    http->stop();
}

TEST(IdleConnections, EleventHundredIdleConnectionsUnderTheCommonLimit) {
    // The client needs more descriptors than the server it starts.
    rlimit own{};
    ::getrlimit(RLIMIT_NOFILE, &own);
    // 1,300 covers the 1,100 connections and leaves some for the files this process already has
    // open.
    if (own.rlim_max != RLIM_INFINITY && own.rlim_max < 1300)
        GTEST_SKIP() << "the hard limit of open files is below 1,300";
    // The soft limit becomes 4,096 or the hard limit, whichever is smaller; going above the hard
    // one would need privileges.
    own.rlim_cur = own.rlim_max == RLIM_INFINITY ? 4096 : std::min<rlim_t>(own.rlim_max, 4096);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);

    // One pipe brings the port from the child to the parent; the other keeps the child alive until
    // the parent closes it.
    int port_pipe[2];
    int hold_pipe[2];
    ASSERT_EQ(::pipe(port_pipe), 0);
    ASSERT_EQ(::pipe(hold_pipe), 0);
    // A fork carries over only the calling thread, so the server is started inside the child.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The server, under the common limit of 1,024 open files (soft and hard).
        ::close(port_pipe[0]);
        ::close(hold_pipe[1]);
        rlimit common{1024, 1024};
        // Each setup step that can fail has its own exit code, 2 to 4, which the last check
        // prints.
        if (::setrlimit(RLIMIT_NOFILE, &common) != 0) ::_exit(2);
        auto bound = server::HttpServer::bind(0);
        if (!bound) ::_exit(3);
        (*bound)->start(std::make_shared<const server::Router>(
            server::build_router(server_tests::test_state())));
        const std::uint16_t port = (*bound)->port();
        if (::write(port_pipe[1], &port, sizeof port) != sizeof port) ::_exit(4);
        // Nothing is ever written to this pipe: the read returns at end of file, when the parent
        // closes its end. The child closed its own copy of that end above, or the end of file
        // would never come.
        char ignored;
        (void)::read(hold_pipe[0], &ignored, 1);
        ::_exit(0);
    }
    ::close(port_pipe[1]);
    ::close(hold_pipe[0]);
    std::uint16_t port = 0;
    // If the child dies before writing, the read gives 0 bytes instead of 2 and the test stops
    // here, since the parent has closed its own writing end.
    ASSERT_EQ(::read(port_pipe[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
    ::close(port_pipe[0]);

    {
        std::vector<std::unique_ptr<test_http::Connection>> idle;
        // 1,100 is more than the 1,024 files the child may have open, so it cannot hold them all
        // at once and must still answer the two requests below.
        for (int i = 0; i < 1100; ++i)
            idle.push_back(std::make_unique<test_http::Connection>(port));
        auto health = timed_get(port, "/health");
        ASSERT_TRUE(health);
        EXPECT_LT(*health, 2.0);
        auto page = timed_get(port, "/app/");
        ASSERT_TRUE(page);
        EXPECT_LT(*page, 2.0);
    }
    ::close(hold_pipe[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A crash under the load would end the child by a signal, and WIFEXITED would then be false.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace
