// The grammar of the application's own "wrenlo://" links: their meanings and their parser. Pure
// text work, shared by the shell (launch mode) and the server (routing a received link).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace shell {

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

} // namespace shell
