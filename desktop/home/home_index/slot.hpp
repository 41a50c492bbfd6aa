// The slot of the current home index and statistics facts: serves them while current or
// tolerably behind the data generation, rebuilds them one build per kind at a time, and the
// background warmer that keeps requested kinds fresh.
#pragma once

#include "core/common/result.hpp"
#include "core/db/data_gen.hpp"
#include "desktop/home/home_index/home_index.hpp"
#include "desktop/home/home_index/stats_facts.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

namespace db {
class Connection;
} // namespace db

namespace server {
class ServerState;
} // namespace server

namespace server::home_index {

/// A build younger than this (whole seconds) may be served behind the generation.
inline constexpr std::uint64_t TOLERANCE_S = 45;
/// A build younger than this may be served during a write flood.
inline constexpr std::uint64_t YOUTH_S = 60;
/// `now_ms` when the database cannot answer.
inline constexpr std::int64_t NOW_MS_FALLBACK = 4611686018427387903;

/// Bookkeeping of the last successful build of one kind.
struct Built {
    /// Background-write count read just before the build began.
    std::uint64_t background = 0;
    /// Monotonic milliseconds (`db::mono_ms` scale) when the build finished.
    std::optional<std::uint64_t> built_at;

    /// Whether a build of generation `served_gen` may still be served at `now`.
    bool tolerates(std::uint64_t served_gen, const db::DataGen& datagen, bool analyzing,
                   std::uint64_t now) const;
    /// Built less than 60 s ago.
    bool young(std::uint64_t now) const;
    /// Never built, or built 45 s ago or more.
    bool lagging(std::uint64_t now) const;
};

/// The calling thread's oldest generation served stale since the last take; empties the cell.
std::optional<std::uint64_t> take_served_stale();

/// Whether `WRENLO_HOME_INDEX_LAG` leaves the flood rule on (everything but exactly "0").
bool flood_rule_enabled(const char* value);
/// Whether `WRENLO_HOME_INDEX` switches the index off (exactly "0").
bool home_index_switched_off(const char* value);

class HomeIndexSlot {
public:
    using IndexBuilder = std::function<Result<HomeIndex>(db::Connection&, std::uint64_t gen)>;
    using FactsBuilder = std::function<Result<StatsFacts>(db::Connection&, std::uint64_t gen)>;
    /// What tests replace; empty members take the production choice.
    struct Options {
        db::MonoClock clock;           ///< default `db::mono_ms`
        IndexBuilder build_index;      ///< default `HomeIndex::build`
        FactsBuilder build_facts;      ///< default `StatsFacts::build`
        std::optional<bool> flood_rule; ///< default: `WRENLO_HOME_INDEX_LAG`, read once
    };

    HomeIndexSlot();
    explicit HomeIndexSlot(Options options);
    HomeIndexSlot(const HomeIndexSlot&) = delete;
    HomeIndexSlot& operator=(const HomeIndexSlot&) = delete;
    ~HomeIndexSlot();

    /// The index for a request: current, tolerably behind (marked), or rebuilt; none when a
    /// needed build failed (its line is on standard error).
    std::shared_ptr<const HomeIndex> get(db::Connection& conn, const db::DataGen& datagen);
    /// The statistics facts for a request, by the same rules.
    std::shared_ptr<const StatsFacts> stats(db::Connection& conn, const db::DataGen& datagen);
    std::shared_ptr<const HomeIndex> current_or_build(db::Connection& conn,
                                                      const db::DataGen& datagen, bool mark);
    std::shared_ptr<const StatsFacts> stats_or_build(db::Connection& conn,
                                                     const db::DataGen& datagen, bool mark);

    bool analyzing() const { return analyzing_.load(std::memory_order_relaxed); }
    void set_analyzing(bool value) { analyzing_.store(value, std::memory_order_relaxed); }

    /// What the warmer decides for each kind at monotonic time `now`, with `quiet` whole
    /// seconds since the generation last changed.
    bool index_needed(const db::DataGen& datagen, std::uint64_t quiet) const;
    bool facts_needed(const db::DataGen& datagen, std::uint64_t quiet) const;

    /// The held builds, without any freshness check or build.
    std::shared_ptr<const HomeIndex> held_index() const;
    std::shared_ptr<const StatsFacts> held_facts() const;
    std::uint64_t now() const;

    template <class T>
    struct Kind;

private:
    Options options_;
    std::unique_ptr<Kind<HomeIndex>> index_;
    std::unique_ptr<Kind<StatsFacts>> facts_;
    std::atomic<bool> analyzing_{false};
};

/// The database's own clock in epoch milliseconds; `NOW_MS_FALLBACK` on any failure.
std::int64_t now_ms(db::Connection& conn);

/// Starts the detached "home-idx-warmer" thread over the state's members; returns at once. The
/// thread ends when the state is released; one that cannot start leaves the server without a
/// warmer, silently. Nothing for a frame-only state.
void spawn_warmer(ServerState state);

} // namespace server::home_index
