// The name-choice routes behind the page's name-choice dialog.
//   GET  "/taxonomy/name-options" ?nodeId=&catalogId=&name=&langs=&lang=
//        -> 200 {"chosen", "chosenLanguage", "count", "groups", "nodeId", "resolved", "scientific"}
//           (a regional form: "nodeId" null and "form") | 200 {"error": "taxonomy not loaded"}
//           | 404 {"error": "species not found"} | 500 {"error": text}
//   POST "/taxonomy/name-counts" body {"names"?, "catalogIds"?, "langs"?, "lang"?}
//        -> 200 {"chosen": {key: name}, "counts": {key: n}}
//           | 200 {"counts": {}, "error": "taxonomy not loaded"}
//   POST "/taxonomy/name-choice" body {"nodeId"? | "form"?, "language", "name"?}
//        -> 200 {"language", "name" (null when cleared), "nodeId" | "form", "ok": true}
//           | 400 {"error": text} | 500 {"error": text}
//   GET  "/taxonomy/locales" -> 200 {"locales": [locale]} | 500 {"error": text}
// A group: {"code", "display_name", "items": [{"is_resolved", "name", "source"}], "tier"}; a
// locale: {"code", "display_name", "fallback_code", "is_core", "name_count"}.
#pragma once

#include "desktop/server/request.hpp"

namespace server {

/// The names of one species or regional form grouped by language, with the user's choice. A
/// failed name-groups query answers 500 with its text.
Result<Response> handle_taxonomy_name_options(ServerState& state, const Request& request);
/// Number of common names and the chosen name of each species and form asked for; failed
/// lookups leave counts at 0 or absent.
Result<Response> handle_taxonomy_name_counts(ServerState& state, const Request& request);
/// Stores or clears the user's choice; 400 for a name the taxonomy does not offer, 500 with the
/// text of a failed write.
Result<Response> handle_taxonomy_name_choice(ServerState& state, const Request& request);
/// The taxonomy's languages; 500 with the text of a failed query.
Result<Response> handle_taxonomy_locales(ServerState& state, const Request& request);

} // namespace server
