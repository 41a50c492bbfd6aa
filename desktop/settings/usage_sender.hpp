// Sending usage statistics: the consent signal at each choice and the sender that posts the
// queued events in batches every 30 seconds, both through the outbound gate.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace server {
class ServerState;

/// The consent signal {"choice","ev","lang","os","ver"} (keys in byte order): "yes" for on.
std::string consent_body(bool on, std::optional<std::string_view> lang);

/// Applies the gate; a skip logs "[usage-stats] consent signal not sent: {reason}". Otherwise
/// posts the consent signal to "/growth/e" in the background (10 s); its failures are silent.
void send_consent(bool on, std::optional<std::string_view> lang);

/// What one tick of the sender did.
struct Tick {
    std::size_t sent = 0;
    std::size_t dropped = 0;
    bool launch_sent = false;
};

/// One tick: nothing while statistics are off or nothing is queued. A closed gate drops the
/// queue with one "[usage-stats] {n} event(s) not sent: {reason}" line; an open one posts
/// batches of up to 50 as {"events":[...]} to "/growth/p" until the queue is empty or a batch
/// fails ("[usage-stats] batch failed: {error}"; that batch is lost, the tick ends).
Tick flush_tick();

/// Starts the sender: the first tick at once, then every 30 s, for the life of the process.
/// Reads the stored "stats_url" first; once the "launch" event has gone out, stores
/// "usage_stats_launched" = "1".
void spawn_flusher(const ServerState& state);

} // namespace server
