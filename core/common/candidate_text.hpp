// Stored species candidate lists re-written in answer form by a reader made for their one shape:
// the lists are the bulk of every large detection list, and the general reading of a stored
// text spends most of its time on what this shape never holds.
#pragma once

#include "core/common/json_text.hpp"

#include <string>
#include <string_view>

namespace common {

/// Appends the candidate list `text` exactly as `append_parsed_json(out, text, first_only,
/// first)` writes it, when `text` is a compact array of objects whose members are the
/// candidate's own ("label", "taxonomy", "commonName", "confidence", "cosineSimilarity",
/// "catalogId", "viaDogPrototype", "dogPrototypeCos"; each once, in any order) with plain
/// values, and a taxonomy (when an object) of names or nulls. False, with `out` and `first`
/// unchanged, for any other text: escapes, blanks, other members, repeated keys, nested
/// values.
bool append_candidate_list(std::string& out, std::string_view text, bool first_only,
                           FirstTaxon* first);

} // namespace common
