// Supervisor rules with a scripted worker: relaunch once after a failure while the accelerator
// marker exists, never after a clean end, and the last worker's exit code passed on.
#include "desktop/startup/supervisor.hpp"
#include "core/tests/support/scoped_env.hpp"
#include "core/tests/support/test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace {

using testing_support::TempDir;
namespace fs = std::filesystem;

// One line of the worker's "starts" file, split into its fields. The text after the role is kept
// as a single string, as the script writes it.
struct Start {
    double at;        // seconds, from `date +%s.%N`
    std::string role; // WRENLO_WORKER as the worker saw it
    std::string args;
};

class Supervisor : public ::testing::Test {
protected:
    void SetUp() override {
        // The supervisor's log is found through this variable, so it has to be set before the
        // supervisor runs; log() reads the file below the same folder.
        env.set("XDG_STATE_HOME", (dir / "state").string());
        // Only the marker's folder is created here. Whether the marker itself exists is the
        // condition under test, so each test decides that.
        marker = dir / "data" / "bioclip-accel.attempt";
        fs::create_directories(marker.parent_path());
    }

    // A worker that records each start and exits with the code of its turn ("kill" ends it by
    // SIGKILL), so every run of the supervisor is scripted.
    fs::path worker(const std::vector<std::string>& turns) {
        // The script first appends its own line and then counts the lines, so the count is the
        // number of the current start, beginning at 1. With turns {"1", "0"} the first start
        // counts 1 and exits with 1, and the second counts 2 and exits with 0.
        auto script = dir / "worker.sh";
        std::string text = "#!/bin/sh\necho \"$(date +%s.%N) $WRENLO_WORKER $*\" >> " +
                           (dir / "starts").string() + "\nn=$(wc -l < " + (dir / "starts").string() +
                           ")\n";
        for (std::size_t i = 0; i < turns.size(); ++i) {
            const auto& t = turns[i];
            text += "[ \"$n\" = " + std::to_string(i + 1) + " ] && " +
                    (t == "kill" ? std::string("kill -KILL $$") : "exit " + t) + "\n";
        }
        // Reached only by a start beyond the scripted turns. No case expects 99, so a surplus
        // start shows up as a wrong exit code.
        text += "exit 99\n";
        testing_support::write_file(script, text);
        fs::permissions(script, fs::perms::owner_all);
        return script;
    }

    std::vector<Start> starts() const {
        std::vector<Start> out;
        std::istringstream in(testing_support::read_file(dir / "starts"));
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            Start s;
            // The extraction stops right after the role, so the rest of the line still begins with
            // the separating space, which is removed below.
            fields >> s.at >> s.role;
            std::getline(fields, s.args);
            if (!s.args.empty() && s.args[0] == ' ') s.args.erase(0, 1);
            out.push_back(s);
        }
        return out;
    }

    std::string log() const {
        return testing_support::read_file(dir / "state/io.vuda.Wrenlo/logs/wrenlo.log");
    }

    TempDir dir;
    testing_support::ScopedEnv env;
    fs::path marker;
};

TEST_F(Supervisor, RelaunchRules) {
    struct Case {
        const char* name;
        std::vector<std::string> turns;
        bool marker;
        std::size_t runs;
        int code;
    };
    // In the fourth case the third turn would succeed. A supervisor that relaunched twice would
    // give 3 runs and code 0, not 2 runs and code 5. A worker ended by a signal has no exit code
    // of its own, so it is reported as 128 plus the signal number, here 137.
    static const Case cases[] = {
        {"clean end, marker present", {"0"}, true, 1, 0},
        {"failure without marker", {"3"}, false, 1, 3},
        {"failure with marker: one relaunch", {"1", "0"}, true, 2, 0},
        {"the relaunch's failure is passed on, no third start", {"1", "5", "0"}, true, 2, 5},
        {"killed by a signal counts as a failure", {"kill", "kill"}, true, 2, 128 + 9},
    };
    for (const auto& c : cases) {
        // The script derives its turn from the number of lines in this file. Left in place, it
        // would make the next case begin at a later turn.
        fs::remove(dir / "starts");
        fs::remove(marker);
        if (c.marker) testing_support::write_file(marker, "");
        const int code = startup::supervise(worker(c.turns), {"--background", "a b"}, marker);
        EXPECT_EQ(code, c.code) << c.name;
        auto seen = starts();
        // A fatal check, because the code below reads the second entry by index.
        ASSERT_EQ(seen.size(), c.runs) << c.name;
        for (const auto& s : seen) {
            EXPECT_EQ(s.role, "1") << c.name;
            EXPECT_EQ(s.args, "--background a b") << c.name;
        }
        if (c.runs == 2) {
            // The relaunch comes after a pause. Only a lower bound is checked, so a slow machine
            // cannot fail the case.
            EXPECT_GE(seen[1].at - seen[0].at, 1.2) << c.name;
        }
    }
    EXPECT_THAT(log(), testing::HasSubstr(
                           "[wrenlo] supervisor: worker crashed during GPU model load → relaunching "
                           "once (CPU fallback)\n"));
}

TEST_F(Supervisor, WorkerThatCannotStart) {
    testing_support::write_file(marker, "");
    // A worker that cannot be started counts as a failure too: with the marker present the
    // relaunch is still tried. The result is 127, the code a shell gives for a command it cannot
    // find.
    EXPECT_EQ(startup::supervise(dir / "missing-worker", {}, marker), 127);
    const auto text = log();
    EXPECT_THAT(text, testing::HasSubstr("relaunching once"));
    EXPECT_THAT(text, testing::HasSubstr("supervisor: could not start the worker (cannot start "));
}

} // namespace
