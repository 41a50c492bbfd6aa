// The consent signal and the batch sender of usage statistics.
#include "desktop/settings/usage_sender.hpp"

#include "core/applog/applog.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/server/usage_stats.hpp"
#include "desktop/settings/outbound_gate.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>
#include <variant>

namespace server {
namespace {

// Sends the consent signal and the queued usage events, both through open(), which yields either a
// root address or a Skip with its reason. The flusher thread calls flush_tick at each interval; a
// tick drains the shared queue through take_batch until it is empty, a post fails or statistics
// are switched off. A batch that has been taken is not put back. The tick's result tells the
// flusher when the launch event has gone out, so that this can be stored.
constexpr auto TIMEOUT = std::chrono::seconds(10);
constexpr auto INTERVAL = std::chrono::seconds(30);

// Takes batches until an empty one marks the end, adding up their sizes: 50, 50 and 7 give 107.
std::size_t drop_queue() {
    std::size_t dropped = 0;
    for (auto batch = take_batch(); !batch.empty(); batch = take_batch())
        dropped += batch.size();
    return dropped;
}

} // namespace

std::string consent_body(bool on, std::optional<std::string_view> lang) {
    // nlohmann::json keeps its keys in byte order.
    return nlohmann::json{{"choice", on ? "yes" : "no"},
                          {"ev", "app_usage_consent"},
                          {"lang", language_code(lang)},
                          {"os", "linux"},
                          {"ver", WRENLO_VERSION}}
        .dump();
}

void send_consent(bool on, std::optional<std::string_view> lang) {
    auto target = open();
    if (auto* skip = std::get_if<Skip>(&target)) {
        applog::durable("[usage-stats] consent signal not sent: " + skip->text());
        return;
    }
    // The root is copied and the body built before the thread starts, because `lang` is a view
    // that may be gone by the time the detached thread runs.
    std::thread([root = std::get<std::string>(target), body = consent_body(on, lang)] {
        auto client = signal_client(TIMEOUT);
        if (!client) return;
        (void)post_signal(*client, root, "/growth/e", body);
    }).detach();
}

Tick flush_tick() {
    Tick tick;
    // While statistics are off, the queue is neither sent nor dropped here.
    if (!enabled() || queued() == 0) return tick;
    auto target = open();
    if (auto* skip = std::get_if<Skip>(&target)) {
        tick.dropped = drop_queue();
        if (tick.dropped > 0)
            applog::durable(
                fmt::format("[usage-stats] {} event(s) not sent: {}", tick.dropped, skip->text()));
        return tick;
    }
    auto client = signal_client(TIMEOUT);
    if (!client) return tick;
    const std::string& root = std::get<std::string>(target);
    for (;;) {
        auto batch = take_batch();
        // The switch is read again for each batch, so turning statistics off ends the tick before
        // the next post.
        if (batch.empty() || !enabled()) break;
        bool launch = false;
        for (const auto& event : batch)
            launch = launch || event.value("ev", "") == "launch";
        const std::string body = nlohmann::json{{"events", batch}}.dump();
        auto sent = post_signal(*client, root, "/growth/p", body);
        if (!sent) {
            applog::durable("[usage-stats] batch failed: " + sent.error().message);
            break;
        }
        tick.sent += batch.size();
        // Set after the post succeeded, so a failed launch batch does not count as sent.
        tick.launch_sent = tick.launch_sent || launch;
    }
    return tick;
}

void spawn_flusher(const ServerState& state) {
    if (const auto& get = state.hooks().get_setting)
        if (auto stored = get("stats_url", ""); stored && !stored->empty())
            remember_stored_address(*stored);
    // The state is captured by copy, since the detached thread outlives this call and its
    // reference parameter.
    std::thread([state] {
        auto next = std::chrono::steady_clock::now();
        bool marked = false;
        for (;;) {
            const Tick tick = flush_tick();
            // The first launch counts as first until its event has actually gone out.
            if (tick.launch_sent && !marked && state.hooks().set_setting)
                marked = state.hooks().set_setting("usage_stats_launched", "1").has_value();
            // Advances a fixed schedule: after a 4 s tick the thread sleeps 26 s, and after one
            // longer than 30 s it goes on at once.
            next += INTERVAL;
            std::this_thread::sleep_until(next);
        }
    }).detach();
}

} // namespace server
