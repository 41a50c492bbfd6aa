// The dashboard response cache: whole JSON bodies keyed by route, sorted parameters and the
// settings a view depends on, valid for their data generation (or, when the caller allows it,
// stale for a while that grows with the view's cost), and single flights for identical requests.
#pragma once

#include "core/db/data_gen.hpp"
#include "desktop/server/request.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace server::home_cache {

/// A shared, immutable body.
using Body = std::shared_ptr<const std::string>;

/// Largest body that is stored, inclusive.
inline constexpr std::size_t MAX_BODY_BYTES = 16u * 1024 * 1024;
/// Entry count above which a store evicts.
inline constexpr std::size_t MAX_ENTRIES = 95;
/// Bodies held plus the incoming one, inclusive.
inline constexpr std::uint64_t BYTE_BUDGET = 64u * 1024 * 1024;

struct CacheEntry {
    std::uint64_t stored_at = 0; ///< monotonic milliseconds
    std::chrono::nanoseconds compute{0};
    Body body;
    std::uint64_t generation = 0;
    std::uint64_t last_used = 0;
    bool marked = false;
};

/// The outcome of a computation: pending, a body with its mark, or a failure text.
struct FlightOutcome {
    enum class State { pending, done, failed };
    State state = State::pending;
    Body body;
    bool marked = false;
    std::string error;
};

/// The latest-value channel of one flight.
struct FlightChannel {
    std::mutex mutex;
    std::condition_variable changed;
    FlightOutcome value;
    bool sender_alive = true;
};

class ResponseCache;

/// Held by the request that computes (the leader); publishing wakes the followers, dropping it
/// ends the flight (followers still waiting then compute on their own).
class InflightSlot {
public:
    InflightSlot(std::string key, ResponseCache& cache, std::shared_ptr<FlightChannel> channel);
    InflightSlot(const InflightSlot&) = delete;
    InflightSlot& operator=(const InflightSlot&) = delete;
    ~InflightSlot();
    /// Sets the flight's outcome; every waiting follower wakes.
    void publish(FlightOutcome outcome);

private:
    std::string key_;
    ResponseCache& cache_;
    std::shared_ptr<FlightChannel> channel_;
};

/// The process's one cache of dashboard bodies and its flights.
class ResponseCache {
public:
    /// `clock` gives monotonic milliseconds (default `db::mono_ms`).
    explicit ResponseCache(db::MonoClock clock = {});

    /// A hit: the shared body and the entry's mark; nothing on a miss. A behind entry that may
    /// not be served is removed.
    std::optional<std::pair<Body, bool>> get_marked(std::string_view key, std::uint64_t generation,
                                                    bool allow_stale);
    std::optional<Body> get(std::string_view key, std::uint64_t generation, bool allow_stale);
    /// Stores a body (bodies above 16 MiB are not stored), evicting the least recently used.
    void put_marked(std::string key, std::uint64_t generation, Body body,
                    std::chrono::nanoseconds compute, bool marked);
    void put(std::string key, std::uint64_t generation, Body body,
             std::chrono::nanoseconds compute);

    std::size_t entry_count() const;
    std::uint64_t bytes() const;

    /// Registers this request as the leader of the key's flight.
    std::unique_ptr<InflightSlot> register_flight(const std::string& key);
    /// The channel of the flight under way for the key, if any.
    std::shared_ptr<FlightChannel> join_flight(const std::string& key);
    /// Under one hold of the flight table: the channel of the flight under way for the key, or,
    /// when there is none, a new flight led by the caller (so two requests never both lead).
    std::variant<std::shared_ptr<FlightChannel>, std::unique_ptr<InflightSlot>>
    join_or_register(const std::string& key);
    /// The cache's clock (monotonic milliseconds); callers time their computations with it.
    std::uint64_t now() const { return clock_(); }
    /// Waits for the flight's outcome; nothing when the leader went away before publishing.
    static std::optional<FlightOutcome> wait(FlightChannel& channel);

private:
    friend class InflightSlot;
    void finish_flight(const std::string& key, const FlightChannel* channel);

    struct Inner {
        std::unordered_map<std::string, CacheEntry> entries;
        std::uint64_t bytes = 0;
        std::uint64_t tick = 0;
    };
    db::MonoClock clock_;
    mutable std::mutex inner_mutex_;
    Inner inner_;
    std::mutex inflight_mutex_;
    std::unordered_map<std::string, std::shared_ptr<FlightChannel>> inflight_;
};

/// Route path, then 0x01 name=value for each parameter sorted by name then value, then 0x02 and
/// the extra settings text.
std::string cache_key(std::string_view path, std::vector<std::pair<std::string, std::string>> params,
                      std::string_view extra);

/// 200 with the body; the header "x-wrenlo-stale: 1" when `stale`.
Response json_response(const Body& body, bool stale);
/// A done outcome as `json_response`; a failure as 500 {"error": text}.
Response computed_response(const FlightOutcome& outcome);

} // namespace server::home_cache
