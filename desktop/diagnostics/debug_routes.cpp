// Developer routes: selection dump and read-back, client trace lines, stress-test switch.
#include "desktop/diagnostics/debug_routes.hpp"

#include "core/applog/applog.hpp"
#include "core/common/text.hpp"
#include "core/database/database_migrations.hpp"
#include "desktop/lightroom/pending_action.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/server/server_settings.hpp"
#include "desktop/server/server_state.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>

namespace server {

std::string_view cut_at_char_boundary(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    // `text[end]` is the first byte that would be cut off, and it exists because the text is
    // longer than `limit`. A continuation byte there means the cut splits a character, so the end
    // moves back to that character's lead byte and drops it whole. With 61 C3 A9 and a limit of 2,
    // the end goes from 2 to 1 and "a" remains.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

Result<Response> get_debug_dump_selection(ServerState& state, const Request&) {
    // Forgetting comes before queueing: the other order could wipe a fresh answer from the
    // plug-in, and a poll in between could take the old selection for the new one.
    if (AppState* app = state.app()) app->reported_lr_selection.set(std::nullopt);
    state.push_action(PendingAction(PendingAction::DumpSelection{}));
    return Response::json(200, R"({"ok":true})");
}

Result<Response> get_debug_last_selection(ServerState& state, const Request&) {
    std::optional<std::vector<std::string>> reported;
    if (AppState* app = state.app())
        reported = app->reported_lr_selection.with([](const auto& value) { return value; });
    // Built from a copy, so the JSON work does not run inside the accessor's callback. An empty
    // reported selection still gives "reported" true with a count of 0.
    nlohmann::json answer;
    if (reported) {
        answer["count"] = reported->size();
        answer["reported"] = true;
        answer["uuids"] = *reported;
    } else {
        answer["reported"] = false;
        answer["uuids"] = nullptr;
    }
    return Response::json(200, answer.dump());
}

Result<Response> post_debug_client_trace(ServerState&, const Request& request) {
    auto body = read_json_body(request);
    if (!body) return body.error().response();
    // Valid JSON of another shape falls through to the same 204, so the client cannot tell from
    // the answer whether a line was logged.
    if (body->is_object()) {
        const auto line = body->find("line");
        if (line != body->end() && line->is_string()) {
            const auto& text = line->get_ref<const std::string&>();
            applog::durable_only("[trace] " +
                                 std::string(cut_at_char_boundary(text, CLIENT_TRACE_BYTES)));
        }
    }
    Response answer;
    answer.status = 204;
    return answer;
}

Result<Response> get_debug_stress_test_workers(ServerState& state, const Request& request) {
    const auto query = QueryFields::parse(request.query);
    // Checked before "on" is looked at, so a rejected query changes no setting.
    if (auto ok = query.finish(); !ok) return ok.error().response();
    AppState* app = state.app();
    if (const auto on_text = query.last_text("on")) {
        const bool on = *on_text == "1" || common::ascii_iequals(*on_text, "true");
        if (app != nullptr) {
            app->settings.with(
                [&](ServerSettings& settings) { settings.stress_test_workers = on; });
            // The flag in memory is already set at this point, so a failed store still leaves the
            // new mode in force for this run.
            auto guard = app->db.writer.lock();
            (void)database_migrations::set_setting(guard.conn(), "stress_test_workers",
                                                   on ? "1" : "0");
            stderr_line(std::string("[wrenlo] STRESS TEST MODE ") + (on ? "ENABLED" : "disabled") +
                        " via /debug/stress-test-workers");
        }
    }
    // Reads the flag back instead of echoing the query, so a call without "on" reports the current
    // mode. Without an app state it is false.
    const bool flag = app != nullptr && app->settings.with([](const ServerSettings& settings) {
        return settings.stress_test_workers;
    });
    nlohmann::json answer{{"ok", true}, {"stress_test_workers", flag}};
    return Response::json(200, answer.dump());
}

} // namespace server
