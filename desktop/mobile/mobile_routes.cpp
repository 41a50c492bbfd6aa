// The page's view and control of the phone link: status, switch, pairing, devices, revocation.
#include "desktop/mobile/mobile_routes.hpp"

#include "core/applog/applog.hpp"
#include "core/database/database_migrations.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/mobile/mobile_clients.hpp"
#include "desktop/mobile/mobile_net.hpp"
#include "desktop/mobile/mobile_presence.hpp"
#include "desktop/mobile/mobile_state.hpp"
#include "desktop/mobile/pairing_qr.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/install_id.hpp"
#include "desktop/server/request_readers.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace server {
namespace {

// A success also proves that state.app() is not null, which is why the handlers use it unchecked
// afterwards. The pointer does not own the link; the app state does.
Result<MobileState*> link_of(const ServerState& state) {
    AppState* app = state.app();
    if (!app || !app->mobile) return fail(Errc::unavailable, "the phone link is not available");
    return app->mobile.get();
}

/// The running listener's port; nothing while none runs.
std::optional<std::uint16_t> running_port(MobileState& link) {
    // The lock covers both the test and the port call, so the listener cannot be swapped between
    // them by code that takes the same mutex.
    std::lock_guard guard(link.listener_mutex);
    if (!link.listener) return std::nullopt;
    return link.listener->port();
}

// A missing link or an identity that cannot be had gives empty text, not an error. The status
// therefore shows null while no listener runs, but "" when a running one has no readable
// fingerprint.
std::string fingerprint_of(const ServerState& state) {
    auto link = link_of(state);
    if (!link) return {};
    auto id = identity(**link, state.options().app_support_dir);
    return id ? id->fingerprint : std::string();
}

// Device and host names may hold invalid UTF-8, on which dump throws by default. The replace
// handler writes U+FFFD for such bytes, so one odd name cannot break a whole answer.
std::string compact(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

std::string form_encode(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        // The unsigned value is needed for the table lookups below: a negative char would shift to
        // a negative index.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
            (byte >= '0' && byte <= '9') || byte == '*' || byte == '-' || byte == '.' ||
            byte == '_') {
            out += c;
        } else if (byte == ' ') {
            out += '+';
        } else {
            out += '%';
            // The high four bits come first, then the low four. The byte 0xC3 gives 12 and 3, so
            // "%C3", and a two-byte "é" becomes "%C3%A9".
            out += HEX[byte >> 4];
            out += HEX[byte & 15];
        }
    }
    return out;
}

std::string pairing_payload(std::string_view code, std::uint16_t port, std::string_view install_id,
                            std::string_view fingerprint) {
    // The hosts are joined first and encoded as one value, so the separator is escaped too: hosts
    // a and b travel as "a%2Cb".
    std::string hosts;
    for (const std::string& address : lan_addresses()) {
        if (!hosts.empty()) hosts += ',';
        hosts += address;
    }
    // The port and the fingerprint are inserted as they are, so a fingerprint must not contain
    // characters with a meaning in a query, such as "&" or "+".
    return fmt::format("wrenlo://pair?v=1&h={}&p={}&c={}&fp={}&id={}&n={}", form_encode(hosts),
                       port, form_encode(code), fingerprint, form_encode(install_id),
                       form_encode(server_name()));
}

nlohmann::json mobile_status_json(const ServerState& state) {
    AppState* app = state.app();
    // Without the phone link the result is an empty object, so callers that need a proper refusal
    // check the link beforehand.
    if (!app || !app->mobile) return nlohmann::json::object();
    MobileState& link = *app->mobile;
    const bool enabled = link.enabled.load();
    // The port is read once, so "running", "port" and the presence of the fingerprint agree within
    // one answer. "enabled" is the switch and may differ from "running", for instance when the
    // listener could not start. While none runs, the configured port is shown.
    const auto running = running_port(link);
    nlohmann::json devices;
    {
        auto reader = app->db.read_pool.lock();
        devices = list_clients(reader.conn());
    }
    const auto error = link.listener_error.get();
    return {{"available", true},
            {"enabled", enabled},
            {"running", running.has_value()},
            {"port", running.value_or(mobile_port())},
            {"error", error ? nlohmann::json(*error) : nlohmann::json(nullptr)},
            {"tls", true},
            {"tlsFingerprint",
             running ? nlohmann::json(fingerprint_of(state)) : nlohmann::json(nullptr)},
            {"addresses", lan_addresses()},
            {"bonjour", false},
            {"serverName", server_name()},
            {"devices", std::move(devices)}};
}

