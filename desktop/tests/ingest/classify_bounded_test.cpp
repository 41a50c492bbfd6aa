// The bounded encoder call: hangs counted against the breaker, the CPU reload once, the kinds
// of failure, and a success that resets the count.
#include "desktop/ingest/classify_bounded.hpp"

#include "core/applog/applog.hpp"
#include "core/tests/support/scoped_env.hpp"
#include "core/tests/support/test_support.hpp"
#include "desktop/ingest/hang_breaker.hpp"

#include "desktop/tests/support/hanging_encoder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace classify_bounded_test {

using server::ClassifyFail;
using namespace std::chrono_literals;

std::function<Result<bioclip::IdentifyProfile>()> answers() {
    return []() -> Result<bioclip::IdentifyProfile> {
        bioclip::IdentifyProfile p;
        p.embedding = {1.0f};
        return p;
    };
}

/// A private log folder and a closed breaker for each test.
struct BreakerFixture : ::testing::Test {
    // Members are destroyed in reverse order, so the folder outlives both the environment object
    // and the hanging encoder.
    testing_support::TempDir dir;
    testing_support::ScopedEnv env;
    testing_support::HangingEncoder hanging;
    // The three breaker variables are globals that outlive a test, so each test starts from a
    // closed breaker, a count of zero and no reload under way.
    BreakerFixture() {
        env.set("XDG_STATE_HOME", dir.path().string());
        server::CLASSIFY_BREAKER_OPEN = false;
        server::CLASSIFY_TIMEOUTS = 0;
        server::CLASSIFY_RECOVERING = false;
    }
    // This runs even when an ASSERT has ended the test body early, so a breaker left open there
    // does not refuse the encoder calls of later tests in the same process.
    ~BreakerFixture() override {
        server::CLASSIFY_BREAKER_OPEN = false;
        server::CLASSIFY_TIMEOUTS = 0;
        server::CLASSIFY_RECOVERING = false;
    }
    // Without a log path this gives an empty text, so an expected count fails on its number and
    // nothing is dereferenced.
    std::string log() const {
        auto path = applog::log_path();
        return path ? testing_support::read_file(*path) : std::string();
    }
    // The search resumes one character after each hit, so overlapping hits count too: "aa" is
    // found twice in "aaa".
    static std::size_t count(const std::string& text, const std::string& needle) {
        std::size_t n = 0;
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
        return n;
    }
};

} // namespace classify_bounded_test

using namespace classify_bounded_test;

TEST_F(BreakerFixture, ThreeHangsOpenTheBreakerAndReloadOnce) {
    int reloads = 0;
    bool recovering_seen = false;
    // It counts as failing because it returns without rearming the breaker. It also notes whether
    // the recovering flag was up while it ran. The captured locals must outlive the calls below.
    const server::CpuReload failing_reload = [&] {
        ++reloads;
        recovering_seen = server::CLASSIFY_RECOVERING.load();
    };
    std::vector<ClassifyFail::Kind> kinds;
    for (int i = 0; i < 3; ++i) {
        // The encoder never answers in time, so each turn costs the full 50 ms limit, which the
        // messages print as 0.05s.
        auto out = server::classify_bounded_call(hanging.call(), "box A", failing_reload, 50ms);
        ASSERT_FALSE(out);
        kinds.push_back(out.error().kind);
        if (i == 0) {
            EXPECT_EQ(out.error().message, "classify did not return within 0.05s (timeout 1/3)");
        }
    }
    // Hangs one and two stay under the limit of three and may be tried again. The third opens the
    // breaker, and as the reload does not close it, the answer is Off.
    EXPECT_EQ(kinds, (std::vector{ClassifyFail::Kind::Transient, ClassifyFail::Kind::Transient,
                                  ClassifyFail::Kind::Off}));
    EXPECT_EQ(reloads, 1);
    EXPECT_TRUE(recovering_seen);
    // The flag covers the reload only and is down again once the call has returned, even though
    // the reload did not help.
    EXPECT_FALSE(server::CLASSIFY_RECOVERING.load());
    const std::string text = log();
    EXPECT_EQ(count(text, "CLASSIFY HUNG >0.05s ("), 3u);
    EXPECT_EQ(count(text, "(3/3) — box A"), 1u);
    EXPECT_EQ(count(text, "BIOCLIP DISABLED (temporarily) — 3 consecutive classify calls"), 1u);

    // Open without a reload running: refused at once, whatever the encoder would do.
    auto refused = server::classify_bounded_call(answers(), "box B", failing_reload, 50ms);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ClassifyFail::Kind::Off);
    EXPECT_EQ(refused.error().message, "bioclip disabled after repeated hangs");
    // Set by hand to imitate a reload still running. The same open breaker then refuses with
    // Transient instead of Off, and the refused call starts no second reload.
    server::CLASSIFY_RECOVERING = true;
    auto during = server::classify_bounded_call(answers(), "box B", failing_reload, 50ms);
    ASSERT_FALSE(during);
    EXPECT_EQ(during.error().kind, ClassifyFail::Kind::Transient);
    EXPECT_EQ(reloads, 1);
}

