// The metadata-sync settings screen: which fields are written, their templates and policies,
// token fallbacks and alternative name languages. Both answer 200.
//   GET  "/sync/fields" -> {"fields": [{"field", "xmp", "langAlt", "enabled", "added",
//                           "template", "defaultTemplate", "mode", "missing", "multi",
//                           "globalTemplate"}], "tokens": [{"id", "group", "base"?, "lang"?}],
//                           "fallbacks": {token: text}, "altLanguages": [code]}
//   POST "/sync/fields" body {"fallbacks"?: {token: text}, "altLanguages"?: [code],
//                             "field"?, "added"?, "enabled"?, "template"?, "globalTemplate"?,
//                             "mode"?, "missing"?, "multi"?}
//                       -> {"ok": true} | {"ok": false, "error", <the offending member>}
#pragma once

#include "desktop/server/request.hpp"

namespace server {

/// The whole field configuration with defaults filled in; read under the writer.
Result<Response> handle_get_sync_fields(ServerState& state, const Request& request);
/// Validates and stores one part of the configuration, step by step under the writer; a refused
/// value or a failed settings write stops the request (earlier steps stay stored).
Result<Response> handle_post_sync_fields(ServerState& state, const Request& request);

} // namespace server