Result<Response> handle_mobile_status(ServerState& state, const Request&) {
    // Checked here so that the page gets the unavailable error rather than the empty object.
    if (auto link = link_of(state); !link) return std::unexpected(link.error());
    return Response::json(200, compact(mobile_status_json(state)));
}

Result<Response> handle_settings(ServerState& state, const Request& request) {
    auto link = link_of(state);
    if (!link) return std::unexpected(link.error());
    auto body = read_json_body(request);
    if (!body) return body.error().response();
    JsonFields fields(*body);
    const bool enabled = fields.required_boolean("enabled");
    // Nothing is switched before the body has passed: a missing or mistyped "enabled" returns here
    // and leaves the old setting.
    if (auto shaped = fields.finish(); !shaped) return shaped.error().response();
    (*link)->enabled.store(enabled);
    {
        // A switch that cannot be stored still holds for this run.
        auto guard = state.app()->db.writer.lock();
        (void)database_migrations::set_setting(guard.conn(), "mobile_enabled", enabled ? "1" : "0");
    }
    // Switching off also drops an open code, so it does not become usable again when the link is
    // switched back on within its lifetime.
    if (!enabled) (*link)->close_pairing();
    // The listener follows the flag stored above, and must do so before the status is built, or
    // the answer would show its former state.
    apply(state);
    return Response::json(200, compact(mobile_status_json(state)));
}

Result<Response> handle_pairing(ServerState& state, const Request&) {
    auto link = link_of(state);
    if (!link) return std::unexpected(link.error());
    // The payload needs a real port. Testing this first also means that no code is opened while no
    // phone could reach the desktop.
    const auto port = running_port(**link);
    if (!port) return err(409, "not_running", "turn on \u00ab Allow the mobile app \u00bb first");
    const Pairing open = (*link)->new_code(unix_seconds_now());
    const std::string payload =
        pairing_payload(open.code, *port, install_id_of(state), fingerprint_of(state));
    // Without a drawing "qrSvg" is null, and the page still has the code and the payload.
    auto svg = qr_svg(payload);
    // The page shows the grouped form while the payload carries the bare code. Both are accepted,
    // since redeem drops the hyphen.
    nlohmann::json answer = {{"code", display_code(open.code)},
                             {"expiresAt", open.expires_at},
                             {"ttlSecs", PAIRING_TTL_SECS},
                             {"payload", payload},
                             {"qrSvg", svg ? nlohmann::json(*svg) : nlohmann::json(nullptr)}};
    return Response::json(200, compact(answer));
}

Result<Response> handle_devices(ServerState& state, const Request&) {
    if (auto link = link_of(state); !link) return std::unexpected(link.error());
    nlohmann::json devices;
    {
        // The reader goes back to the pool before the answer is serialised.
        auto reader = state.app()->db.read_pool.lock();
        devices = list_clients(reader.conn());
    }
    return Response::json(200, compact({{"devices", std::move(devices)}}));
}

Result<Response> handle_revoke(ServerState& state, const Request& request) {
    auto link = link_of(state);
    if (!link) return std::unexpected(link.error());
    const std::string id(request.param("id").value_or(""));
    // The database decides: only after a successful revocation are the memory tables changed. The
    // writer lock ends with the lambda, before those tables take their own locks.
    const bool revoked = [&] {
        auto guard = state.app()->db.writer.lock();
        return revoke_client(guard.conn(), id, unix_seconds_now());
    }();
    if (!revoked) return err(404, "device_not_found", "no live device with this id");
    (*link)->touched.with([&](auto& touched) {
        // The device's touch entry goes too, so the map does not keep revoked ids.
        if (auto it = touched.find(id); it != touched.end()) touched.erase(it);
    });
    (*link)->forget_device(id);
    (*link)->presence.forget(id);
    // Sent after the device has left the presence table, so the page's snapshot no longer lists
    // it.
    publish(state);
    applog::durable("[mobile] device revoked: " + id);
    return Response::json(200, R"({"ok":true})");
}

} // namespace server
