// The sign-in's pieces: state and PKCE, the authorization address, the loopback redirect and its
// pages, the configuration from the environment and the settings.
#include "desktop/google/google_oauth.hpp"
#include "core/tests/support/wait.hpp"
#include "desktop/tests/google/google_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace google_oauth_test {

using namespace google_tests;
using namespace std::chrono_literals;

// Takes the sign-in from its smallest pieces up to real requests on the loopback address.
// start_auth opens a listener and holds the state and the PKCE pair; await_redirect then reads one
// request from it, answers with a page and returns the code or an error. The configuration is
// tested apart, from variables and settings to the decision where a token may be sent. The check
// for URL characters also accepts an empty text, so the lengths are compared as well.
bool url_safe(const std::string& text) {
    return text.find_first_not_of(
               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
           std::string::npos;
}

server::Config signing_config() {
    server::Config config;
    config.auth_endpoint = "https://accounts.test/o/oauth2/v2/auth";
    config.token_endpoint = "https://token.test/token";
    // The spaces make the encoding visible: the address must show them as plus signs.
    config.client_id = "id with space";
    return config;
}

TEST(GoogleOauth, StateAndPkce) {
    // A known pair from the PKCE standard, so the calculation is compared with a value that this
    // code did not make itself.
    EXPECT_EQ(server::pkce_challenge_for("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    const auto a = server::new_pkce();
    const auto b = server::new_pkce();
    // 32 bytes are 256 bits, and at six bits a character they need 43 characters without padding.
    EXPECT_EQ(a.verifier.size(), 43u);
    EXPECT_TRUE(url_safe(a.verifier) && url_safe(a.challenge)) << a.verifier << " " << a.challenge;
    EXPECT_EQ(a.challenge, server::pkce_challenge_for(a.verifier));
    EXPECT_NE(a.verifier, b.verifier);
    const auto state = server::random_state();
    // By the same count, 22 characters hold 16 bytes, or 128 bits.
    EXPECT_EQ(state.size(), 22u);
    EXPECT_TRUE(url_safe(state));
    EXPECT_NE(state, server::random_state());
}

TEST(GoogleOauth, AuthorizationAddressInOrder) {
    auto pending = server::start_auth(signing_config());
    ASSERT_TRUE(pending) << pending.error().message;
    EXPECT_TRUE(pending->redirect_uri().starts_with("http://127.0.0.1:"));
    EXPECT_EQ(pending->redirect_uri().find('/', 7), std::string::npos);
    // An empty key encodes to "=value", and cutting the first character leaves just the encoded
    // address. The port, state and challenge differ in each run, so they are taken from the
    // sign-in itself.
    const std::string expected =
        "https://accounts.test/o/oauth2/v2/auth?client_id=id+with+space&redirect_uri=" +
        server::form_encoded({{"", pending->redirect_uri()}}).substr(1) +
        "&response_type=code&scope=https%3A%2F%2Fwww.googleapis.com%2Fauth%2F"
        "photospicker.mediaitems.readonly&code_challenge=" +
        pending->pkce().challenge + "&code_challenge_method=S256&state=" + pending->state() +
        "&access_type=offline&prompt=consent";
    EXPECT_EQ(pending->auth_url(), expected);
}

TEST(GoogleOauth, RedirectPagesAndResults) {
    struct Case {
        const char* name;
        std::string request; ///< "{state}" is replaced by the sign-in's state
        const char* status;  ///< nullptr: nothing is answered
        std::size_t length;
        const char* code; ///< the answer, or nullptr
        const char* error;
    };
    // A single request decides the sign-in: even one for /favicon.ico ends it with a state
    // mismatch. Values are decoded as a form, so 4%2Fab+c becomes "4/ab c", and of a repeated key
    // the last value counts. An error wins over a code in the same request, even when the state is
    // right.
    static const Case cases[] = {
        {"another request first", "GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n", "400 Bad Request",
         74, nullptr, "google oauth state mismatch (possible CSRF)"},
        {"right state and code", "GET /?code=4%2Fab+c&state={state} HTTP/1.1\r\n\r\n", "200 OK",
         101, "4/ab c", nullptr},
        {"last repeated key wins", "GET /?code=x&state=no&state={state}&code=y HTTP/1.1\r\n\r\n",
         "200 OK", 101, "y", nullptr},
        {"wrong state", "GET /?code=abc&state=nope HTTP/1.1\r\n\r\n", "400 Bad Request", 68,
         nullptr, "google oauth state mismatch (possible CSRF)"},
        {"user refused", "GET /?error=access_denied&state={state} HTTP/1.1\r\n\r\n",
         "400 Bad Request", 74, nullptr, "google oauth error: access_denied"},
        {"error with a code", "GET /?code=abc&error=server_error&state={state} HTTP/1.1\r\n\r\n",
         "400 Bad Request", 74, nullptr, "google oauth error: server_error"},
        {"state but no code", "GET /?state={state} HTTP/1.1\r\n\r\n", "400 Bad Request", 74,
         nullptr, "no authorization code in redirect"},
        {"no request target", "GET\r\n\r\n", nullptr, 0, nullptr,
         "malformed OAuth redirect request line"},
    };
    for (const Case& c : cases) {
        // Each case needs a fresh sign-in, since one request uses up the wait, and its state is
        // random, so it can be put into the request only now.
        auto pending = server::start_auth(signing_config());
        ASSERT_TRUE(pending);
        std::string request = c.request;
        if (auto at = request.find("{state}"); at != std::string::npos)
            request.replace(at, 7, pending->state());
        const auto port = static_cast<std::uint16_t>(
            std::stoi(pending->redirect_uri().substr(pending->redirect_uri().rfind(':') + 1)));
        // The wait for the redirect blocks this thread, so the request has to come from another.
        auto browser = std::async(std::launch::async, [port, request] {
            test_http::Connection connection(port);
            connection.send_all(request);
            return connection.read_answer();
        });
        auto code = server::await_redirect(*pending, 20);
        const auto page = browser.get();
        if (c.status) {
            // stoi stops at the first character that is no digit, so "400 Bad Request" compares as
            // 400.
            EXPECT_EQ(page.status, std::stoi(c.status)) << c.name;
            EXPECT_EQ(page.header("content-length"), std::to_string(c.length)) << c.name;
            EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8") << c.name;
            EXPECT_EQ(page.body.size(), c.length) << c.name;
        } else {
            // Without a readable target the connection closes with no page at all.
            EXPECT_FALSE(page.ok) << c.name;
        }
        if (c.code) {
            ASSERT_TRUE(code) << c.name << ": " << code.error().message;
            EXPECT_EQ(*code, c.code) << c.name;
        } else {
            ASSERT_FALSE(code) << c.name;
            EXPECT_EQ(code.error().message, c.error) << c.name;
        }
    }
}

TEST(GoogleOauth, RedirectWaitEndsAtItsTimeOut) {
    auto pending = server::start_auth(signing_config());
    ASSERT_TRUE(pending);
    // On a thread of its own, so that a wait that never ends fails here rather than hanging.
    struct Ended {
        Result<std::string> code;
        std::chrono::steady_clock::duration waited;
    };
    // If the check below fails, the detached thread is still waiting after the test has returned.
    // It therefore shares ownership of the sign-in and takes the promise with it, and refers to no
    // local variable of the test.
    auto auth = std::make_shared<server::PendingAuth>(std::move(*pending));
    std::promise<Ended> ended;
    std::future<Ended> outcome = ended.get_future();
    std::thread([auth, ended = std::move(ended)]() mutable {
        const auto start = std::chrono::steady_clock::now();
        auto code = server::await_redirect(*auth, 1);
        ended.set_value(Ended{std::move(code), std::chrono::steady_clock::now() - start});
    }).detach();
    // Has to stop the test here, because get() on a future that is not ready would block without a
    // limit.
    ASSERT_EQ(outcome.wait_for(testing_support::kGenerousWait), std::future_status::ready)
        << "the wait for the redirect did not end at its time-out";
    const Ended got = outcome.get();
    ASSERT_FALSE(got.code);
    EXPECT_EQ(got.code.error().message, "google oauth: timed out waiting for browser sign-in");
    // The lower bound shows that the wait used its whole second and did not end early.
    EXPECT_GE(got.waited, 1s);
}

TEST(GoogleConfig, EnvironmentThenSettingsHttpsOnly) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        std::map<std::string, std::string> settings;
        const char* token_endpoint;
        const char* client_id;
        bool ready;
    };
    static const Case cases[] = {
        {"nothing given", {}, {}, "", "", false},
        {"settings only",
         {},
         {{"google_accounts_url", "https://a.test/"},
          {"google_token_url", "https://t.test/base/"},
          {"google_client_id", "from-settings"}},
         "https://t.test/base/token",
         "from-settings",
         true},
        {"environment wins",
         {{"WRENLO_GOOGLE_TOKEN", "https://env.test"},
          {"WRENLO_GOOGLE_CLIENT_ID", "from-env"},
          {"WRENLO_GOOGLE_ACCOUNTS", "https://a.test"}},
         {{"google_token_url", "https://t.test/"}, {"google_client_id", "from-settings"}},
         "https://env.test/token",
         "from-env",
         true},
        {"an empty client id variable is used as it is",
         {{"WRENLO_GOOGLE_CLIENT_ID", ""}},
         {{"google_accounts_url", "https://a.test/"},
          {"google_token_url", "https://t.test/"},
          {"google_client_id", "from-settings"}},
         "https://t.test/token",
         "",
         false},
        {"plain http is refused",
         {},
         {{"google_accounts_url", "https://a.test/"},
          {"google_token_url", "http://t.test/"},
          {"google_client_id", "x"}},
         "",
         "x",
         false},
    };
    for (const Case& c : cases) {
        // Clears the five variables first, so that values from the machine running the test, or
        // from the case before, cannot decide a result.
        testing_support::ScopedEnv env;
        for (const char* name :
             {"WRENLO_GOOGLE_ACCOUNTS", "WRENLO_GOOGLE_TOKEN", "WRENLO_GOOGLE_PICKER",
              "WRENLO_GOOGLE_CLIENT_ID", "WRENLO_GOOGLE_CLIENT_SECRET"})
            env.unset(name);
        for (const auto& [name, value] : c.env)
            env.set(name, value);
        const auto config =
            server::read_config([&](std::string_view key) -> std::optional<std::string> {
                auto it = c.settings.find(std::string(key));
                // No value means that the setting does not exist, which differs from an empty
                // text.
                if (it == c.settings.end()) return std::nullopt;
                return it->second;
            });
        EXPECT_EQ(config.token_endpoint, c.token_endpoint) << c.name;
        EXPECT_EQ(config.client_id, c.client_id) << c.name;
        EXPECT_EQ(config.sign_in_ready(), c.ready) << c.name;
    }
}

TEST(GoogleConfig, TokenGoesOnlyToPickerAndMediaHosts) {
    server::Config config;
    config.picker_base = "https://picker.test:8443/v1";
    config.media_hosts = {"media.test"};
    struct Case {
        const char* url;
        bool allowed;
    };
    // The Picker is matched by host name alone: letter case, port and path may differ from
    // picker_base, as port 9 and /x show. A media host also admits names below it, such as
    // lh3.media.test, but the match must begin at a dot, so evilmedia.test fails, and
    // media.test.evil fails because the name has to stand at the end. Plain http is refused even
    // for the right host.
    static const Case cases[] = {
        {"https://picker.test/v1/sessions", true},
        {"https://PICKER.test:9/x", true},
        {"https://lh3.media.test/abc=w800-h800", true},
        {"https://media.test/abc", true},
        {"https://evilmedia.test/abc", false},
        {"https://media.test.evil/abc", false},
        {"http://picker.test/v1", false},
        {"https://elsewhere.test/", false},
        {"not a url", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(server::token_may_go_to(config, c.url), c.allowed) << c.url;
}

} // namespace google_oauth_test
