// Small helpers shared by the test suites: temporary folders, child commands, fixture paths.
#pragma once

#include <array>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

/// A fresh folder under the system temp dir, removed with everything in it on destruction.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("wrenlo-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        // A forked child (death tests) that exits runs this too: only the creator cleans up.
        if (::getpid() != owner_) return;
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
    pid_t owner_ = ::getpid();
};

struct CommandOutput {
    int exit_code = -1;
    std::string out;
};

/// Runs a shell command line built by the test itself (never from outside input), capturing stdout.
inline CommandOutput run_command(const std::string& command) {
    CommandOutput result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    std::array<char, 4096> buffer{};
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.out.append(buffer.data(), n);
    int status = pclose(pipe);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

/// The repository root (source tree) and the shared real-file fixtures beside it. They are
/// compiled into one small object (test_paths.cpp), so that no other test object depends on where
/// the checkout lies and a clone in another folder reuses the compiler cache.
std::filesystem::path source_dir();
std::filesystem::path testdata_dir();
std::string python();
/// The build's generated test fixtures (the migrated template database).
std::filesystem::path build_fixture_dir();

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

/// Runs `body` in a forked child that is meant to end itself with SIGKILL (a crash at a chosen
/// point); the child exits with 3 when `body` returns. True when the child died of SIGKILL.
inline bool killed_in_child(const std::function<void()>& body) {
    const pid_t child = ::fork();
    if (child == -1) return false;
    if (child == 0) {
        body();
        ::_exit(3);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return false;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

} // namespace testing_support
