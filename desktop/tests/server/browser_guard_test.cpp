// Browser guard (Host and Origin), CORS and the edition route filter.
#include "desktop/server/browser_guard.hpp"

#include "desktop/server/routes.hpp"
#include "desktop/tests/server/server_test_support.hpp"

#include <gtest/gtest.h>

namespace {

using server_tests::call;

// Tests the checks that decide which browser calls the server answers. The table tests hand header
// values, origin lists and paths straight to loopback_host, appel_admis and mas_route_allowed,
// while the refusal and CORS tests send whole requests through the app router and read the status,
// headers and standard error. The origin list comes from page_origins: empty with default options,
// filled when dev_mode is on as this helper sets it.
std::vector<std::string> dev_origins() {
    server::ServerOptions options;
    options.dev_mode = true;
    return server::page_origins(options);
}

TEST(BrowserGuard, PageOrigins) {
    // Names under ".localhost" resolve to loopback in browsers: a page served there is not ours.
    EXPECT_TRUE(server::page_origins(server::ServerOptions{}).empty());
    // Vector equality covers order and length too, so a third origin or a swapped pair fails here.
    EXPECT_EQ(dev_origins(),
              (std::vector<std::string>{"http://localhost:1420", "http://127.0.0.1:1420"}));
}

// The name is compared without regard to case, and an IPv6 address counts only inside brackets:
// "[::1]" passes, "::1" does not. After the name or the closing bracket only the end or a port may
// follow, which is why "[::1]evil" and "localhost.evil.test" fail although they begin like a
// loopback host.
TEST(BrowserGuard, LoopbackHostIsParsedExactly) {
    struct Case {
        const char* host;
        bool admitted;
    };
    static const Case cases[] = {
        {"LOCALHOST:3947", true},
        {"[::1]:3947", true},
        {"[::1]", true},
        {"127.0.0.1", true},
        {"127.0.0.1:65535", true},
        {"127.0.0.1:1", true},
        // The frame's parser takes the blanks around a field value off; what is left is the name.
        {" localhost: ", false},
        {"127.0.0.1\t", false},
        {" 127.0.0.1", false},
        {"127.0.0.1:", false},
        {"127.0.0.1:99999", false},
        {"127.0.0.1:65536", false},
        {"[::1].evil.test:3947", false},
        {"[::1]evil", false},
        {"[::1", false},
        {"localhost.evil.test", false},
        {"127.0.0.1.nip.io:3947", false},
        {"localhost:abc", false},
        {"localhost:3947:1", false},
        {"localhost:123456", false},
        {"192.168.1.5:3947", false},
        {"::1", false},
        {"[", false},
        {"", false},
        {"evil.test", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(server::loopback_host(c.host), c.admitted) << c.host;
}

TEST(BrowserGuard, AdmittedHostsAndOrigins) {
    struct Case {
        // A list of name and value pairs, so that a row can carry the same header twice.
        server::Headers headers;
        bool admitted;
    };
    const Case cases[] = {
        {{{"host", "127.0.0.1:3947"}}, true},
        {{}, false}, // HTTP/1.1 requires a Host
        {{{"origin", "http://localhost:1420"}}, false},
        {{{"host", "127.0.0.1:3947"}, {"host", "evil.test"}}, false},
        {{{"host", "127.0.0.1:3947"}, {"host", "127.0.0.1:3947"}}, false},
        {{{"host", "127.0.0.1:3947"}, {"origin", "http://localhost:1420"}}, true},
        {{{"host", "127.0.0.1:3947"}, {"origin", "  http://localhost:1420 "}}, true},
        {{{"host", "127.0.0.1:3947"},
          {"origin", "http://localhost:1420"},
          {"origin", "http://evil.test"}},
         false},
        {{{"host", "127.0.0.1:3947"}, {"origin", "http://LOCALHOST:1420"}}, false},
        {{{"host", "127.0.0.1:3947"}, {"origin", "http://evil.test"}}, false},
        {{{"host", "127.0.0.1:3947"}, {"origin", "wrenlo://localhost"}}, false},
        {{{"host", "127.0.0.1:3947"}, {"origin", "http://wrenlo.localhost"}}, false},
        {{{"host", "127.0.0.1:3947"}, {"origin", "https://wrenlo.localhost"}}, false},
        {{{"host", "127.0.0.1:3947"}, {"origin", "null"}}, false},
        {{{"host", "127.0.0.1:3947\x01"}}, false},
    };
    const auto origins = dev_origins();
    // A failure prints the row's index, counted from 0.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(server::appel_admis(cases[i].headers, origins), cases[i].admitted) << i;
}

// The same development origin that passes with dev_mode on is refused here, since the default list
// is empty.
TEST(BrowserGuard, OnlyThePageOwnOriginOutsideDevelopment) {
    const server::Headers dev = {{"host", "127.0.0.1:3947"}, {"origin", "http://localhost:1420"}};
    EXPECT_FALSE(server::appel_admis(dev, server::page_origins(server::ServerOptions{})));
    // This Origin names the same address and port as the Host. That match alone admits nothing:
    // the call passes only when the caller puts the origin in the list, and fails with the empty
    // one.
    const server::Headers page = {{"host", "127.0.0.1:3947"}, {"origin", "http://127.0.0.1:3947"}};
    EXPECT_TRUE(server::appel_admis(page, {"http://127.0.0.1:3947"}));
    EXPECT_FALSE(server::appel_admis(page, server::page_origins(server::ServerOptions{})));
}

// The whole captured text is compared, so a second line, or the query "?x=1" showing up after the
// path, would fail the test.
TEST(BrowserGuard, RefusalIsForbiddenWithOneStderrLine) {
    // Capture has to start before the call and be read before the next capture starts, because
    // googletest allows one stderr capture at a time.
    testing::internal::CaptureStderr();
    auto res = call(server_tests::app_router(), "GET", "/health?x=1",
                    {{"host", "127.0.0.1:3947"}, {"origin", "http://evil.test"}});
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(res.status, 403);
    EXPECT_EQ(res.body, "forbidden");
    EXPECT_EQ(res.header("content-type"), "text/plain; charset=utf-8");
    // Without this header a browser keeps the answer from the calling page's script.
    EXPECT_FALSE(res.header("access-control-allow-origin"));
    EXPECT_EQ(err, "[wrenlo] refusé (garde navigateur) GET /health host=\"127.0.0.1:3947\" "
                   "origin=\"http://evil.test\"\n");

    // With no Origin sent, the line says (absent) without quotes, which sets it apart from a
    // header whose value is that text.
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(server_tests::app_router(), "GET", "/health", {{"host", "192.168.1.5:3947"}}).status, 403);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[wrenlo] refusé (garde navigateur) GET /health host=\"192.168.1.5:3947\" "
              "origin=(absent)\n");
}

TEST(Cors, PreflightAndAnswerHeaders) {
    const server::Headers preflight = {{"origin", "http://localhost:1420"},
                                       {"access-control-request-method", "POST"},
                                       {"access-control-request-headers", "authorization"}};
    // A browser sends a preflight without the Authorization header and only names it in the
    // request-headers field, so the answer must not depend on a token, even for an admin route.
    auto res = call(server_tests::app_router(), "OPTIONS", "/admin/reset", preflight);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.header("access-control-allow-origin"), "http://localhost:1420");
    EXPECT_EQ(res.header("access-control-allow-methods"), "GET,POST,PUT,DELETE,OPTIONS");
    EXPECT_EQ(res.header("access-control-allow-headers"), "content-type,authorization");
    EXPECT_FALSE(res.header("access-control-max-age"));
    // The token travels in the authorization header, which the list above allows, so credentials
    // mode is not needed.
    EXPECT_FALSE(res.header("access-control-allow-credentials"));

