// The encoder administration routes: the data folder's accelerator actions as JSON answers.
#include "desktop/models/admin_encoder.hpp"

#include "core/bioclip/accel_admin.hpp"
#include "core/database/index_repair.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/http_error.hpp"
#include "desktop/server/server_state.hpp"

#include <nlohmann/json.hpp>

namespace server {

namespace {
// Turns two accelerator actions on the data folder into HTTP answers. Both handlers first derive
// the folder from the database path under the thumbnails directory, and answer 500 when there is
// no app state to derive it from. Failures come back as responses, not as a failed Result.
std::optional<std::filesystem::path> data_dir(const ServerState& state) {
    if (AppState* app = state.app())
        return bioclip::data_dir_of(db::wrenlo_db_path(app->thumbs_dir));
    return std::nullopt;
}

// The ordered JSON type writes keys in insertion order, so the order of the assignments in these
// handlers is the order in the body.
Response error_answer(const std::string& message) {
    return Response::json(500, nlohmann::ordered_json{{"error", message}}.dump());
}
} // namespace

Result<Response> post_reset_gpu_accel(ServerState& state, const Request&) {
    const auto dir = data_dir(state);
    if (!dir) return error_answer("cannot resolve data dir");
    nlohmann::ordered_json body;
    // What the reset returns goes only into "cleared"; "ok" is true whatever that value is.
    body["cleared"] = bioclip::reset_gpu_accel(*dir);
    body["message"] = "GPU acceleration reset — restart Wrenlo to retry the GPU";
    body["ok"] = true;
    body["restartRequired"] = true;
    return Response::json(200, body.dump());
}

Result<Response> post_pin_cpu_encoder(ServerState& state, const Request&) {
    const auto dir = data_dir(state);
    if (!dir) return error_answer("cannot resolve data dir");
    // A failed pin returns before the success body is built, handing on both a readable text and
    // the underlying error message.
    if (auto pinned = bioclip::pin_cpu_encoder(*dir); !pinned)
        return failed_answer("the species encoder could not be pinned to the CPU; check that the "
                             "data folder can be written",
                             pinned.error().message);
    nlohmann::ordered_json body;
    body["message"] = "Species encoder pinned to the CPU — restart Wrenlo to apply";
    body["ok"] = true;
    body["restartRequired"] = true;
    return Response::json(200, body.dump());
}

} // namespace server
