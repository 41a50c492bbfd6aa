// What the metadata configuration would write, shown before anything is written. Both answer 200.
//   POST "/sync/preview" body {"facts"?: {"subjects": [{"taxonId", "commonName",
//                         "scientificName", "genus", "family", "order", "class", "synonyms",
//                         "altCommon"}], "date", "camera", "lens", "focalLength", "location"},
//                         "mixedLabel"?: text}
//                        -> {"ok": true, "fields": [{"field", "mode", "skipped", "value",
//                            "values": [keyword] | null, "warnings": [{"kind", "token",
//                            "values"?}]}]}
//   GET "/keywords/sample" -> {"species": "Ptilostomus afer", "simple": [level],
//                              "extended": [level]}
#pragma once

#include "desktop/server/request.hpp"

namespace server {

/// Resolves the templates of every enabled and added field against the posted facts with the
/// stored policies, fallbacks and alternative languages; holds the writer while it reads them.
Result<Response> handle_sync_preview(ServerState& state, const Request& request);
/// The keyword paths of the sample species in the simple and extended detail under the current
/// keyword language and root keyword; both empty without taxonomy.
Result<Response> handle_keywords_sample(ServerState& state, const Request& request);

} // namespace server
