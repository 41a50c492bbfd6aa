// The local API port: chosen once at start (default 3947, a development override isolates the
// instance), given to the page through an init script, and who holds it when it is taken.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace server {

/// The user's own instance listens here.
inline constexpr std::uint16_t DEFAULT_PORT = 3947;

/// Where the port of a resolution came from.
enum class Source { default_port, override_port, ignored };

/// A successful resolution: the port and where it came from.
struct Resolved {
    std::uint16_t port = DEFAULT_PORT;
    Source source = Source::default_port;
    bool operator==(const Resolved&) const = default;
};

/// Resolves WRENLO_PORT (`value`) under the development switch WRENLO_DEV (`dev`, "1" after
/// trimming) or a development build. Fails with the refusal text when an allowed override is
/// not a port from 1 to 65535: such a value never falls back to the default.
std::expected<Resolved, std::string> resolve_port(std::optional<std::string_view> value,
                                             std::optional<std::string_view> dev, bool dev_build);

/// The port whose instance takes part in the single-instance hand-off: WRENLO_HANDOFF_PORT
/// (`value`) under WRENLO_DEV=1 (`dev`, trimmed), so that two development instances can hand
/// over on a port of their own; 3947 without WRENLO_DEV=1 or for a value that is not a port.
std::uint16_t resolve_handoff_port(std::optional<std::string_view> value,
                                   std::optional<std::string_view> dev);

/// Reads the variables, logs the chosen port and stores it with the hand-off port (the first
/// stored values stay). Returns the refusal text, with nothing stored or logged, when the port
/// override is invalid.
std::optional<std::string> init_port();

/// The stored port, or 3947 before `init` stored one.
std::uint16_t port();

/// Whether a port is stored and it is not the hand-off port (3947 unless a development start
/// named another): such an instance never hands over nor takes over.
bool is_isolated();

/// "window.__WRENLO_PORT__ = <port>;", run in every page before its own scripts.
std::string webview_init_script(std::uint16_t port);

/// "http://127.0.0.1:<port>".
std::string base_url();

/// The (process name, process id) listening on `port`; nothing when none can be named.
std::optional<std::pair<std::string, std::uint32_t>> port_holder(std::uint16_t port);

} // namespace server
