// Starts one test command (ctest runs every test executable through it) and appends the CPU
// and wall time the test took to the build's test-cost log, which scripts/test-cost reads.
// Usage: wrenlo_test_launcher LOG COMMAND [ARG...]; the exit status is the command's.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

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

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s LOG COMMAND [ARG...]\n", argv[0]);
        return 2;
    }
    std::string test;
    for (int i = 3; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--gtest_filter=")) test = arg.substr(15);
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child < 0) {
        std::perror("fork");
        return 127;
    }
    if (child == 0) {
        ::execv(argv[2], argv + 2);
        std::perror(argv[2]);
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    while (::wait4(child, &status, 0, &usage) < 0)
        if (errno != EINTR) return 127;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // Only single tests are recorded (not the listing that discovers them). One write of one
    // short line with O_APPEND keeps the lines of parallel tests whole.
    if (!test.empty()) {
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        char line[1024];
        const int n =
            std::snprintf(line, sizeof line, "%d\t%s\t%s\t%.3f\t%.3f\t%.3f\t%d\n",
                          static_cast<int>(::getppid()), label_of(argv[2]).c_str(), test.c_str(),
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
