// A full server state with the phone link over a migrated store, the main route table, and the
// scripted TLS phone (phone_client.py) that talks to the link's listener on 127.0.0.1.
#pragma once

#include "core/common/base64.hpp"
#include "core/tests/support/scoped_env.hpp"
#include "core/tests/support/test_support.hpp"
#include "desktop/mobile/mobile_state.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace phone_tests {

/// A TCP port of 127.0.0.1 that was free a moment ago.
inline std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

/// One request of the scripted phone.
struct Step {
    std::string method;
    std::string path;
    nlohmann::json headers = nlohmann::json::object();
    std::optional<std::string> body;
    /// Bytes sent as they are (an upload); `body` is then left empty.
    std::optional<std::string> bytes = std::nullopt;
    /// Seconds the phone waits for the answer; its own default when absent.
    std::optional<double> timeout = std::nullopt;
};

struct Answer {
    int status = 0;
    nlohmann::json headers;
    std::string body;
    nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

class Phone : public ::testing::Test {
protected:
    Phone() {
        (void)server_tests::test_home(); // the application log lands in the run's home
        env_.set("WRENLO_DEV", "1").set("WRENLO_MOBILE_PORT", std::to_string(port_));
        server::ServerOptions options;
        options.app_support_dir = support_.path();
        options.dev_mode = true;
        created_.emplace(db_.create({}, std::move(options)));
        router_.emplace(server::build_router(created_->state));
    }

    ~Phone() override {
        // Switching off breaks the link between the listener and the state it serves.
        if (app().mobile && app().mobile->listener) (void)settings(false);
    }

    server::ServerState& state() { return created_->state; }
    server::AppState& app() { return *created_->state.app(); }
    server::MobileState& link() { return *app().mobile; }

    server::Response call(const std::string& method, const std::string& target,
                          const std::string& body = {}) {
        server::Headers headers;
        if (!body.empty()) headers.emplace_back("content-type", "application/json");
        return server_tests::call(*router_, method, target, std::move(headers), body);
    }

    nlohmann::json settings(bool on) {
        auto answer =
            call("POST", "/mobile/settings", on ? R"({"enabled":true})" : R"({"enabled":false})");
        EXPECT_EQ(answer.status, 200) << answer.body;
        return nlohmann::json::parse(answer.body, nullptr, false);
    }

    /// Switches the link on and returns the listener's fingerprint.
    std::string turn_on() {
        auto status = settings(true);
        EXPECT_EQ(status["running"], true) << status.dump();
        return status["tlsFingerprint"].is_string() ? status["tlsFingerprint"].get<std::string>()
                                                    : std::string();
    }

    /// Runs `steps` over one TLS connection of the scripted phone; the answers in order.
    std::vector<Answer> phone(const std::vector<Step>& steps, const std::string& pin,
                              std::optional<std::uint16_t> port = std::nullopt) {
        nlohmann::json script = nlohmann::json::array();
        for (const Step& step : steps)
            script.push_back(
                {{"method", step.method},
                 {"path", step.path},
                 {"headers", step.headers},
                 {"body", step.body ? nlohmann::json(*step.body) : nullptr},
                 {"bodyBase64",
                  step.bytes ? nlohmann::json(common::base64_encode(*step.bytes)) : nullptr},
                 {"timeout", step.timeout ? nlohmann::json(*step.timeout) : nullptr}});
        const auto file = support_.path() / "script.json";
        testing_support::write_file(file, script.dump());
        const std::string command =
            testing_support::python() + " " +
            (testing_support::source_dir() / "desktop/tests/mobile/phone_client.py").string() +
            " " + std::to_string(port.value_or(port_)) + " " + pin + " " + file.string();
        auto run = testing_support::run_command(command);
        EXPECT_EQ(run.exit_code, 0) << run.out;
        auto out = nlohmann::json::parse(run.out, nullptr, false);
        std::vector<Answer> answers;
        if (!out.is_object() || !out.contains("answers")) return answers;
        last_alpn_ = out["alpn"].is_string() ? out["alpn"].get<std::string>() : "";
        for (const auto& a : out["answers"])
            answers.push_back(
                Answer{a["status"].get<int>(), a["headers"], a["body"].get<std::string>()});
        return answers;
    }

    /// One request of the scripted phone on a connection of its own.
    Answer phone_one(const Step& step, const std::string& pin) {
        auto answers = phone({step}, pin);
        return answers.empty() ? Answer{} : answers.front();
    }

    /// Opens pairing on the desktop and redeems the code from the phone: the token.
    std::string pair(const std::string& pin, const std::string& name = "Pixel") {
        auto opened = call("POST", "/mobile/pairing");
        EXPECT_EQ(opened.status, 200) << opened.body;
        const std::string code = nlohmann::json::parse(opened.body)["code"];
        auto paired = phone_one({"POST",
                                 "/v1/mobile/pair",
                                 {{"Content-Type", "application/json"}},
                                 nlohmann::json{{"code", code}, {"deviceName", name}}.dump()},
                                pin);
        EXPECT_EQ(paired.status, 201) << paired.body;
        auto body = paired.json();
        return body.contains("token") ? body["token"].get<std::string>() : std::string();
    }

    testing_support::TempDir support_;
    std::uint16_t port_ = free_port();
    testing_support::ScopedEnv env_;
    server_tests::MigratedDb db_;
    std::optional<server::CreatedState> created_;
    std::optional<server::Router> router_;
    std::string last_alpn_;
};

} // namespace phone_tests
