// The update channel named by the first updater endpoint; set once per process.
#include "desktop/server/update_channel.hpp"

#include <gtest/gtest.h>

namespace {

TEST(UpdateChannel, NamedByTheEndpoint) {
    struct Case {
        const char* endpoint;
        const char* channel;
    };
    // A query string doesn't count, so staging.json?from=beta.json gives staging. A channel file
    // name in the middle of the path does, so beta.json/private.json gives beta. An endpoint that
    // names no channel falls back to prod.
    static const Case cases[] = {
        {"https://u.example/maj_software/wrenlo/win/latest.json", "prod"},
        {"https://u.example/feed/beta.json", "beta"},
        {"https://u.example/staging.json?from=beta.json", "staging"},
        {"https://u.example/beta.json/private.json", "beta"},
        {"https://u.example/private.json", "private"},
        {"", "prod"},
    };
    for (const auto& c : cases) EXPECT_EQ(server::channel_of_endpoint(c.endpoint), c.channel) << c.endpoint;
}

TEST(UpdateChannel, SetOnce) {
    // The channel can't be set back, so the check runs in a child process, which this style starts
    // by executing the test binary afresh.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            bool unset = server::update_channel() == "prod";
            server::set_update_channel_from_endpoint("https://u.example/beta.json");
            server::set_update_channel_from_endpoint("https://u.example/staging.json");
            std::exit(unset && server::update_channel() == "beta" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
