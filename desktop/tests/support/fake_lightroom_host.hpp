// A scripted Lightroom host for tests: probe answers, executable, traces and dialog answers set
// by the test, every request recorded, and a clock that moves only when the code sleeps.
#pragma once

#include "core/platform/folders.hpp"
#include "desktop/platform/lightroom_host.hpp"

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

class FakeLightroomHost : public platform::LightroomHost {
public:
    /// Probe answers in order; the last one repeats. Empty: not running.
    std::deque<std::optional<bool>> probes;
    /// Running answers (of `running`) in order; the last one repeats. Empty: not running.
    std::deque<bool> running_answers;
    std::optional<std::filesystem::path> executable;
    platform::LrInstallTraces traces;
    /// Lightroom's Modules folder; by default the per-user data folder's, read at each call.
    bool has_modules_dir = true;
    std::optional<std::filesystem::path> modules_override;
    /// The launch's failure text; none: the launch succeeds.
    std::optional<std::string> launch_error;
    /// Running after a successful launch (probes then answer true).
    bool shows_after_launch = false;
    /// The switch's failure (Errc::busy: Lightroom blocked); none: the switch succeeds.
    std::optional<Error> switch_error;
    /// Called on each 3 s wait (the reconnection polls) with the count of such waits so far.
    std::function<void(int)> on_poll_wait;
    /// The dialog's answer: a path, nothing for a cancel, or a failure text.
    Result<std::optional<std::string>> dialog_answer = std::optional<std::string>();

    /// What was asked, in order: "probe", "running", "launch <exe>", "activate", "force_quit",
    /// "switch <catalog>", "sleep <ms>", "dialog <filter> <ext>".
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    int count(std::string_view prefix) const {
        int n = 0;
        for (const auto& call : calls())
            if (call.starts_with(prefix)) ++n;
        return n;
    }
    /// Time slept so far on the fake clock.
    std::chrono::milliseconds slept() const { return std::chrono::milliseconds(slept_ms_.load()); }
    /// The 3 s waits so far.
    int poll_waits() const { return poll_waits_.load(); }
    /// Makes the switch fail the way this machine's host does.
    void fail_switch_as_unsupported() { switch_error = Error{Errc::unsupported, "no Lightroom on this system"}; }

    std::optional<bool> probe_running() override {
        std::lock_guard lock(mutex_);
        calls_.push_back("probe");
        if (launched_ && shows_after_launch) return true;
        return next(probes, std::optional<bool>(false));
    }
    bool running() override {
        std::lock_guard lock(mutex_);
        calls_.push_back("running");
        if (launched_ && shows_after_launch) return true;
        return next(running_answers, false);
    }
    std::optional<std::filesystem::path> find_executable() override {
        record("find_executable");
        return executable;
    }
    platform::LrInstallTraces install_traces() override {
        record("install_traces");
        return traces;
    }
    std::optional<std::filesystem::path> modules_dir() override {
        if (!has_modules_dir) return std::nullopt;
        if (modules_override) return modules_override;
        return platform::data_base_dir() / "Adobe/Lightroom/Modules";
    }
    Result<void> launch(const std::filesystem::path& exe) override {
        std::lock_guard lock(mutex_);
        calls_.push_back("launch " + exe.string());
        if (launch_error) return fail(Errc::io, *launch_error);
        launched_ = true;
        return {};
    }
    void activate() override { record("activate"); }
    void force_quit() override { record("force_quit"); }
    Result<void> switch_catalog(const std::filesystem::path& catalog) override {
        record("switch " + catalog.string());
        if (switch_error) return std::unexpected(*switch_error);
        return {};
    }
    Result<std::optional<std::string>> pick_file(std::string_view filter_name,
                                                 std::string_view extension) override {
        record("dialog " + std::string(filter_name) + " " + std::string(extension));
        return dialog_answer;
    }
    std::chrono::steady_clock::time_point now() override {
        return std::chrono::steady_clock::time_point(slept());
    }
    void sleep_for(std::chrono::milliseconds duration) override {
        record("sleep " + std::to_string(duration.count()));
        slept_ms_ += duration.count();
        if (duration == std::chrono::seconds(3)) {
            const int n = ++poll_waits_;
            if (on_poll_wait) on_poll_wait(n);
        }
    }

private:
    template <class T> static T next(std::deque<T>& script, T fallback) {
        if (script.empty()) return fallback;
        T value = script.front();
        if (script.size() > 1) script.pop_front();
        return value;
    }
    void record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    bool launched_ = false;
    std::atomic<long long> slept_ms_{0};
    std::atomic<int> poll_waits_{0};
};

} // namespace testing_support
