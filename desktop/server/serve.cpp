// The local server start, in order: bind, announce, token, launch mark, background work,
// route table, serve.
#include "desktop/server/serve.hpp"

#include "core/applog/applog.hpp"
#include "desktop/server/backfills.hpp"
#include "desktop/models/bioclip_watchdog.hpp"
#include "desktop/diagnostics/perf_snapshot.hpp"
#include "desktop/server/console.hpp"
#include "desktop/server/db_threads.hpp"
#include "desktop/ingest/ingest_stall_watchdog.hpp"
#include "desktop/home/home_index/slot.hpp"
#include "desktop/server/local_auth.hpp"
#include "desktop/lightroom/lr_crash_watchdog.hpp"
#include "desktop/lightroom/lr_liveness.hpp"
#include "desktop/mobile/mobile_net.hpp"
#include "desktop/server/routes.hpp"
#include "desktop/settings/usage_sender.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace server {
namespace {

// Only for the console line; the page gets the holder as JSON instead. A holder ("node", 812)
// reads "node (pid 812)".
std::string holder_text(const std::optional<std::pair<std::string, std::uint32_t>>& holder) {
    if (!holder) return "an unknown process";
    return fmt::format("{} (pid {})", holder->first, holder->second);
}

// A taken port is a conflict the page can explain, so it gets the holder's details; without a
// lookup, or when it names nobody, pid and process are null. Any other bind error goes to the log
// and reaches the page as plain text.
void report_bind_failure(const ServerState& state, const ServeConfig& config, const Error& error) {
    if (error.code == Errc::busy) {
        std::optional<std::pair<std::string, std::uint32_t>> holder;
        if (config.port_holder) holder = config.port_holder(config.port);
        stderr_line(fmt::format("[wrenlo] port {} in use by {}", config.port, holder_text(holder)));
        state.emit("port-conflict",
                   nlohmann::json::parse(port_conflict_payload_text(config.port, holder)));
        return;
    }
    applog::durable("FATAL bind error on the local API port: " + error.message);
    state.emit("server-error", error.message);
}

// Reached only once the port is bound and the token has been asked for, so a process that loses
// the port starts none of these tasks.
void start_background_work(const ServerState& state) {
    // The phone link's listener starts when the stored switch is on.
    apply(state);
    spawn_flusher(state);
    spawn_ingest_stall_watchdog(state);
    spawn_bioclip_watchdog(state);
    spawn_lr_crash_watchdog(state);
    spawn_lr_silence_watch(state);
    spawn_db_threads_loop(state);
    spawn_perf_snapshot_loop(state);
    home_index::spawn_warmer(state);
    spawn_startup_backfills(state);
}

// The hook is empty when the state was built without a database and without hooks of its own;
// states from ServerState::create have it filled by hooks_for.
void record_launch(const ServerState& state) {
    if (!state.hooks().record_launch) {
        applog::durable_only("start-up: usage statistics not available — launch not recorded");
        return;
    }
    state.hooks().record_launch();
}

} // namespace

// Port 3947 held by ("node", 812) gives {"pid":812,"port":3947,"process":"node"}; without a
// holder, pid and process are null. report_bind_failure parses this text into an nlohmann::json,
// which sorts its keys by name. The order survives because pid, port, process is already
// alphabetical; a new member would be sorted in among them.
std::string
port_conflict_payload_text(std::uint16_t port,
                           const std::optional<std::pair<std::string, std::uint32_t>>& holder) {
    // Written by hand: the page relies on the member order pid, port, process.
    nlohmann::json pid = holder ? nlohmann::json(holder->second) : nlohmann::json();
    nlohmann::json process = holder ? nlohmann::json(holder->first) : nlohmann::json();
    // The doubled braces are fmt's escape for literal ones. The replace handler matters because a
    // process name may hold bytes that are not UTF-8, on which a default dump() throws.
    return fmt::format(R"({{"pid":{},"port":{},"process":{}}})", pid.dump(), port,
                       process.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Result<std::unique_ptr<HttpServer>> start_server(ServerState state, const ServeConfig& config) {
    auto bound = HttpServer::bind(config.port);
    if (!bound) {
        report_bind_failure(state, config, bound.error());
        return std::unexpected(bound.error());
    }
    std::unique_ptr<HttpServer> server = std::move(*bound);
    // The port is asked from the server, not taken from the config: with a configured port of 0
    // only the server knows which one the system chose.
    stdout_line(fmt::format("[wrenlo] HTTP server → http://127.0.0.1:{}", server->port()));

    // Called for its effect, not its value: token_write_error on the next line reports how the
    // writing went. A failure is sent to the page but does not stop the start.
    token(state.options().app_support_dir);
    if (auto error = token_write_error())
        // Without the file the Lightroom plug-in cannot call any state-changing route.
        state.emit("local-api-token-unavailable", *error);

    record_launch(state);
    if (config.background_work) start_background_work(state);
    // The route table is complete before start() and shared as const, so the serving threads only
    // read it.
    auto router = std::make_shared<const Router>(build_router(state));
    server->start(std::move(router), config.threads);
    return server;
}

void serve(ServerState state, const ServeConfig& config) {
    auto server = start_server(state, config);
    // Nothing to report here: start_server has already told the console or the log, and the page.
    if (!server) return;
    auto served = (*server)->wait();
    if (!served) {
        std::string text = "server error: " + served.error().message;
        applog::durable(text);
        state.emit("server-error", text);
    }
}

} // namespace server
