// The regional-form routes over `apply_detection_form`.
#include "desktop/detections/detection_form_routes.hpp"

#include "desktop/detections/detection_form.hpp"
#include "core/db/sql_text.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"
#include "desktop/server/http_error.hpp"
#include "desktop/server/request_readers.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <span>
#include <unordered_set>
#include <vector>

namespace server {
namespace {

/// Ids read per statement.
constexpr std::size_t KNOWN_IDS_CHUNK = 500;

/// Which of `ids` name a detection, read 500 at a time: an unknown id costs no edit.
Result<std::unordered_set<std::int64_t>> existing_detection_ids(AppState& app,
                                                                std::span<const std::int64_t> ids) {
    std::unordered_set<std::int64_t> known;
    // The connection stays locked across all chunks and is released on return, so the batch
    // handler no longer holds it when it starts applying forms one by one.
    auto conn = app.db.interactive_pool.lock();
    for (std::size_t at = 0; at < ids.size(); at += KNOWN_IDS_CHUNK) {
        // The last chunk takes what is left: 1200 ids are read as 500, 500 and 200. The
        // placeholders and the bound ids both come from this chunk, so their counts agree. An
        // empty list runs no statement and gives an empty set.
        const auto chunk = ids.subspan(at, std::min(KNOWN_IDS_CHUNK, ids.size() - at));
        std::vector<db::Param> params(chunk.begin(), chunk.end());
        auto rows = conn->execute(
            "SELECT id FROM detections WHERE id IN (" + db::placeholders(chunk.size()) + ")", params);
        // One failed chunk fails the whole lookup. A partial set would make the unread ids look
        // unknown, and they would be counted as skipped.
        if (!rows) return std::unexpected(std::move(rows.error()));
        for (std::size_t r = 0; r < rows->row_count(); ++r)
            if (auto id = rows->get_int64(r, 0)) known.insert(*id);
    }
    return known;
}

} // namespace

Result<Response> handle_detection_form(ServerState& state, const Request& request) {
    Read<std::int64_t> id = read_path_id(request);
    if (!id) return id.error().response();
    Read<nlohmann::json> body = read_json_body(request);
    if (!body) return body.error().response();
    JsonFields fields(*body);
    std::optional<std::string> form = fields.text("form");
    if (auto done = fields.finish(); !done) return done.error().response();

    // Reached only once `finish` has accepted the fields, because an absent `form` is a command
    // here: it clears the stored one.
    auto applied = apply_detection_form(state, *id, form);
    if (!applied)
        return Response::json(applied.error().status,
                              nlohmann::json{{"error", applied.error().message}}.dump());
    return Response::json(200, nlohmann::json{{"fileSync", std::move(*applied)}, {"ok", true}}.dump());
}

Result<Response> handle_batch_form(ServerState& state, const Request& request) {
    Read<nlohmann::json> body = read_json_body(request);
    if (!body) return body.error().response();
    JsonFields fields(*body);
    std::vector<std::int64_t> ids = fields.required_int64_list("detectionIds");
    std::optional<std::string> form = fields.text("form");
    if (auto done = fields.finish(); !done) return done.error().response();
    Result<AppState*> available = require_app(state);
    if (!available)
        return Response::json(
            503, nlohmann::json{{"error", available.error().message}, {"ok", false}}.dump());
    AppState* app = *available;

    // Taken without waiting, after the body has been read, so a malformed request never occupies a
    // permit. It is held until the handler returns, which covers the lookup and the whole loop.
    rt::Semaphore::Permit permit = app->batch_form_permits.try_acquire();
    if (!permit) return Response::json(503, R"({"error":"busy","ok":false})");
    if (app->batch_form_started) app->batch_form_started();

    auto known = existing_detection_ids(*app, ids);
    if (!known) {
        stderr_line("[wrenlo] batch form: detections not read: " + known.error().message);
        return Response::json(500, R"({"error":"the detections could not be read","ok":false})");
    }
    std::uint64_t done = 0;
    std::uint64_t skipped = 0;
    std::uint64_t failed = 0; // refused by the store, not by the box's state
    // Ids are applied in the order given and repeats are not merged: [7, 7] counts twice. A
    // detection deleted after the lookup gets 404 from `apply_detection_form` and still ends up as
    // skipped.
    for (std::int64_t id : ids) {
        if (!known->contains(id)) {
            ++skipped;
            continue;
        }
        auto applied = apply_detection_form(state, id, form);
        if (applied)
            ++done;
        else if (applied.error().status >= 500)
            ++failed;
        else
            ++skipped;
    }
    // Skipped ids do not prevent the 500: one unknown id and two store failures answer 500, while
    // one stored form and two store failures answer 200 with "done" 1 and "failed" 2.
    if (failed > 0 && done == 0)
        return failed_answer("the forms could not be saved; nothing was changed",
                             std::to_string(failed) + " forms not stored");
    nlohmann::json answer{{"done", done}, {"ok", true}, {"skipped", skipped}};
    if (failed > 0) answer["failed"] = failed;
    return Response::json(200, answer.dump());
}

} // namespace server
