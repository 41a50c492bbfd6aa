// What the batch machinery asks of the Lightroom plug-in link: whether the plug-in is heard
// from, and the halt of a Lightroom dispatch that cannot start.
#pragma once

#include <cstdint>
#include <string_view>

namespace server {

class ServerState;

/// True while the plug-in's last heartbeat is under 30 s old.
bool lr_is_connected(const ServerState& state);
/// `lr_is_connected` at `now` (seconds since 1970; an age below 0 counts as 0).
bool lr_is_connected_at(const ServerState& state, std::uint64_t now);

/// When the batch's run id still equals `run_id`: ends the dispatch (status done, control run,
/// `message` as the halted text), logs it and calls the dispatcher again. Otherwise nothing:
/// another batch owns the state.
void halt_lr_dispatch(const ServerState& state, std::uint64_t run_id, std::string_view message);

} // namespace server
