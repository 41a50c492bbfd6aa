// The plug-in's action queue of a state as JSON forms, front to back.
#pragma once

#include "desktop/server/app_state.hpp"
#include "desktop/lightroom/pending_action.hpp"

#include <nlohmann/json.hpp>

#include <mutex>
#include <vector>

namespace keyword_routing_tests {

inline std::vector<nlohmann::json> queued_actions(server::ServerState& state) {
    auto* app = state.app();
    std::lock_guard lock(app->pending_mutex);
    std::vector<nlohmann::json> out;
    for (const auto& action : app->pending_actions) out.push_back(server::pending_action_json(action));
    return out;
}

} // namespace keyword_routing_tests
