// Deep links: the link grammar, routing to page events and the open-in-app request.
#include "desktop/server/deep_link.hpp"

#include "desktop/server/app_state.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace server;
using shell::BackgroundLink;
using shell::HomeLink;
using shell::OpenLink;
using shell::WrenloLink;

// Follows a link from its text to its effects. parse_wrenlo_url turns text into an open, home or
// background link or into nothing, and handle_deep_link turns that into an event for the page and,
// for an open link, a pending request in the app state. request_open_in_wrenlo is also called
// directly, to check how ids and focus are filtered. The helper here builds id lists: many_ids(3)
// gives "1,2,3".
std::string many_ids(int count) {
    std::string out;
    for (int i = 1; i <= count; ++i)
        out += (i > 1 ? "," : "") + std::to_string(i);
    return out;
}

// Scheme and host ignore case, but parameter names do not: "IDS=a" counts as no ids. An open link
// tolerates an extra path, while home and background accept at most a final slash.
TEST(DeepLink, ParsesTheLinkGrammar) {
    struct Case {
        std::string url;
        // Empty when the whole link is refused. A focus that is not among the ids loses only the
        // focus: "ids=a&focus=z" still opens a.
        std::optional<WrenloLink> expected;
    };
    // Values are decoded before they are split at commas, so "x%2Cy" gives two ids. Each piece is
    // then trimmed and dropped if empty: "a,,%20b" gives a and b. Repeated ids parameters add up,
    // whereas of two focus parameters the last one counts.
    const Case cases[] = {
        {"wrenlo://open?ids=a,b,c&focus=b", OpenLink{{"a", "b", "c"}, "b"}},
        {"wrenlo://open?ids=a&ids=b,c", OpenLink{{"a", "b", "c"}, std::nullopt}},
        {"wrenlo://open?ids=a,,%20b", OpenLink{{"a", "b"}, std::nullopt}},
        {"wrenlo://open?ids=a,+b+", OpenLink{{"a", "b"}, std::nullopt}},
        {"wrenlo://open?ids=a&focus=z", OpenLink{{"a"}, std::nullopt}},
        {"wrenlo://open?ids=a,b&focus=a&focus=b", OpenLink{{"a", "b"}, "b"}},
        {"wrenlo://open?ids=x%2Cy", OpenLink{{"x", "y"}, std::nullopt}},
        {"wrenlo://open?focus=a", std::nullopt},
        {"wrenlo://open?ids=,,", std::nullopt},
        {"wrenlo://open", std::nullopt},
        {"wrenlo://OPEN?ids=a", OpenLink{{"a"}, std::nullopt}},
        {"WRENLO://open?ids=a", OpenLink{{"a"}, std::nullopt}},
        {"wrenlo://open/x?ids=a", OpenLink{{"a"}, std::nullopt}},
        {"wrenlo://open?IDS=a", std::nullopt},
        {"wrenlo://home", HomeLink{}},
        {"wrenlo://home/", HomeLink{}},
        {"wrenlo://Home", HomeLink{}},
        {"wrenlo://home/x", std::nullopt},
        {"wrenlo://background", BackgroundLink{}},
        {"wrenlo://background/", BackgroundLink{}},
        {"wrenlo://background/x", std::nullopt},
        {"wrenlo://pair?v=1", std::nullopt},
        {"wrenlo:home", std::nullopt},
        {"wrenlo:///home", std::nullopt},
        {"other-scheme://open?ids=a", std::nullopt},
        {"not a url", std::nullopt},
        {"", std::nullopt},
        {"  wrenlo://home\n", HomeLink{}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shell::parse_wrenlo_url(c.url), c.expected) << c.url;
    }
}

// The focus is checked against the ids that remain after the cut: 5001 is in the link's text but
// past the limit, so it is dropped, while 5000 is the last id kept and stays.
TEST(DeepLink, KeepsTheFirst5000Ids) {
    auto link = shell::parse_wrenlo_url("wrenlo://open?ids=" + many_ids(6000) + "&focus=5001");
    ASSERT_TRUE(link);
    const auto& open = std::get<OpenLink>(*link);
    ASSERT_EQ(open.ids.size(), 5000u);
    EXPECT_EQ(open.ids.back(), "5000");
    EXPECT_FALSE(open.focus);

    link = shell::parse_wrenlo_url("wrenlo://open?ids=" + many_ids(6000) + "&focus=5000");
    ASSERT_TRUE(link);
    EXPECT_EQ(std::get<OpenLink>(*link).focus, "5000");
}

