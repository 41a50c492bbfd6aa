// The phone server's router, its device guard, and pairing and unpairing.
#include "desktop/mobile/mobile_router.hpp"

#include "core/applog/applog.hpp"
#include "core/common/text.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/mobile/mobile_clients.hpp"
#include "desktop/mobile/mobile_identify.hpp"
#include "desktop/mobile/mobile_presence.hpp"
#include "desktop/mobile/mobile_state.hpp"
#include "desktop/mobile/observation_edit.hpp"
#include "desktop/mobile/observation_intake.hpp"
#include "desktop/mobile/observation_withdrawal.hpp"
#include "desktop/mobile/sync_routes.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/install_id.hpp"
#include "desktop/server/request_log.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/v1/api_error.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace server {
namespace {

/// The token of a usable Authorization value: visible ASCII, blanks and tabs only; trimmed at
/// least 8 bytes; "bearer " in any case, then the token trimmed. Nothing otherwise.
std::optional<std::string_view> bearer_token(std::optional<std::string_view> header) {
    if (!header) return std::nullopt;
    for (char c : *header) {
        const auto byte = static_cast<unsigned char>(c);
        // The cast matters where char is signed: a byte above 127 would otherwise be negative. As
        // an unsigned value, 0xC3 is 195 and fails the upper bound like any other byte outside
        // visible ASCII.
        if (byte != '\t' && (byte < 32 || byte > 126)) return std::nullopt;
    }
    std::string_view value = common::trim_space_tab(*header);
    // Eight bytes are the seven of "bearer " and at least one of the token. The value is already
    // trimmed, so its last byte is no blank and the token returned below cannot be empty: "Bearer
    // x" passes, while "Bearer" followed by blanks shrinks to six bytes and is refused.
    if (value.size() < 8) return std::nullopt;
    if (!common::equals_ascii_nocase(value.substr(0, 7), "bearer ")) return std::nullopt;
    // The result is a view into the header text, not a copy, so it may be used only while that
    // text lives.
    return common::trim_space_tab(value.substr(7));
}

// Anyone on the network may try codes: a line per kind and minute keeps the log.
void log_pairing_refusal(AppState& app, std::string_view refusal) {
    // The refusal text is the limiter's key, so a run of closed-pairing refusals does not use up
    // the line of an invalid code.
    if (auto due = app.mobile->pairing_refusals->due(std::string(refusal), "further")) {
        std::string line = fmt::format("[mobile] pairing refused \u2014 {}", refusal);
        if (due->unwritten > 0)
            line += fmt::format(" ({} more refused since the last line)", due->unwritten);
        applog::durable(line);
    }
}

} // namespace

// The checks run from the cheapest to the most specific: Origin, then the pairing path, then the
// token. An Origin header is therefore refused on the pairing path too, even while a code is open.
// The closure holds its own copy of the state.
Layer device_head_guard(ServerState state) {
    return [state](Request& request, const Next& next) -> Response {
        if (request.header("origin"))
            return err(403, "browser_refused", "browser requests are not accepted");
        // An empty path counts as "/", which is not the pairing path and so needs a token.
        const std::string_view path = request.path.empty() ? "/" : std::string_view(request.path);
        if (path == PAIR_PATH) {
            AppState* app = state.app();
            // Only a POST is turned away here. Other methods, and a state without the phone link,
            // go on without a token, and pair answers the missing link itself. An expired code
            // that nobody has tried still counts as open, so the phone reaches redeem and learns
            // "code_expired" instead of "pairing_closed".
            if (request.method == "POST" && app && app->mobile && !app->mobile->pairing_open()) {
                log_pairing_refusal(*app, "pairing_closed");
                return err(403, "pairing_closed", "pairing code refused");
            }
            return next(request);
        }
        auto token = bearer_token(request.header("authorization"));
        if (!token)
            return mobile_unauthorized("token_missing", "this route requires a device token");
        AppState* app = state.app();
        // Tokens are kept in memory by hash, so the one received is hashed before the lookup. A
        // missing phone link gives the same answer as an unknown token.
        if (!app || !app->mobile || !app->mobile->knows_token(token_hash(*token)))
            return mobile_unauthorized("token_invalid", "unknown or revoked device token");
        return next(request);
    };
}

Layer device_guard(ServerState state) {
    return [state](Request& request, const Next& next) -> Response {
        const std::string_view path = request.path.empty() ? "/" : std::string_view(request.path);
        if (path == PAIR_PATH) return next(request);
        auto token = bearer_token(request.header("authorization"));
        AppState* app = state.app();
        std::optional<Device> device;
        if (app && token) {
            // The pooled reader is held for this lookup only. It is given back when the block
            // ends, before touch, publish and the route handler run.
            auto reader = app->db.read_pool.lock();
            device = client_for_token(reader.conn(), *token);
        }
        // A missing app, an unusable header and a token without a live device all leave the device
        // empty and end here.
        if (!device) return mobile_unauthorized("token_invalid", "unknown or revoked device token");
        const std::uint64_t now = unix_seconds_now();
        // An unknown peer address is passed on as absent, not as empty text.
        std::optional<std::string> peer;
        if (!request.peer_address.empty()) peer = request.peer_address;
        touch(state, device->id, peer, now);
        if (app->mobile) {
            // The phone must be in the table before the route runs, because progress reports and
            // estimates for an unlisted device are ignored. It also comes before publish, so that
            // a phone returning after its expiry is in the snapshot sent to the page.
            app->mobile->presence.seen(device->id, device->name, now);
            publish(state);
        }
        // Handlers get the caller's device from the request: unpair, for one, reads it with
        // device_of. It has to be attached before the next layer is called.
        attach_device(request, *device);
        return next(request);
    };
}

