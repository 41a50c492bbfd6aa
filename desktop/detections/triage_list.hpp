// The triage view's answer of the detection list: one column-wise document in which repeated
// texts and numbers are stored once in tables, rare columns sparsely, ids as deltas, and the
// candidate lists as shared species entries and shared index lists.
#pragma once

#include "core/common/result.hpp"
#include "core/db/chunk_stream.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server {

/// The ranks of a candidate's taxonomy that the triage view shows.
struct TriageTaxonomy {
    std::optional<std::string> class_name, family, genus, species;
};

/// One candidate as the triage view reads it.
struct TriageCandidate {
    std::optional<std::string> label, common_name;
    std::optional<double> confidence;
    TriageTaxonomy taxonomy;
};

/// Reads a stored candidate list: an array of objects whose known members have their types. A
/// missing or null member is absent; other members are skipped whatever they hold. Nothing when
/// a known member has another type, an element is not an object or the text is not an array.
std::optional<std::vector<TriageCandidate>> read_triage_candidates(std::string_view text);

/// Reads every chunk of the triage statement's `stream` and writes the "triage1" document, keys
/// in ascending byte order. Fails with Errc::database and the text of the first row whose id,
/// image id or (for a new photo) photo key is NULL, or the engine's text when fetching fails;
/// with Errc::internal when the columns are not those of the triage statement. The rows expected
/// (the stream's own count, else `expected_rows`) tell how many threads work the chunks.
Result<std::string> triage_text(db::ChunkStream& stream,
                                std::optional<std::size_t> expected_rows = std::nullopt);

} // namespace server
