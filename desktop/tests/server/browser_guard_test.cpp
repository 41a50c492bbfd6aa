// Browser guard (Host and Origin), CORS and the edition route filter.
#include "desktop/server/browser_guard.hpp"

#include "desktop/server/routes.hpp"
#include "desktop/tests/server/server_test_support.hpp"

#include <gtest/gtest.h>

namespace {

using server_tests::call;

std::vector<std::string> dev_origins() {
    server::ServerOptions options;
    options.dev_mode = true;
    return server::page_origins(options);
}

TEST(BrowserGuard, PageOrigins) {
    server::ServerOptions options;
    EXPECT_EQ(server::page_origins(options),
              (std::vector<std::string>{"wrenlo://localhost", "http://wrenlo.localhost",
                                        "https://wrenlo.localhost"}));
    EXPECT_EQ(dev_origins().size(), 5u);
    EXPECT_EQ(dev_origins()[3], "http://localhost:1420");
    EXPECT_EQ(dev_origins()[4], "http://127.0.0.1:1420");
}

TEST(BrowserGuard, AdmittedHostsAndOrigins) {
    struct Case {
        std::optional<std::string> host;
        std::optional<std::string> origin;
        bool admitted;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, true},
        {"LOCALHOST:3947", std::nullopt, true},
        {"[::1]:3947", std::nullopt, true},
        {"[::1]", std::nullopt, true},
        {"127.0.0.1", std::nullopt, true},
        {" localhost: ", std::nullopt, true}, // digits after the colon may be none
        {"[::1", std::nullopt, true},         // no closing bracket: the name runs to the end
        {"localhost:abc", std::nullopt, false},
        {"192.168.1.5:3947", std::nullopt, false},
        {"::1", std::nullopt, false},
        {"[", std::nullopt, false},
        {"evil.test", std::nullopt, false},
        {"127.0.0.1:3947", "http://localhost:1420", true},
        {"127.0.0.1:3947", "  http://localhost:1420 ", true},
        {"127.0.0.1:3947", "http://LOCALHOST:1420", false},
        {"127.0.0.1:3947", "http://evil.test", false},
        {std::nullopt, "wrenlo://localhost", true},
        {std::nullopt, "null", false},
    };
    const auto origins = dev_origins();
    for (const Case& c : cases) {
        auto host = c.host ? std::optional<std::string_view>(*c.host) : std::nullopt;
        auto origin = c.origin ? std::optional<std::string_view>(*c.origin) : std::nullopt;
        EXPECT_EQ(server::appel_admis(host, origin, origins), c.admitted)
            << c.host.value_or("-") << " / " << c.origin.value_or("-");
    }
}

TEST(BrowserGuard, DevelopmentOriginsOnlyInDevelopmentMode) {
    server::ServerOptions release;
    EXPECT_FALSE(
        server::appel_admis(std::nullopt, "http://localhost:1420", server::page_origins(release)));
}

TEST(BrowserGuard, RefusalIsForbiddenWithOneStderrLine) {
    testing::internal::CaptureStderr();
    auto res = call(server_tests::app_router(), "GET", "/health?x=1",
                    {{"host", "127.0.0.1:3947"}, {"origin", "http://evil.test"}});
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(res.status, 403);
    EXPECT_EQ(res.body, "forbidden");
    EXPECT_EQ(res.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_FALSE(res.header("access-control-allow-origin"));
    EXPECT_EQ(err, "[wrenlo] refusé (garde navigateur) GET /health host=\"127.0.0.1:3947\" "
                   "origin=\"http://evil.test\"\n");

    testing::internal::CaptureStderr();
    EXPECT_EQ(call(server_tests::app_router(), "GET", "/health", {{"host", "192.168.1.5:3947"}}).status, 403);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[wrenlo] refusé (garde navigateur) GET /health host=\"192.168.1.5:3947\" "
              "origin=(absent)\n");
}

TEST(Cors, PreflightAndAnswerHeaders) {
    const server::Headers preflight = {{"origin", "wrenlo://localhost"},
                                       {"access-control-request-method", "POST"},
                                       {"access-control-request-headers", "authorization"}};
    auto res = call(server_tests::app_router(), "OPTIONS", "/admin/reset", preflight);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.header("access-control-allow-origin"), "wrenlo://localhost");
    EXPECT_EQ(res.header("access-control-allow-methods"), "GET,POST,PUT,DELETE,OPTIONS");
    EXPECT_EQ(res.header("access-control-allow-headers"), "content-type,authorization");
    EXPECT_FALSE(res.header("access-control-max-age"));
    EXPECT_FALSE(res.header("access-control-allow-credentials"));

    auto evil = call(server_tests::app_router(), "OPTIONS", "/health",
                     {{"origin", "http://evil.test"}, {"access-control-request-method", "GET"}});
    EXPECT_EQ(evil.status, 403);

    auto plain = call(server_tests::app_router(), "GET", "/health", {{"origin", "http://wrenlo.localhost"}});
    EXPECT_EQ(plain.status, 200);
    EXPECT_EQ(plain.header("access-control-allow-origin"), "http://wrenlo.localhost");
    EXPECT_EQ(plain.header("access-control-expose-headers"), "x-wrenlo-stale");
    EXPECT_EQ(plain.header("vary"),
              "origin, access-control-request-method, access-control-request-headers");
}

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
