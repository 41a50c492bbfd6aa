// The Lightroom plug-in's heartbeat: GET "/heartbeat" records the open catalog, stamps the
// plug-in's liveness and answers the back-end's status; POST "/heartbeat" is the minimal form
// that only records the catalog name and the stamp.
#pragma once

#include "desktop/server/request.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace server {

/// When the heartbeat runs: wall clock (whole seconds since 1970) and monotonic instant.
struct HeartbeatClock {
    std::uint64_t now = 0;
    std::chrono::steady_clock::time_point instant;
    /// The real clocks.
    static HeartbeatClock current();
};

/// Seconds from `then` to `now`; 0 when the clock went back.
inline std::uint64_t heartbeat_age(std::uint64_t now, std::uint64_t then) {
    return now > then ? now - then : 0;
}

/// The heartbeat body: records "catalog" / "catalog_path" / "plugin_version" of `params`,
/// may end an abandoned plug-in batch, and returns the status object (keys ascending).
nlohmann::json handle_heartbeat(const ServerState& state,
                                const std::map<std::string, std::string>& params,
                                const HeartbeatClock& clock);

/// The pending-classification count cache: a hit when a count is stored for the same minimum
/// confidence (compared bit for bit) and either the same data generation or, while a batch is
/// active, a count at most 5 s old.
std::optional<std::uint64_t> heartbeat_pending_cached(std::uint64_t generation,
                                                      float min_confidence, bool batch_active,
                                                      std::chrono::steady_clock::time_point at);
void heartbeat_pending_store(std::uint64_t generation, float min_confidence, std::uint64_t count,
                             std::chrono::steady_clock::time_point at);
/// Forgets the cached count.
void heartbeat_pending_clear();

/// GET "/heartbeat" (query: the last of a repeated name wins).
Result<Response> get_heartbeat(ServerState& state, const Request& request);
/// POST "/heartbeat": multipart; the first part named "catalog" becomes the reported catalog
/// name, the stamp is set; always {"status": "ok"} once the form opened (400 otherwise).
Result<Response> post_heartbeat(ServerState& state, const Request& request);

} // namespace server
