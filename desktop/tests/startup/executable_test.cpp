// The built executable end to end: supervisor and worker, the port refusal, the launch path,
// the start-up lock, the database open and Ctrl-C. Every run has its own HOME and XDG folders
// and a free port, and its process group is killed on the way out.
#include "core/database/database.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/platform/file_lock.hpp"
#include "core/tests/support/requirements.hpp"
#include "core/tests/support/test_support.hpp"
#include "core/tests/support/wait.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testing_support::TempDir;
namespace fs = std::filesystem;

std::uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// The program under test: built beside the test executables.
fs::path wrenlo_exe() {
    return fs::canonical("/proc/self/exe").parent_path() / "wrenlo";
}

// One run of the program in its own process group.
class Wrenlo {
public:
    Wrenlo(const TempDir& home, std::vector<std::string> extra_env,
           std::vector<std::string> args = {}) {
        std::vector<std::string> env = {
            "PATH=/usr/bin:/bin",
            "HOME=" + home.path().string(),
            "XDG_DATA_HOME=" + (home / "share").string(),
            "XDG_STATE_HOME=" + (home / "state").string(),
        };
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string exe = wrenlo_exe().string();
        std::vector<char*> argv{exe.data()};
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setpgroup(&attr, 0);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
        // Standard error goes to a file of the run, where the start's stderr-only lines are read.
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        const std::string err = (home / "stderr.txt").string();
        posix_spawn_file_actions_addopen(&files, STDERR_FILENO, err.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (posix_spawn(&pid_, exe.c_str(), &files, &attr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attr);
    }
    ~Wrenlo() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            if (!done_) ::waitpid(pid_, nullptr, 0);
        }
        // The worker may outlive the supervisor by a moment: let the group drain.
        testing_support::wait_until([&] { return ::kill(-pid_, 0) != 0; }, 1s);
    }
    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    void signal(int sig) const { ::kill(pid_, sig); }

    /// The exit code (128 + n for signal n), or nothing when it did not end in time.
    std::optional<int> wait(std::chrono::milliseconds limit = 60s) {
        std::optional<int> code;
        testing_support::wait_until(
            [&] {
                int status = 0;
                if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
                done_ = true;
                code = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
                return true;
            },
            limit);
        return code;
    }

private:
    pid_t pid_ = -1;
    bool done_ = false;
};

// Processes whose parent is `parent` (from /proc/*/stat).
// The children of `parent` that run Wrenlo itself: a worker under a supervisor. Helpers a worker
// starts for a moment (xdg-mime registering the link scheme) run other programs.
std::vector<pid_t> children_of(pid_t parent) {
    std::error_code ec;
    const auto wrenlo = fs::canonical(wrenlo_exe(), ec);
    std::vector<pid_t> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto stat = testing_support::read_file(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid != parent) continue;
        if (fs::read_symlink(entry.path() / "exe", ec) == wrenlo) children.push_back(std::stoi(name));
    }
    return children;
}

// On standard error once the database is open and its writer and read pools are built.
constexpr const char* ready_line = "[wrenlo] data generation: file metadata";
// Logged once as the worker's event loop starts.
constexpr const char* event_loop_line =
    "[wrenlo] [shell] running: the window is a page in the browser\n";

class Executable : public ::testing::Test {
protected:
    void SetUp() override {
        WRENLO_REQUIRE(fs::exists(wrenlo_exe())
                           ? std::nullopt
                           : std::optional<std::string>(wrenlo_exe().string() + " is not built"));
        fs::create_directories(home / "Pictures/Wrenlo"); // the default data folder
    }
    fs::path log_file() const { return home / "state/io.vuda.Wrenlo/logs/wrenlo.log"; }
    std::string log() const { return testing_support::read_file(log_file()); }
    std::string stderr_text() const { return testing_support::read_file(home / "stderr.txt"); }
    std::size_t count(const std::string& needle) const { return count_in(log(), needle); }
    static std::size_t count_in(const std::string& text, const std::string& needle) {
        std::size_t n = 0;
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
        return n;
    }
    bool wait_for(const std::string& needle, std::size_t times, std::chrono::milliseconds limit = 60s) {
        return testing_support::wait_until([&] { return count(needle) >= times; }, limit);
    }
    // The database is open and its writer and read pools are built.
    bool wait_ready(std::size_t times, std::chrono::milliseconds limit = 120s) {
        return testing_support::wait_until(
            [&] { return count_in(stderr_text(), ready_line) >= times; }, limit);
    }
    // The worker's event loop runs (its line in the log): from then on a stop signal is an exit
    // request to the shell, which ends the run cleanly.
    bool wait_event_loop(std::size_t times) { return wait_for(event_loop_line, times, 120s); }
    std::string port_env() const { return "WRENLO_PORT=" + std::to_string(free_port()); }

    TempDir home;
};

