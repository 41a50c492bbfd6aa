// Retiring the photos of a catalog that Lightroom no longer lists, after a direct scan's read.
#pragma once

#include <string>

namespace server {

class ServerState;
struct AppState;

/// Removes the stored photos of catalog `name` (file `path`) that the catalog no longer holds,
/// with their detections and thumbnails. Nothing is removed, and the scan log says why, when the
/// catalog's ids cannot be read consistently, the name named another catalog file, or half or
/// more of ten or more known photos would go. Never fails.
void retire_deleted_photos(const ServerState& state, AppState& app, const std::string& name,
                           const std::string& path);

} // namespace server
