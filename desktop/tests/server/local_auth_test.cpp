// The local API token: stored form, file rules, comparison and the bearer-token layer.
#include "desktop/server/local_auth.hpp"

#include "desktop/server/routes.hpp"
#include "desktop/tests/server/server_test_support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using server::Presented;
using server_tests::call;

// Gives the permission bits alone, without the file type. If the path cannot be read, the zeroed
// struct yields 0, which matches none of the modes expected below.
unsigned mode_of(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

void write_text(const fs::path& path, const std::string& text, unsigned mode = 0600) {
    // The temporary stream is closed at the end of this statement, so the text is written before
    // the mode is set. The explicit chmod makes the mode exact, whatever the umask of the run is.
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}

TEST(LocalToken, GeneratedTokensAreUrlSafe) {
    std::string a = server::generate();
    std::string b = server::generate();
    EXPECT_EQ(a.size(), 43u);
    EXPECT_TRUE(server::accepted_form(a));
    EXPECT_NE(a, b);
}

TEST(LocalToken, FileIsCreatedPrivateAndReused) {
    testing_support::TempDir dir;
    fs::path folder = dir / "support";
    // The folder does not exist yet: the loader has to create it as well as the file, and with
    // private modes for both.
    auto first = server::load_or_create(folder);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->size(), 43u);
    EXPECT_EQ(testing_support::read_file(folder / "local-api-token"), *first); // no line end
    EXPECT_EQ(mode_of(folder / "local-api-token"), 0600u);
    EXPECT_EQ(mode_of(folder), 0700u);
    // A second load has to give the stored token back; a fresh one at each start would shut out
    // clients that hold the earlier one.
    auto second = server::load_or_create(folder);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *first);
}

TEST(LocalToken, StoredForms) {
    const std::string good = std::string(43, 'a');
    struct Case {
        std::string stored;
        unsigned mode;
        bool kept;
    };
    // A stored token is kept when its form is accepted and the file is closed to others. 32
    // characters pass and 31 do not; "=" and "+" are outside the accepted alphabet. The last two
    // rows hold a well-formed token and fail on the mode alone, 0640 included, where only the
    // group can read.
    const Case cases[] = {
        {good + "\n", 0600, true},          // trimmed, not rewritten
        {std::string(32, 'Z'), 0600, true}, // any accepted length from 32 on
        {std::string(31, 'a'), 0600, false},
        {std::string(40, 'a') + "==", 0600, false},
        {std::string(40, 'a') + "+", 0600, false},
        {"", 0600, false},
        {good, 0644, false}, // readable by others: replaced
        {good, 0640, false},
    };
    for (const Case& c : cases) {
        testing_support::TempDir dir;
        fs::create_directories(dir / "s");
        write_text(dir / "s" / "local-api-token", c.stored, c.mode);
        auto token = server::load_or_create(dir / "s");
        ASSERT_TRUE(token) << c.stored;
        if (c.kept) {
            // The caller gets the token without its line end while the file keeps its bytes, so
            // the two are compared with different texts.
            std::string trimmed = c.stored;
            while (!trimmed.empty() && trimmed.back() == '\n')
                trimmed.pop_back();
            EXPECT_EQ(*token, trimmed);
            EXPECT_EQ(testing_support::read_file(dir / "s" / "local-api-token"), c.stored);
        } else {
            EXPECT_EQ(token->size(), 43u) << c.stored;
            // This matters for the rows with open modes: narrowing the file and keeping its token
            // would not do, because others could already have read it.
            EXPECT_NE(*token, good);
            EXPECT_EQ(testing_support::read_file(dir / "s" / "local-api-token"), *token);
            EXPECT_EQ(mode_of(dir / "s" / "local-api-token"), 0600u);
        }
    }
}

