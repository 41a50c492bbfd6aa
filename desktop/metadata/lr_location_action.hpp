// The Lightroom plug-in action that writes a hand-set photo location into the catalog.
#pragma once

#include <optional>
#include <string_view>

namespace server {

class ServerState;
struct PendingAction;

/// A "write_location" action for the photo when "auto_write_location" is on and its stored
/// location is writable (hand-set, on no trip): GPS only for a precise point, country and code
/// when present. Nothing when the switch is off, nothing is writable, or for a frame-only state.
/// Takes the writer briefly; never fails (an unreadable photo writes nothing).
std::optional<PendingAction> lr_location_action(const ServerState& state, std::string_view lr_id);

} // namespace server
