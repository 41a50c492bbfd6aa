// Routing of "wrenlo://" links and the open-in-app request.
#include "desktop/server/deep_link.hpp"

#include "core/applog/applog.hpp"
#include "desktop/server/app_state.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace server {

namespace {

// Turns links into events for the page. `handle_deep_link` parses the text and passes a known link
// to `route_wrenlo_link`, where an open link continues to `request_open_in_wrenlo` and a home link
// is broadcast directly.
constexpr std::string_view havrel_origin = "havrel";

} // namespace

std::size_t request_open_in_wrenlo(const ServerState& state, std::vector<std::string> lr_ids,
                                   std::optional<std::string> focus,
                                   std::optional<std::string> origin) {
    // Empty ids go first, so that neither the focus test nor the count sees them: ids "a", "", "b"
    // with focus "c" give a count of 2 and no focus.
    std::erase_if(lr_ids, [](const std::string& id) { return id.empty(); });
    if (lr_ids.empty()) return 0;
    if (focus &&
        (focus->empty() || std::find(lr_ids.begin(), lr_ids.end(), *focus) == lr_ids.end()))
        focus.reset();
    const std::size_t count = lr_ids.size();
    if (AppState* app = state.app()) {
        // Stores copies, because the broadcast below moves the originals. With no AppState the
        // request is only broadcast.
        app->pending_open.set(PendingOpen{lr_ids, focus, origin, std::chrono::steady_clock::now()});
    }
    state.send_ui(OpenIn{std::move(lr_ids), std::move(focus), std::move(origin)});
    return count;
}

bool handle_deep_link(const ServerState& state, std::string_view url) {
    auto link = shell::parse_wrenlo_url(url);
    if (!link) {
        applog::durable(fmt::format("deep link ignored: {}", applog::escape_control(url)));
        return false;
    }
    route_wrenlo_link(state, *link);
    return true;
}

void route_wrenlo_link(const ServerState& state, const shell::WrenloLink& link) {
    if (const auto* open = std::get_if<shell::OpenLink>(&link)) {
        request_open_in_wrenlo(state, open->ids, open->focus, std::string(havrel_origin));
    } else if (std::holds_alternative<shell::HomeLink>(link)) {
        state.send_ui(OpenHome{std::string(havrel_origin)});
    }
}

} // namespace server