TEST(LocalToken, WideFolderIsNarrowed) {
    testing_support::TempDir dir;
    fs::create_directories(dir / "s");
    ::chmod((dir / "s").c_str(), 0755);
    ASSERT_TRUE(server::load_or_create(dir / "s"));
    EXPECT_EQ(mode_of(dir / "s"), 0700u);
}

TEST(LocalToken, UnwritableFolderFails) {
    testing_support::TempDir dir;
    // A regular file stands where a parent folder is needed, so creating the folder fails for
    // every user, root included, which a test built on permission bits could not promise.
    write_text(dir / "file", "x");
    auto token = server::load_or_create(dir / "file" / "support");
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().code, Errc::io);
}

TEST(LocalToken, ComparisonAndPresentation) {
    EXPECT_TRUE(server::same_bytes("abc", "abc"));
    EXPECT_FALSE(server::same_bytes("abc", "abd"));
    // A token that is only the beginning of the other one must not match: the lengths count too.
    EXPECT_FALSE(server::same_bytes("abc", "abcd"));
    const std::string token(43, 'k');
    struct Case {
        std::optional<std::string> value;
        Presented expected;
    };
    // Missing means that there was no header at all; an empty header is already a wrong one. The
    // scheme is matched in any case, but a blank must follow it: a tab does not do. Blanks around
    // the value and before the token are trimmed, while one extra character in the token makes it
    // wrong.
    const Case cases[] = {
        {std::nullopt, Presented::missing},
        {"Bearer " + token, Presented::valid},
        {"bearer " + token, Presented::valid},
        {"BEARER " + token, Presented::valid},
        {"Bearer  " + token, Presented::valid}, // the rest is trimmed
        {"  Bearer " + token + "  ", Presented::valid},
        {"Bearer" + token, Presented::wrong}, // no blank after the scheme
        {"Bearer\t" + token, Presented::wrong},
        {"Basic " + token, Presented::wrong},
        {"Bearer " + token + "x", Presented::wrong},
        {"Bearer " + std::string(43, 'j'), Presented::wrong},
        {"", Presented::wrong},
    };
    for (const Case& c : cases) {
        auto value = c.value ? std::optional<std::string_view>(*c.value) : std::nullopt;
        EXPECT_EQ(server::presented(value, token), c.expected)
            << c.value.value_or("(none)");
    }
}

