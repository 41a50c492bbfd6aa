// The re-classification route: a thin door onto the identify road's classification pass.
#include "desktop/detections/reclassify.hpp"

#include "core/lrcat/safe_lr_id.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/ingest/identify_task.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/thumbnails/thumb_files.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>

namespace server {

// Answers the re-classification route by finding the photo's thumbnail and handing it, with a
// clamped confidence floor, to the identify road's pass. The handler checks the body first, then
// that the app, the setting and the engine are there, and only then touches the database. The path
// helper prefers the stored path and otherwise builds one from the file-safe form of the id.
std::filesystem::path reclassify_thumb_path(const std::filesystem::path& thumbs_dir,
                                            std::string_view lr_id,
                                            const std::optional<std::string>& stored) {
    if (stored) return std::filesystem::path(*stored);
    return thumb_path_for(thumbs_dir, lrcat::safe_lr_id(lr_id), false);
}

Result<Response> handle_reclassify(ServerState& state, const Request& request) {
    Read<nlohmann::json> body = read_json_body(request);
    if (!body) return body.error().response();
    JsonFields fields(*body);
    const std::string lr_id = fields.required_text("lr_id");
    const auto min_conf = static_cast<float>(fields.required_number("min_conf"));
    if (auto done = fields.finish(); !done) return done.error().response();
    Result<AppState*> available = require_app(state);
    if (!available) return std::unexpected(available.error());
    AppState* app = *available;

    const std::string unavailable =
        nlohmann::json{{"ok", false}, {"reason", "bioclip_unavailable"}}.dump();
    // Both refusals are a 200 with ok false, so a client has to read the body and not the status.
    if (!app->settings.with([](const ServerSettings& s) { return s.bioclip_enabled; }))
        return Response::json(200, unavailable);
    if (!app->encoder.get()) return Response::json(200, unavailable);

    // Stays empty when the query fails, no row matches or the column is NULL; the default path
    // then applies. The guard ends with the block, before the pass starts.
    std::optional<std::string> stored;
    {
        auto guard = app->db.writer.lock();
        auto rows = guard->execute("SELECT thumbnail_path FROM images WHERE lr_id = ?", {lr_id});
        if (rows && rows->row_count() > 0) stored = rows->get_text(0, 0);
    }
    const std::string path = reclassify_thumb_path(app->thumbs_dir, lr_id, stored).string();
    // A floor of 1.7 becomes 1.0 and -0.2 becomes 0.0.
    const float floor = std::clamp(min_conf, 0.0f, 1.0f);
    try {
        reclassify_image_from_thumb(state, lr_id, path, floor, std::nullopt);
    } catch (const std::exception&) {
        // The pass reports its own failures; the answer only says it ran.
    }
    return Response::json(200, nlohmann::json{{"ok", true}}.dump());
}

} // namespace server
