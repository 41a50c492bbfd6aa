// The encoder administration routes.
#include "desktop/models/admin_encoder.hpp"

#include "core/bioclip/admin_routes.hpp"
#include "core/database/index_repair.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/server_state.hpp"

namespace server {

namespace {
std::optional<std::filesystem::path> database_path(const ServerState& state) {
    if (AppState* app = state.app()) return db::wrenlo_db_path(app->thumbs_dir);
    return std::nullopt;
}

Response answer(const bioclip::AdminResponse& out) {
    return Response::json(out.status, out.body);
}
} // namespace

Result<Response> post_reset_gpu_accel(ServerState& state, const Request&) {
    return answer(bioclip::reset_gpu_accel(database_path(state)));
}

Result<Response> post_pin_cpu_encoder(ServerState& state, const Request&) {
    return answer(bioclip::pin_cpu_encoder(database_path(state)));
}

} // namespace server