    auto evil = call(server_tests::app_router(), "OPTIONS", "/health",
                     {{"origin", "http://evil.test"}, {"access-control-request-method", "GET"}});
    EXPECT_EQ(evil.status, 403);

    auto plain =
        call(server_tests::app_router(), "GET", "/health", {{"origin", "http://127.0.0.1:1420"}});
    EXPECT_EQ(plain.status, 200);
    EXPECT_EQ(plain.header("access-control-allow-origin"), "http://127.0.0.1:1420");
    // Page script can read a custom header of a cross-origin answer only when it is listed here.
    EXPECT_EQ(plain.header("access-control-expose-headers"), "x-wrenlo-stale");
    EXPECT_EQ(plain.header("vary"),
              "origin, access-control-request-method, access-control-request-headers");
}

// The rule looks past the first segment: "/dev" is allowed but "/dev/metrics" is not, three
// "/debug" routes pass while "/debug/recent-requests" is refused, and under "/source" the
// "lrcloud" path is refused while the "apple" one passes.
TEST(RouteFilter, StoreEditionRule) {
    struct Case {
        const char* path;
        bool allowed;
    };
    static const Case cases[] = {
        {"/dev", true},
        {"/debug/diagnostics", true},
        {"/debug/client-trace", true},
        {"/debug/factory-reset", true},
        {"/debug/recent-requests", false},
        {"/dev/metrics", false},
        {"/lrcloud/status", false},
        {"/source/lrcloud/albums", false},
        {"/source/apple/albums", true},
        {"/health", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(server::mas_route_allowed(c.path), c.allowed) << c.path;
}

} // namespace