Router mobile_router(ServerState state) {
    Router router;
    routes(router);
    router.add("POST", PAIR_PATH, &pair);
    router.set_options(PAIR_PATH, RouteOptions{.body_limit = PAIR_BODY_LIMIT});
    router.add("POST", "/v1/mobile/unpair", &unpair);
    router.add("POST", "/v1/mobile/identify", &identify);
    router.set_options("/v1/mobile/identify",
                       RouteOptions{.body_limit = UPLOAD_LIMIT, .streams_body = true});
    router.add("GET", "/v1/mobile/health", &mobile_health);
    router.add("POST", "/v1/mobile/observations", &post_observation);
    router.set_options("/v1/mobile/observations",
                       RouteOptions{.body_limit = UPLOAD_LIMIT, .streams_body = true});
    router.add("GET", "/v1/mobile/observations/{id}", &get_observation);
    router.add("PATCH", "/v1/mobile/observations/{id}", &patch_observation);
    router.add("DELETE", "/v1/mobile/observations/{id}", &delete_observation);
    router.set_fallback(&route_not_found);
    // Layers added later lie further out, so the order of these calls matters: this guard sits
    // closest to the routes and the request log, added last, encloses the rest.
    router.layer(device_guard(state));
    // The head check answers unpaired callers before the frame reads any body byte.
    router.layer(device_head_guard(state), LayerRole::head);
    router.layer(log_requests());
    // The state is moved away here, so this must stay below the layers, which take copies of it.
    router.attach(std::move(state));
    return router;
}

Result<Response> pair(ServerState& state, const Request& request) {
    if (!request.header("content-type"))
        return err(400, "bad_request", "expected {code, deviceName, platform}");
    auto body = read_json_body(request);
    if (!body) return body.error().response();
    JsonFields fields(*body);
    const std::string code = fields.required_text("code");
    const auto device_name = fields.text("deviceName");
    const auto platform_text = fields.text("platform");
    // The fields read above mean nothing until finish has accepted the body; the code must not be
    // redeemed before this point.
    if (auto shaped = fields.finish(); !shaped) return shaped.error().response();
    AppState* app = state.app();
    if (!app || !app->mobile) return fail(Errc::unavailable, "the phone link is not available");

    // An accepted code is used up at once, before the device is stored. If the creation below
    // fails, the phone needs a new code for its next attempt.
    const Redeemed outcome = app->mobile->redeem(code, unix_seconds_now());
    if (outcome != Redeemed::accepted) {
        const std::string_view refusal = redeemed_code(outcome);
        log_pairing_refusal(*app, refusal);
        // A closed pairing is 403, a wrong or expired code 401. The message is the same for all
        // three; only the refusal code tells them apart.
        return err(refusal == "pairing_closed" ? 403 : 401, refusal, "pairing code refused");
    }
    // A device without a usable name is stored as "Mobile", while a missing platform stays absent.
    const std::string name = clean_label(device_name, 64).value_or("Mobile");
    const auto platform = clean_label(platform_text, 16);
    // The lambda limits the writer lock to the insertion; it is released before the log, the page
    // event and the answer.
    Result<NewClient> created = [&] {
        auto guard = app->db.writer.lock();
        return create_client(guard.conn(), name, platform, unix_seconds_now());
    }();
    if (!created)
        return internal_err("internal", "the device could not be paired", created.error().message);
    // The head check knows only the tokens in memory. Without this line the new phone would be
    // refused as "token_invalid" although its row exists. It follows the database write, so a
    // failed creation leaves no token behind.
    app->mobile->remember_token(token_hash(created->token), created->id);
    applog::durable(fmt::format("[mobile] device paired: {} ({})", created->id, name));
    state.send_ui(DataChanged{});
    // The phone receives the token itself here, whereas the memory table was given only its hash.
    nlohmann::json answer = {{"apiVersion", "1"},
                             {"deviceId", created->id},
                             {"installId", install_id_of(state)},
                             {"serverName", server_name()},
                             {"token", created->token}};
    return Response::json(201,
                          answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Result<Response> unpair(ServerState& state, const Request& request) {
    auto device = device_of(request);
    AppState* app = state.app();
    if (!device || !app || !app->mobile)
        return mobile_unauthorized("token_missing", "this route requires a device token");
    // Only a failed write stops the unpairing. The bool inside the result is not looked at, so a
    // false value also ends in 204.
    Result<bool> revoked = [&] {
        auto guard = app->db.writer.lock();
        return revoke_statement(guard.conn(), device->id, unix_seconds_now());
    }();
    // Answering 204 to a failed revocation would make the phone forget a token that stays
    // valid: the failure is reported instead.
    if (!revoked)
        return internal_err("internal", "the device could not be unpaired",
                            revoked.error().message);
    // The database comes first, then memory, so a failed revocation leaves the phone working as
    // before. The device guard marked this phone as present on this very request, so it must be
    // taken out of the table before publish, or the page would go on listing it.
    app->mobile->forget_device(device->id);
    app->mobile->presence.forget(device->id);
    publish(state);
    state.send_ui(DataChanged{});
    return Response{204, {}, {}};
}

} // namespace server
