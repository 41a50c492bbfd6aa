// The Lightroom scope routes, the batch and re-acquire starts that arm scopes.
#include "desktop/lightroom/lr_scope_routes.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/lightroom/lr_batch_start.hpp"
#include "desktop/lightroom/lr_reacquire.hpp"
#include "desktop/lightroom/lr_backfills.hpp"
#include "desktop/lightroom/lr_scope.hpp"

#include "core/tests/support/lrcat_fixture.hpp"
#include "desktop/tests/ingest/ingest_fixture.hpp"
#include "desktop/server/serve.hpp"
#include "desktop/tests/server/fake_plugin.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/server/served_store.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lr_scope_routes_test {

using json = nlohmann::json;

// Builds requests by hand and passes them to the scope handlers, with one test going through a
// served port, each test on a fresh temporary store. Arming a list of ids yields a token, and the
// id pages, the batch start and the re-acquire start are all checked against that one armed scope
// in the app state. The tree and count tests first register a catalog row, because the handlers
// find a catalog by the name in that row. Refusals are checked twice, in the answer and in the
// captured or accumulated log. Batch and pending state is read under its own mutex.
[[maybe_unused]] const std::filesystem::path& home = server_tests::test_home();

server::Request scope_request(std::string method, std::string target, std::string body = {}) {
    server::Request request;
    request.method = std::move(method);
    request.target = std::move(target);
    auto mark = request.target.find('?');
    request.path = request.target.substr(0, mark);
    if (mark != std::string::npos) request.query = request.target.substr(mark + 1);
    if (!body.empty()) request.headers.emplace_back("content-type", "application/json");
    request.body = std::move(body);
    return request;
}

// The padding to six digits gives each id the same width, so a list of 3 is ID-000000, ID-000001
// and ID-000002. Tests can then write the expected bodies out by hand.
std::vector<std::string> numbered_ids(std::size_t n) {
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < n; ++i)
        ids.push_back(fmt::format("ID-{:06}", i));
    return ids;
}

