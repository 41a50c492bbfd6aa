// The sidecars beside one photo file and the DxO state the database holds for it.
#include "desktop/metadata/photo_sidecars.hpp"

#include "core/dop/dop_paths.hpp"
#include "core/xmp/files.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/request_readers.hpp"

#include <nlohmann/json.hpp>

namespace server {

namespace {

// The error_code overload keeps a failed lookup from throwing. A missing file, a directory and an
// unreadable path all come back as false.
bool sidecar_is_file(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec) && !ec;
}

Response sidecars_error(int status, std::string_view error) {
    return Response::json(status, nlohmann::json{{"error", std::string(error)}}.dump());
}

} // namespace

bool has_xmp_sidecar(const std::filesystem::path& photo) {
    if (sidecar_is_file(xmp::sidecar_path(photo))) return true;
    // Path += appends to the name without a separator, so "a.nef" becomes "a.nef.xmp" and the
    // original extension is kept.
    auto appended = photo;
    appended += ".xmp";
    return sidecar_is_file(appended);
}

Result<Response> handle_photo_sidecars(ServerState& state, const Request& request) {
    QueryFields query = QueryFields::parse(request.query);
    std::optional<std::string> id = query.text("id");
    // Query errors are answered before the missing id, so a malformed query gets its own response
    // instead of the plain "id" error.
    if (auto done = query.finish(); !done) return done.error().response();
    if (!id) return sidecars_error(400, "id");
    AppState* app = state.app();
    if (app == nullptr) return sidecars_error(404, "unknown photo");

    std::optional<std::string> path, frame_basis;
    bool dxo_pending = false;
    {
        // The reader is held only for this block. The values are copied out, so the file-system
        // lookups below run without occupying a pooled connection.
        auto reader = app->db.read_pool.lock();
        auto rows = reader->execute("SELECT lr_path, frame_basis, COALESCE(dxo_pending, FALSE) "
                                    "FROM images WHERE lr_id = ?",
                                    {*id});
        // A failed query and an unknown id give the same 404.
        if (!rows || rows->row_count() == 0) return sidecars_error(404, "unknown photo");
        path = rows->get_text(0, 0);
        frame_basis = rows->get_text(0, 1);
        dxo_pending = rows->get_bool(0, 2).value_or(false);
    }

    bool xmp = false, dop = false;
    // A row with a null or empty path still answers 200; both sidecar flags then stay false.
    if (path && !path->empty()) {
        const std::filesystem::path photo{*path};
        xmp = has_xmp_sidecar(photo);
        dop = dop::find_dop(photo).has_value();
    }
    // A null frame basis, or one other than exactly "dxo", gives dxoFrame false.
    nlohmann::json body = {{"dop", dop},
                           {"dxoFrame", frame_basis && *frame_basis == "dxo"},
                           {"dxoPending", dxo_pending},
                           {"xmp", xmp}};
    return Response::json(200, body.dump());
}

} // namespace server
