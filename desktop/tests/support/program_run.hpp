// The built executable (bin/wrenlo) run by a test: its own HOME and XDG folders, no display unless
// the test gives one, standard output and error in files of the test's folder, and its process
// group killed when the run object ends. Tests reach it over HTTP on a port of their own.
#pragma once

#include "core/tests/support/test_support.hpp"
#include "core/tests/support/wait.hpp"
#include "desktop/tests/server/http_client.hpp"

#include <cerrno>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace program_run {

/// A port nobody listens on, or nothing when `port` is given and taken.
inline std::optional<std::uint16_t> free_port(std::uint16_t port = 0) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

/// One run of bin/wrenlo (relative to the build folder, where ctest runs the tests).
class Wrenlo {
public:
    /// `wrapper`, when given, is the command (looked up in PATH) that starts the program: its
    /// arguments come first, then the program's path and `args`.
    Wrenlo(const testing_support::TempDir& home, std::vector<std::string> env,
           std::vector<std::string> args = {}, std::string name = "run",
           std::vector<std::string> wrapper = {})
        : out_(home / (name + ".out")), err_(home / (name + ".err")) {
        env.push_back("HOME=" + home.path().string());
        env.push_back("XDG_DATA_HOME=" + (home / "share").string());
        env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
        env.push_back("XDG_STATE_HOME=" + (home / "state").string());
        bool has_path = false;
        for (const auto& e : env)
            has_path |= e.starts_with("PATH=");
        if (!has_path) env.push_back("PATH=/usr/bin:/bin");
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string exe = std::filesystem::absolute("bin/wrenlo").string();
        std::vector<char*> argv;
        for (auto& part : wrapper)
            argv.push_back(part.data());
        argv.push_back(exe.data());
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&files, STDERR_FILENO, err_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int spawned =
            wrapper.empty()
                ? posix_spawn(&pid_, exe.c_str(), &files, &attr, argv.data(), envp.data())
                : posix_spawnp(&pid_, wrapper[0].c_str(), &files, &attr, argv.data(), envp.data());
        if (spawned != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attr);
    }
    Wrenlo(const Wrenlo&) = delete;
    Wrenlo& operator=(const Wrenlo&) = delete;
    ~Wrenlo() { kill(); }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    std::string out() const { return read(out_); }
    std::string err() const { return read(err_); }

    /// The exit code, or nothing when it did not end within `limit`.
    std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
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

    /// Kills the process group at once and reaps the program (a crash, as far as it can tell).
    void kill() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGKILL);
        if (!done_) ::waitpid(pid_, nullptr, 0);
        // The rest of the group (the programs it started) may still be going away and hold its
        // files, the database lock among them: the next start waits until none is left.
        testing_support::wait_until([&] { return ::kill(-pid_, 0) != 0 && errno == ESRCH; },
                                    std::chrono::seconds(20));
        done_ = true;
        pid_ = -1;
    }

private:
    static std::string read(const std::filesystem::path& path) {
        std::error_code ec;
        return std::filesystem::exists(path, ec) ? testing_support::read_file(path) : std::string();
    }
    std::filesystem::path out_;
    std::filesystem::path err_;
    pid_t pid_ = -1;
    bool done_ = false;
};

/// The local API token the program wrote into the test's application support folder.
inline std::string token_of(const testing_support::TempDir& home) {
    return testing_support::read_file(home / "share/io.vuda.Wrenlo/local-api-token");
}

inline bool serving(std::uint16_t port) {
    return test_http::fetch(port, "GET", "/health").status == 200;
}

} // namespace program_run