constexpr const char* startup_line = "[wrenlo] startup v1.1.0 — no CoreML on this platform\n";

TEST_F(Executable, RefusedPortEndsWithCode2BeforeAnyWorker) {
    Wrenlo app(home, {"WRENLO_PORT=abc", "WRENLO_DEV=1"});
    ASSERT_TRUE(app.started());
    EXPECT_EQ(app.wait(), 2);
    EXPECT_THAT(log(), testing::MatchesRegex(
                           "[0-9T:Z-]+ \\[wrenlo\\] FATAL WRENLO_PORT=\"abc\" is not a valid port "
                           "\\(1–65535\\)\\. Refusing to fall back to 3947: that port belongs to "
                           "the user's own Wrenlo\\.\n"));
}

TEST_F(Executable, SupervisorAndWorkerStartAndCtrlCEndsBoth) {
    Wrenlo app(home, {port_env(), "WRENLO_DEV=1"});
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(wait_for(startup_line, 2)) << log();
    EXPECT_EQ(count("(from WRENLO_PORT — isolated instance"), 2u);
    ASSERT_TRUE(wait_ready(1)) << log() << stderr_text();
    EXPECT_TRUE(fs::exists(home / "Pictures/Wrenlo/wrenlo.duckdb"));
    ASSERT_TRUE(wait_event_loop(1)) << log() << stderr_text();
    // The data folder, the database and the logs are the user's alone from the first start.
    const auto mode = [](const fs::path& path) {
        return fs::status(path).permissions() & fs::perms::mask;
    };
    EXPECT_EQ(mode(home / "Pictures/Wrenlo"), fs::perms(0700));
    EXPECT_EQ(mode(home / "Pictures/Wrenlo/wrenlo.duckdb"), fs::perms(0600));
    EXPECT_EQ(mode(log_file().parent_path()), fs::perms(0700));
    EXPECT_EQ(mode(log_file()), fs::perms(0600));
    EXPECT_FALSE(app.wait(200ms)) << "keeps running";
    app.signal(SIGINT);
    EXPECT_EQ(app.wait(), 0) << "the worker's clean end is passed on";
    EXPECT_EQ(testing_support::read_file(home / "share/io.vuda.Wrenlo/app-path.txt"),
              fs::canonical(wrenlo_exe()).string());
    EXPECT_EQ(log().find("PANIC"), std::string::npos);
    EXPECT_EQ(count(event_loop_line), 1u) << "said once, by the worker";
}

TEST_F(Executable, AnyValueOfWrenloWorkerMakesAWorker) {
    for (const char* value : {"WRENLO_WORKER=", "WRENLO_WORKER=0"}) {
        fs::remove(log_file());
        fs::remove(home / "stderr.txt");
        Wrenlo app(home, {port_env(), "WRENLO_DEV=1", value});
        ASSERT_TRUE(app.started());
        ASSERT_TRUE(wait_for(startup_line, 1)) << log();
        ASSERT_TRUE(wait_ready(1)) << log() << stderr_text();
        ASSERT_TRUE(wait_event_loop(1)) << log() << stderr_text();
        EXPECT_FALSE(app.wait(200ms));
        EXPECT_TRUE(children_of(app.pid()).empty()) << value << ": no supervisor above a worker";
        EXPECT_EQ(count(startup_line), 1u) << value;
        app.signal(SIGINT);
        EXPECT_EQ(app.wait(), 0) << value;
    }
}

TEST_F(Executable, WorkerWaitsForTheStartupLock) {
    fs::create_directories(home / "share/io.vuda.Wrenlo");
    auto opened = platform::LockFile::open(home / "share/io.vuda.Wrenlo/startup.lock");
    ASSERT_TRUE(opened && opened->try_lock().value_or(false));
    std::optional<platform::LockFile> held = std::move(*opened);

    Wrenlo app(home, {port_env(), "WRENLO_DEV=1"});
    ASSERT_TRUE(app.started());
    const std::string waiting =
        "[wrenlo] [startup] another Wrenlo is starting (moving its folders?) — waiting for it\n";
    ASSERT_TRUE(wait_for(waiting, 1)) << log();
    EXPECT_FALSE(app.wait(300ms)) << "the second start waits while the lock is held";
    app.signal(SIGINT);
    EXPECT_EQ(app.wait(), 128 + SIGINT) << "Ctrl-C ends a start that waits; its code is passed on";
    EXPECT_EQ(count(waiting), 1u);
}

