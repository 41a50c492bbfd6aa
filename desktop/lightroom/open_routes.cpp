// POST /open-in-wrenlo         -> {"count": n, "ok": true}
// POST /open-in-wrenlo/claim   -> {"ok": true, "pending": null | {...}}
// POST /bring-to-front         -> {"ok": true}
// POST /catalog/open           -> the catalog open's outcome object
// POST /lightroom/open-result  -> {"ok": true}
// Handlers run on a blocking thread, so the refiling and the catalog open block only it.
#include "desktop/lightroom/open_routes.hpp"

#include "core/applog/applog.hpp"
#include "core/common/text.hpp"
#include "desktop/lightroom/process_control.hpp"
#include "desktop/server/deep_link.hpp"
#include "desktop/lightroom/lr_batch_start.hpp"
#include "desktop/lightroom/lrcat_paths.hpp"
#include "desktop/lightroom/open_catalog_note.hpp"
#include "desktop/ingest/rehome_unclassified.hpp"
#include "desktop/sources/track_source.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>

namespace server {

namespace {

// Strings that came in from the plug-in can end up in an answer, and a plain dump throws on
// invalid UTF-8. The replace handler writes U+FFFD for the bad bytes instead, so answering cannot
// fail on them.
Response open_routes_json(const nlohmann::json& body) {
    return Response::json(200, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

/// A name as the catalog-open lines write it: None or Some("…").
std::string open_routes_name_text(const std::optional<std::string>& name) {
    return name ? fmt::format("Some({})", common::debug_quoted(*name)) : "None";
}

constexpr auto CLAIM_WINDOW = std::chrono::seconds(60);
// Limits only the keys written out: with 8 missing keys the log line says 8 and names the first
// five.
constexpr std::size_t MISSING_KEYS_LOGGED = 5;

} // namespace

nlohmann::json handle_open_in_wrenlo(const ServerState& state, const OpenInWrenloBody& body) {
    AppState* app = state.app();
    // Without an app state the noting and refiling are skipped, yet the request is still passed on
    // and counted below.
    if (app != nullptr && !body.origin && body.catalog && !body.catalog->empty()) {
        std::optional<std::string_view> path;
        // The view borrows from `body`, which outlives the call that reads it.
        if (body.catalog_path && !body.catalog_path->empty()) path = *body.catalog_path;
        // False for the name "unknown", so photos are never refiled under that name.
        if (note_open_catalog(state, *body.catalog, path)) {
            // The page must find the photos under their catalog when it opens them; a failed
            // refiling only leaves them under the placeholder.
            try {
                // The guard lives only inside this try block, so the writer is released before the
                // page is told.
                auto writer = app->db.writer.lock();
                (void)rehome_unclassified(*writer, body.lr_ids, *body.catalog);
            } catch (const std::exception&) {
            }
        }
    }
    const std::size_t count =
        request_open_in_wrenlo(state, body.lr_ids, body.focus, body.origin);
    return {{"count", count}, {"ok", true}};
}

Result<Response> post_open_in_wrenlo(ServerState& state, const Request& request) {
    auto body = read_open_in_wrenlo_body(request);
    if (!body) return body.error().response();
    return open_routes_json(handle_open_in_wrenlo(state, *body));
}

std::optional<PendingOpen> take_fresh_pending_open(rt::Locked<std::optional<PendingOpen>>& slot,
                                                   std::chrono::steady_clock::time_point now) {
    // Moving out of an optional leaves it engaged with a moved-from value, so the reset is what
    // empties the slot. Both steps run in one `with` call, so two claims cannot receive the same
    // request.
    std::optional<PendingOpen> taken = slot.with([](std::optional<PendingOpen>& pending) {
        std::optional<PendingOpen> out = std::move(pending);
        pending.reset();
        return out;
    });
    if (!taken) return std::nullopt;
    // Whole seconds: a request 59.9 s old is still fresh.
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - taken->at);
    // An outdated request is dropped here and not put back: at 60.0 s the age is 60, and this
    // claim and later ones get nothing.
    if (age >= CLAIM_WINDOW) return std::nullopt;
    return taken;
}

Result<Response> handle_open_in_wrenlo_claim(ServerState& state, const Request&) {
    // Stays null without an app state, with an empty slot or with an outdated request; the page
    // sees the same answer for all three.
    nlohmann::json pending = nullptr;
    if (AppState* app = state.app()) {
        if (auto open = take_fresh_pending_open(app->pending_open, std::chrono::steady_clock::now()))
            pending = {{"focus", open->focus ? nlohmann::json(*open->focus) : nullptr},
                       {"lrIds", open->lr_ids},
                       {"origin", open->origin ? nlohmann::json(*open->origin) : nullptr}};
    }
    return open_routes_json({{"ok", true}, {"pending", std::move(pending)}});
}

Result<Response> handle_bring_to_front(ServerState& state, const Request&) {
    state.send_ui(BringToFront{});
    return open_routes_json({{"ok", true}});
}

nlohmann::json handle_catalog_open(const ServerState& state, const CatalogOpenBody& body) {
    std::optional<std::string> target;
    // A non-empty path wins and the name is then not looked up. The name is trimmed only for the
    // blank test; the lookup gets it as it was sent.
    if (body.path && !body.path->empty()) {
        target = body.path;
    } else if (body.name && !common::trim_unicode(*body.name).empty()) {
        // A lookup that throws ends in the same refusal as a name without a path, so the page gets
        // an answer object rather than an error.
        try {
            target = lrcat_path_for(state, body.name);
        } catch (const std::exception&) {
            target.reset();
        }
    }
    if (!target) {
        open_in_lr_log(fmt::format("catalog/open: refused, unknown catalog path for name {}",
                                   open_routes_name_text(body.name)));
        return {{"error", "unknown catalog path"}, {"ok", false}};
    }
    open_in_lr_log(fmt::format("catalog/open: name {} → {}", open_routes_name_text(body.name),
                               common::debug_quoted(*target)));
    nlohmann::json answer = open_catalog_path_as(state, *target, true);
    open_in_lr_log(fmt::format(
        "catalog/open: answer {}",
        answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
    return answer;
}

Result<Response> handle_catalog_open_tracked(ServerState& state, const Request& request) {
    auto body = read_catalog_open_body(request);
    if (!body) return body.error().response();
    // A refused open is also an ordinary answer object, so it travels with status 200; the page
    // has to read "ok". Only an unreadable body leaves through the rejection above.
    nlohmann::json answer = handle_catalog_open(state, *body);
    track_source("lightroom", answer);
    return open_routes_json(answer);
}

Result<Response> handle_lightroom_open_result(ServerState& state, const Request& request) {
    auto body = read_lr_open_result_body(request);
    if (!body) return body.error().response();
    std::string tail;
    if (!body->missing.empty()) {
        std::string keys;
        // The smaller of the two sizes keeps the loop inside the list when fewer than five keys
        // are missing.
        const std::size_t shown = std::min(body->missing.size(), MISSING_KEYS_LOGGED);
        for (std::size_t i = 0; i < shown; ++i) {
            if (i > 0) keys += ", ";
            // Keys are text from the request; escaping their control characters keeps a line break
            // in one from splitting the log entry.
            keys += applog::escape_control(body->missing[i]);
        }
        tail = " — " + keys;
    }
    // Must come before the event below, which moves `missing` and `catalog` out of the body;
    // logged afterwards, the count and the name would be lost.
    open_in_lr_log(fmt::format("plug-in: {} photo(s) found, {} missing in the open catalog {}{}",
                               body->found, body->missing.size(),
                               common::debug_quoted(body->catalog), tail));
    if (!body->missing.empty())
        state.send_ui(LrOpenResult{body->found, std::move(body->missing),
                                       std::move(body->catalog)});
    return open_routes_json({{"ok", true}});
}

} // namespace server
