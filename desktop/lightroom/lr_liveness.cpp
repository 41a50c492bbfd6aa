// The Lightroom plug-in's liveness rules and the silence watch.
#include "desktop/lightroom/lr_liveness.hpp"

#include "core/applog/applog.hpp"
#include "desktop/lightroom/process_control.hpp"
#include "desktop/lightroom/plugin_files.hpp"
#include "desktop/platform/lightroom_host.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/batch/batch_state.hpp"

#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace server {
namespace {

// Judges from heartbeat and poll times whether the plug-in is alive, and publishes an alarm when
// its silence lasts too long. On each tick the watch thread reads both stamps, probes the process
// once the heartbeat is 30 s old, classifies the result, logs a change through `transition` and
// feeds `StallAlarm`. The poll stamp, the alarm and the probe cache are process-wide and may be
// used from several threads; the rest of the state belongs to one watch.
std::atomic<std::uint64_t> g_last_poll{0};
// Holds the number of an `Alarm`. The two functions that read it back test for 1 and 2 literally,
// so renumbering the enum means changing them as well.
std::atomic<std::uint8_t> g_stall_alarm{0};

struct ProbeCache {
    std::mutex mutex;
    std::optional<std::pair<std::chrono::steady_clock::time_point, Process>> entry;
};
ProbeCache& probe_cache() {
    static ProbeCache cache;
    return cache;
}

// Unsigned subtraction would wrap when `then` lies ahead of `now`, for instance after the wall
// clock was set back; such a stamp has age 0.
std::uint64_t liveness_age(std::uint64_t now, std::uint64_t then) {
    return now > then ? now - then : 0;
}

std::string_view process_word(Process process) {
    switch (process) {
    case Process::running: return "running";
    case Process::gone: return "gone";
    default: return "unknown";
    }
}

std::string ago_text(std::uint64_t now, std::optional<std::uint64_t> at) {
    if (!at) return "never since Wrenlo started";
    return fmt::format("{}s ago", liveness_age(now, *at));
}

// Not probed and unknown compare as equal, so going from one to the other is not logged as a
// change.
bool same_process(Process a, Process b) {
    auto norm = [](Process p) { return p == Process::not_probed ? Process::unknown : p; };
    return norm(a) == norm(b);
}

std::string_view alarm_line(Alarm alarm) {
    switch (alarm) {
    case Alarm::silent:
        return "Lightroom plugin: automatic recovery failed — showing « Lightroom ne répond plus » "
               "to the user";
    case Alarm::never:
        return "Lightroom plugin: installed, Lightroom running, never heard — showing « le plug-in "
               "ne s'est pas connecté » to the user";
    default: return "Lightroom plugin: stall banner cleared";
    }
}

} // namespace

void note_poll(std::uint64_t now) { g_last_poll.store(now, std::memory_order_relaxed); }

std::optional<std::uint64_t> last_poll() {
    // 0 stands for "never polled". Relaxed order is enough because the stamp announces no other
    // data.
    const std::uint64_t at = g_last_poll.load(std::memory_order_relaxed);
    if (at == 0) return std::nullopt;
    return at;
}

Liveness classify(std::uint64_t now, std::uint64_t start, std::optional<std::uint64_t> heartbeat,
                  std::optional<std::uint64_t> poll) {
    // Without a heartbeat the start time stands in for it, which gives a new watch 30 s of grace:
    // with start 1000, 1029 is fresh and 1030 is not.
    if (liveness_age(now, heartbeat.value_or(start)) < 30) return Liveness::fresh;
    if (poll) return liveness_age(now, *poll) < 40 ? Liveness::poller_only : Liveness::silent;
    return Liveness::silent;
}

std::pair<Liveness, Process> classify(std::uint64_t now, std::uint64_t start,
                                      std::optional<std::uint64_t> heartbeat,
                                      std::optional<std::uint64_t> poll, Process process) {
    const Liveness liveness = classify(now, start, heartbeat, poll);
    if (liveness != Liveness::fresh && process == Process::not_probed) process = Process::unknown;
    return {liveness, process};
}

