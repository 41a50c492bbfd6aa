// GET "/photo-sidecars?id=<lr_id>": the editor sidecars beside a photo and its DxO state.
//   200 {"dop": bool, "dxoFrame": bool, "dxoPending": bool, "xmp": bool}
//   400 {"error": "id"} without id; 404 {"error": "unknown photo"}; 400 for a malformed query
#pragma once

#include "desktop/server/request.hpp"

#include <filesystem>

namespace server {

/// Whether an XMP sidecar lies beside `photo` ("a.xmp", or else "a.nef.xmp"); false on any
/// file-system failure.
bool has_xmp_sidecar(const std::filesystem::path& photo);

/// Answers which sidecars sit beside the photo `id`; file-system failures read as no sidecar.
Result<Response> handle_photo_sidecars(ServerState& state, const Request& request);

} // namespace server
