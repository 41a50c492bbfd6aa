// Port resolution rules, the start-up line of each outcome, and the page's init script.
#include "desktop/server/port.hpp"
#include "core/tests/support/scoped_env.hpp"
#include "core/tests/support/test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using server::Resolved;
using server::Source;

TEST(PortResolve, Rules) {
    struct Case {
        std::optional<std::string> value, dev;
        bool dev_build;
        std::optional<Resolved> expected; // nothing: refused
    };
    // Both outcomes give port 3947 and differ only in their source, which the comparison includes.
    // That keeps "nothing was asked for" apart from "a port was asked for and ignored".
    const Resolved fallback{3947, Source::default_port};
    const Resolved ignored{3947, Source::ignored};
    // A blank value counts as absent. A set value is used only in a development build or when the
    // switch is exactly `1` after trimming, so `11`, `01` and `true` leave it ignored. Once it is
    // used, a bad value is refused and never replaced by the default: 0 and 65536 lie just outside
    // the range, and the twenty nines do not fit in 64 bits either.
    static const Case cases[] = {
        {std::nullopt, "1", false, fallback},
        {"", "1", false, fallback},
        {"   ", "1", false, fallback},
        {"4000", std::nullopt, false, ignored},
        {"4000", "true", false, ignored},
        {"4000", "11", false, ignored},
        {"4000", "01", false, ignored},
        {" 4000 ", " 1 ", false, Resolved{4000, Source::override_port}},
        {"+4000", "1", false, Resolved{4000, Source::override_port}},
        {"3947", "1", false, Resolved{3947, Source::override_port}},
        {"65535", "1", false, Resolved{65535, Source::override_port}},
        {"4000", std::nullopt, true, Resolved{4000, Source::override_port}},
        {"0", "1", false, std::nullopt},
        {"65536", "1", false, std::nullopt},
        {"-4000", "1", false, std::nullopt},
        {"+", "1", false, std::nullopt},
        {"-", "1", false, std::nullopt},
        {"40 00", "1", false, std::nullopt},
        {"abc", "1", false, std::nullopt},
        {"++4000", "1", false, std::nullopt},
        {"99999999999999999999", "1", false, std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = server::resolve_port(c.value, c.dev, c.dev_build);
        const auto label = c.value.value_or("<absent>") + " / " + c.dev.value_or("<absent>");
        // A refusal carries a text, printed here when a row that should resolve does not.
        if (c.expected) {
            ASSERT_TRUE(got) << label << ": " << got.error();
            EXPECT_EQ(*got, *c.expected) << label;
        } else {
            EXPECT_FALSE(got) << label;
        }
    }
}

TEST(PortResolve, RefusalText) {
    struct Case {
        std::string value, quoted;
    };
    static const Case cases[] = {
        {" abc ", "\"abc\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {std::string("x\ny\x1b", 4), "\"x\\ny\\u{1b}\""},
    };
    for (const auto& c : cases) {
        auto got = server::resolve_port(c.value, "1", false);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), "WRENLO_PORT=" + c.quoted +
                                   " is not a valid port (1–65535). Refusing to fall back to 3947: "
                                   "that port belongs to the user's own Wrenlo.");
    }
}

TEST(Port, HandOffPortMovesOnlyUnderTheDevelopmentSwitch) {
    struct Case {
        std::optional<std::string_view> value, dev;
        std::uint16_t port;
    };
    // Unlike `resolve_port`, this never refuses: an unusable value such as `0`, `65536` or `41x`
    // quietly gives 3947. Spaces and a leading plus are accepted, so ` +4100 ` gives 4100, but
    // only with the switch at `1`.
    static const Case cases[] = {
        {std::nullopt, std::nullopt, 3947},
        {std::nullopt, "1", 3947},
        {"4100", std::nullopt, 3947},
        {"4100", "0", 3947},
        {"4100", " 1 ", 4100},
        {" +4100 ", "1", 4100},
        {"0", "1", 3947},
        {"65536", "1", 3947},
        {"41x", "1", 3947},
        {"", "1", 3947},
    };
    for (const auto& c : cases)
        EXPECT_EQ(server::resolve_handoff_port(c.value, c.dev), c.port)
            << c.value.value_or("<unset>") << " / " << c.dev.value_or("<unset>");
}

TEST(Port, ScriptAndDefaults) {
    EXPECT_EQ(server::webview_init_script(4000), "window.__WRENLO_PORT__ = 4000;");
    // Holds only while nothing in this process has stored a port, which is why the `init_port`
    // tests below call it in child processes.
    EXPECT_EQ(server::port(), 3947) << "nothing stored yet";
    EXPECT_FALSE(server::is_isolated());
    EXPECT_EQ(server::base_url(), "http://127.0.0.1:3947");
}

