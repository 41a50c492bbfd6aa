// Probing, launching, activating and restarting Lightroom Classic over the host, with the
// launch path's "[open-in-lr]" log lines.
#include "desktop/lightroom/process_control.hpp"

#include "core/applog/applog.hpp"
#include "core/common/text.hpp"
#include "desktop/platform/lightroom_host.hpp"
#include "desktop/server/server_state.hpp"

#include <fmt/format.h>

#include <chrono>
#include <system_error>
#include <thread>

namespace server {

namespace {

// Starts, probes, activates and restarts Lightroom through the LightroomHost it is given.
// launch_lightroom launches and then polls the probe until the process shows or time runs out,
// while start_lightroom returns as soon as the launch is accepted; restart_lr forces a quit, polls
// for the end and finishes with start_lightroom. Waiting goes through the host's own clock and
// sleep, so the host decides how time passes. Calls block their caller, except activate_lightroom,
// which works on a detached thread.
constexpr std::string_view EXE_NOT_FOUND = "Lightroom Classic's executable was not found";
constexpr std::string_view NO_PROCESS =
    "the launch was accepted but no Lightroom Classic process appeared within 8 s";
constexpr auto LAUNCH_POLL = std::chrono::milliseconds(250);
// Compared with elapsed time cut to whole seconds, and only a greater value ends the wait: 7.9 s
// counts as 7 and polling goes on, 8.0 s counts as 8 and stops it. The real limit is thus about 8
// s, as NO_PROCESS says.
constexpr auto LAUNCH_WAIT = std::chrono::seconds(7);
constexpr auto RESTART_POLL = std::chrono::milliseconds(500);
// With RESTART_POLL this allows 20 × 500 ms, 10 s of sleeping in all.
constexpr int RESTART_PASSES = 20;

} // namespace

void open_in_lr_log(std::string_view message) {
    applog::durable(fmt::format("[open-in-lr] {}", message));
}

std::shared_ptr<platform::LightroomHost> lightroom_host(const ServerState& state) {
    if (state.options().lightroom_host) return state.options().lightroom_host;
    return platform::system_lightroom_host();
}

std::optional<bool> lr_process_probe(platform::LightroomHost& host) {
    return host.probe_running();
}

bool lr_process_running(platform::LightroomHost& host) {
    return host.running();
}

std::string probe_text(std::optional<bool> probe) {
    if (!probe) return "None";
    return *probe ? "Some(true)" : "Some(false)";
}

Result<void> launch_lightroom(platform::LightroomHost& host,
                              const std::optional<std::string>& catalog) {
    open_in_lr_log(
        fmt::format("launch: Lightroom Classic, catalog {}",
                    catalog ? fmt::format("Some({})", common::debug_quoted(*catalog)) : "None"));
    if (catalog)
        return fail(Errc::invalid_argument, "a catalog is opened through /catalog/open on Windows");
    auto exe = host.find_executable();
    if (!exe) return fail(Errc::unavailable, std::string(EXE_NOT_FOUND));
    if (auto started = host.launch(*exe); !started)
        return fail(Errc::unavailable,
                    fmt::format("{}: {}", exe->string(), started.error().message));

    const auto start = host.now();
    while (true) {
        // Compares with a set true on purpose: testing the optional alone would also accept a set
        // false. A probe without an answer counts as not running yet, and polling goes on.
        if (lr_process_probe(host) == std::optional<bool>(true)) {
            open_in_lr_log("launch: Lightroom Classic is running");
            return {};
        }
        // Whole seconds, as the wait is announced in seconds.
        if (std::chrono::duration_cast<std::chrono::seconds>(host.now() - start) > LAUNCH_WAIT)
            break;
        host.sleep_for(LAUNCH_POLL);
    }
    open_in_lr_log(fmt::format("launch: {}", NO_PROCESS));
    return fail(Errc::timeout, std::string(NO_PROCESS));
}

void activate_lightroom(std::shared_ptr<platform::LightroomHost> host) {
    try {
        // The thread takes over the shared pointer, so the host outlives a caller that has already
        // returned. The probe runs in here because it blocks.
        std::thread([host = std::move(host)] {
            if (!lr_process_running(*host)) return;
            host->activate();
        }).detach();
    } catch (const std::system_error&) {
        // Activation reports nothing, not even a thread that could not start.
    }
}

Result<void> restart_lr(platform::LightroomHost& host) {
    host.force_quit();
    for (int pass = 0; pass < RESTART_PASSES; ++pass) {
        // Sleeps before the first probe, so even a process that ends at once costs one 500 ms
        // pass.
        host.sleep_for(RESTART_POLL);
        if (!lr_process_running(host)) break;
    }
    // A Lightroom that has not ended by now is started again all the same.
    return start_lightroom(host);
}

Result<void> start_lightroom(platform::LightroomHost& host) {
    auto exe = host.find_executable();
    if (!exe) return fail(Errc::unavailable, std::string(EXE_NOT_FOUND));
    if (auto started = host.launch(*exe); !started)
        return fail(Errc::unavailable, started.error().message);
    return {};
}

} // namespace server
