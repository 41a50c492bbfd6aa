// The desktop-service routes through the route table: "/open-external" refusals and the token,
// "/system-icon" kinds and sizes; the http(s) validation and opener behind them.
#include "desktop/page/open_external.hpp"
#include "desktop/page/system_icon.hpp"
#include "desktop/platform/http_opener.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/shell/scripted_desktop.hpp"

#include <gtest/gtest.h>

namespace shell_tests {

TEST(OpenExternal, OnlyHttpAddressesWithAHostValidate) {
    struct Case {
        std::string_view text;
        std::optional<std::string_view> url;
    };
    static const Case cases[] = {
        {" https://example.org ", "https://example.org/"},
        {"HTTP://Example.ORG/a?b#c", "http://example.org/a?b#c"},
        {"https://example.org/x y", std::nullopt},
        {"ftp://example.org/", std::nullopt},
        {"mailto:a@b.org", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"data:,x", std::nullopt},
        {"http:///path", std::nullopt},
        {"http:example.org", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::url_http_valide(c.text),
                  c.url ? std::optional<std::string>(*c.url) : std::nullopt)
            << c.text;

    ScriptedDesktop desktop;
    EXPECT_TRUE(platform::ouvrir_url_http(desktop, " https://example.org "));
    auto refused = platform::ouvrir_url_http(desktop, "data:,x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "only http(s) URLs allowed");
    // The desktop received the normalised address, not the typed text, and the refused "data:,x"
    // never reached it.
    EXPECT_EQ(desktop.opened, std::vector<std::string>{"https://example.org/"});
}

TEST(DesktopRoutes, OpenExternalFailureAnswersASentence) {
    // The test keeps its own shared pointer, because the options are moved into the state and the
    // recorded calls are inspected afterwards.
    auto desktop = std::make_shared<ScriptedDesktop>();
    // Makes the opener fail with raw tool output, which the answer must replace with a sentence
    // for the user.
    desktop->open_error = "xdg-open: execvp: No such file or directory";
    server::ServerOptions options;
    options.app_support_dir = server_tests::test_home() / "app-support";
    options.desktop = desktop;
    server::ServerState state(std::move(options));
    server::Request request;
    request.method = "POST";
    request.path = request.target = "/open-external";
    request.headers = {{"content-type", "application/json"}};
    request.body = R"({"url":"https://example.org"})";

    // Calling the handler directly goes past the route table, so this request needs no token.
    auto answer = server::handle_open_external(state, request);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 500);
    EXPECT_EQ(nlohmann::json::parse(answer->body),
              nlohmann::json({{"ok", false},
                              {"error", "the page could not be opened in a browser; check that a "
                                        "default web browser is set"}}));
    EXPECT_EQ(answer->body.find("xdg-open"), std::string::npos) << answer->body;
    // The attempt is recorded even though it failed, so the 500 comes from the opener and not from
    // the address check.
    EXPECT_EQ(desktop->opened, std::vector<std::string>{"https://example.org/"});
}

TEST(DesktopRoutes, OpenExternalAndSystemIconAnswers) {
    const auto& router = server_tests::app_router();
    const server::Headers json = {{"content-type", "application/json"}};
    struct Case {
        std::string method, target, body;
        bool token;
        int status;
        std::string answer;
    };
    // A known kind without an icon is 404, whereas an unknown or missing kind is 400, and "Folder"
    // counts as unknown because of its case. A size of 8 is accepted and a size that is no number
    // is 400. The row without a token uses a valid address, so its 401 has no other cause.
    const Case cases[] = {
        {"POST", "/open-external", R"({"url":"data:,x"})", true, 400,
         R"({"error":"only http(s) URLs allowed","ok":false})"},
        {"POST", "/open-external", R"({"url":"https://example.org"})", false, 401, ""},
        {"GET", "/system-icon?kind=folder&size=8", "", true, 404, "no system icon"},
        {"GET", "/system-icon?kind=apple", "", true, 404, "no system icon"},
        {"GET", "/system-icon?kind=Folder", "", true, 400, "kind must be apple|lightroom|folder"},
        {"GET", "/system-icon", "", true, 400, "kind must be apple|lightroom|folder"},
        {"GET", "/system-icon?kind=folder&size=big", "", true, 400, ""},
    };
    for (const Case& c : cases) {
        const server::Response response =
            c.token ? server_tests::call(router, c.method, c.target, json, c.body)
                    : server_tests::call_without_token(router, c.method, c.target, json, c.body);
        EXPECT_EQ(response.status, c.status) << c.target << " " << response.body;
        // An empty expected answer means that only the status is checked for that row.
        if (!c.answer.empty()) {
            // The refused POST answers in JSON and is compared after parsing, so key order and
            // spacing do not matter; the icon route's plain texts must match exactly.
            if (c.status == 400 && c.method == "POST")
                EXPECT_EQ(nlohmann::json::parse(response.body), nlohmann::json::parse(c.answer));
            else
                EXPECT_EQ(response.body, c.answer) << c.target;
        }
    }
    // Sizes are held between 16 and 512 instead of being refused: 8 becomes 16 and 4000 becomes
    // 512. Leaving the size out gives 64.
    EXPECT_EQ(server::system_icon_size(8), 16u);
    EXPECT_EQ(server::system_icon_size(4000), 512u);
    EXPECT_EQ(server::system_icon_size(std::nullopt), 64u);
}

} // namespace shell_tests
