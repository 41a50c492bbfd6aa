// Port resolution and its start-up log line; the port is a set-once value read lock-free.
#include "desktop/server/port.hpp"

#include "core/common/text.hpp"
#include "core/applog/applog.hpp"
#include "core/common/text.hpp"
#include "desktop/platform/env.hpp"
#include "desktop/platform/port_holder.hpp"

#include <atomic>
#include <charconv>
#include <cstdio>

namespace server {

namespace {

// 0 is never a valid port, so it marks "not stored yet".
std::atomic<std::uint16_t> stored_port{0};
// Stays 0 until init_port stores a value; is_isolated reads 0 as the default port.
std::atomic<std::uint16_t> stored_handoff_port{0};

// Takes one leading plus and then digits only: "+8080" gives 8080, while "++1", "-1" and "80a" are
// refused. "70000" overflows 16 bits and fails in from_chars, and "0" is refused because it marks
// an unset port.
std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint16_t value = 0;
    auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (err != std::errc{} || end != text.data() + text.size() || value == 0) return std::nullopt;
    return value;
}

} // namespace

std::expected<Resolved, std::string> resolve_port(std::optional<std::string_view> value,
                                             std::optional<std::string_view> dev, bool dev_build) {
    // A blank value counts as unset, so it gives the default instead of the refusal text.
    if (!value || common::trim_ascii(*value).empty()) return Resolved{DEFAULT_PORT, Source::default_port};
    const bool allowed = dev_build || (dev && common::trim_ascii(*dev) == "1");
    // The override is not parsed in this case, so even an unreadable value is ignored rather than
    // refused.
    if (!allowed) return Resolved{DEFAULT_PORT, Source::ignored};
    const auto text = common::trim_ascii(*value);
    if (auto parsed = parse_port(text)) return Resolved{*parsed, Source::override_port};
    return std::unexpected("WRENLO_PORT=" + common::debug_quoted(text) +
                           " is not a valid port (1–65535). Refusing to fall back to " +
                           std::to_string(DEFAULT_PORT) +
                           ": that port belongs to the user's own Wrenlo.");
}

std::uint16_t resolve_handoff_port(std::optional<std::string_view> value,
                                   std::optional<std::string_view> dev) {
    if (!value || !dev || common::trim_ascii(*dev) != "1") return DEFAULT_PORT;
    // Unlike resolve_port, a bad value falls back to the default here without an error or a log
    // line.
    return parse_port(common::trim_ascii(*value)).value_or(DEFAULT_PORT);
}

std::optional<std::string> init_port() {
    auto value = platform::env_text("WRENLO_PORT");
    auto dev = platform::env_text("WRENLO_DEV");
    // dev_build is passed as false, so WRENLO_DEV=1 is the only way to enable the override on this
    // path.
    auto resolved = resolve_port(value, dev, false);
    if (!resolved) return resolved.error();
    const std::uint16_t handoff =
        resolve_handoff_port(platform::env_text("WRENLO_HANDOFF_PORT"), dev);
    const auto port = std::to_string(resolved->port);
    switch (resolved->source) {
    case Source::default_port: applog::durable("local API port " + port); break;
    case Source::override_port:
        // The hand-off is announced only when both variables name the same port; a hand-off port
        // that differs from the chosen one leaves the instance isolated, as is_isolated decides.
        if (handoff != DEFAULT_PORT && handoff == resolved->port)
            applog::durable("local API port " + port +
                            " (from WRENLO_PORT — no Lightroom plugin; single-instance hand-off on "
                            "this port, from WRENLO_HANDOFF_PORT)");
        else
            applog::durable("local API port " + port +
                            " (from WRENLO_PORT — isolated instance: no Lightroom plugin, no "
                            "single-instance hand-off)");
        break;
    case Source::ignored:
        applog::durable("local API port " + port +
                        " (WRENLO_PORT ignored: release build without WRENLO_DEV=1)");
        break;
    }
    std::uint16_t empty = 0;
    // Only the caller that replaces 0 stores the hand-off port, so the two values come from the
    // same call. A later call still logs what it resolved but changes neither.
    if (stored_port.compare_exchange_strong(empty, resolved->port))
        stored_handoff_port.store(handoff);
    return std::nullopt;
}

std::uint16_t port() {
    auto value = stored_port.load();
    return value == 0 ? DEFAULT_PORT : value;
}

bool is_isolated() {
    auto value = stored_port.load();
    const auto handoff = stored_handoff_port.load();
    // Port 4000 with hand-off port 4000 is not isolated, 4000 with the default hand-off port is,
    // and an unset port never is.
    return value != 0 && value != (handoff == 0 ? DEFAULT_PORT : handoff);
}

std::string webview_init_script(std::uint16_t port) {
    return "window.__WRENLO_PORT__ = " + std::to_string(port) + ";";
}

std::string base_url() { return "http://127.0.0.1:" + std::to_string(port()); }

std::optional<std::pair<std::string, std::uint32_t>> port_holder(std::uint16_t port) {
    auto holder = platform::port_holder(port);
    if (!holder) return std::nullopt;
    // The platform's record is reduced to a pair, so callers of this function need no platform
    // type.
    return std::pair{holder->name, holder->pid};
}

} // namespace server