// init stores a process-wide value: each case runs in a child process.
TEST(PortInit, LogsAndStoresOnce) {
    struct Case {
        std::optional<std::string> value, dev;
        int port;
        bool isolated;
        // Looked up together with its prefix and line break, so the bare `local API port 3947`
        // cannot be satisfied by a longer line that starts the same way.
        std::string line;
        std::optional<std::string> handoff = std::nullopt; // WRENLO_HANDOFF_PORT
    };
    // In each row `isolated` is true exactly when the port differs from the hand-off port. Port
    // 4000 is isolated against the default 3947 and against 4001, but not when the hand-off port
    // is also 4000. In the last row the hand-off value has no effect because the switch is off.
    static const Case cases[] = {
        {std::nullopt, std::nullopt, 3947, false, "local API port 3947"},
        {"4000", std::nullopt, 3947, false,
         "local API port 3947 (WRENLO_PORT ignored: release build without WRENLO_DEV=1)"},
        {" 4000 ", " 1 ", 4000, true,
         "local API port 4000 (from WRENLO_PORT — isolated instance: no Lightroom plugin, no "
         "single-instance hand-off)"},
        {"3947", "1", 3947, false,
         "local API port 3947 (from WRENLO_PORT — isolated instance: no Lightroom plugin, no "
         "single-instance hand-off)"},
        {"4000", "1", 4000, false,
         "local API port 4000 (from WRENLO_PORT — no Lightroom plugin; single-instance hand-off "
         "on this port, from WRENLO_HANDOFF_PORT)",
         " 4000 "},
        {"4000", "1", 4000, true,
         "local API port 4000 (from WRENLO_PORT — isolated instance: no Lightroom plugin, no "
         "single-instance hand-off)",
         "4001"},
        {std::nullopt, std::nullopt, 3947, false, "local API port 3947", "4000"},
    };
    // The child runs this test again from its start (another run may have left threads that a
    // plain fork would strand): it checks its own log folder.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A child started for one row passes through the earlier rows again without running their exit
    // statements, so each child stores a port for its own row only.
    for (const auto& c : cases) {
        testing_support::TempDir state;
        testing_support::ScopedEnv env;
        env.set("XDG_STATE_HOME", state.path().string());
        // Variables a row leaves out are removed and not just left alone, or a value from the
        // developer's shell would change the outcome.
        if (c.value) env.set("WRENLO_PORT", *c.value);
        else env.unset("WRENLO_PORT");
        if (c.dev) env.set("WRENLO_DEV", *c.dev);
        else env.unset("WRENLO_DEV");
        if (c.handoff)
            env.set("WRENLO_HANDOFF_PORT", *c.handoff);
        else
            env.unset("WRENLO_HANDOFF_PORT");
        // `init_port` returns a refusal or nothing, so `!` means success. The child then changes
        // the environment to a valid port 5000 and calls it again: the second call must succeed
        // too and leave the first port in place. Results reach the parent only through the exit
        // code, and the empty pattern accepts any error output.
        EXPECT_EXIT(
            {
                bool ok = !server::init_port() && server::port() == c.port &&
                          server::is_isolated() == c.isolated &&
                          server::base_url() == "http://127.0.0.1:" + std::to_string(c.port);
                ::setenv("WRENLO_PORT", "5000", 1);
                ::setenv("WRENLO_DEV", "1", 1);
                ok = ok && !server::init_port() && server::port() == c.port;
                const auto log =
                    testing_support::read_file(state / "io.vuda.Wrenlo/logs/wrenlo.log");
                if (log.find("[wrenlo] " + c.line + "\n") == std::string::npos) {
                    // The parent sees only an exit code, so the log goes to stderr, where the
                    // failed exit check can show it.
                    std::fprintf(stderr, "log: %s\n", log.c_str());
                    ok = false;
                }
                std::exit(ok ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << c.line;
    }
}

TEST(PortInit, RefusalStoresAndLogsNothing) {
    testing_support::TempDir state;
    testing_support::ScopedEnv env;
    // The switch is on so that `abc` is really judged; without it the value would be ignored and
    // nothing refused.
    env.set("XDG_STATE_HOME", state.path().string()).set("WRENLO_PORT", "abc").set("WRENLO_DEV", "1");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // After a refusal the port still reads 3947 and not even the log folder exists. The checks run
    // in a child so that a wrongly stored port could not leak into other tests.
    EXPECT_EXIT(
        {
            auto refusal = server::init_port();
            std::exit(refusal && refusal->starts_with("WRENLO_PORT=\"abc\"") &&
                              server::port() == 3947 &&
                              !std::filesystem::exists(state / "io.vuda.Wrenlo")
                          ? 0
                          : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