Alarm StallAlarm::step(std::uint64_t now, Liveness liveness, Process process,
                       std::optional<std::uint64_t> heartbeat,
                       const std::function<bool()>& plugin_installed) {
    // A gap in the ticks means the machine slept: silence is counted again from now.
    if (last_tick && liveness_age(now, *last_tick) > 30) reference = now;
    // Stamped before the early returns below, so a tick that ends there is not later mistaken for
    // a sleep gap.
    last_tick = now;
    // Silence matters only while Lightroom is known to run. Each of these cases clears the alarm
    // and makes the never-heard count begin again from zero.
    if (liveness == Liveness::fresh || process == Process::gone || process == Process::unknown) {
        never_heard_start.reset();
        return Alarm::none;
    }
    if (heartbeat) {
        never_heard_start.reset();
        // Counts from the later of the last heartbeat and the last wake-up. With a heartbeat at
        // 1000 and a gap noticed at 5000, a silent tick at 5050 sees 50 s and stays below the 60 s
        // limit.
        const std::uint64_t since = std::max(reference, *heartbeat);
        const std::uint64_t limit = liveness == Liveness::poller_only ? 120 : 60;
        return liveness_age(now, since) >= limit ? Alarm::silent : Alarm::none;
    }
    // The 180 s run from the first tick that found Lightroom running without any heartbeat, not
    // from the start of the watch.
    if (!never_heard_start) never_heard_start = now;
    const std::uint64_t since = std::max(*never_heard_start, reference);
    if (liveness_age(now, since) < 180) return Alarm::none;
    return plugin_installed && plugin_installed() ? Alarm::never : Alarm::none;
}

std::optional<std::string> transition(Liveness prev, Process prev_process, Liveness now_liveness,
                                      Process now_process, std::uint64_t now,
                                      std::optional<std::uint64_t> heartbeat,
                                      std::optional<std::uint64_t> poll,
                                      std::optional<std::uint64_t> silence_start) {
    const bool quiet_process = now_process == Process::gone || now_process == Process::unknown ||
                               now_process == Process::not_probed;
    // On the first tick a fresh link, or silence with no process known to run, is an ordinary
    // start and is not logged. A first tick with only the poller, or silent beside a running
    // Lightroom, is.
    if (prev == Liveness::none_yet &&
        (now_liveness == Liveness::fresh || (now_liveness == Liveness::silent && quiet_process)))
        return std::nullopt;
    if (prev == Liveness::fresh && now_liveness == Liveness::fresh) return std::nullopt;
    const auto below_fresh = [](Liveness l) {
        return l == Liveness::silent || l == Liveness::poller_only;
    };
    // Repeats of the same state are dropped, so a long silence gives one line; a process that goes
    // from running to gone during it gives another.
    if (below_fresh(prev) && below_fresh(now_liveness) && prev == now_liveness &&
        same_process(prev_process, now_process))
        return std::nullopt;
    if (now_liveness == Liveness::fresh)
        return fmt::format("Lightroom plugin: heartbeats back after {}s of silence",
                           silence_start ? liveness_age(now, *silence_start) : 0);
    std::string_view reason;
    // Tested before the poller case because a poll under 40 s old can outlast the process that
    // sent it.
    if (now_process == Process::gone)
        reason = "Lightroom has quit";
    else if (now_liveness == Liveness::poller_only)
        reason = "the plugin's HEARTBEAT TASK stopped while its ActionPoller still polls";
    else if (now_process == Process::running)
        reason = "Lightroom runs but none of the plugin's tasks talk (plugin disabled, App Nap / "
                 "power throttling, or Lightroom's main thread busy or frozen)";
    else
        reason = "Lightroom's process could not be checked";
    return fmt::format("Lightroom plugin silent: last heartbeat {}, last ActionPoller poll {}, "
                       "Lightroom process {} — {}",
                       ago_text(now, heartbeat), ago_text(now, poll), process_word(now_process),
                       reason);
}

Alarm lr_stalled_alarm() {
    const std::uint8_t value = g_stall_alarm.load();
    return value == 1 ? Alarm::silent : value == 2 ? Alarm::never : Alarm::none;
}