TEST_F(Executable, CrashedWorkerIsStartedOnceMoreWhenTheMarkerLiesInTheDataFolder) {
    // The supervisor finds the marker in the data folder the configuration file names.
    fs::create_directories(home / "photos");
    testing_support::write_file(home / ".wrenlo-config.json",
                                R"({"data_dir": ")" + (home / "photos").string() + "\"}");
    testing_support::write_file(home / "photos/bioclip-accel.attempt", "");
    // A configured folder counts as the data folder only when it holds the database.
    ASSERT_TRUE(db::Database::open(home / "photos/wrenlo.duckdb"));
    Wrenlo app(home, {port_env(), "WRENLO_DEV=1"});
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(wait_for(startup_line, 2)) << log();
    ASSERT_TRUE(wait_ready(1)) << log() << stderr_text();
    auto workers = children_of(app.pid());
    ASSERT_EQ(workers.size(), 1u);
    ::kill(workers[0], SIGKILL);
    ASSERT_TRUE(wait_for("relaunching once (CPU fallback)", 1)) << log();
    ASSERT_TRUE(wait_for(startup_line, 3)) << log();
    // The relaunched worker opens the database the killed one held.
    ASSERT_TRUE(wait_ready(2)) << log() << stderr_text();
    // The killed worker may or may not have reached its loop: look after the relaunch line.
    ASSERT_TRUE(testing_support::wait_until(
        [&] {
            const std::string text = log();
            const auto relaunch = text.find("relaunching once (CPU fallback)");
            return relaunch != std::string::npos &&
                   text.find(event_loop_line, relaunch) != std::string::npos;
        },
        120s))
        << log() << stderr_text();
    EXPECT_FALSE(app.wait(200ms));
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(), 0) << "the relaunched worker's clean end is passed on";
}

TEST_F(Executable, DatabaseHeldByAnotherProcessEndsTheWorkerWithCode1) {
    // This test process holds the database, as a running instance would.
    auto held = database::open(home / "Pictures/Wrenlo/wrenlo.duckdb");
    ASSERT_TRUE(held) << held.error().message;
    Wrenlo app(home, {port_env(), "WRENLO_DEV=1"});
    ASSERT_TRUE(app.started());
    EXPECT_EQ(app.wait(120s), 1) << log();
    EXPECT_EQ(
        count("FATAL database is held by another instance — refusing to start (IO Error: Could not "
              "set lock on file"),
        1u)
        << log();
    EXPECT_EQ(count("[data-dir] cannot create or open the database"), 0u);
}

TEST_F(Executable, DatabaseThatCannotOpenWithoutAnAnswerEndsWithCode1) {
    testing_support::write_file(home / "Pictures/Wrenlo/wrenlo.duckdb", std::string(8192, 'x'));
    Wrenlo app(home, {port_env(), "WRENLO_DEV=1"});
    ASSERT_TRUE(app.started());
    EXPECT_EQ(app.wait(120s), 1) << log();
    EXPECT_EQ(count("[wrenlo] [data-dir] cannot create or open the database in " +
                    (home / "Pictures/Wrenlo").string() + " ("),
              1u)
        << log();
    EXPECT_EQ(testing_support::read_file(home / "Pictures/Wrenlo/wrenlo.duckdb"),
              std::string(8192, 'x'))
        << "an unreadable database is never replaced";
}

TEST_F(Executable, LaunchDeepLinksReachThePageAfterTheDelayAndTermEndsTheRun) {
    Wrenlo app(home, {port_env(), "WRENLO_DEV=1"},
               {"wrenlo://open?ids=A,B&focus=B", "wrenlo://home/x\x01"});
    ASSERT_TRUE(app.started());
    // The last look that did not find the ready line came before the setup, so the delay
    // measured from it is never shorter than the real one, however late this test looks.
    auto not_ready_yet = std::chrono::steady_clock::now();
    ASSERT_TRUE(testing_support::wait_until(
        [&] {
            const auto now = std::chrono::steady_clock::now();
            if (count_in(stderr_text(), ready_line) >= 1)
                return true;
            not_ready_yet = now;
            return false;
        },
        120s))
        << log() << stderr_text();
    const std::string open_event =
        R"([shell] page event wrenlo://open-in-wrenlo {"focus":"B","lrIds":["A","B"],"origin":"havrel"})";
    ASSERT_TRUE(testing_support::wait_until([&] { return count_in(stderr_text(), open_event) > 0; }))
        << stderr_text();
    EXPECT_GE(std::chrono::steady_clock::now() - not_ready_yet, 3500ms)
        << "the launch links wait ~4 s";
    EXPECT_EQ(count_in(stderr_text(), open_event), 1u) << stderr_text();
    ASSERT_TRUE(wait_for("deep link ignored: wrenlo://home/x\\x01", 1)) << log();
    EXPECT_EQ(count("launch: URL other at 0 ms after setup"), 2u) << log();
    // SIGTERM is a quit that is never refused: checkpoint, then the immediate exit.
    ASSERT_TRUE(wait_event_loop(1)) << log() << stderr_text();
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(), 0);
    EXPECT_EQ(count("shutdown: sortie immédiate (destructeurs sautés — voir shutdown_now)"), 1u)
        << log();
}

} // namespace
