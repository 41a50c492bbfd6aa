// The local server start: bind first, then announce, token, launch mark, background work,
// route table and serving. A failed bind starts nothing else.
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/listener.hpp"
#include "desktop/server/server_state.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace server {

/// Who listens on a port: (process name, process id), or nothing when none can be named.
using PortHolderLookup =
    std::function<std::optional<std::pair<std::string, std::uint32_t>>(std::uint16_t port)>;

struct ServeConfig {
    /// The resolved local API port (0 lets the system choose, for tests).
    std::uint16_t port = 3947;
    /// Names the holder of a taken port; without it the holder reads as unknown.
    PortHolderLookup port_holder;
    /// Start the background work and start-up backfills (off in tests of the frame alone).
    bool background_work = true;
    ServeThreads threads;
};

/// Steps 1 to 9 of the start without waiting: returns the serving server. On a bind failure
/// it writes the standard-error line or log line, sends "port-conflict" or "server-error" to
/// the page, starts nothing else and returns the bind error (Errc::busy for a taken port).
Result<std::unique_ptr<HttpServer>> start_server(ServerState state, const ServeConfig& config);

/// The whole start: `start_server`, then waits until serving ends; an I/O failure of serving
/// is logged as "server error: ..." and sent to the page as "server-error". Never returns
/// while the server is healthy.
void serve(ServerState state, const ServeConfig& config);

/// The page event for a taken port: {"pid": ..., "port": ..., "process": ...} in that order.
std::string
port_conflict_payload_text(std::uint16_t port,
                           const std::optional<std::pair<std::string, std::uint32_t>>& holder);

} // namespace server