class DeepLinkRouting : public ::testing::Test {
protected:
    void SetUp() override { server_tests::test_home(); }
    server_tests::MigratedDb db;
    CreatedState created = db.create();

    // Takes one event off the queue, or returns empty after 200 ms without one. A test that
    // expects silence therefore waits the full time.
    std::optional<UIEvent> next_event() {
        auto got = created.events.recv_for(std::chrono::milliseconds(200));
        return got.value;
    }
};

TEST_F(DeepLinkRouting, OpenLinkQueuesARequestAndTellsThePage) {
    EXPECT_TRUE(handle_deep_link(created.state, "wrenlo://open?ids=A,B&focus=B"));
    auto event = next_event();
    ASSERT_TRUE(event);
    auto [name, payload] = page_event(*event);
    EXPECT_EQ(name, "wrenlo://open-in-wrenlo");
    EXPECT_EQ(payload.dump(), R"({"focus":"B","lrIds":["A","B"],"origin":"havrel"})");

    // The request is stored in the state as well as announced by the event, and both must hold the
    // same ids, focus and origin.
    auto pending = created.state.app()->pending_open.get();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->lr_ids, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(pending->focus, "B");
    EXPECT_EQ(pending->origin, "havrel");
}

TEST_F(DeepLinkRouting, HomeAndBackgroundLinks) {
    EXPECT_TRUE(handle_deep_link(created.state, "wrenlo://home"));
    auto event = next_event();
    ASSERT_TRUE(event);
    EXPECT_EQ(page_event(*event).second.dump(), R"({"origin":"havrel"})");

    // True means that the link was recognised, not that the page heard of it: a background link
    // sends no event and, like home, leaves no pending request.
    EXPECT_TRUE(handle_deep_link(created.state, "wrenlo://background"));
    EXPECT_FALSE(next_event());
    EXPECT_FALSE(created.state.app()->pending_open.get());
}

TEST_F(DeepLinkRouting, UnknownLinkIsLoggedWithControlsEscaped) {
    EXPECT_FALSE(handle_deep_link(created.state, "wrenlo://home/x"));
    EXPECT_NE(server_tests::log_text().find("deep link ignored: wrenlo://home/x\n"),
              std::string::npos);
    // The text after the line feed is shaped like a log entry of its own. Written raw, it would
    // start a new line and read as one.
    const std::string forged = "wrenlo://home/y\n2026-01-01T00:00:00Z [wrenlo] forged";
    EXPECT_FALSE(handle_deep_link(created.state, forged));
    const std::string log = server_tests::log_text();
    // The search begins with the line feed, so it finds the text only where it starts a line. The
    // next check makes sure that the link was still logged.
    EXPECT_EQ(log.find("\n2026-01-01T00:00:00Z [wrenlo] forged"), std::string::npos);
    EXPECT_NE(log.find("deep link ignored: wrenlo://home/y"), std::string::npos);
    EXPECT_FALSE(next_event());
}

// The count returned is that of the ids kept: of "a", "", "b", "a" the empty one goes and the
// repeat stays, giving 3. If no id is left, nothing is queued or sent, even when a focus was
// given.
TEST_F(DeepLinkRouting, OpenRequestDropsEmptyIdsAndForeignFocus) {
    struct Case {
        std::vector<std::string> ids;
        std::optional<std::string> focus;
        std::size_t count;
        std::optional<std::string> kept_focus;
    };
    const Case cases[] = {
        {{"", ""}, "a", 0, std::nullopt},
        {{"a", "", "b", "a"}, "b", 3, "b"},
        {{"a"}, "z", 1, std::nullopt},
        {{"a"}, "", 1, std::nullopt},
    };
    for (const Case& c : cases) {
        // The rows share one state, so a request left by the row before must not be taken for this
        // row's.
        created.state.app()->pending_open.set(std::nullopt);
        EXPECT_EQ(request_open_in_wrenlo(created.state, c.ids, c.focus, std::nullopt), c.count);
        auto pending = created.state.app()->pending_open.get();
        // Read before the branch, so that each row takes its own event off the queue.
        auto event = next_event();
        if (c.count == 0) {
            EXPECT_FALSE(pending);
            EXPECT_FALSE(event);
            continue;
        }
        ASSERT_TRUE(pending);
        ASSERT_TRUE(event);
        EXPECT_EQ(pending->lr_ids.size(), c.count);
        EXPECT_EQ(pending->focus, c.kept_focus);
        // std::get throws if the event is of another kind, so this checks the kind as well as the
        // focus.
        EXPECT_EQ(std::get<server::OpenIn>(*event).focus, c.kept_focus);
    }
}

} // namespace
