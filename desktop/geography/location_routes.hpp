// The location routes of the page: read the place of one photo, and set, clear or restore the
// place of one photo or of up to 1000 at once; every edit answers the previous state of each
// photo it changed in the form a restore takes back.
//   GET  /images/{lr_id}/location  200 {"location": snapshot, "ok": true, "place": text|null}
//   POST /images/{lr_id}/location  SetLocationBody; 200 the new location with "previous"
//   POST /images/location          SetLocationsBody; 200 {"missing", "ok", "previous", "written"}
// Refusals are {"error": text, "ok": false}: 404 "image not found", 400 for a body that asks
// for nothing valid, 500 with the database's text when the write failed.
#pragma once

#include "desktop/server/request.hpp"

namespace server {

/// Answers the photo's snapshot and its place label (its location unless empty, a coordinate
/// text or an unnamed road, else its city, else null); 404 when no photo has the `lr_id`.
Result<Response> handle_get_location(ServerState& state, const Request& request);

/// Sets, clears or restores ("restore" wins over every other key) the place of the photo, then
/// writes the edit's timing line whatever the outcome. A set answers the resolved location, a
/// clear nulls, a restore the columns as read back after the verdict refresh.
Result<Response> handle_set_location(ServerState& state, const Request& request);

/// The same for many photos: "restores" (when not empty) wins over "lrIds" with "body"; more
/// than 1000 photos is 400 "too many photos" (checked after the body). Photos that match no
/// row are listed in "missing" in request order.
Result<Response> handle_set_locations(ServerState& state, const Request& request);

} // namespace server
