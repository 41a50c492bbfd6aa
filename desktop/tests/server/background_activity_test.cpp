// Background writing test and the passes table.
#include "desktop/server/background_activity.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

using namespace server;
using std::chrono::steady_clock;

// Writing is reported when the stamp is recent enough or, failing that, when a running
// recalculation handed work over recently enough. Both limits are tested on the last accepted
// value and the first refused one.
TEST(BackgroundWriting, StampAndRecalculationWindows) {
    // A fixed instant one hour into the clock, so the ages are exact and going back 45 s stays
    // above zero.
    const steady_clock::time_point mono{std::chrono::hours(1)};
    const RecalcProgress idle;
    // Builds a running recalculation; without a `last_feed` it has started but handed nothing over
    // yet, which does not count as writing.
    auto recalc = [](std::optional<steady_clock::time_point> last_feed) {
        RecalcProgress progress;
        progress.active = true;
        progress.last_feed = last_feed;
        return progress;
    };
    const RecalcProgress running_no_handover = recalc(std::nullopt);
    const RecalcProgress handed_45s = recalc(mono - std::chrono::seconds(45));
    const RecalcProgress handed_late =
        recalc(mono - std::chrono::seconds(45) - std::chrono::nanoseconds(1));
    // `recalc` is a reference, so the progress objects above must outlive the table.
    struct Case {
        const char* name;
        std::uint64_t stamp;
        std::optional<std::uint64_t> now;
        const RecalcProgress& recalc;
        bool writing;
    };
    // 115'000 - 100'000 = 15'000 ms still counts, one more does not. A stamp ahead of the clock
    // counts as writing, so the unsigned subtraction must not wrap into a huge age. In the last
    // row the stamp is 100 s old, and the hand-over decides.
    const Case cases[] = {
        {"no stamp", 0, 100'000, idle, false},
        {"15000 ms old", 100'000, 115'000, idle, true},
        {"15001 ms old", 100'000, 115'001, idle, false},
        {"stamp in the future", 100'000, 50'000, idle, true},
        {"clock before epoch", 100'000, std::nullopt, idle, true},
        {"running, no hand-over", 0, 1, running_no_handover, false},
        {"hand-over exactly 45 s ago", 0, 1, handed_45s, true},
        {"hand-over 45 s + 1 ns ago", 0, 1, handed_late, false},
        {"old stamp falls through to recalculation", 100'000, 200'000, handed_45s, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(background_writing_at(c.stamp, c.now, c.recalc, mono), c.writing) << c.name;
    }
}

TEST(Passes, BeginAdvanceEndSnapshot) {
    server::Passes passes;
    EXPECT_EQ(passes.snapshot().dump(), "[]");
    // Advancing a kind that was never begun creates it with a total of 0.
    passes.advance("zeta", 3);
    EXPECT_EQ(passes.snapshot().dump(), R"([{"done":3,"kind":"zeta","total":0}])");
    passes.begin("geoPrior", 10);
    passes.advance("geoPrior", 4);
    passes.advance("geoPrior", 9);
    // The steps add up: 4 + 9 = 13 passes the announced 10, so the total is raised to 13. Kinds
    // come out sorted by name, although "zeta" was added first.
    EXPECT_EQ(passes.snapshot().dump(),
              R"([{"done":13,"kind":"geoPrior","total":13},{"done":3,"kind":"zeta","total":0}])");
    // Beginning a kind again restarts its count instead of adding to the old one.
    passes.begin("geoPrior", 5);
    EXPECT_EQ(passes.snapshot()[0]["done"], 0);
    EXPECT_TRUE(passes.is_running("geoPrior"));
    passes.end("geoPrior");
    // Ending a kind that is not in the table must do nothing.
    passes.end("absent");
    EXPECT_FALSE(passes.is_running("geoPrior"));
}

} // namespace
