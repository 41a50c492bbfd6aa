// Links of the application's own "wrenlo://" scheme: parsing them, acting on them, and the
// open-in-app request they (and the partner API) lead to.
#pragma once

#include "desktop/server/server_state.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace server {

/// Queues an open-in-app request for the page: drops the empty ids (the others keep their order,
/// repeats included), keeps the focus only when it equals one of the remaining ids, replaces the
/// pending request and broadcasts `ui::OpenIn`. Returns the number of ids kept; with none left
/// it stores and sends nothing and returns 0. Never fails.
std::size_t request_open_in_wrenlo(const ServerState& state, std::vector<std::string> lr_ids,
                                   std::optional<std::string> focus,
                                   std::optional<std::string> origin);

/// Handles one deep link the shell received (at launch or while running): parses it, logs
/// "deep link ignored: {}" (control characters escaped) when it is none of the known links,
/// else routes it. Returns whether it was routed. Never fails.
bool handle_deep_link(const ServerState& state, std::string_view url);

namespace v1 {

/// Most photo ids one open link carries; the rest are dropped.
inline constexpr std::size_t max_open_link_ids = 5000;

struct OpenLink {
    std::vector<std::string> ids; ///< 1 to 5000 photo ids, in order
    std::optional<std::string> focus;
    bool operator==(const OpenLink&) const = default;
};
struct HomeLink {
    bool operator==(const HomeLink&) const = default;
};
struct BackgroundLink {
    bool operator==(const BackgroundLink&) const = default;
};

/// The meaning of one deep link.
using WrenloLink = std::variant<OpenLink, HomeLink, BackgroundLink>;

/// Parses a "wrenlo://" link; none for any text outside the link grammar (another scheme, an
/// unknown host, a path after "home" or "background", an open link without ids, no URL at all).
std::optional<WrenloLink> parse_wrenlo_url(std::string_view text);

/// Acts on a parsed link: an open link becomes an open-in-app request with the origin "havrel",
/// a home link broadcasts `ui::OpenHome` with that origin, a background link does nothing.
void route_wrenlo_link(const ServerState& state, const WrenloLink& link);

} // namespace v1
} // namespace server
