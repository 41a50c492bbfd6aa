// Starts one test command (ctest runs every test executable through it) and appends the CPU
// and wall time the test took to the build's test-cost log, which scripts/test-cost reads.
// Usage: wrenlo_test_launcher LOG [--label=LABEL --test=NAME] COMMAND [ARG...]; the exit status
// is the command's. A gtest executable's test is named by its --gtest_filter= argument and its
// label by the executable's name; any other command (node, bash) is recorded under the given
// label and test name.
//
// The test runs with TMPDIR in a folder of its own on /dev/shm when that is a memory file system
// with room to spare, removed with whatever the test left in it. The tests' databases, homes and
// scratch files then never wait for the disk: on a two-core runner the fsyncs of the databases
// the tests open and close leave the cores idle for about half of the tests' wall time. Without
// such a file system the test keeps the TMPDIR it was given.
//
// The launcher is the reaper of the test's orphans (a browser's helper processes whose parent
// ended before them, a program the test started and left running): it reaps them as they end,
// and once the command has ended waits for the rest up to a bound, so that their CPU time counts
// as the test's instead of going to the system's init.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <linux/magic.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr const char* kMemoryFolder = "/dev/shm";
// Less free room than this and the tests keep the disk: a container's small default /dev/shm
// would fail the tests that write large files.
constexpr unsigned long long kMinFreeBytes = 1ULL << 30;

int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
    (void)::remove(path);
    return 0;
}

// Everything under `folder` and the folder, without following links out of it.
void remove_tree(const std::string& folder) {
    (void)::nftw(folder.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// "s8" from ".../bin/s8_tests".
std::string label_of(std::string_view command) {
    if (auto slash = command.rfind('/'); slash != std::string_view::npos)
        command.remove_prefix(slash + 1);
    if (command.ends_with("_tests")) command.remove_suffix(6);
    return std::string(command);
}

constexpr std::string_view kFolderPrefix = "wrenlo-tests-";

// Far longer than any test may run, so that a folder of a live launcher that this one cannot see
// (another process namespace sharing /dev/shm) is never taken for an abandoned one.
constexpr long kAbandonedAfterSeconds = 2 * 60 * 60;

// The folders of launchers that ended without removing theirs (ctest kills a launcher whose test
// runs out of time): the memory they hold would stay taken until the machine restarts. A
// folder's name holds its launcher's process id.
void remove_abandoned_folders() {
    DIR* dir = ::opendir(kMemoryFolder);
    if (dir == nullptr) return;
    const long now = static_cast<long>(::time(nullptr));
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (!name.starts_with(kFolderPrefix)) continue;
        name.remove_prefix(kFolderPrefix.size());
        int pid = 0;
        const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (ec != std::errc{} || end == name.data() || *end != '-' || pid <= 0) continue;
        if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
        const std::string folder = std::string(kMemoryFolder) + "/" + entry->d_name;
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            now - static_cast<long>(st.st_mtime) < kAbandonedAfterSeconds)
            continue;
        remove_tree(folder);
    }
    ::closedir(dir);
}

// A new folder of its own on the memory file system, or nothing when there is none with room.
std::optional<std::string> memory_temp_folder() {
    struct statfs st {};
    if (::statfs(kMemoryFolder, &st) != 0 || st.f_type != TMPFS_MAGIC) return std::nullopt;
    remove_abandoned_folders();
    if (static_cast<unsigned long long>(st.f_bavail) * st.f_bsize < kMinFreeBytes)
        return std::nullopt;
    std::string name = std::string(kMemoryFolder) + "/" + std::string(kFolderPrefix) +
                       std::to_string(::getpid()) + "-XXXXXX";
    if (::mkdtemp(name.data()) == nullptr) return std::nullopt;
    // Open as /tmp is (sticky, everyone may create): the tests that drop root for an ordinary
    // user must still reach their files in it.
    if (::chmod(name.c_str(), 01777) != 0) {
        remove_tree(name);
        return std::nullopt;
    }
    return name;
}

// How long the launcher waits, once the command has ended, for the processes it left running.
constexpr auto kOrphanWait = std::chrono::seconds(5);

// Reaps the processes the command left (they came to the launcher as their reaper) as they end,
// until none is left or `kOrphanWait` has passed; those still running then are left alone.
void reap_orphans() {
    const auto until = std::chrono::steady_clock::now() + kOrphanWait;
    for (;;) {
        const pid_t ended = ::waitpid(-1, nullptr, WNOHANG);
        if (ended > 0) continue;
        if (ended < 0 && errno == EINTR) continue;
        if (ended < 0) return; // no child left
        if (std::chrono::steady_clock::now() >= until) return;
        ::usleep(10'000);
    }
}

} // namespace

int main(int argc, char** argv) {
    std::string test;
    std::string label;
    int command = 2;
    for (; command < argc; ++command) {
        const std::string_view arg = argv[command];
        if (arg.starts_with("--label=")) label = arg.substr(8);
        else if (arg.starts_with("--test=")) test = arg.substr(7);
        else break;
    }
    if (command >= argc) {
        std::fprintf(stderr, "usage: %s LOG [--label=LABEL --test=NAME] COMMAND [ARG...]\n",
                     argv[0]);
        return 2;
    }
    if (test.empty())
        for (int i = command + 1; i < argc; ++i) {
            const std::string_view arg = argv[i];
            if (arg.starts_with("--gtest_filter=")) test = arg.substr(15);
        }
    if (label.empty()) label = label_of(argv[command]);
    const auto temp = memory_temp_folder();
    (void)::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child < 0) {
        std::perror("fork");
        if (temp) remove_tree(*temp);
        return 127;
    }
    if (child == 0) {
        if (temp) ::setenv("TMPDIR", temp->c_str(), 1);
        ::execvp(argv[command], argv + command);
        std::perror(argv[command]);
        ::_exit(127);
    }
    // Orphans are reaped as they end, while the command runs: a test that waits for a process it
    // started to be gone must not find it a zombie.
    int status = 0;
    for (;;) {
        int ended_status = 0;
        const pid_t ended = ::waitpid(-1, &ended_status, 0);
        if (ended == child) {
            status = ended_status;
            break;
        }
        if (ended < 0 && errno != EINTR) return 127;
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    reap_orphans();
    // The command and every process of it that was waited for (by its parent or here).
    rusage usage{};
    (void)::getrusage(RUSAGE_CHILDREN, &usage);
    if (temp) remove_tree(*temp);

    // Only single tests are recorded (not the listing that discovers them). One write of one
    // short line with O_APPEND keeps the lines of parallel tests whole.
    if (!test.empty()) {
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        char line[1024];
        const int n =
            std::snprintf(line, sizeof line, "%d\t%s\t%s\t%.3f\t%.3f\t%.3f\t%d\n",
                          static_cast<int>(::getppid()), label.c_str(), test.c_str(),
                          seconds(usage.ru_utime), seconds(usage.ru_stime), wall, code);
        const int fd = ::open(argv[1], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0 && n > 0 && n < static_cast<int>(sizeof line)) {
            (void)!::write(fd, line, static_cast<std::size_t>(n));
        }
        if (fd >= 0) ::close(fd);
    }
    if (WIFSIGNALED(status)) {
        std::signal(WTERMSIG(status), SIG_DFL);
        std::raise(WTERMSIG(status));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
