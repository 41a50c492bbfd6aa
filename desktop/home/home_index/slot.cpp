// Freshness rules and builds of the two snapshot kinds; one build lock per kind, builds outside
// the read-write lock of the held snapshot.
#include "desktop/home/home_index/slot.hpp"

#include "core/db/duckdb_connection.hpp"
#include "desktop/server/console.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <cstring>

namespace server::home_index {
namespace {

// Kept per thread so that requests served on other threads do not mix their marks. The value stays
// until `take_served_stale` runs on the same thread, so a mark nobody takes carries over into that
// thread's later work.
thread_local std::optional<std::uint64_t> served_stale_cell;

// Keeps the minimum, so a request that reads both kinds reports the older one: marks of 7, 5 and 6
// leave 5.
void mark_served_stale(std::uint64_t gen) {
    if (!served_stale_cell || gen < *served_stale_cell) served_stale_cell = gen;
}

// Whole seconds, rounded down: 44,999 ms counts as 44 and is still under a 45 s limit. A `since`
// at or after `now` gives 0, because the unsigned subtraction would otherwise wrap to a huge age.
std::uint64_t slot_age_s(std::uint64_t since, std::uint64_t now) {
    return now > since ? (now - since) / 1000 : 0;
}

// The static is set on the first call, so later changes to the environment variable have no effect
// in this process.
bool flood_rule_from_env() {
    static const bool enabled = flood_rule_enabled(std::getenv("WRENLO_HOME_INDEX_LAG"));
    return enabled;
}

// Overloaded on the snapshot type so that the `serve_or_build` template can log either kind with
// one call.
std::string built_line(const HomeIndex& ix, std::uint64_t ms) {
    return fmt::format("[wrenlo] home index: {} photos, {} detections in {} ms", ix.photo_count(),
                       ix.detection_count(), ms);
}
std::string built_line(const StatsFacts& facts, std::uint64_t ms) {
    return fmt::format("[wrenlo] stats facts: {} detections in {} ms", facts.row_count(), ms);
}

} // namespace

// State of one snapshot kind. `build_lock` is the outermost lock and is held for a whole build;
// `built_mutex` may be taken while `held_mutex` is held, never the other way round. Keep that
// order, or a request and the warmer's check could deadlock.
template <class T>
struct HomeIndexSlot::Kind {
    const char* failure_prefix;
    std::function<Result<T>(db::Connection&, std::uint64_t)> build;
    mutable std::mutex built_mutex;
    Built built;
    mutable std::shared_mutex held_mutex;
    // Pointer to a const snapshot: callers keep the one they were given alive after a newer build
    // replaces it here.
    std::shared_ptr<const T> held;
    mutable std::mutex requested_mutex;
    std::optional<std::uint64_t> requested;
    std::mutex build_lock;
};

namespace {

// Tries the held snapshot first and builds only when neither the tolerance nor the flood rule lets
// it through. `mark` is true for requests: it records stale serving and is also what admits the
// flood rule.
template <class T>
std::shared_ptr<const T> serve_or_build(HomeIndexSlot::Kind<T>& k, db::Connection& conn,
                                        const db::DataGen& datagen, bool mark, bool analyzing,
                                        bool flood_rule, const db::MonoClock& clock) {
    std::uint64_t g = datagen.current();
    {
        std::shared_lock read(k.held_mutex);
        if (k.held) {
            if (k.held->gen == g) return k.held;
            bool tolerated = false;
            bool young = false;
            {
                std::lock_guard built(k.built_mutex);
                const std::uint64_t now = clock();
                tolerated = k.built.tolerates(k.held->gen, datagen, analyzing, now);
                young = k.built.young(now);
            }
            if (tolerated) {
                if (mark) mark_served_stale(k.held->gen);
                return k.held;
            }
            // Reaches beyond the normal tolerance: during a flood a build 50 s old is still served
            // although 45 s has passed, and at 60 s a rebuild follows.
            if (mark && flood_rule && datagen.in_flood() && young) {
                mark_served_stale(k.held->gen);
                return k.held;
            }
        }
    }
    // A build already under way is waited on and served: it covers every change made before
    // this request came, so a second build would only repeat it.
    const std::uint64_t asked = g;
    std::lock_guard building(k.build_lock);
    {
        // Looks again, since another thread may have finished a build during the wait. With
        // `asked` 10, a held generation of 10 or 11 is enough; 9 is not.
        std::shared_lock read(k.held_mutex);
        if (k.held && k.held->gen >= asked) return k.held;
    }
    // Read again after the wait and before the build's query. A write that lands during the build
    // then moves the counter past `g`, and the next request sees the snapshot as behind instead of
    // current.
    g = datagen.current();
    const std::uint64_t background = datagen.background();
    const std::uint64_t started = clock();
    auto result = k.build(conn, g);
    // A failure leaves `held` and `built` as they were, so the next caller that needs a build
    // tries again.
    if (!result) {
        stderr_line(fmt::format("[wrenlo] {} build failed: {}", k.failure_prefix,
                                result.error().message));
        return nullptr;
    }
    // Age counts from the end of the build, so a build that itself takes 50 s still starts with an
    // age of 0.
    const std::uint64_t finished = clock();
    {
        std::lock_guard built(k.built_mutex);
        k.built.background = background;
        k.built.built_at = finished;
    }
    stderr_line(built_line(*result, finished - started));
    // Allocated before the exclusive lock, so readers are never shut out for the length of a
    // build.
    auto shared = std::make_shared<const T>(std::move(*result));
    std::unique_lock write(k.held_mutex);
    k.held = shared;
    return shared;
}

template <class T>
bool kind_needed(const HomeIndexSlot::Kind<T>& k, const db::DataGen& datagen, bool analyzing,
                 std::uint64_t quiet, std::uint64_t now) {
    {
        std::lock_guard requested(k.requested_mutex);
        // A kind nobody has asked for in the last ten minutes, or at all, is not kept warm.
        if (!k.requested || slot_age_s(*k.requested, now) >= 600) return false;
    }
    const std::uint64_t g = datagen.current();
    bool lagging = false;
    {
        std::shared_lock read(k.held_mutex);
        std::lock_guard built(k.built_mutex);
        if (k.held &&
            (k.held->gen >= g || k.built.tolerates(k.held->gen, datagen, analyzing, now)))
            return false;
        lagging = k.built.lagging(now);
    }
    // One quiet second is enough to rebuild. While writes keep coming, a rebuild waits until the
    // last one is 45 s old, so steady writing does not cause back-to-back builds.
    if (quiet >= 1) return true;
    return lagging;
}

} // namespace

bool Built::tolerates(std::uint64_t served_gen, const db::DataGen& datagen, bool analyzing,
                      std::uint64_t now) const {
    if (!built_at) return false;
    const std::uint64_t age = slot_age_s(*built_at, now);
    // While analyzing, age alone decides: 44 s passes and 45 s does not. Otherwise a build under
    // 45 s must also be behind through background writes only.
    if (analyzing || age >= TOLERANCE_S) return age < TOLERANCE_S;
    return datagen.moved_only_in_background(served_gen, background);
}

bool Built::young(std::uint64_t now) const {
    return built_at && slot_age_s(*built_at, now) < YOUTH_S;
}

bool Built::lagging(std::uint64_t now) const {
    return !built_at || slot_age_s(*built_at, now) >= TOLERANCE_S;
}

std::optional<std::uint64_t> take_served_stale() {
    return std::exchange(served_stale_cell, std::nullopt);
}

// An unset variable arrives as null and leaves the rule on; so does a value such as "false".
bool flood_rule_enabled(const char* value) {
    return !(value && std::strcmp(value, "0") == 0);
}

bool home_index_switched_off(const char* value) {
    return value && std::strcmp(value, "0") == 0;
}

HomeIndexSlot::HomeIndexSlot() : HomeIndexSlot(Options{}) {}

// Empty options are filled in here, so the other methods can call the clock and the builders
// without checking them.
HomeIndexSlot::HomeIndexSlot(Options options) : options_(std::move(options)) {
    if (!options_.clock) options_.clock = db::mono_ms;
    index_ = std::make_unique<Kind<HomeIndex>>();
    index_->failure_prefix = "home index";
    index_->build = options_.build_index
                        ? options_.build_index
                        : IndexBuilder([](db::Connection& c, std::uint64_t g) {
                              return HomeIndex::build(c, g);
                          });
    facts_ = std::make_unique<Kind<StatsFacts>>();
    facts_->failure_prefix = "stats facts";
    facts_->build = options_.build_facts
                        ? options_.build_facts
                        : FactsBuilder([](db::Connection& c, std::uint64_t g) {
                              return StatsFacts::build(c, g);
                          });
}

// Defined here because `Kind` is only declared in the header, and `unique_ptr` needs the complete
// type to delete it.
HomeIndexSlot::~HomeIndexSlot() = default;

std::uint64_t HomeIndexSlot::now() const {
    return options_.clock();
}

std::shared_ptr<const HomeIndex> HomeIndexSlot::get(db::Connection& conn,
                                                    const db::DataGen& datagen) {
    {
        // Stamped before serving, so the request counts for the warmer even if its build fails.
        std::lock_guard requested(index_->requested_mutex);
        index_->requested = now();
    }
    return current_or_build(conn, datagen, true);
}

std::shared_ptr<const StatsFacts> HomeIndexSlot::stats(db::Connection& conn,
                                                       const db::DataGen& datagen) {
    {
        std::lock_guard requested(facts_->requested_mutex);
        facts_->requested = now();
    }
    return stats_or_build(conn, datagen, true);
}

// Leaves the request time alone: a caller that enters here does not extend the ten-minute window
// that `index_needed` checks.
std::shared_ptr<const HomeIndex>
HomeIndexSlot::current_or_build(db::Connection& conn, const db::DataGen& datagen, bool mark) {
    const bool flood_rule = options_.flood_rule ? *options_.flood_rule : flood_rule_from_env();
    return serve_or_build(*index_, conn, datagen, mark, analyzing(), flood_rule, options_.clock);
}

std::shared_ptr<const StatsFacts>
HomeIndexSlot::stats_or_build(db::Connection& conn, const db::DataGen& datagen, bool mark) {
    const bool flood_rule = options_.flood_rule ? *options_.flood_rule : flood_rule_from_env();
    return serve_or_build(*facts_, conn, datagen, mark, analyzing(), flood_rule, options_.clock);
}

bool HomeIndexSlot::index_needed(const db::DataGen& datagen, std::uint64_t quiet) const {
    return kind_needed(*index_, datagen, analyzing(), quiet, now());
}

bool HomeIndexSlot::facts_needed(const db::DataGen& datagen, std::uint64_t quiet) const {
    return kind_needed(*facts_, datagen, analyzing(), quiet, now());
}

std::shared_ptr<const HomeIndex> HomeIndexSlot::held_index() const {
    std::shared_lock read(index_->held_mutex);
    return index_->held;
}

std::shared_ptr<const StatsFacts> HomeIndexSlot::held_facts() const {
    std::shared_lock read(facts_->held_mutex);
    return facts_->held;
}

std::int64_t now_ms(db::Connection& conn) {
    auto rows = conn.query("SELECT epoch_ms(CAST(now() AS TIMESTAMP))");
    if (!rows || rows->row_count() == 0) return NOW_MS_FALLBACK;
    return rows->get_int64(0, 0).value_or(NOW_MS_FALLBACK);
}

} // namespace server::home_index
