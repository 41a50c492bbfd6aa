// Starts this test executable again as a child that runs one test with extra environment: the
// way tests kill a real writer at a chosen moment.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace testing_support {

/// Starts this executable with "--gtest_filter=`test`" and exactly `environment` (NAME=value
/// entries), its output thrown away; the child's pid, or -1 when it cannot start.
inline pid_t spawn_test_child(const std::string& test, std::vector<std::string> environment) {
    const std::string exe = "/proc/" + std::to_string(::getpid()) + "/exe";
    std::vector<std::string> args = {exe, "--gtest_filter=" + test};
    std::vector<char*> argv, envp;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int started = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return started == 0 ? pid : -1;
}

} // namespace testing_support
