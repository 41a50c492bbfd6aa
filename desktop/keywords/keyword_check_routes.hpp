// POST "/keyword-check" {"catalog": text|null}: the check's result object
//   {"ok": true, "checked", "total", "unreadable", "rows"}, or 200 {"ok": false, "error"}.
// POST "/keyword-check/resolve" {"lrId", "keywordSpecies", "removePaths": [[text]]}:
//   200 {"ok": true, "removed": n}. Bodies that cannot be read get the frame's 415 / 400 / 422.
#pragma once

#include "desktop/server/request.hpp"

namespace server {

/// Runs the check over the named catalog, or every Lightroom catalog when "catalog" is absent,
/// null or blank; every failure of the check is answered 200 {"ok": false, "error"}.
Result<Response> handle_keyword_check(ServerState& state, const Request& request);

/// Asks Lightroom to remove the given paths from the photo and dismisses the finding for good;
/// failures of the removals are the keyword delivery's to log.
Result<Response> handle_keyword_check_resolve(ServerState& state, const Request& request);

} // namespace server
