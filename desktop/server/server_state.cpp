// The shared state handle of the local server.
#include "desktop/server/server_state.hpp"

#include <nlohmann/json.hpp>

namespace server {

struct ServerState::Shared {
    ServerOptions options;
    PageEventSink page_events;
    DatabaseHooks hooks;
};

ServerState::ServerState() : ServerState(ServerOptions{}) {}

ServerState::ServerState(ServerOptions options, PageEventSink page_events, DatabaseHooks hooks)
    : shared_(std::make_shared<const Shared>(
          Shared{std::move(options), std::move(page_events), std::move(hooks)})) {}

const ServerOptions& ServerState::options() const {
    return shared_->options;
}

const DatabaseHooks& ServerState::hooks() const {
    return shared_->hooks;
}

void ServerState::emit(std::string_view name, const nlohmann::json& payload) const {
    if (!shared_->page_events) return;
    try {
        shared_->page_events(name, payload);
    } catch (...) {
        // A page that cannot be reached must not fail the caller.
    }
}

} // namespace server
