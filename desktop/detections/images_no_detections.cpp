// The photos-without-detections route.
#include "desktop/detections/images_no_detections.hpp"

#include "core/collections/images_without_detections.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/http_error.hpp"
#include "desktop/server/request_readers.hpp"

#include <nlohmann/json.hpp>

#include <shared_mutex>

namespace server {
namespace {

constexpr std::string_view EMPTY_PHOTOS_NOT_READ =
    "the photos without detections could not be read";

// The explicit array matters for no rows: a default json value would be null, and the answer
// {"images":null} instead of {"images":[]}.
Response images_answer(const std::vector<collections::EmptyImageRow>& rows) {
    nlohmann::json images = nlohmann::json::array();
    for (const auto& row : rows) images.push_back(row);
    return Response::json(200, nlohmann::json{{"images", std::move(images)}}.dump());
}

} // namespace

Result<Response> handle_images_no_detections(ServerState& state, const Request& request) {
    Read<nlohmann::json> body = read_json_body(request);
    if (!body) return body.error().response();
    JsonFields fields(*body);
    std::vector<std::string> ids = fields.text_list("ids").value_or(std::vector<std::string>{});
    // Checked before the list is used, so that a rejected body is not answered as if its "ids"
    // were empty.
    if (auto done = fields.finish(); !done) return done.error().response();
    // Comes before require_app, so an empty list is answered even while the app is not available.
    if (ids.empty()) return images_answer({});
    Result<AppState*> available = require_app(state);
    if (!available) return std::unexpected(available.error());
    AppState* app = *available;
    float min_conf =
        app->settings.with([](const ServerSettings& s) { return s.rtdetr_min_confidence; });
    // The answer is built inside the try as well, because dump() throws on text that is not valid
    // UTF-8.
    try {
        // Taken before the pool connection and, being declared first, released after it; both are
        // held until the answer is built.
        std::shared_lock permit(app->read_semaphore);
        db::ReadGuard conn = app->db.read_pool.lock();
        auto rows = collections::images_without_detections(*conn, ids, min_conf, true);
        if (!rows) return failed_answer(EMPTY_PHOTOS_NOT_READ, rows.error().message);
        return images_answer(*rows);
    } catch (const std::exception& e) {
        return failed_answer(EMPTY_PHOTOS_NOT_READ, e.what());
    }
}

} // namespace server