// Counts separators and adds one, so it suits a body with no newline at its end: "a\nb" is 2
// lines, while "a\nb\n" would count as 3. The empty body needs its own case, or a page past the
// end would count as 1.
std::size_t lines_of(const std::string& text) {
    if (text.empty()) return 0;
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

TEST(LrScopeRoutes, IdPagesFollowTheArmedToken) {
    ingest_fixture::Store store;
    server::ServerState state = store.state();
    // 25000 ids are more than one page can carry, so the cases below can reach the cap of 20000
    // and still have a remainder to page into.
    auto [token, count] = server::arm_lr_scope(state, numbered_ids(25000));
    ASSERT_EQ(count, 25000u);
    ASSERT_FALSE(token.empty());
    // A limit above the cap is cut to 20000, and a limit of 0 acts like no limit given. An offset
    // of 24990 leaves 25000 - 24990 = 10 ids even though 50 are asked for. An offset at or past
    // the end is still a 200, with an empty body, not an error.
    struct Case {
        std::string query;
        int status;
        std::size_t lines;
    } cases[] = {
        {"limit=50000", 200, 20000},
        {"limit=0", 200, 20000},
        {"", 200, 20000},
        {"limit=19999", 200, 19999},
        {"offset=24990&limit=50", 200, 10},
        {"offset=25000", 200, 0},
        {"offset=90000", 200, 0},
    };
    for (const Case& c : cases) {
        auto answer = server::handle_lr_scope_ids(
            state, scope_request("GET", "/lr-scope/ids?token=" + token +
                                            (c.query.empty() ? "" : "&" + c.query)));
        ASSERT_TRUE(answer) << c.query;
        EXPECT_EQ(answer->status, c.status) << c.query;
        EXPECT_EQ(lines_of(answer->body), c.lines) << c.query;
    }
    // Pins the exact format: ids in armed order, joined by a newline, with none after the last.
    auto first = server::handle_lr_scope_ids(
        state, scope_request("GET", "/lr-scope/ids?token=" + token + "&limit=2"));
    EXPECT_EQ(first->body, "ID-000000\nID-000001");

    // Arming again replaces the scope, so the first token goes stale even though its ids were
    // never fully fetched.
    auto [second, again] = server::arm_lr_scope(state, numbered_ids(3));
    (void)again;
    // The capture surrounds just the stale request, so the text checked below can come from
    // nowhere else.
    testing::internal::CaptureStderr();
    auto stale = server::handle_lr_scope_ids(state,
                                             scope_request("GET", "/lr-scope/ids?token=" + token));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(stale->status, 409);
    EXPECT_EQ(stale->body, "");
    // The log line names both tokens, the requested one first and the armed one second.
    EXPECT_NE(err.find("jeton périmé (" + token + " demandé, " + second + " armé)"),
              std::string::npos)
        << err;

    // Arming an empty list disarms. The token in `second` was current until this call, so its 409
    // below comes from the clearing and not from a newer scope.
    server::arm_lr_scope(state, {});
    auto cleared = server::handle_lr_scope_ids(
        state, scope_request("GET", "/lr-scope/ids?token=" + second));
    EXPECT_EQ(cleared->status, 409);
    // A request with no token is malformed (400), which is kept apart from a token that no longer
    // matches (409).
    auto missing = server::handle_lr_scope_ids(state, scope_request("GET", "/lr-scope/ids"));
    EXPECT_EQ(missing->status, 400);
}

TEST(LrScopeRoutes, PluginFetchesTheArmedPagesOverHttp) {
    ingest_fixture::Store store;
    server_tests::test_token();
    auto started = served_store::start_on_free_port(store.state());
    ASSERT_TRUE(started) << started.error().message;
    const std::uint16_t port = (*started)->port();
    // The scope is armed after the server has started and through another state() call, so the
    // running server must see it through the app state both share.
    auto [token, count] = server::arm_lr_scope(store.state(), numbered_ids(45));
    // The whole list is compared, so an id lost, repeated or out of order between fetches fails
    // the test.
    EXPECT_EQ(fake_plugin::FakePlugin(port).scope_ids(token, 20), numbered_ids(45));
    // Knowing the armed token does not open the route: the same request from a plugin built with
    // false is turned away with 401.
    EXPECT_EQ(fake_plugin::FakePlugin(port, false).get("/lr-scope/ids?token=" + token).status,
              401);
    (*started)->stop();
}

TEST(LrScopeRoutes, TreeAndCountOfAFixtureCatalog) {
    testing_support::TempDir dir;
    auto fixture = testing_support::make_lrcat_fixture(dir.path());
    ingest_fixture::Store store;
    // The name stored here is what the requests below ask for. It holds a space, so the query must
    // carry it as %20 and the handler must decode it.
    store.sql("INSERT INTO catalogs (name, path, kind) VALUES ('Test Catalog', ?, 'lightroom')",
              {fixture.catalog.string()});
    server::ServerState state = store.state();

    // An unknown name is answered with a JSON error that a caller can tell from an empty tree.
    auto unknown = server::handle_lr_scope_tree(
        state, scope_request("GET", "/lr-scope/tree?catalog=Nope"));
    EXPECT_EQ(json::parse(unknown->body), json::parse(R"({"ok":false,"error":"no_catalog"})"));

    auto tree = server::handle_lr_scope_tree(
        state, scope_request("GET", "/lr-scope/tree?catalog=Test%20Catalog"));
    ASSERT_TRUE(tree);
    const json body = json::parse(tree->body);
    EXPECT_EQ(body["ok"], true) << tree->body;
    EXPECT_EQ(body["catalog"], "Test Catalog");
    // Only the presence of these keys is checked, so the fixture's photo counts can change without
    // breaking the test.
    for (const char* key : {"total", "folders", "collections", "imports", "done",
                            "dynamicResolvable"})
        EXPECT_TRUE(body.contains(key)) << key;

    // Nodes that are empty or only spaces select nothing. They must not be read as "no filter",
    // which would count the whole catalog.
    auto blank = server::handle_lr_scope_count(
        state, scope_request("POST", "/lr-scope/count",
                             R"({"catalog":"Test Catalog","nodes":["  ",""]})"));
    EXPECT_EQ(json::parse(blank->body), json::parse(R"({"ok":true,"count":0,"done":0})"));

    // A report without ids is accepted as an empty selection, and the app state then holds an
    // empty list.
    auto report = server::handle_lr_selection_report(
        state, scope_request("POST", "/lr-selection/report", "{}"));
    EXPECT_EQ(json::parse(report->body), json::parse(R"({"ok":true,"count":0})"));
    EXPECT_EQ(store.app().reported_lr_selection.get(), std::vector<std::string>{});
}

// A catalog that does not read answers the count with the tree's refusal, not 0 photos, and the
// date read-back that follows a refused scan does not claim to have read anything.
TEST(LrScopeRoutes, UnreadableCatalogIsRefusedByTreeAndCount) {
    testing_support::TempDir dir;
    const auto path = dir.path() / "Broken.lrcat";
    // The file exists and has the right extension, so the refusal comes from reading it and not
    // from a missing path.
    testing_support::write_file(path, "not a database at all, just text");
    ingest_fixture::Store store;
    store.sql("INSERT INTO catalogs (name, path, kind) VALUES ('Broken', ?, 'lightroom')",
              {path.string()});
    server::ServerState state = store.state();

    // The reader's own text (the file's path, the library's words) stays in the log.
    const std::string refused = R"({"error":"the Lightroom catalog could not be read","ok":false})";
    testing::internal::CaptureStderr();
    auto tree = server::handle_lr_scope_tree(state,
                                             scope_request("GET", "/lr-scope/tree?catalog=Broken"));
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(tree);
    // The body is compared as text, which also proves that neither the path nor the library's
    // message leaks into it. nlohmann::json sorts object keys by default, hence "error" before
    // "ok".
    EXPECT_EQ(tree->body, refused);
    EXPECT_NE(log.find("[wrenlo] the Lightroom catalog could not be read: "), std::string::npos)
        << log;
    // One body names a node and the other has no nodes at all; the refusal must be the same, so an
    // unreadable catalog never passes for an empty choice.
    for (const char* body : {R"({"catalog":"Broken","nodes":["f:1"]})", R"({"catalog":"Broken"})"}) {
        // GetCapturedStderr ends a capture, so each round has to start its own.
        testing::internal::CaptureStderr();
        auto count =
            server::handle_lr_scope_count(state, scope_request("POST", "/lr-scope/count", body));
        log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(count);
        EXPECT_EQ(count->body, refused) << body;
        EXPECT_NE(log.find("[wrenlo] the Lightroom catalog could not be read: "), std::string::npos)
            << log;
    }

    // The log text keeps growing, so its length before the call is used to cut out just what the
    // backfill adds.
    const std::string before = server_tests::log_text();
    EXPECT_EQ(server::run_lr_date_backfill(state), 0u);
    const std::string after = server_tests::log_text().substr(before.size());
    EXPECT_EQ(after.find("capture dates read back"), std::string::npos) << after;
}

TEST(LrScopeRoutes, ScopeNameFollowsTheCatalogsRowOfTheFile) {
    testing_support::TempDir dir;
    auto fixture = testing_support::make_lrcat_fixture(dir.path());
    ingest_fixture::Store store;
    // The stored name differs from the file's stem on purpose, so the check below can only pass if
    // the row is used.
    store.sql("INSERT INTO catalogs (name, path, kind) VALUES ('Test Catalog (2)', ?, "
              "'lightroom')",
              {fixture.catalog.string()});
    EXPECT_EQ(server::lr_scope_catalog_name(store.state(), fixture.catalog.string()),
              "Test Catalog (2)");
    // With no row for the path, the file name without its extension is used.
    EXPECT_EQ(server::lr_scope_catalog_name(store.state(), (dir / "Other.lrcat").string()),
              "Other");
    // The byte 0xFF never occurs in UTF-8, so this stem cannot serve as text and the fixed name
    // takes its place.
    EXPECT_EQ(server::lr_scope_catalog_name(store.state(), (dir / "Bad\xff.lrcat").string()),
              "unknown");
}

TEST(LrBatchStart, EmptySelectionClearsTheArmedScope) {
    ingest_fixture::Store store;
    server::ServerState state = store.state();
    // A scope is armed first, so that the batch start has something to clear.
    server::arm_lr_scope(state, numbered_ids(4));
    server::start_lr_batch(state, "all", lrcat::LrSelection{});
    EXPECT_FALSE(store.app().armed_lr_scope.get().has_value());
    std::lock_guard lock(store.app().pending_mutex);
    // The empty selection still queues one action for the plugin. Its empty token and count of 0
    // tell it apart from a batch limited to chosen photos.
    ASSERT_EQ(store.app().pending_actions.size(), 1u);
    auto* analyze =
        std::get_if<server::PendingAction::AnalyzeCatalog>(&store.app().pending_actions[0].kind);
    ASSERT_NE(analyze, nullptr);
    EXPECT_EQ(analyze->selection_token, "");
    EXPECT_EQ(analyze->selection_count, 0u);
    std::lock_guard batch_lock(store.app().work.batch_mutex);
    EXPECT_EQ(store.app().work.batch.kind, "lr");
    EXPECT_EQ(store.app().work.batch.name, "Lightroom");
}

TEST(LrReacquire, RefusedWhenLightroomHasAnotherCatalogOpen) {
    ingest_fixture::Store store;
    server::ServerState state = store.state();
    store.app().lr_open_catalog.set(std::string("Other"));
    // The open catalog's name goes with a fresh last-seen time, so the refusal below rests on the
    // differing name and not on a silent plugin.
    store.app().lr_last_seen.set(static_cast<std::int64_t>(server::unix_seconds_now()));
    {
        // The block releases the lock before start_lr_reacquire, which changes this same batch
        // state.
        std::lock_guard lock(store.app().work.batch_mutex);
        store.app().work.batch.status = server::BatchStatus::running;
        // An arbitrary non-zero count, there to show below that a refusal closes the batch without
        // resetting its progress.
        store.app().work.batch.done = 7;
    }
    server::start_lr_reacquire(state, "X", {"a", "b", "c"});
    std::lock_guard lock(store.app().work.batch_mutex);
    EXPECT_EQ(store.app().work.batch.status, server::BatchStatus::done);
    EXPECT_EQ(store.app().work.batch.name, "X");
    EXPECT_EQ(store.app().work.batch.done, 7u);
    // The 3 is the number of ids passed in, so the log tells how many photos were left out.
    EXPECT_NE(server_tests::log_text().find(
                  "reacquire: Lightroom is no longer open on \"X\" — 3 photo(s) not re-exported"),
              std::string::npos);
}

TEST(LrReacquire, ArmsTheIdsWhenTheCatalogIsOpen) {
    ingest_fixture::Store store;
    server::ServerState state = store.state();
    // The open catalog now has the requested name, which is the one difference from the refused
    // case that lets the ids be armed.
    store.app().lr_open_catalog.set(std::string("X"));
    store.app().lr_last_seen.set(static_cast<std::int64_t>(server::unix_seconds_now()));
    server::start_lr_reacquire(state, "X", {"a", "b", "c"});
    auto armed = store.app().armed_lr_scope.get();
    // Stops the test here if nothing was armed, since the next line dereferences the optional.
    ASSERT_TRUE(armed);
    EXPECT_EQ(armed->second->size(), 3u);
    std::lock_guard lock(store.app().work.batch_mutex);
    EXPECT_EQ(store.app().work.batch.scope, "reacquire");
    EXPECT_EQ(store.app().work.batch.total, 3u);
}

} // namespace lr_scope_routes_test
