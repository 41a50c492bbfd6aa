// A full state over a migrated database for the diagnostics tests, with the means to hold every
// lock the snapshot tries and to stall its steps.
#pragma once

#include "desktop/diagnostics/diagnostics_snapshot.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace diagnostics_fixture {

/// A flag that threads wait for until it is opened.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        cv.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return open; });
    }
};

/// Counts ended steps so that a test can wait for the ones it abandoned.
struct StepCounter {
    std::mutex mutex;
    std::condition_variable cv;
    int ended = 0;
    std::function<void()> hook() {
        return [this] {
            std::lock_guard lock(mutex);
            ++ended;
            cv.notify_all();
        };
    }
    void wait_for(int steps) {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return ended >= steps; });
    }
};

/// Holds locks on threads of their own until `release`.
class LockHolders {
public:
    template <class T> void hold(rt::Locked<T>& locked) {
        start([&locked](Gate& gate, std::function<void()> held) {
            locked.with([&](T&) {
                held();
                gate.wait();
                return 0;
            });
        });
    }
    void hold(std::mutex& mutex) {
        start([&mutex](Gate& gate, std::function<void()> held) {
            std::lock_guard lock(mutex);
            held();
            gate.wait();
        });
    }
    void release() {
        gate_.release();
        for (auto& t : threads_)
            t.join();
        threads_.clear();
    }
    ~LockHolders() {
        if (!threads_.empty()) release();
    }

private:
    template <class Body> void start(Body body) {
        auto held = std::make_shared<Gate>();
        threads_.emplace_back([this, body, held] { body(gate_, [held] { held->release(); }); });
        held->wait();
    }
    Gate gate_;
    std::vector<std::thread> threads_;
};

/// A quick system step with fixed facts.
inline server::SystemFacts quick_system() {
    server::SystemFacts facts;
    facts.os_version = "Test OS";
    facts.recent_panics = {"PANIC at here"};
    return facts;
}

struct DiagRig {
    server_tests::MigratedDb db;
    std::optional<server::CreatedState> created;
    StepCounter steps;

    /// `sql` runs on the database before the state is built.
    explicit DiagRig(const std::vector<std::string>& sql = {}) {
        server_tests::test_home();
        for (const auto& statement : sql) {
            auto done = db.conn->execute(statement);
            EXPECT_TRUE(done) << statement << ": " << done.error().message;
        }
        created.emplace(db.create());
    }
    ~DiagRig() {
        // Abandoned steps still use the state: wait for every step started.
        steps.wait_for(started);
    }
    server::ServerState& state() { return created->state; }
    server::AppState& app() { return *state().app(); }

    /// One collection with the quick system step (unless `limits` names another).
    std::pair<nlohmann::json, std::vector<std::string>>
    collect(server::DiagnosticsLimits limits = {}) {
        if (!limits.system_step) limits.system_step = quick_system;
        limits.step_ended = steps.hook();
        started += 2;
        auto result = server::collect_diagnostics_bounded(state(), limits);
        return {nlohmann::json::parse(result.snapshot), std::move(result.partial)};
    }
    int started = 0;
};

} // namespace diagnostics_fixture
