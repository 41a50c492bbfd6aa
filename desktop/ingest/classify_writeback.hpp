// What a photo's classification stores or answers: the candidates' JSON text, the embeddings
// kept for stacks, candidates with the active species list applied, and which catalog kinds take
// keywords from an imported thesaurus.
#pragma once

#include "core/bioclip/ranking.hpp"
#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/stack_species/stack_species.hpp"
#include "core/taxonomy/candidates.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace species_lists {
class ActiveList;
} // namespace species_lists

namespace server {

class ServerState;

/// The model tag under which species-encoder embeddings are kept.
inline constexpr std::string_view EMBEDDING_MODEL_TAG = stack_species::EMBEDDING_MODEL;

/// The candidates as a compact JSON array in rank order. An empty list is "null" (classified,
/// nothing found; "[]" means not classified yet); a list that cannot be written is "null" too.
std::string candidates_to_store(const std::vector<bioclip::SpeciesResult>& candidates);

/// Nothing for an empty list, else `candidates_to_store`.
std::optional<std::string> classify_writeback(const std::vector<bioclip::SpeciesResult>& candidates);

/// Keeps the embeddings of the detections whose candidates were just stored (`stored`: id and
/// candidates JSON) when stacks are on; others are dropped. Runs on the caller's connection (in
/// its transaction). A failure is logged durably ("[piles] empreintes non gardées : ...") and
/// also returned, so a caller inside a transaction can tell the transaction is aborted.
Result<void> keep_embeddings(const ServerState& state, db::Connection& conn,
                             std::span<const std::pair<std::int64_t, std::string>> stored,
                             std::vector<std::pair<std::int64_t, std::vector<float>>> embeddings);
/// The embeddings `keep_embeddings` stores, in their order: none when stacks are off, else
/// those of the detections in `stored`.
std::vector<std::pair<std::int64_t, std::vector<float>>>
embeddings_to_keep(bool stacks_enabled, std::span<const std::pair<std::int64_t, std::string>> stored,
                   std::vector<std::pair<std::int64_t, std::vector<float>>> embeddings);
/// The same with the stacks switch given directly.
Result<void> keep_embeddings_if(bool stacks_enabled, db::Connection& conn,
                                std::span<const std::pair<std::int64_t, std::string>> stored,
                                std::vector<std::pair<std::int64_t, std::vector<float>>> embeddings);

/// The candidates as JSON objects; with an active list, the ones on it first (each group in the
/// given order) and every object carrying "outside_list". A candidate that cannot be written is
/// left out.
std::vector<nlohmann::json>
candidates_with_species_list(std::vector<taxonomy::ResolvedCandidate> candidates,
                             const std::optional<species_lists::ActiveList>& active);

/// Whether a catalog of this kind (`catalogs.kind`) takes keywords from an imported thesaurus:
/// every Lightroom kind, and "independent", "folder" and "havrel".
bool takes_thesaurus(std::string_view kind);

} // namespace server
