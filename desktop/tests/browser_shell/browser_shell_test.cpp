// The browser shell without a server: the main window's operations, second starts, launch codes
// and the desktop entry it registers.
#include "desktop/platform/page_opener.hpp"
#include "desktop/shell/browser_shell.hpp"
#include "desktop/shell/launch_mode.hpp"

#include <gtest/gtest.h>

namespace {

// Drives the shell inside the test process with its outside effects replaced: opening a page
// appends the address to a vector, and a launch code is a counted name. The shell tests act on a
// window or pass a second start's arguments, then read that vector to see whether a page was
// opened. The lambda keeps a reference to the vector, so the caller must declare it before the
// shell. The launch code list and the desktop entry text are tested without a shell.
shell::BrowserShell::Options options_with(std::vector<std::string>& opened) {
    shell::BrowserShell::Options options;
    options.schemes = {"wrenlo"};
    options.port = 3999;
    options.generate_code = [] {
        // The counter lasts as long as the process and is shared by the options of every test, so
        // the expectation of "code1" holds for the first code made in the process.
        static int n = 0;
        return fmt::format("code{}", ++n);
    };
    options.open_page = [&opened](const std::string& url) { opened.push_back(url); };
    options.reopen_after = std::chrono::milliseconds(0);
    return options;
}

TEST(BrowserWindow, TheBrowserOwnsTheFrame) {
    std::vector<std::string> opened;
    shell::BrowserShell shell(options_with(opened));
    auto main = shell.window("main");
    ASSERT_TRUE(main);
    // The reference window is a tab the main page holds: the browser owns its frame too.
    auto reference = shell.window("reference");
    ASSERT_TRUE(reference);
    EXPECT_EQ(reference->label(), "reference");
    EXPECT_EQ(reference->set_size({480, 780}).error().code, Errc::unsupported);
    EXPECT_EQ(shell.window("whats-new"), nullptr);
    EXPECT_EQ(main->set_size({800, 600}).error().code, Errc::unsupported);
    EXPECT_EQ(main->set_position({0, 0}).error().code, Errc::unsupported);
    EXPECT_EQ(main->maximize().error().code, Errc::unsupported);
    // Three answers for what a browser cannot tell: an empty list and an empty optional are
    // successes, while the scale factor is an error.
    EXPECT_TRUE(main->available_monitors()->empty());
    EXPECT_FALSE(main->primary_monitor()->has_value());
    EXPECT_FALSE(main->scale_factor());
    EXPECT_EQ(main->is_minimized(), false);

    ASSERT_TRUE(main->show());
    ASSERT_EQ(opened, std::vector<std::string>{"http://127.0.0.1:3999/app/#launch=code1"});
    EXPECT_TRUE(shell.launch_codes().redeem("code1"));
    EXPECT_FALSE(shell.launch_codes().redeem("code1"));
}

TEST(BrowserShell, SecondStartsHandOverLinksAndShow) {
    launch_mode::reset_for_tests();
    std::vector<std::string> opened;
    shell::BrowserShell shell(options_with(opened));
    std::vector<std::string> links;
    shell.on_deep_link([&](const std::vector<std::string>& urls) {
        links.insert(links.end(), urls.begin(), urls.end());
    });
    shell.second_launch({"/usr/bin/wrenlo", "--background"});
    EXPECT_TRUE(opened.empty());
    // The first argument is the program itself, and "other" is no link, so one address reaches the
    // handler and one page opens.
    shell.second_launch({"/usr/bin/wrenlo", "wrenlo://open?ids=A", "other"});
    EXPECT_EQ(links, std::vector<std::string>{"wrenlo://open?ids=A"});
    EXPECT_EQ(opened.size(), 1u);
    launch_mode::reset_for_tests();
}

TEST(LaunchCodes, AtMostEightAtOnce) {
    int n = 0;
    shell::LaunchCodes codes([&n] { return fmt::format("c{}", ++n); });
    for (int i = 0; i < 9; ++i)
        codes.mint();
    EXPECT_FALSE(codes.redeem("c1"));
    // The ninth code pushed out the oldest, c1; the eight from c2 to c9 are still good.
    for (int i = 2; i <= 9; ++i)
        EXPECT_TRUE(codes.redeem(fmt::format("c{}", i))) << i;
    EXPECT_FALSE(codes.redeem(""));
}

TEST(DesktopEntry, NamesTheExecutableAndTheSchemes) {
    const auto plain = platform::desktop_entry_text("Wrenlo", "/opt/wrenlo/wrenlo",
                                                    {"wrenlo", "adobe+0123"});
    EXPECT_NE(plain.find("\nExec=/opt/wrenlo/wrenlo %u\n"), std::string::npos) << plain;
    EXPECT_NE(plain.find("\nMimeType=x-scheme-handler/wrenlo;x-scheme-handler/adobe+0123;\n"),
              std::string::npos)
        << plain;
    // %u stays outside the quotes, because the desktop entry standard forbids field codes inside a
    // quoted argument.
    const auto spaced = platform::desktop_entry_text("Wrenlo", "/opt/my apps/wrenlo", {"wrenlo"});
    EXPECT_NE(spaced.find("\nExec=\"/opt/my apps/wrenlo\" %u\n"), std::string::npos) << spaced;
}

} // namespace