TEST(LocalToken, ProtectedPaths) {
    struct Case {
        const char* path;
        bool protected_path;
    };
    // Trailing slashes are removed before the comparison, so "/admin/reset//" is protected, while
    // "/mobile/" turns into "/mobile" and no longer falls under the "/mobile/" prefix.
    // "/admin/reset" is compared whole, which leaves "/admin/reset-gpu-accel" out, and letter case
    // counts.
    static const Case cases[] = {
        {"/admin/reset", true},
        {"/admin/reset/", true},
        {"/admin/reset//", true},
        {"/backup/restore", true},
        {"/storage/data-dir", true},
        {"/storage/backup-dir", true},
        {"/storage/resources-dir", true},
        {"/debug/factory-reset", true},
        {"/mobile/status", true},
        {"/mobile/", false}, // trailing slashes go first
        {"/mobile", false},
        {"/", false},
        {"/Admin/reset", false},
        {"/admin/reset-gpu-accel", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(server::requires_token(c.path), c.protected_path) << c.path;
}

TEST(TokenGuard, WhoNeedsTheToken) {
    const std::string token = server_tests::test_token();
    struct Case {
        const char* method;
        const char* target;
        std::optional<std::string> authorization;
        int status;
    };
    // A 401 comes from the guard; any other status shows that the request got past it, be it a
    // 503, 501 or 400 from a handler or the router's 405. The guard answers before the route is
    // looked up, so unknown paths get 401 too and do not tell which routes exist. The exemption of
    // "/health" holds for that exact path and for GET and HEAD: "/health/" and POST need the
    // token.
    const Case cases[] = {
        {"POST", "/admin/reset", std::nullopt, 401},
        {"POST", "/admin/reset", "Bearer wrong", 401},
        {"POST", "/admin/reset", "bearer  " + token, 503}, // reaches the handler (no database)
        {"POST", "/admin/reset", "Bearer" + token, 401},
        {"POST", "/detections/manual", std::nullopt, 401},
        {"PUT", "/thesaurus", std::nullopt, 401},
        {"DELETE", "/trips/3", std::nullopt, 401},
        {"POST", "/no-such-path", std::nullopt, 401},
        {"GET", "/no-such-path", std::nullopt, 401}, // before the not-found answer
        {"GET", "/mobile/status", std::nullopt, 401},
        {"GET", "/mobile/status", "Bearer " + token, 503}, // reaches the handler (no database)
        {"GET", "/batch", std::nullopt, 401},              // reads need it too
        {"GET", "/batch", "Bearer wrong", 401},
        {"HEAD", "/batch", std::nullopt, 401},
        {"GET", "/batch", " BEARER  " + token + " ", 200},
        {"GET", "/thumbnail/x", "Bearer " + std::string(43, 'a'), 401},
        {"GET", "/v1/health", std::nullopt, 401}, // and the partner API
        {"GET", "/v1/photos", std::nullopt, 401},
        {"POST", "/v1/open", std::nullopt, 401},
        {"DELETE", "/v1/photos/7", std::nullopt, 401},
        {"POST", "/v1/frames", std::nullopt, 401},
        {"POST", "/v1/frames", "Bearer " + token, 400}, // reaches the handler (no multipart form)
        {"GET", "/v1/health", "Bearer " + token, 200},
        {"GET", "/health", std::nullopt, 200}, // the exempt list
        {"HEAD", "/health", std::nullopt, 200},
        {"GET", "/shell/port-init.js", std::nullopt, 200},
        {"POST", "/shell/session", std::nullopt, 501}, // no browser shell in this state
        {"GET", "/health/", std::nullopt, 401},
        {"GET", "/shell/port-init.js/x", std::nullopt, 401},
        {"POST", "/health", std::nullopt, 401},
        {"OPTIONS", "/admin/reset", std::nullopt, 405}, // OPTIONS is never checked
    };
    for (const Case& c : cases) {
        server::Headers headers;
        // The header is added only when the row has one, since no header and an empty header are
        // different cases for the guard.
        if (c.authorization) headers.emplace_back("authorization", *c.authorization);
        auto res = server_tests::call_without_token(server_tests::app_router(), c.method, c.target,
                                                    headers);
        EXPECT_EQ(res.status, c.status) << c.method << " " << c.target;
    }
}

TEST(TokenGuard, ExemptList) {
    struct Case {
        const char* method;
        const char* path;
        bool exempt;
    };
    // "/app" is exempt itself and as the folder "/app/", so "/apps" and "/application" stay
    // outside although they begin with the same letters. Pages are exempt for GET and HEAD,
    // "/shell/session" for POST alone, and OPTIONS for any path listed here. Unlike the protected
    // paths, these are not stripped of trailing slashes: "/shell/session/" needs the token.
    static const Case cases[] = {
        {"GET", "/", true},
        {"HEAD", "/", true},
        {"GET", "/app", true},
        {"HEAD", "/app", true},
        {"GET", "/app/", true},
        {"GET", "/app/assets/main.js", true},
        {"HEAD", "/app/guide/en.html", true},
        {"GET", "/shell/port-init.js", true},
        {"GET", "/health", true},
        {"HEAD", "/health", true},
        {"POST", "/shell/session", true},
        {"OPTIONS", "/admin/reset", true},
        {"OPTIONS", "/thumbnail/x", true},
        {"POST", "/", false},
        {"POST", "/app/x", false},
        {"DELETE", "/app", false},
        {"GET", "/apps", false},
        {"GET", "/application", false},
        {"GET", "//app/x", false},
        {"GET", "/shell/session", false},
        {"POST", "/shell/session/", false},
        {"GET", "/shell/events", false},
        {"GET", "/v1/health", false},
        {"GET", "/thumbnail/x", false},
        {"get", "/health", false}, // methods are compared as sent
    };
    for (const Case& c : cases)
        EXPECT_EQ(server::exempt(c.method, c.path), c.exempt)
            << c.method << " " << c.path;
    // A protected path or a marked route needs the token whatever the list says.
    EXPECT_TRUE(server::needs_token("GET", "/health", true));
    // This path falls under "/mobile/" and carries no mark, so the path alone decides; in the next
    // line neither the path nor a mark asks for the token, and the exempt list applies.
    EXPECT_TRUE(server::needs_token("POST", "/mobile/pair", false));
    EXPECT_FALSE(server::needs_token("GET", "/app/x", false));
}

TEST(TokenGuard, RefusalAnswerAndLogLine) {
    auto res = server_tests::call_without_token(server_tests::app_router(), "POST", "/admin/reset");
    EXPECT_EQ(res.status, 401);
    EXPECT_EQ(res.header("www-authenticate"), "Bearer");
    EXPECT_EQ(res.body,
              R"({"error":"unauthorized","message":"this route requires the local API token"})");
    // The log is shared with the other tests of the run, so the line is searched for and the text
    // is not compared whole.
    EXPECT_NE(server_tests::log_text().find(
                  "[security] refused POST /admin/reset — local API token missing"),
              std::string::npos);
}

TEST(TokenGuard, WrongTokenOnExemptRouteIsNotedOnce) {
    // The route is open, so the wrong token does not matter for the answer; it is noted because it
    // points to a client that holds another token.
    call(server_tests::app_router(), "GET", "/health", {{"authorization", "Bearer nope"}});
    call(server_tests::app_router(), "GET", "/health", {{"authorization", "Bearer nope"}});
    const std::string note =
        "presented a token that is not this installation's (accepted: route not protected)";
    std::string log = server_tests::log_text();
    auto first = log.find(note);
    ASSERT_NE(first, std::string::npos);
    // The search goes on just behind the first hit, so a second note anywhere later in the log
    // fails the test.
    EXPECT_EQ(log.find(note, first + 1), std::string::npos);
}

// Stands for a real handler: its 200 can only appear when the guard has let the request through.
Result<server::Response> ok_handler(server::ServerState&, const server::Request&) {
    return server::Response::text(200, "ran");
}

TEST(TokenGuard, RoutesMarkedAsNeedingTheToken) {
    server::Router router;
    router.add("GET", "/heartbeat", &ok_handler);
    router.add("GET", "/health", &ok_handler);
    // "/heartbeat" is an ordinary route, while GET "/health" is on the exempt list; with the mark
    // both must refuse a request without the token, which shows that the mark goes before the
    // list.
    router.set_options("/heartbeat", server::RouteOptions{.requires_token = true});
    router.set_options("/health", server::RouteOptions{.requires_token = true});
    router.layer(server::guard("secret-token"));
    const server::Headers auth = {{"authorization", "Bearer secret-token"}};
    for (const char* path : {"/heartbeat", "/health"}) {
        EXPECT_EQ(server_tests::call_without_token(router, "GET", path).status, 401) << path;
        EXPECT_EQ(call(router, "GET", path, auth).status, 200) << path;
    }
}

// 1,000 refusals within the minute: one line per method and path; the first line after the
// minute counts the ones left unwritten.
TEST(TokenGuard, RefusalLinesAreThrottled) {
    server_tests::test_home(); // the lines go to this run's log, never the user's
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    // The clock reads `now` by reference, so adding to the variable below moves the time of the
    // log without waiting.
    auto log = std::make_shared<server::RefusalLog>([&now] { return now; });
    server::Router router;
    router.add("GET", "/throttle-probe/a", &ok_handler);
    router.add("GET", "/throttle-probe/b", &ok_handler);
    router.layer(server::guard("secret-token", log));
    // Even rounds ask for "a" and odd ones for "b", 500 requests each. The first of each writes
    // its line; the other 499 fall within the same minute, as 1000 x 50 ms is only 50 s, and are
    // just counted.
    for (int i = 0; i < 1000; ++i) {
        const char* path = i % 2 ? "/throttle-probe/b" : "/throttle-probe/a";
        ASSERT_EQ(server_tests::call_without_token(router, "GET", path).status, 401);
        now += std::chrono::milliseconds(50); // 50 s in all
    }
    // Another method on the same path has its own minute, so this refusal is written at once
    // although "a" is being held back. The route exists for GET only, yet the answer is 401, as
    // the guard comes first.
    ASSERT_EQ(call(router, "POST", "/throttle-probe/a", {{"authorization", "Bearer x"}}).status,
              401);
    const std::string a = "[security] refused GET /throttle-probe/a — local API token missing";
    const std::string b = "[security] refused GET /throttle-probe/b — local API token missing";
    std::string text = server_tests::log_text();
    EXPECT_EQ(server_tests::count_of(text, a), 1u);
    EXPECT_EQ(server_tests::count_of(text, b), 1u);
    // The line end in the searched text makes sure that no count of held-back refusals follows.
    EXPECT_EQ(server_tests::count_of(
                  text, "[security] refused POST /throttle-probe/a — local API token wrong\n"),
              1u);

    now += std::chrono::seconds(10); // 60 s after the first line of "a"
    // 50 s + 10 s is exactly one minute after the first line, which already counts as over: this
    // request writes a line and starts a new minute, and the second request falls into it.
    server_tests::call_without_token(router, "GET", "/throttle-probe/a");
    server_tests::call_without_token(router, "GET", "/throttle-probe/a");
    text = server_tests::log_text();
    // `a` is also the beginning of the line that carries the count, so both lines are found: the
    // first one and the one with 499.
    EXPECT_EQ(server_tests::count_of(text, a), 2u);
    EXPECT_EQ(server_tests::count_of(text, a + " (499 more refused since the last line)\n"), 1u);
    EXPECT_EQ(server_tests::count_of(text, b), 1u); // its minute runs until it is asked again
}

TEST(TokenGuard, RefusalLogKeepsItsMemoryBounded) {
    using server::Presented;
    using server::RefusalLog;
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    RefusalLog log([&now] { return now; });
    // Fills the log with as many different paths as it may hold. The clock stands still meanwhile,
    // so no entry can run out and make room.
    for (std::size_t i = 0; i < RefusalLog::MAX_KEYS; ++i)
        ASSERT_TRUE(log.note("GET", "/p" + std::to_string(i), Presented::missing));
    // Full while every path's minute runs: new paths share one line.
    EXPECT_EQ(log.note("GET", "/new-1", Presented::wrong),
              "[security] refused GET (further paths) — local API token wrong");
    // The shared line has a minute of its own, started by "/new-1", so a second new path gets no
    // line.
    EXPECT_FALSE(log.note("GET", "/new-2", Presented::wrong));
    // A path already held keeps its own minute even when the log is full, so it is still held back
    // and does not fall under the shared line.
    EXPECT_FALSE(log.note("GET", "/p0", Presented::missing));
    // Once the minute is over the quiet paths make room.
    now += std::chrono::seconds(61);
    // 61 s later the entries have run out, so a new path is named in its own line again.
    EXPECT_EQ(log.note("GET", "/new-3", Presented::missing),
              "[security] refused GET /new-3 — local API token missing");
    // The control byte has to appear as the four visible characters \x01, so that a path cannot
    // put raw control bytes into the log. The literal is split because C++ would read "\x01b" as
    // the single byte 0x1b.
    EXPECT_EQ(log.note("GET", std::string("/a\x01") + "b", Presented::missing),
              "[security] refused GET /a\\x01b — local API token missing");
}

} // namespace
