// The local HTTPS stand-in for outside services (resource service, statistics service, ...):
// the Python server beside this file,
// started in a private folder on a free port of 127.0.0.1 with a CA it generates, answering the
// routes the test writes and recording every request.
#pragma once

#include "core/config/config.hpp"
#include "core/tests/support/scoped_env.hpp"
#include "core/tests/support/test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testing_support {

class ResourceServer {
public:
    ResourceServer() {
        set_routes(nlohmann::json::object());
        const std::string script =
            (testing_support::source_dir() / "core/tests/support/resource_server.py").string();
        const std::string python = testing_support::python();
        const std::string folder = dir_.path().string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl(python.c_str(), python.c_str(), script.c_str(), folder.c_str(), nullptr);
            ::_exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string text = testing_support::read_file(dir_ / "port");
            if (!text.empty()) {
                port_ = std::stoi(text);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20)); // bounded by the deadline
        }
        EXPECT_GT(port_, 0) << "the test resource server did not start";
    }
    ~ResourceServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ResourceServer(const ResourceServer&) = delete;
    ResourceServer& operator=(const ResourceServer&) = delete;

    std::string root() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }
    std::filesystem::path ca() const { return dir_ / "ca.pem"; }
    std::filesystem::path other_ca() const { return dir_ / "other-ca.pem"; }
    /// Where served files are written.
    std::filesystem::path file(const std::string& name) const { return dir_ / name; }

    void set_routes(const nlohmann::json& routes) {
        testing_support::write_file(dir_ / "routes.json.tmp", routes.dump());
        std::filesystem::rename(dir_ / "routes.json.tmp", dir_ / "routes.json");
    }
    /// Every request so far: {"method", "path", "range", "headers", "body", "form"?}.
    std::vector<nlohmann::json> requests() const {
        std::vector<nlohmann::json> out;
        std::ifstream in(dir_ / "requests.log");
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) out.push_back(nlohmann::json::parse(line));
        return out;
    }
    std::size_t requests_to(const std::string& path) const {
        std::size_t count = 0;
        for (const auto& r : requests())
            count += r["path"] == path;
        return count;
    }

private:
    testing_support::TempDir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

/// A resource service, the client pointed at it with its CA, and a private resources root.
class ServiceEnv {
public:
    ServiceEnv() {
        env_.set("HOME", home_.path().string())
            .set("XDG_STATE_HOME", (home_ / "state").string())
            .set("XDG_DATA_HOME", (home_ / "data").string())
            .set("WRENLO_RESOURCE_SERVICE", server.root())
            .set("WRENLO_CA_FILE", server.ca().string())
            .unset("WRENLO_DEV");
        config::WrenloConfig record;
        record.resources_dir = (home_ / "resources").string();
        record.data_dir = (home_ / "data-folder").string();
        EXPECT_TRUE(config::write(record));
    }
    std::filesystem::path models() const { return config::models_cache_dir(); }
    testing_support::ScopedEnv& env() { return env_; }

    ResourceServer server;

private:
    testing_support::TempDir home_;
    testing_support::ScopedEnv env_;
};

} // namespace testing_support