TEST_F(BreakerFixture, ASuccessfulReloadMakesTheThirdHangTransient) {
    // Unlike the failing reload above, this one closes the breaker and clears the count, so the
    // third call reports Transient where it would otherwise report Off.
    const server::CpuReload reload = [] { server::rearm_bioclip_breaker(); };
    for (int i = 0; i < 3; ++i) {
        auto out = server::classify_bounded_call(hanging.call(), "box", reload, 20ms);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().kind, ClassifyFail::Kind::Transient);
    }
    EXPECT_FALSE(server::CLASSIFY_BREAKER_OPEN.load());
    EXPECT_EQ(server::CLASSIFY_TIMEOUTS.load(), 0u);
}

TEST_F(BreakerFixture, HangsSeparatedByASuccessNeverOpenIt) {
    int reloads = 0;
    const server::CpuReload reload = [&] { ++reloads; };
    // Six hangs in all, twice the limit, but never more than two in a row: each success sets the
    // count from 2 back to 0, so the reload is never asked for.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 2; ++i)
            EXPECT_FALSE(server::classify_bounded_call(hanging.call(), "box", reload, 20ms));
        // A call that must succeed gets 10 seconds so that a slow machine is not taken for a hang,
        // while calls meant to hang get 20 ms to keep the test short.
        auto ok = server::classify_bounded_call(answers(), "box", reload, 10s);
        ASSERT_TRUE(ok) << ok.error().message;
        EXPECT_EQ(ok->embedding, std::vector<float>{1.0f});
        EXPECT_EQ(server::CLASSIFY_TIMEOUTS.load(), 0u);
    }
    EXPECT_FALSE(server::CLASSIFY_BREAKER_OPEN.load());
    EXPECT_EQ(reloads, 0);
}

TEST_F(BreakerFixture, EncoderErrorsAndThreadsThatEndWithoutAnswer) {
    // Starting one below the limit shows both mistakes: an error counted as a hang would make 3,
    // and an error treated as a success would make 0.
    server::CLASSIFY_TIMEOUTS = 2;
    auto error = server::classify_bounded_call(
        []() -> Result<bioclip::IdentifyProfile> { return fail(Errc::internal, "encode failed"); },
        "box", {}, 10s);
    ASSERT_FALSE(error);
    EXPECT_EQ(error.error().kind, ClassifyFail::Kind::Error);
    EXPECT_EQ(error.error().message, "encode failed");
    EXPECT_EQ(server::CLASSIFY_TIMEOUTS.load(), 2u); // an error leaves the count

    // Back to zero, because the next call does count as a timeout and from 2 it would reach the
    // limit, with no reload given.
    server::CLASSIFY_TIMEOUTS = 0;
    // The exception ends the work without an answer. That is reported as Transient and counted
    // like a hang, unlike the returned error above.
    auto silent = server::classify_bounded_call(
        []() -> Result<bioclip::IdentifyProfile> { throw std::runtime_error("boom"); }, "box", {},
        10s);
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error().kind, ClassifyFail::Kind::Transient);
    EXPECT_EQ(server::CLASSIFY_TIMEOUTS.load(), 1u);
}

TEST(ClassifyBoxLabel, Format) {
    // Corners 0.1,0.25 and 0.6,0.75 are printed as the top left corner and the size, 0.6 - 0.1 by
    // 0.75 - 0.25. They stay fractions of the frame and are not turned into pixels.
    inference::Detection d;
    d.class_name = "bird";
    d.x1 = 0.1f;
    d.y1 = 0.25f;
    d.x2 = 0.6f;
    d.y2 = 0.75f;
    EXPECT_EQ(server::classify_box_label(d, 640, 480),
              "box 0.100,0.250 0.500x0.500 on a 640x480 frame, class=bird");
}
