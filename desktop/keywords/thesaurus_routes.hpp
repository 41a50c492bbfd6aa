// The thesaurus routes. Every outcome of the work is 200 with a JSON object told apart by "ok";
// only the frame's body readers answer otherwise (415 / 400 / 422).
//   GET "/thesaurus"         -> {"counts", "leaves", "ok": true} | {"error", "ok": false}
//   PUT "/thesaurus"         body {"leaves": [leaf, ...]}
//                            -> {"counts", "ok": true, "saved"} | {"error", "ok": false}
//   POST "/thesaurus/import" body {"source": "csv" | "lrcat", "path"?, "catalog"?}
//                            -> {"counts", "firstImport", "leaves", "ok": true, "source", "stats"}
//                               | {"error", "ok": false}
// counts: {"leaves", "manual", "notSpecies", "resolved", "unresolved"}; stats: {"added",
// "removed", "moved", "kept_manual"}; a leaf: {"pathKey", "segments", "synonyms", "status",
// "method", "nodeId", "scientific", "form", "warning", "suggestionNodeId", "suggestion",
// "suggestionForm", "alternatives": [{"nodeId", "scientific", "form"}], "source"}.
#pragma once

#include "desktop/server/request.hpp"

namespace server {

/// The saved thesaurus, node ids following the loaded taxonomy.
Result<Response> handle_thesaurus_get(ServerState& state, const Request& request);
/// Replaces the saved thesaurus with the reviewed leaves.
Result<Response> handle_thesaurus_save(ServerState& state, const Request& request);
/// A draft of an imported thesaurus, matched and merged with the saved one; writes nothing.
Result<Response> handle_thesaurus_import(ServerState& state, const Request& request);

} // namespace server
