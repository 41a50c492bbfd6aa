// GET "/taxonomy/regional-forms" ?species=<label>&lrId=<photo>&detId=<detection>
//   -> 200 {"confirmed": trinomial | null, "decision": FormDecision, "forms": [RegionalForm],
//   "place": {"accuracyM", "country", "precise"} | null, "species": text}; every outcome is 200:
//   without a taxonomy the label as sent with no forms, decision "none" and "confirmed" null; a
//   failed taxonomy query gives no forms, decision "none" and "error" (no "confirmed", no
//   "place").
// GET "/taxonomy/regional-form" ?trinomial=<text> -> 200 FormDetail; 404 {"error": "no such
//   subspecies"}; 503 {"error": "taxonomy not loaded"}; 500 {"error": text}.
// Both put the user's chosen form names over the taxonomy's; a query without its required key
// or with a non-integer "detId" is refused with 400.
#pragma once

#include "desktop/server/request.hpp"

namespace server {

/// The forms of a species, which one applies where the photo was taken, and the detection's
/// confirmed form. Errors as in the file comment.
Result<Response> handle_taxonomy_regional_forms(ServerState& state, const Request& request);
/// One form with its species and all its names. Errors as in the file comment.
Result<Response> handle_taxonomy_regional_form(ServerState& state, const Request& request);

} // namespace server