Alarm exchange_stalled_alarm(Alarm alarm) {
    const std::uint8_t old = g_stall_alarm.exchange(static_cast<std::uint8_t>(alarm));
    return old == 1 ? Alarm::silent : old == 2 ? Alarm::never : Alarm::none;
}

void lr_watchdog_log(std::string_view text) { applog::durable(text); }

Process probed_process(const ServerState& state, std::chrono::steady_clock::time_point at) {
    ProbeCache& cache = probe_cache();
    {
        std::lock_guard lock(cache.mutex);
        // The age is cut to whole seconds, so 2.9 s becomes 2 and is reused while 3.0 s is not. An
        // `at` earlier than the cached instant probes again.
        if (cache.entry && at >= cache.entry->first &&
            std::chrono::duration_cast<std::chrono::seconds>(at - cache.entry->first).count() <= 2)
            return cache.entry->second;
    }
    Process result = Process::unknown;
    try {
        auto host = lightroom_host(state);
        if (std::optional<bool> running = lr_process_probe(*host))
            result = *running ? Process::running : Process::gone;
    } catch (...) {
        result = Process::unknown;
    }
    // The lock is not held during the probe, so a slow one does not block readers of the cache.
    // Two callers may therefore probe at once, and the later store wins.
    std::lock_guard lock(cache.mutex);
    cache.entry = std::make_pair(at, result);
    return result;
}

void SilenceWatch::tick(const ServerState& state, std::uint64_t now,
                        std::chrono::steady_clock::time_point instant) {
    AppState* app = state.app();
    std::optional<std::uint64_t> heartbeat;
    if (app)
        if (std::optional<std::int64_t> seen = app->lr_last_seen.get())
            heartbeat = static_cast<std::uint64_t>(std::max<std::int64_t>(*seen, 0));
    const std::optional<std::uint64_t> poll = last_poll();

    Process process = Process::not_probed;
    // Must use the same 30 s limit and fallback as `classify`. If it probed later than that, a
    // silent tick would carry an unknown process, and `step` would clear the alarm.
    if (liveness_age(now, heartbeat.value_or(start_)) >= 30) process = probed_process(state, instant);

    auto [liveness, checked] = classify(now, start_, heartbeat, poll, process);
    // Set only on leaving fresh or on the first tick. Moves between silent and poller-only keep
    // it, so the recovery line reports the whole silence.
    if (liveness != Liveness::fresh &&
        (prev_ == Liveness::fresh || prev_ == Liveness::none_yet))
        silence_start_ = heartbeat.value_or(start_);

    if (auto line = transition(prev_, prev_process_, liveness, checked, now, heartbeat, poll,
                               silence_start_))
        applog::durable(*line);

    const Alarm alarm = alarm_.step(now, liveness, checked, heartbeat, [&state] {
        auto host = lightroom_host(state);
        return server::lr_plugin_installed(*host);
    });
    // The alarm is stored on every tick, but a line is written only when the old value differs.
    if (exchange_stalled_alarm(alarm) != alarm) applog::durable(alarm_line(alarm));

    // Cleared only after `transition` has used it for the length of the silence.
    if (liveness == Liveness::fresh) silence_start_.reset();
    prev_ = liveness;
    prev_process_ = checked;
}

WatchTiming with_real_timing(WatchTiming timing) {
    if (!timing.now) timing.now = [] { return unix_seconds_now(); };
    if (!timing.sleep)
        timing.sleep = [](std::chrono::seconds s) {
            std::this_thread::sleep_for(s);
            return true;
        };
    return timing;
}

void spawn_lr_silence_watch(const ServerState& state, WatchTiming timing) {
    if (state.app() == nullptr) return;
    timing = with_real_timing(std::move(timing));
    const std::uint64_t start = timing.now();
    // The thread is detached and outlives this call, so it captures copies, not references. The
    // watch is built inside it and needs no lock.
    std::thread([state, start, timing = std::move(timing)] {
        SilenceWatch watch(start);
        while (timing.sleep(std::chrono::seconds(10))) {
            watch.tick(state, timing.now(), std::chrono::steady_clock::now());
        }
    }).detach();
}

} // namespace server
